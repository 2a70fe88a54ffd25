#!/usr/bin/env bash
# The Debian package, end to end, as root:
#  1. CPack builds it from the build tree's install rules; lintian reports no
#     error and no warning; its files are exactly what the install rules lay
#     out under /usr; its control fields (name, version, section, computed
#     Depends, Recommends, description from the AppStream metadata, no
#     conffiles) are right; apt-get resolves its installation on this system
#     and, when apt has package lists, on an empty one.
#  2. Its files, unpacked into a temporary root, run as an ordinary user made
#     for the test (runuser), on a private Xvfb, inside a private network and
#     mount namespace whose /etc/hosts sends the program's site host to a
#     loopback list server. The program starts with the shipped list; Update
#     stores the served list as the user's own list (mode 700 folder) and the
#     window shows its station, whose page loads with Chromium's sandbox on;
#     the next start reads the user's list; the program folder is unchanged
#     and nothing but the user's list is written under the home folder.
#
#   package_test.sh BUILD_DIR
set -euo pipefail

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---------------------------------------------------------------------------
# The run as an ordinary user happens in the namespaces, re-entered as
#   package_test.sh --inside WORK USER
# with the unpacked root in WORK/root and the list server's files in WORK/www.
if [[ ${1:-} == --inside ]]; then
    work=$2
    user=$3
    root=$work/root
    home=$work/home
    site=$(cat "$work/site")
    host=${site%%:*}
    port=80
    [[ $site == *:* ]] && port=${site##*:}

    pids=()
    cleanup_inside() {
        for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
            kill "${pids[i]}" 2>/dev/null || true
            wait "${pids[i]}" 2>/dev/null || true
        done
    }
    trap cleanup_inside EXIT

    # Loopback only; the site host resolves to it in this mount namespace.
    ip link set lo up
    printf '127.0.0.1 localhost %s\n' "$host" >"$work/hosts"
    mount --bind "$work/hosts" /etc/hosts

    python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" \
        >"$work/server.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        python3 -c "import urllib.request; urllib.request.urlopen('http://$host:$port/progs/Tunelark.txt', timeout=2)" \
            2>/dev/null && break
        sleep 0.1
    done
    requests() { grep -c "\"GET $1 " "$work/server.log" || true; }
    [[ $(requests /progs/Tunelark.txt) -ge 1 ]] || fail "the list server did not start"

    # A display any user may reach (-ac), with a tray host: the program shows
    # its tray icon only after it has read a station list.
    exec {fd}>"$work/display"
    Xvfb -displayfd "$fd" -ac -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec {fd}>&-
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    [[ -s $work/display ]] || fail "Xvfb did not start"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
    trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
        --SetDockType false --transparent false >/dev/null 2>&1 &
    pids+=($!)

    program=
    runner=
    # Starts the unpacked program as the test user through its command in
    # usr/bin, with a clean environment, and waits for its window and its
    # tray icon.
    start_program() {
        local log=$1
        rm -f "$work/run/program.pid"
        runuser -u "$user" -- env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin \
            LANG=C.UTF-8 sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/run/program.pid" \
            "$root/usr/bin/tunelark" >"$log" 2>&1 &
        runner=$!
        pids+=("$runner")
        for _ in $(seq 100); do [[ -s $work/run/program.pid ]] && break; sleep 0.05; done
        [[ -s $work/run/program.pid ]] || { cat "$log"; fail "the program did not start"; }
        program=$(cat "$work/run/program.pid")
        window=
        local docked=
        for _ in $(seq 200); do
            kill -0 "$program" 2>/dev/null || { cat "$log"; fail "the program ended"; }
            [[ -z $window ]] && window=$(xdotool search --onlyvisible --name '^Tunelark$' 2>/dev/null | head -n 1 || true)
            for w in $(xdotool search --class '^tunelark$' 2>/dev/null || true); do
                if ! xwininfo -children -id "$w" 2>/dev/null | grep -q 'Parent window id: .*(the root window)'; then
                    docked=$w
                fi
            done
            [[ -n $window && -n $docked ]] && break
            sleep 0.1
        done
        [[ -n $window ]] || { cat "$log"; fail "no window"; }
        [[ -n $docked ]] || { cat "$log"; fail "no tray icon: the program read no station list"; }
    }
    stop_program() {
        kill "$program" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.05; done
    }
    # Waits up to $3 seconds until the server has answered `path` more than
    # `before` times.
    wait_request() {
        local path=$1 before=$2 seconds=${3:-15}
        for _ in $(seq $((seconds * 20))); do
            [[ $(requests "$path") -gt $before ]] && return 0
            sleep 0.05
        done
        return 1
    }
    # The client area starts inside a 1-pixel border; the station list box
    # at (8, 88), the Update label at (72, 16). A double click on the first
    # station must bring the served list's page. Tried again a few times:
    # the window takes the new list a moment after the file is stored.
    open_served_station() {
        local pages
        pages=$(requests /loopback-page.html)
        for _ in 1 2 3 4 5; do
            xdotool mousemove --window "$window" 40 97 click --repeat 2 --delay 100 1
            wait_request /loopback-page.html "$pages" 3 && return 0
        done
        return 1
    }

    per_user=$home/.local/share/tunelark/Tunelark.dll
    snapshot() { (cd "$root" && find . -printf '%p %y %m %U %s %T@\n' | sort); }
    snapshot >"$work/root.before"

    # First start: only the shipped list exists.
    start_program "$work/program1.log"
    [[ -z $(find "$home" -mindepth 1) ]] || fail "written under HOME before any update: $(find "$home" -mindepth 1)"
    grep -qi 'running as root' "$work/program1.log" && { cat "$work/program1.log"; fail "the program talked of root"; }

    # Update: the served list becomes the user's own list...
    lists=$(requests /progs/Tunelark.txt)
    xdotool mousemove --window "$window" 90 24 click 1
    wait_request /progs/Tunelark.txt "$lists" || fail "Update sent no request"
    for _ in $(seq 200); do [[ -f $per_user ]] && break; sleep 0.05; done
    cmp -s "$per_user" "$work/www/progs/Tunelark.txt" || fail "the per-user list is not the served one"
    [[ $(stat -c '%U %a' "$(dirname "$per_user")") == "$user 700" ]] ||
        fail "per-user folder: $(stat -c '%U %a' "$(dirname "$per_user")")"
    [[ $(stat -c '%U' "$per_user") == "$user" ]] || fail "per-user list not owned by the user"

    # ...and the window shows it: its one station's page (only in the served
    # list) loads, rendered by a sandboxed renderer that fetches the page's
    # picture.
    open_served_station || { cat "$work/server.log"; fail "the served list's station page was not requested"; }
    wait_request /pixel.png 0 || fail "the page's picture was not requested: the page was not rendered"
    # Chromium's renderers are forked by its sandboxed zygote and keep its
    # command line: sandboxed ones live in a user namespace of their own and
    # run under a seccomp filter. No process of the user may have the
    # sandbox switched off.
    userns=$(readlink "/proc/$program/ns/user")
    renderers=0
    for pid in $(pgrep -u "$user" || true); do
        args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
        [[ $args == *--no-sandbox* ]] && fail "a process runs without the sandbox: $args"
        [[ $(readlink "/proc/$pid/ns/user" 2>/dev/null) != "$userns" ]] || continue
        grep -q '^Seccomp:[[:space:]]*2' "/proc/$pid/status" 2>/dev/null && renderers=$((renderers + 1))
    done
    ((renderers > 0)) || fail "no sandboxed process of the test user"
    stop_program

    # Second start: the per-user list is the one read.
    start_program "$work/program2.log"
    open_served_station || fail "the second start did not read the per-user list"
    stop_program

    snapshot >"$work/root.after"
    diff "$work/root.before" "$work/root.after" || fail "the unpacked program folder changed"
    # The per-user list, and the state the double click left (its station).
    written=$(cd "$home" && find . -type f | sort)
    [[ $written == $'./.local/share/tunelark/Tunelark.dll\n./.local/state/tunelark/state' ]] ||
        fail "files written under HOME: $(echo $written)"
    grep -q '^station-name=' "$home/.local/state/tunelark/state" ||
        fail "the state holds no station: $(cat "$home/.local/state/tunelark/state")"
    echo "ordinary user $user: shipped list, update into $per_user, next start reads it; $renderers sandboxed renderer(s)"
    exit 0
fi

# ---------------------------------------------------------------------------
# The package checks, then the namespaces.
build_dir=$(cd "$1" && pwd)
[[ $(id -u) -eq 0 ]] || fail "needs root (useradd, namespaces)"
work=$(mktemp -d /tmp/tunelark-package-test.XXXXXX)
chmod 755 "$work"
user=tlpkg$$
user_made=
cleanup() {
    if [[ -n $user_made ]]; then
        for _ in $(seq 50); do
            userdel "$user" 2>/dev/null && break
            sleep 0.2
        done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
site=$(cache SiteHost)

cpack --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack"
}
debs=("$work"/pkg/tunelark_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single tunelark_*.deb"
deb=${debs[0]}
[[ $(basename "$deb") == tunelark_${version}_$(dpkg --print-architecture).deb ]] ||
    fail "package file name $(basename "$deb")"

lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log"
    fail "lintian"
}
grep -E '^(E|W): ' "$work/lintian.log" && fail "lintian reported errors or warnings"

# Files: exactly what the install rules lay out under /usr, with the
# program's files owned by root and the list read-only for others.
DESTDIR=$work/ref cmake --install "$build_dir" --prefix /usr >/dev/null
(cd "$work/ref" && find . -mindepth 1 | sort) >"$work/files.expected"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|/$||' | grep -vx '\.' | sort >"$work/files.package"
diff "$work/files.expected" "$work/files.package" || fail "package files differ from the install rules"
listing=$(dpkg-deb -c "$deb")
expect_entry() {
    grep -qE "$1" <<<"$listing" || fail "no entry matching: $1"
}
expect_entry '^-rwxr-xr-x root/root .* \./usr/lib/tunelark/Tunelark$'
expect_entry '^-rw-r--r-- root/root .* \./usr/lib/tunelark/Tunelark\.dll$'
expect_entry '^lrwxrwxrwx root/root .* \./usr/bin/tunelark -> \.\./lib/tunelark/Tunelark$'
expect_entry ' \./usr/share/applications/org\.tunelark\.Tunelark\.desktop$'
expect_entry ' \./usr/share/metainfo/org\.tunelark\.Tunelark\.metainfo\.xml$'
expect_entry ' \./usr/share/doc/tunelark/copyright$'
expect_entry ' \./usr/share/man/man1/tunelark\.1\.gz$'

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == tunelark ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), project $version"
[[ $(field Section) == sound ]] || fail "Section: $(field Section)"
summary=$(sed -n 's:.*<summary>\(.*\)</summary>.*:\1:p' "$work/ref/usr/share/metainfo/org.tunelark.Tunelark.metainfo.xml")
[[ $(field Description | head -n 1) == "$summary" ]] || fail "Description does not start with the AppStream summary"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libqt6webenginewidgets6 libmpv2 libcurl4; do
    [[ ", $depends," == *", $lib "* ]] || fail "Depends lacks $lib: $depends"
done
recommends=$(field Recommends)
for package in fonts-wine qt6-wayland; do
    [[ ", $recommends," == *", $package,"* ]] || fail "Recommends lacks $package: $recommends"
done
dpkg-deb -e "$deb" "$work/control"
[[ ! -e $work/control/conffiles ]] || fail "the package has conffiles"
dpkg-deb -x "$deb" "$work/root"
grep -qx 'Exec=/usr/bin/tunelark' "$work/root/usr/share/applications/org.tunelark.Tunelark.desktop" ||
    fail "desktop entry: $(grep '^Exec=' "$work/root/usr/share/applications/org.tunelark.Tunelark.desktop")"
cmp -s "$work/root/usr/lib/tunelark/Tunelark.dll" "$build_dir/bin/Tunelark.dll" ||
    fail "the packaged list is not the build's"

# apt resolves the installation here, and from an empty system when it has
# package lists (a fresh Debian 12 with this machine's sources).
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log"
    fail "apt-get install --simulate"
}
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    : >"$work/empty-status"
    apt-get install --simulate -o Dir::State::status="$work/empty-status" "$deb" \
        >"$work/apt-fresh.log" 2>&1 || {
        tail -n 20 "$work/apt-fresh.log"
        fail "apt-get install --simulate on an empty system"
    }
    fresh="resolves on an empty system ($(grep -c '^Inst' "$work/apt-fresh.log") packages)"
else
    fresh="no apt package lists: the empty-system check was not run"
fi
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes, lintian clean, $fresh"

# The served list: one station, whose stream and page are on the list server.
mkdir -p "$work/www/progs"
printf '%s\n' "Loopback list 2" "-" "<b>loopback ad</b>" "WERBUNG ENDE" "-" \
    "Loopback Radio"$'\x7c\xac\x7c'"http://$site/stream.mp3"$'\x7c\xac\x7c'"http://$site/loopback-page.html" \
    "SENDER ENDE" >"$work/list.txt"
"$build_dir/bin/tunelark-mklist" "$work/list.txt" "$work/www/progs/Tunelark.txt" >/dev/null
printf '<html><body><p>Loopback page</p><img src="/pixel.png"></body></html>\n' >"$work/www/loopback-page.html"
cp "$work/root/usr/share/icons/hicolor/32x32/apps/org.tunelark.Tunelark.png" "$work/www/pixel.png"
echo "$site" >"$work/site"

# An ordinary user with an empty home of its own.
for _ in $(seq 20); do
    useradd --no-create-home --home-dir "$work/home" --shell /bin/sh --user-group "$user" 2>"$work/useradd.log" &&
        { user_made=1; break; }
    sleep 0.3
done
[[ -n $user_made ]] || { cat "$work/useradd.log"; fail "useradd $user"; }
# An empty home, and a folder outside it where the user leaves the program's
# process id.
mkdir -m 700 "$work/home" "$work/run"
chown "$user:" "$work/home" "$work/run"

echo "package checks took ${SECONDS}s"
unshare --mount --net -- bash ${TUNELARK_TRACE:+-x} "$0" --inside "$work" "$user"
