#!/usr/bin/env bash
# Start-up time of Tunelark: from process start until its window is mapped
# on the X display, with the shipped station list and with a list of
# 100,000 stations in each of the list's two forms (enciphered as one line,
# and line by line; bench_large_list in bench/lists.sh), against a
# baseline: a bare Qt Widgets window with a list box of the same size
# (tunelark_bare_window). Runs alternate between the four so that all see
# the same machine noise; the script prints the median of each, the memory
# each holds at rest (RSS 0.3 s after its window showed) and the ratios.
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
for f in Tunelark Tunelark.dll tunelark-mklist tunelark_bare_window; do
    [[ -e "$bin/$f" ]] || { echo "missing $bin/$f: build first" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "needs xdotool" >&2; exit 1; }

work=$(mktemp -d /tmp/tunelark-startup.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    tl_stop_services 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/services.sh
if [[ -z ${DISPLAY:-} ]]; then
    tl_start_display "$work" || exit 1
fi
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The program reads the list beside itself: one folder per list, each with
# its own copy of the executable.
mkdir -p "$work/shipped" "$work/whole" "$work/perline" "$work/bare"
cp "$bin/Tunelark" "$bin/Tunelark.dll" "$bin"/libtunelark-*.so "$work/shipped/"
cp "$bin/Tunelark" "$bin"/libtunelark-*.so "$work/whole/"
cp "$bin/Tunelark" "$bin"/libtunelark-*.so "$work/perline/"
cp "$bin/tunelark_bare_window" "$work/bare/Tunelark"
source bench/lists.sh
bench_large_list 100000 'Large list for start-up timing' >"$work/large.txt"
"$bin/tunelark-mklist" "$work/large.txt" "$work/whole/Tunelark.dll" >/dev/null
"$bin/tunelark-mklist" --per-line "$work/large.txt" "$work/perline/Tunelark.dll" >/dev/null

ticks=$(getconf CLK_TCK)

# Milliseconds from starting the program until its window is viewable, the
# CPU milliseconds it used until then, and its RSS in kB 0.3 s later.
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
    sleep 0.3
    local rss
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    echo "$elapsed $(((stat[13] + stat[14]) * 1000 / ticks)) $rss"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One warm-up run of each fills the file cache.
kinds=(bare shipped whole perline)
for kind in "${kinds[@]}"; do measure "$work/$kind" >/dev/null; done
for kind in "${kinds[@]}"; do : >"$work/$kind.ms"; done
for _ in $(seq "$runs"); do
    for kind in "${kinds[@]}"; do measure "$work/$kind" >>"$work/$kind.ms"; done
done
column() { cut -d' ' -f"$1" <"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
stations=$("$bin/tunelark-list" "$bin/Tunelark.dll" 2>/dev/null | tail -n +2 | wc -l || true)
echo "start-up to window shown, median of $runs alternating runs (load average: $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  bare = a plain Qt Widgets window with a 473 x 81 list box; shipped = Tunelark with its"
echo "  list ($stations stations); whole, perline = Tunelark with 100,000 stations, the list"
echo "  enciphered as one line ($(stat -c %s "$work/whole/Tunelark.dll") bytes) and line by line ($(stat -c %s "$work/perline/Tunelark.dll") bytes)"
for f in 1 2 3; do
    label=$(case $f in 1) echo "wall ms" ;; 2) echo "CPU ms " ;; 3) echo "RSS kB " ;; esac)
    bare=$(column $f "$work/bare.ms" | median)
    shipped=$(column $f "$work/shipped.ms" | median)
    whole=$(column $f "$work/whole.ms" | median)
    perline=$(column $f "$work/perline.ms" | median)
    printf '  %s  bare %7s   shipped %7s (%sx bare)   whole %7s (%sx shipped)   perline %7s (%sx shipped)\n' \
        "$label" "$bare" "$shipped" "$(ratio "$bare" "$shipped")" "$whole" "$(ratio "$shipped" "$whole")" \
        "$perline" "$(ratio "$shipped" "$perline")"
done
shipped_rss=$(column 3 "$work/shipped.ms" | median)
for kind in whole perline; do
    awk -v k="$kind" -v g="$(($(column 3 "$work/$kind.ms" | median) - shipped_rss))" \
        -v f="$(stat -c %s "$work/$kind/Tunelark.dll")" 'BEGIN {
        printf "  RSS growth over shipped, %-7s %6d kB = %.2f of the file (%d kB)\n", k, g, g * 1024 / f, f / 1024 }'
done
for kind in "${kinds[@]}"; do
    echo "  runs $kind (wall ms): $(column 1 "$work/$kind.ms" | tr '\n' ' ')"
done
