#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12 machine, made here: a minimal
# root (mmdebstrap --variant=apt, from the package archive this machine's apt
# already uses) holding a clean clone of HEAD and nothing the README does not
# install. In it, as a new user would:
#   1. scripts/run.sh under xvfb-run, with a time limit: it installs, builds
#      and starts the program; the check passes when the window "Tunelark" is
#      mapped on that display (xdotool) and draws more than a flat colour
#      (a screenshot's colour count), then the program is ended;
#   2. scripts/test.sh, which must end green.
# Prints each step's wall time and the test command's summary line; unmounts
# and removes the root on every exit path. Needs root (mounts, namespaces).
#
# A DISPLAY set in the calling shell is handed on to the test command (with
# the X socket folder), as a developer's terminal would hand it on: the
# verdict must not change with it. Run it once with DISPLAY set and once
# without.
#
# With --tests-first the test command runs first, on the untouched root, as
# CI runs it (it installs and builds too), and scripts/run.sh after it.
#
#   scripts/fresh-check.sh [--keep-root] [--tests-first]
#       --keep-root: leave the root for a look
set -uo pipefail
# The whole script is one block, read before it runs: editing the file
# while a check runs (it takes half an hour) cannot change the running one.
{
cd "$(dirname "$0")/.."
repo=$(pwd)

keep=
tests_first=
for arg in "$@"; do
    case $arg in
        --keep-root) keep=1 ;;
        --tests-first) tests_first=1 ;;
        *) echo "usage: scripts/fresh-check.sh [--keep-root] [--tests-first]" >&2; exit 2 ;;
    esac
done

if [[ $(id -u) -ne 0 ]]; then
    echo "fresh-check: needs root (mmdebstrap, mounts and namespaces)" >&2
    exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
    echo "fresh-check: installing mmdebstrap"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap >/dev/null; } ||
        { echo "fresh-check: mmdebstrap cannot be installed" >&2; exit 2; }
fi

base=$(mktemp -d /var/tmp/tunelark-fresh.XXXXXX)
root=$base/root
mounted=()

cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null
    done
    mounted=()
    # Never remove a tree that still has something mounted below it.
    if findmnt -rn -o TARGET | grep -q "^$base"; then
        echo "fresh-check: mounts remain below $base; not removed" >&2
    elif [[ -n $keep ]]; then
        echo "fresh-check: the root is kept in $root"
    else
        rm -rf --one-file-system "$base"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mnt() { # mnt [options] SOURCE TARGET
    mount "$@" || return 1
    mounted+=("${*: -1}")
}

now() { date +%s; }
took() { echo "$(($(now) - $1)) s"; }
step() { printf '== %s\n' "$*"; }

# The host's apt settings (its archive, and options such as accepting an
# archive snapshot's old Release files) go into the new root as they are.
aptopts=()
for f in /etc/apt/apt.conf.d/*; do
    [[ -f $f ]] && aptopts+=(--aptopt="$f")
done

all=$(now)
t=$(now)
step "building a minimal Debian 12 root in $root"
# The host's sources, one file each (a deb822 file is pasted as it is).
mirrors=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] && grep -qE '^[[:space:]]*(deb |Types:)' "$f" && mirrors+=("$f")
done
if ! mmdebstrap --variant=apt --quiet "${aptopts[@]}" bookworm "$root" "${mirrors[@]}" \
    >"$base/mmdebstrap.log" 2>&1; then
    tail -n 20 "$base/mmdebstrap.log"
    echo "fresh-check: FAILED: the root could not be built"
    exit 1
fi
echo "root: $(took "$t")"

# The root becomes the root of a mount namespace (pivot_root, below), which
# needs it to be a mount point: bind it onto itself.
mnt --bind "$root" "$root" || exit 1
mnt -t proc proc "$root/proc" || exit 1
mnt --bind /sys "$root/sys" || exit 1
mnt --bind /dev "$root/dev" || exit 1
mnt --bind /dev/pts "$root/dev/pts" || exit 1
mnt -t tmpfs -o mode=1777 shm "$root/dev/shm" || exit 1
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The caller's display, if any, reaches the root as a developer's shell
# would hand it to the test command.
display_env=()
if [[ -n ${DISPLAY:-} ]]; then
    mkdir -p "$root/tmp/.X11-unix"
    mnt --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || exit 1
    display_env=(DISPLAY="$DISPLAY")
    if [[ -n ${XAUTHORITY:-} && -f $XAUTHORITY ]]; then
        cp "$XAUTHORITY" "$root/root/.Xauthority"
        display_env+=(XAUTHORITY=/root/.Xauthority)
    fi
    echo "the calling shell's DISPLAY=$DISPLAY is handed to the test command"
else
    echo "no DISPLAY in the calling shell"
fi

git clone -q "$repo" "$root/root/tunelark" || exit 1
echo "clone of $(git -C "$repo" rev-parse --short HEAD) in /root/tunelark"

# Runs a command in the root with a new user's environment. Not by chroot:
# a chrooted process may not make a user namespace, which Chromium's sandbox
# (the package test runs the page view with it) needs. A mount namespace of
# its own whose root is the new root, by pivot_root, is what a machine has.
inroot() {
    unshare --mount --propagation private --fork -- /bin/bash -c '
        root=$1
        shift
        cd "$root" && mkdir -p .oldroot && pivot_root . .oldroot || exit 97
        cd /
        # The host stays out of reach: its tree is unmounted with its own tool.
        /.oldroot/usr/bin/umount -l /.oldroot || /.oldroot/bin/umount -l /.oldroot || exit 97
        rmdir /.oldroot
        exec env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            LANG=C.UTF-8 TERM=dumb "$@"' inroot "$root" "$@"
}

check_run() {
    # 1. scripts/run.sh under xvfb-run. xvfb-run is part of what scripts/deps.sh
    #    installs, so a first scripts/run.sh without a display installs and
    #    builds and then says how to run it under xvfb-run: that is what a new
    #    user meets first, and it is checked too.
    t=$(now)
    step "scripts/run.sh without a display (installs, builds, then asks for one)"
    inroot bash -c 'cd /root/tunelark && scripts/run.sh' >"$base/run-nodisplay.log" 2>&1
    rc=$?
    if [[ $rc -eq 0 ]] || ! grep -q 'xvfb-run' "$base/run-nodisplay.log"; then
        tail -n 30 "$base/run-nodisplay.log"
        echo "fresh-check: FAILED: scripts/run.sh without a display (exit $rc) did not ask for xvfb-run"
        exit 1
    fi
    echo "install and build: $(took "$t")"

    t=$(now)
    step "xvfb-run -a scripts/run.sh: the window must appear within 120 s"
    cat >"$root/root/watch-window.sh" <<'EOF'
#!/bin/bash
# Runs under xvfb-run: starts scripts/run.sh, waits for its window, takes a
# screenshot, ends the program.
cd /root/tunelark
scripts/run.sh >/root/run.log 2>&1 &
runner=$!
for _ in $(seq 1200); do
    w=$(xdotool search --onlyvisible --name '^Tunelark$' 2>/dev/null | head -n 1)
    [[ -n $w ]] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $w ]]; then
    echo "no window"; cat /root/run.log; kill "$runner" 2>/dev/null; exit 1
fi
sleep 1
import -window "$w" /root/window.png 2>/dev/null
colours=$(convert /root/window.png -format %k info: 2>/dev/null || echo 0)
echo "window $w $(xdotool getwindowgeometry "$w" | tr '\n' ' ') colours=$colours"
pkill -f build/bin/Tunelark
wait "$runner"
[[ $colours -gt 16 ]]
EOF
    chmod +x "$root/root/watch-window.sh"
    if ! inroot timeout 150 xvfb-run -a -s '-screen 0 1280x1024x24' /root/watch-window.sh; then
        echo "fresh-check: FAILED: scripts/run.sh showed no window"
        exit 1
    fi
    cp "$root/root/window.png" "$base/../tunelark-fresh-window.png" 2>/dev/null || true
    echo "window: $(took "$t")"
}

check_tests() {
    t=$(now)
    step "scripts/test.sh"
    inroot "${display_env[@]}" bash -c 'cd /root/tunelark && scripts/test.sh' 2>&1 | tee "$base/test.log" |
        grep --line-buffered -E '^(== |all: |time: |\(the sanitizer|fuzz |[0-9]+% tests passed|The following tests FAILED| *[0-9]+ - .*\(Failed|Subprocess|Timeout)| Exception)' 
    rc=${PIPESTATUS[0]}
    echo "test command: $(took "$t")"
    cp "$base/test.log" /var/tmp/tunelark-fresh-test.log
    summary=$(grep -E '^all: ' "$base/test.log" | tail -n 1)
    if [[ $rc -ne 0 || -z $summary ]]; then
        echo "--- last lines of the test command"
        tail -n 60 "$base/test.log"
        echo "fresh-check: FAILED (${summary:-no summary line}); full log: /var/tmp/tunelark-fresh-test.log"
        exit 1
    fi
}

if [[ -n $tests_first ]]; then
    check_tests
    check_run
else
    check_run
    check_tests
fi
echo "total: $(took "$all")"
echo "fresh-check: green ($summary)"
exit
}
