#!/usr/bin/env bash
# Installs the program into a temporary prefix and checks what was laid out:
# the program folder with the executable and its station list (writable by
# the owner), the command in bin, the icon, a desktop entry that
# desktop-file-validate accepts and AppStream metadata that appstreamcli
# accepts. Then starts the installed program through its desktop entry's
# Exec line on a private X display with a tray host: its tray icon appears
# only when it ran and read the station list beside itself.
#
#   install_test.sh BUILD_DIR
set -euo pipefail

build_dir=$1
app_id=org.tunelark.Tunelark
work=$(mktemp -d /tmp/tunelark-install-test.XXXXXX)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log"
    fail "cmake --install"
}

folder=$prefix/lib/tunelark
[[ -x $folder/Tunelark ]] || fail "no executable in the program folder"
[[ -f $folder/Tunelark.dll ]] || fail "no station list beside the executable"
for module in libtunelark-player.so libtunelark-pageview.so; do
    [[ -f $folder/$module ]] || fail "no $module beside the executable"
    if readelf -d "$folder/$module" | grep -qE 'R(UN)?PATH.*'"$build_dir"; then
        fail "$module still looks for libraries in the build tree"
    fi
done
cmp -s "$folder/Tunelark.dll" "$build_dir/bin/Tunelark.dll" || fail "station list differs from the build's"
[[ $(stat -c %a "$folder/Tunelark.dll") == 644 ]] || fail "station list mode $(stat -c %a "$folder/Tunelark.dll"), want 644"
[[ -L $prefix/bin/tunelark && $(readlink -f "$prefix/bin/tunelark") == "$(readlink -f "$folder/Tunelark")" ]] ||
    fail "bin/tunelark does not lead to the program"
[[ -f $prefix/share/icons/hicolor/32x32/apps/$app_id.png ]] || fail "no 32x32 icon"
[[ -f $prefix/share/icons/hicolor/scalable/apps/$app_id.svg ]] || fail "no scalable icon"

entry=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || {
    cat "$work/appstream.log"
    fail "appstreamcli validate"
}
grep -qx "Icon=$app_id" "$entry" || fail "entry names another icon"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ $exec_line == "$prefix/bin/tunelark" ]] || fail "Exec=$exec_line"

# A private display with a tray host.
source "$(dirname "$0")/../../scripts/services.sh"
tl_start_display "$work" || fail "Xvfb did not start"
pids+=("${tl_pids[@]}")
trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
    --SetDockType false --transparent false >/dev/null 2>&1 &
pids+=($!)

# The program is started from elsewhere, as a desktop would, with a home of
# its own.
export HOME=$work/home
mkdir -p "$HOME"
cd "$work"
unset QT_QPA_PLATFORM
$exec_line >"$work/program.log" 2>&1 &
pids+=($!)
program=$!

# The icon window of the program is embedded in the tray host: its parent is
# not the root window.
docked=
for _ in $(seq 150); do
    kill -0 "$program" 2>/dev/null || { cat "$work/program.log"; fail "the program ended"; }
    for w in $(xdotool search --class '^tunelark$' 2>/dev/null); do
        if ! xwininfo -children -id "$w" 2>/dev/null | grep -q 'Parent window id: .*(the root window)'; then
            docked=$w
        fi
    done
    [[ -n $docked ]] && break
    sleep 0.1
done
[[ -n $docked ]] || { cat "$work/program.log"; fail "no tray icon: the program did not read its station list"; }
echo "installed program runs from $folder; tray icon window $docked"
