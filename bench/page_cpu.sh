#!/usr/bin/env bash
# CPU while playing with a busy station page (a CSS animation, a 20 Hz
# script timer and a canvas drawn every animation frame, as ad banners are;
# bench_busy_page in bench/servers.sh), in each place the page can be:
#   no     loaded under "No" (the default): the window at its start-up
#          height, the page below its edge;
#   tray   loaded, then the window hidden ("Tray" with a tray host);
#   yes    shown ("Yes");
# against the same window playing a station without a page (nopage), and,
# for the shown page, a bare QWebEngineView showing the same page (bare).
# CPU seconds of the window's process and all its children (the browser
# engine's processes) over PLAY seconds, after 5 s to settle; runs alternate
# between the five, medians and ratios to nopage are printed; then the same
# without the threads that play sound, whose cost varies from run to run by
# more than a hidden page's.
#
#   bench/page_cpu.sh [build-dir] [runs] [play-seconds]   (defaults: build, 5, 20)
#
# Uses the sound server of $XDG_RUNTIME_DIR when it has the sink "null",
# else starts its own PulseAudio with one; $DISPLAY when set, else its own
# Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
seconds=${3:-20}
window="$build/bin/tunelark_window_bench"
for f in "$window" "$build/bin/tunelark-mklist"; do
    [[ -x "$f" ]] || { echo "missing $f: build with -DTUNELARK_BENCH=ON" >&2; exit 1; }
done
source bench/servers.sh
bench_setup page-cpu parec pactl sox lame python3

bench_stream_server "$work" 65536
url=$stream_url
bench_busy_page >"$work/site/busy.html"
bench_page_server "$work/site"
site=$page_site
printf '%s\n' "Plain FM|$url|" "Busy FM|$url|$site/busy.html" |
    bench_station_list 'Page CPU benchmark' >"$work/list.txt"
"$build/bin/tunelark-mklist" "$work/list.txt" "$work/list.dll" >/dev/null

run() { # kind -> "cpu-seconds cpu-seconds-without-the-audio-threads" (the second empty for bare)
    case $1 in
    nopage) quiet "$window" cpu "$work/list.dll" 0 no "$seconds" ;;
    bare) quiet "$window" bare-cpu "$site/busy.html" "$seconds" ;;
    *) quiet "$window" cpu "$work/list.dll" 1 "$1" "$seconds" ;;
    esac 2>>"$work/window.log" |
        awk '$1 == "cpu-s" {all = $2} $1 == "cpu-audio-s" {audio = $2}
             END {if (all != "") print all, (audio == "" ? "" : sprintf("%.2f", all - audio))}'
}
median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "none"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

kinds=(nopage no tray yes bare)
for kind in "${kinds[@]}"; do : >"$work/$kind.cpu"; done
echo "== CPU over $seconds s, $runs alternating runs each (load average at the start: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "   $window cpu LIST 0 no $seconds        (nopage: playing a station without a page)"
echo "   $window cpu LIST 1 no|tray|yes $seconds  (playing the station with the busy page)"
echo "   $window bare-cpu $site/busy.html $seconds  (bare: a bare QWebEngineView, no playing)"
for _ in $(seq "$runs"); do
    for kind in "${kinds[@]}"; do run "$kind" >>"$work/$kind.cpu" || true; done
done
nopage=$(cut -d' ' -f1 "$work/nopage.cpu" | median)
for kind in "${kinds[@]}"; do
    m=$(cut -d' ' -f1 "$work/$kind.cpu" | median)
    awk -v k="$kind" -v m="$m" -v n="$nopage" -v s="$seconds" -v runs="$(cut -d' ' -f1 "$work/$kind.cpu" | tr '\n' ' ')" 'BEGIN {
        printf "  %-6s median %6.2f s CPU = %5.1f%% of a core   %.2fx nopage   (runs: %s)\n", k, m, 100 * m / s, m / n, runs }'
done
# The audio engine's threads and the sound server client's thread cost the
# same in every place, but from run to run their CPU varies by more than a
# hidden page costs (the sound server wakes them at its own pace). Without
# them, what is left is the window and the page.
nopage=$(awk 'NF > 1 {print $2}' "$work/nopage.cpu" | median)
echo "  the same without the threads that play sound:"
for kind in nopage no tray yes; do
    m=$(awk 'NF > 1 {print $2}' "$work/$kind.cpu" | median)
    awk -v k="$kind" -v m="$m" -v n="$nopage" -v s="$seconds" -v runs="$(awk 'NF > 1 {print $2}' "$work/$kind.cpu" | tr '\n' ' ')" 'BEGIN {
        printf "  %-6s median %6.2f s CPU = %5.2f%% of a core   %.2fx nopage   (runs: %s)\n", k, m, 100 * m / s, (n > 0 ? m / n : 0), runs }'
done
