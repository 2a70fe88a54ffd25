#!/usr/bin/env bash
# What the station page view costs (see bench/pageview_bench.cpp):
#  - start-up to the window shown, with the page view never used, against
#    the same with the browser engine brought up during start-up; runs
#    alternate so that both see the same machine noise; medians and ratio;
#  - memory of the program and its engine processes before and after a
#    station page is shown (served on loopback by python3 -m http.server).
#
#   bench/pageview.sh [build-dir] [runs]      (defaults: build, 15)
#
# Uses $DISPLAY when set, else starts its own Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
bin="$build/bin"
for f in tunelark_pageview_bench Tunelark.dll; do
    [[ -e "$bin/$f" ]] || { echo "missing $bin/$f: build with TUNELARK_BENCH=ON first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tunelark-pageview-bench.XXXXXX)
pids=()
source scripts/services.sh
source bench/servers.sh
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    tl_stop_services
    [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

if [[ -z ${DISPLAY:-} ]]; then
    tl_start_display "$work" || exit 1
fi
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# As root Chromium runs only without its sandbox, for both views alike.
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
# Whatever the engine might leave behind stays in here.
export HOME="$work/home"
mkdir -p "$HOME"

list="$bin/Tunelark.dll"
run() { # mode -> one line of key=value
    "$bin/tunelark_pageview_bench" "$1" "$list" "$(date +%s%N)" 2>>"$work/bench.log"
}
value() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run startup-idle >/dev/null
run startup-engine >/dev/null
: >"$work/idle"
: >"$work/engine"
for _ in $(seq "$runs"); do
    run startup-idle >>"$work/idle"
    run startup-engine >>"$work/engine"
done
idle=$(value startup_ms <"$work/idle" | median)
engine=$(value startup_ms <"$work/engine" | median)
idle_rss=$(value startup_total_rss_kb <"$work/idle" | median)
engine_rss=$(value startup_total_rss_kb <"$work/engine" | median)
echo "start-up to window shown, median of $runs runs each (alternating):"
echo "  page view never used:          ${idle} ms   (runs: $(value startup_ms <"$work/idle" | tr '\n' ' '))"
echo "  engine brought up at start-up: ${engine} ms   (runs: $(value startup_ms <"$work/engine" | tr '\n' ' '))"
awk -v a="$idle" -v b="$engine" 'BEGIN { printf "  ratio engine/never-used: %.2f\n", b / a }'
echo "  memory at that point, all processes: ${idle_rss} kB vs ${engine_rss} kB RSS"

# A station page of ordinary size, served on loopback.
mkdir -p "$work/site"
bench_station_page >"$work/site/station.html"
bench_page_server "$work/site"
site=$page_site

mem_runs=$(((runs + 2) / 3))
: >"$work/memory"
: >"$work/bare"
url="$site/station.html"
for _ in $(seq "$mem_runs"); do
    "$bin/tunelark_pageview_bench" memory "$list" "$url" >>"$work/memory" 2>>"$work/bench.log"
    "$bin/tunelark_pageview_bench" bare-memory "$list" "$url" >>"$work/bare" 2>>"$work/bench.log"
done
echo "memory before and after a station page is shown, against a bare QWebEngineView showing"
echo "the same page (baseline), median of $mem_runs alternating runs (kB):"
for key in main_rss_kb total_rss_kb total_pss_kb processes; do
    before=$(value "before_$key" <"$work/memory" | median)
    shown=$(value "shown_$key" <"$work/memory" | median)
    bare=$(value "shown_$key" <"$work/bare" | median)
    awk -v k="$key" -v a="$before" -v b="$shown" -v c="$bare" \
        'BEGIN { printf "  %-13s before %8s   shown %8s   bare view %8s   shown - bare %8s\n", k, a, b, c, b - c }'
done
if [[ -n "$(ls -A "$HOME")" ]]; then
    echo "note: files appeared under HOME:" && find "$HOME" | head
fi
