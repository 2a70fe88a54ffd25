#!/usr/bin/env bash
# The player against the mpv command-line player, on the same loopback
# stream in the same run:
#  1. first audio: the hand-over (the sound server's new stream appears) and
#     the first loud sample on the sound server's monitor (what is heard),
#     for a double click in the window, timed from its second press (the
#     first press comes PRESS_GAP ms before, default 150), against the time
#     from starting mpv; runs alternate, medians and ratios are printed.
#     The window is timed twice: a station without a page, and a station
#     whose page (an ordinary one, on loopback) loads out of sight under
#     "No" at the same double click. For reference, the player alone,
#     cold: the play itself loads the player module and starts its engine.
#  2. CPU time and memory while playing a 128 kbit/s MP3 stream for a minute
#     (once playing has settled), against mpv playing the same stream and
#     against the player with the back buffer it had before Keep (64 KiB
#     behind instead of 16 MiB: "today"). The back buffer fills in about 9
#     minutes at this rate: play 600 s or more to see its whole cost.
#
#   bench/player.sh [build-dir] [latency-runs] [play-seconds]   (defaults: build, 9, 60;
#   0 latency runs skip the first-audio timing)
#
# The stream is an endless 440 Hz MP3 made with sox and lame, paced at its
# bit rate, with a first burst of 64 KiB as Icecast sends by default (BURST
# overrides it). Uses the sound server of $XDG_RUNTIME_DIR when it has the
# sink "null", else starts its own PulseAudio with one; $DISPLAY when set,
# else its own Xvfb.
#
# The sound server's null sink hears a stream's first sample about 250 ms
# after its hand-over once any stream has played on it (docs/player.md):
# that delay is the server's and the same for every player, so the
# hand-over is the player's own part.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
seconds=${3:-60}
burst=${BURST:-65536}
press_gap=${PRESS_GAP:-150}
bench="$build/bin/tunelark_player_bench"
window="$build/bin/tunelark_window_bench"
for f in "$bench" "$window" "$build/bin/tunelark-mklist"; do
    [[ -x "$f" ]] || { echo "missing $f: build with -DTUNELARK_BENCH=ON" >&2; exit 1; }
done
source bench/servers.sh
bench_setup player-bench mpv parec pactl sox lame python3

bench_stream_server "$work" "$burst"
url=$stream_url
bench_station_page >"$work/site/station.html"
bench_page_server "$work/site"
site=$page_site
printf '%s\n' "Plain FM|$url|" "Page FM|$url|$site/station.html" |
    bench_station_list 'Player benchmark' >"$work/list.txt"
"$build/bin/tunelark-mklist" "$work/list.txt" "$work/list.dll" >/dev/null
mpv_cmd=(mpv --no-config --no-video --really-quiet "$url")

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "none"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

if ((runs > 0)); then
echo "== First audio on the sound server ($runs runs each, alternating; burst $burst bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg))"
echo "   $window latency LIST 0 $press_gap   (double click, station without a page)"
echo "   $window latency LIST 1 $press_gap   (double click, station with its page, under \"No\")"
echo "   $bench latency $url   (the player alone, cold)"
echo "   $bench latency $url -- ${mpv_cmd[*]}"
kinds=(nopage page cold mpv)
for kind in "${kinds[@]}"; do : >"$work/$kind.out"; done
for _ in $(seq "$runs"); do
    quiet "$window" latency "$work/list.dll" 0 "$press_gap" >>"$work/nopage.out" 2>>"$work/window.log" || true
    quiet "$window" latency "$work/list.dll" 1 "$press_gap" >>"$work/page.out" 2>>"$work/window.log" || true
    quiet "$bench" latency "$url" >>"$work/cold.out" || true
    quiet "$bench" latency "$url" -- "${mpv_cmd[@]}" >>"$work/mpv.out" || true
done
values() { awk -v k="$1" '$1 == k && $2 != "none" {print $2}' "$2"; }
declare -A hand heard
for kind in "${kinds[@]}"; do
    hand[$kind]=$(values hand-over-ms "$work/$kind.out" | median)
    heard[$kind]=$(values first-audio-ms "$work/$kind.out" | median)
done
label() { case $1 in nopage) echo "window, no page  " ;; page) echo "window, with page" ;;
    cold) echo "player alone, cold" ;; mpv) echo "mpv              " ;; esac; }
for kind in "${kinds[@]}"; do
    awk -v l="$(label "$kind")" -v h="${hand[$kind]}" -v a="${heard[$kind]}" -v mh="${hand[mpv]}" -v ma="${heard[mpv]}" 'BEGIN {
        printf "%s  hand-over median %7s ms (%.2fx mpv)   heard median %7s ms (%.2fx mpv)\n", l, h, h / mh, a, a / ma }'
    echo "                   runs: hand-over $(values hand-over-ms "$work/$kind.out" | tr '\n' ' ')"
    echo "                         heard     $(values first-audio-ms "$work/$kind.out" | tr '\n' ' ')"
done

echo
fi

# All three play at the same time, so that they see the same load of the machine.
today_options=demuxer-max-back-bytes=64KiB
echo "== Playing for $seconds s, after 5 s to settle, all at once"
echo "   $bench cost $url $seconds"
echo "   TUNELARK_BENCH_ENGINE_OPTIONS=$today_options $bench cost $url $seconds   (today)"
echo "   $bench cost $url $seconds -- ${mpv_cmd[*]}"
quiet "$bench" cost "$url" "$seconds" >"$work/player.cost" &
player_job=$!
TUNELARK_BENCH_ENGINE_OPTIONS=$today_options quiet "$bench" cost "$url" "$seconds" \
    >"$work/today.cost" &
today_job=$!
quiet "$bench" cost "$url" "$seconds" -- "${mpv_cmd[@]}" >"$work/mpv.cost" || true
wait "$player_job" || true
wait "$today_job" || true
value() { awk -v k="$1" '$1 == k {print $2}' "$2"; }
awk -v pc="$(value cpu-s "$work/player.cost")" -v mc="$(value cpu-s "$work/mpv.cost")" \
    -v pr="$(value rss-kb "$work/player.cost")" -v pb="$(value rss-before-kb "$work/player.cost")" \
    -v pp="$(value rss-peak-kb "$work/player.cost")" -v mr="$(value rss-kb "$work/mpv.cost")" \
    -v pplay="$(value playing "$work/player.cost")" -v mplay="$(value playing "$work/mpv.cost")" 'BEGIN {
    printf "player: cpu %.2f s (playing: %s); process rss %.1f MB, of which the player adds %.1f MB (%.1f MB at peak)\n", pc, pplay, pr / 1024, (pr - pb) / 1024, (pp - pb) / 1024
    printf "mpv:    cpu %.2f s (playing: %s); process rss %.1f MB\n", mc, mplay, mr / 1024
    if (mc > 0) printf "cpu player / mpv: %.2f\n", pc / mc
}'
awk -v pc="$(value cpu-s "$work/player.cost")" -v tc="$(value cpu-s "$work/today.cost")" \
    -v pr="$(value rss-kb "$work/player.cost")" -v tr="$(value rss-kb "$work/today.cost")" \
    -v tplay="$(value playing "$work/today.cost")" 'BEGIN {
    printf "today:  cpu %.2f s (playing: %s); process rss %.1f MB\n", tc, tplay, tr / 1024
    if (tc > 0) printf "cpu player / today: %.3f   rss player - today: %+.1f MB (bound: 16 MiB behind + 4 MiB ahead)\n", pc / tc, (pr - tr) / 1024
}'
