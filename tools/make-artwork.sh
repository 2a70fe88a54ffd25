#!/usr/bin/env bash
# Draws the window's pictures (JPEG) and renders the application icon (PNG
# from the SVG source) into ui/art/. The results are committed; run this only
# to change them. Needs ImageMagick 6 (convert) with the DejaVu fonts, and
# rsvg-convert (librsvg2-bin) for the icon.
#
#   tools/make-artwork.sh [output-folder]     (default: ui/art)
#   SCALES=2 tools/make-artwork.sh            (only the @2x pictures)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-ui/art}
mkdir -p "$out"
font_bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
jpeg=(-strip -sampling-factor 1x1 -quality 92)

# Every picture is drawn at scale 1 for ordinary screens and again at scale
# 2, from the same drawing with every length doubled, for screens with twice
# the pixels (name@2x.jpg, which the window picks there).
draw() {
    local s=$1 suffix=$2
    # A length at this scale.
    l() { awk -v v="$1" -v s="$s" 'BEGIN { printf "%g", v * s }'; }

    # A: 641 x 97, saturated green fading to light yellow-green a third down.
    convert -size "$(l 641)x$(l 32)" gradient:'#2cca1a'-'#d9f5a4' \
        -size "$(l 641)x$(l 65)" xc:'#d9f5a4' -append "${jpeg[@]}" "$out/pictureA$suffix.jpg"

    # D: 641 x 97, the same colours the other way round.
    convert -size "$(l 641)x$(l 65)" xc:'#d9f5a4' \
        -size "$(l 641)x$(l 32)" gradient:'#d9f5a4'-'#2cca1a' -append "${jpeg[@]}" "$out/pictureD$suffix.jpg"

    # C: 641 x 17, a pale blue-grey bevelled strip (its lines one screen
    # pixel high at every scale).
    if [[ $s == 1 ]]; then
        convert -size 641x17 gradient:'#e3e9ef'-'#b6c2cd' \
            -fill '#f7f9fb' -draw 'line 0,1 640,1' -fill '#ffffff' -draw 'line 0,0 640,0' \
            -fill '#8593a0' -draw 'line 0,16 640,16' "${jpeg[@]}" "$out/pictureC$suffix.jpg"
    else
        convert -size "$(l 641)x$(l 17)" gradient:'#e3e9ef'-'#b6c2cd' \
            -fill '#f7f9fb' -draw "rectangle 0,$(l 1) $(l 641),$(l 2)" \
            -fill '#ffffff' -draw "rectangle 0,0 $(l 641),$(l 1)" \
            -fill '#8593a0' -draw "rectangle 0,$(l 16) $(l 641),$(l 17)" "${jpeg[@]}" "$out/pictureC$suffix.jpg"
    fi

    # B: 497 x 65, the header banner: green, a darker band across the middle
    # with light diagonal shapes, and the logo mark at the left end (the
    # first 8 columns are never seen).
    local diagonals=() x
    for x in $(seq 96 46 520); do
        diagonals+=(-draw "polygon $(l $x),$(l 14) $(l $((x + 14))),$(l 14) $(l $((x - 6))),$(l 50) $(l $((x - 20))),$(l 50)")
    done
    local band=(-draw "rectangle 0,$(l 14) $(l 496),$(l 50)")
    local edges=(-draw "rectangle 0,$(l 14) $(l 496),$(l 15)" -draw "rectangle 0,$(l 49) $(l 496),$(l 50)")
    if [[ $s != 1 ]]; then
        # The same rectangles, their far edges on pixel boundaries.
        band=(-draw "rectangle 0,$(l 14) $(l 497),$(l 51)")
        edges=(-draw "rectangle 0,$(l 14) $(l 497),$(l 16)" -draw "rectangle 0,$(l 49) $(l 497),$(l 51)")
    fi
    convert -size "$(l 497)x$(l 65)" gradient:'#37d324'-'#27b816' \
        -fill '#1d9a10' "${band[@]}" \
        -fill '#23a815' "${edges[@]}" \
        -fill 'rgba(190,245,170,0.45)' "${diagonals[@]}" \
        -font "$font_bold" -pointsize "$(l 17)" -fill none -stroke white -strokewidth "$(l 1.1)" \
        -annotate "+$(l 11)+$(l 31)" 'Tune' -annotate "+$(l 17)+$(l 50)" 'lark' \
        -stroke none -fill white -draw "circle $(l 68),$(l 45) $(l 68),$(l 43)" \
        -draw "rectangle $(l 69),$(l 30) $(l 70),$(l 45)" \
        "${jpeg[@]}" "$out/pictureB$suffix.jpg"

    # E: 62 x 31, a generic donate button: a small heart above the word
    # DONATE.
    convert -size "$(l 62)x$(l 31)" xc:none \
        -fill '#f6c142' -stroke '#b7861c' -strokewidth "$(l 1)" \
        -draw "roundrectangle 0,0 $(l 61),$(l 30) $(l 7),$(l 7)" \
        -fill '#fde9a6' -stroke none -draw "roundrectangle $(l 2),$(l 2) $(l 59),$(l 12) $(l 5),$(l 5)" \
        -fill '#c0392b' -draw "circle $(l 28),$(l 7) $(l 28),$(l 4)" -draw "circle $(l 34),$(l 7) $(l 34),$(l 4)" \
        -draw "polygon $(l 25),$(l 8) $(l 37),$(l 8) $(l 31),$(l 14)" \
        -font "$font_bold" -pointsize "$(l 10)" -fill '#1f3b73' -annotate "+$(l 12)+$(l 26)" 'DONATE' \
        -background '#2cca1a' -flatten "${jpeg[@]}" "$out/pictureE$suffix.jpg"
}

case ${SCALES:-1 2} in
*1*) draw 1 "" ;;
esac
case ${SCALES:-1 2} in
*2*) draw 2 "@2x" ;;
esac

# The application icon with alpha, from the SVG source, in the sizes tray
# hosts and window lists ask for.
for size in 16 22 24 32 48 64 128; do
    rsvg-convert -w "$size" -h "$size" -f png -o "$out/tunelark-$size.png" "$out/tunelark.svg"
done
echo "artwork written to $out"
