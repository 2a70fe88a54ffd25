#!/usr/bin/env bash
# Start-up time of Tunelark: from process start until its window is mapped
# on the X display, once with the shipped station list and once with a list
# of 100,000 stations. Runs alternate between the two lists so that both see
# the same machine noise; the script prints the median of each and their
# ratio.
#
#   bench/startup.sh [build-dir] [runs]      (defaults: build, 15)
#
# Uses $DISPLAY when set, else starts its own Xvfb. Needs xdotool.
# xdotool's own --sync waits in steps of half a second, so the window is
# looked for every few milliseconds instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
bin="$build/bin"
for f in Tunelark Tunelark.dll tunelark-mklist; do
    [[ -e "$bin/$f" ]] || { echo "missing $bin/$f: build first" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "needs xdotool" >&2; exit 1; }

work=$(mktemp -d /tmp/tunelark-startup.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source bench/xvfb.sh
bench_start_display 200 "$work/xvfb.log"
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The program reads the list beside itself: one folder per list, each with
# its own copy of the executable.
mkdir -p "$work/shipped" "$work/large"
cp "$bin/Tunelark" "$bin/Tunelark.dll" "$work/shipped/"
cp "$bin/Tunelark" "$work/large/"
source bench/lists.sh
bench_plain_list 100000 'Large list for start-up timing' >"$work/large.txt"
"$bin/tunelark-mklist" "$work/large.txt" "$work/large/Tunelark.dll" >/dev/null

ticks=$(getconf CLK_TCK)

# Milliseconds from starting the program until its window is viewable, and
# the CPU milliseconds it used until then.
measure() {
    local dir=$1 start pid elapsed
    start=$(date +%s%N)
    "$dir/Tunelark" >/dev/null 2>>"$work/program.log" &
    pid=$!
    until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
        sleep 0.005 # leave the CPU to the program between looks
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "Tunelark ended before its window showed:" >&2
            tail -n 5 "$work/program.log" >&2
            return 1
        fi
        if (($(date +%s%N) - start > 20000000000)); then
            echo "no window after 20 s" >&2
            kill "$pid"
            return 1
        fi
    done
    elapsed=$((($(date +%s%N) - start) / 1000000))
    # CPU time the program used until then: less at the mercy of other load
    # on the machine than the wall time.
    read -r -a stat <"/proc/$pid/stat"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    echo "$elapsed $(((stat[13] + stat[14]) * 1000 / ticks))"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One warm-up run of each fills the file cache.
measure "$work/shipped" >/dev/null
measure "$work/large" >/dev/null
: >"$work/shipped.ms"
: >"$work/large.ms"
for _ in $(seq "$runs"); do
    measure "$work/shipped" >>"$work/shipped.ms"
    measure "$work/large" >>"$work/large.ms"
done
column() { cut -d' ' -f"$1" <"$2"; }
stations=$("$bin/tunelark-list" "$bin/Tunelark.dll" 2>/dev/null | tail -n +2 | wc -l || true)
echo "start-up to window shown, median of $runs runs (load average: $(cut -d' ' -f1-3 /proc/loadavg)):"
for kind in wall cpu; do
    f=1
    [[ $kind == cpu ]] && f=2
    shipped=$(column $f "$work/shipped.ms" | median)
    large=$(column $f "$work/large.ms" | median)
    printf '  %-4s shipped list (%s stations): %5s ms   100,000 stations: %5s ms   ratio %s\n' \
        "$kind" "$stations" "$shipped" "$large" \
        "$(awk -v a="$shipped" -v b="$large" 'BEGIN { printf "%.2f", b / a }')"
done
