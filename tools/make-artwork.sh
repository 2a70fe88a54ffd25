#!/usr/bin/env bash
# Draws the window's pictures (JPEG) and renders the application icon (PNG
# from the SVG source) into ui/art/. The results are committed; run this only
# to change them. Needs ImageMagick 6 (convert) with the DejaVu fonts, and
# rsvg-convert (librsvg2-bin) for the icon.
#
#   tools/make-artwork.sh [output-folder]     (default: ui/art)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-ui/art}
mkdir -p "$out"
font_bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
jpeg=(-strip -sampling-factor 1x1 -quality 92)

# A: 641 x 97, saturated green fading to light yellow-green a third down.
convert -size 641x32 gradient:'#2cca1a'-'#d9f5a4' \
    -size 641x65 xc:'#d9f5a4' -append "${jpeg[@]}" "$out/pictureA.jpg"

# D: 641 x 97, the same colours the other way round.
convert -size 641x65 xc:'#d9f5a4' \
    -size 641x32 gradient:'#d9f5a4'-'#2cca1a' -append "${jpeg[@]}" "$out/pictureD.jpg"

# C: 641 x 17, a pale blue-grey bevelled strip.
convert -size 641x17 gradient:'#e3e9ef'-'#b6c2cd' \
    -fill '#f7f9fb' -draw 'line 0,1 640,1' -fill '#ffffff' -draw 'line 0,0 640,0' \
    -fill '#8593a0' -draw 'line 0,16 640,16' "${jpeg[@]}" "$out/pictureC.jpg"

# B: 497 x 65, the header banner: green, a darker band across the middle
# with light diagonal shapes, and the logo mark at the left end (the first 8
# columns are never seen).
diagonals=()
for x in $(seq 96 46 520); do
    diagonals+=(-draw "polygon $x,14 $((x + 14)),14 $((x - 6)),50 $((x - 20)),50")
done
convert -size 497x65 gradient:'#37d324'-'#27b816' \
    -fill '#1d9a10' -draw 'rectangle 0,14 496,50' \
    -fill '#23a815' -draw 'rectangle 0,14 496,15' -draw 'rectangle 0,49 496,50' \
    -fill 'rgba(190,245,170,0.45)' "${diagonals[@]}" \
    -font "$font_bold" -pointsize 17 -fill none -stroke white -strokewidth 1.1 \
    -annotate +11+31 'Tune' -annotate +17+50 'lark' \
    -stroke none -fill white -draw 'circle 68,45 68,43' -draw 'rectangle 69,30 70,45' \
    "${jpeg[@]}" "$out/pictureB.jpg"

# E: 62 x 31, a generic donate button: a small heart above the word DONATE.
convert -size 62x31 xc:none \
    -fill '#f6c142' -stroke '#b7861c' -strokewidth 1 -draw 'roundrectangle 0,0 61,30 7,7' \
    -fill '#fde9a6' -stroke none -draw 'roundrectangle 2,2 59,12 5,5' \
    -fill '#c0392b' -draw 'circle 28,7 28,4' -draw 'circle 34,7 34,4' \
    -draw 'polygon 25,8 37,8 31,14' \
    -font "$font_bold" -pointsize 10 -fill '#1f3b73' -annotate +12+26 'DONATE' \
    -background '#2cca1a' -flatten "${jpeg[@]}" "$out/pictureE.jpg"

# The application icon: 32 x 32 with alpha, from the SVG source.
rsvg-convert -w 32 -h 32 -f png -o "$out/tunelark-32.png" "$out/tunelark.svg"
echo "artwork written to $out"
