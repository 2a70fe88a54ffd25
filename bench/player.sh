#!/usr/bin/env bash
# The player against the mpv command-line player, on the same loopback
# stream in the same run:
#  1. time from Navigate (what OpenStream does) to the first audio heard on
#     the sound server, against the time from starting mpv to its first
#     audio; runs alternate, medians and their ratio are printed;
#  2. CPU time and memory while playing a 128 kbit/s MP3 stream for a minute
#     (once playing has settled), against mpv playing the same stream and
#     against the player with the back buffer it had before Keep (64 KiB
#     behind instead of 16 MiB: "today"). The back buffer fills in about 9
#     minutes at this rate: play 600 s or more to see its whole cost.
#
#   bench/player.sh [build-dir] [latency-runs] [play-seconds]   (defaults: build, 9, 60;
#   0 latency runs skip part 1)
#
# The player is timed twice: cold (the play itself loads the player module)
# and prepared, as the window plays on a double click: its first press
# prepares the player (PRESS_GAP ms, default 150, before the second click).
#
# The stream is an endless 440 Hz MP3 made with sox and lame, paced at its
# bit rate, with a first burst of 64 KiB as Icecast sends by default (BURST
# overrides it). Uses the sound server of $XDG_RUNTIME_DIR when it has the
# sink "null", else starts its own PulseAudio with one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
seconds=${3:-60}
burst=${BURST:-65536}
press_gap=${PRESS_GAP:-150}
bench="$build/bin/tunelark_player_bench"
[[ -x "$bench" ]] || { echo "missing $bench: build with -DTUNELARK_BENCH=ON" >&2; exit 1; }
for tool in mpv parec pactl sox lame python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tunelark-player-bench.XXXXXX)
server_pid=
source scripts/services.sh
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null
    tl_stop_services
    rm -rf "$work"
}
trap cleanup EXIT

if ! pactl list short sinks 2>/dev/null | grep -q null; then
    tl_start_sound "$work/runtime" || exit 1
fi

sox -n -r 44100 -c 2 "$work/tone.wav" synth 10 sine 440 vol 0.5
lame --quiet -t -b 128 "$work/tone.wav" "$work/tone.mp3"

# An endless stream: the file again and again at 16000 bytes a second.
cat >"$work/serve.py" <<'EOF'
import socket, sys, threading, time
data = open(sys.argv[1], 'rb').read()
burst = int(sys.argv[2])
rate, tick = 16000, 0.05
def serve(conn):
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            part = conn.recv(4096)
            if not part:
                return
            request += part
        conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: bench\r\n\r\n')
        pos = 0
        def send(n):
            nonlocal pos
            while n > 0:
                chunk = data[pos:pos + n]
                conn.sendall(chunk)
                pos = (pos + len(chunk)) % len(data)
                n -= len(chunk)
        send(burst)
        next_time = time.monotonic()
        while True:
            next_time += tick
            time.sleep(max(0, next_time - time.monotonic()))
            send(int(rate * tick))
    except OSError:
        pass
    finally:
        conn.close()
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
# Both players try PipeWire before PulseAudio; its library's complaints
# about a missing PipeWire are left out.
quiet() { "$@" 2> >(grep -v 'pw.conf' >&2); }

python3 "$work/serve.py" "$work/tone.mp3" "$burst" >"$work/port" &
server_pid=$!
for _ in $(seq 50); do [[ -s "$work/port" ]] && break; sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/live.mp3"
mpv_cmd=(mpv --no-config --no-video --really-quiet "$url")

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "none"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

if ((runs > 0)); then
echo "== First audio on the sound server ($runs runs each, alternating; burst $burst bytes)"
echo "   $bench latency $url                     (cold: the play loads the module)"
echo "   $bench latency $url --prepare-ms $press_gap   (a double click: its first press prepares)"
echo "   $bench latency $url -- ${mpv_cmd[*]}"
: >"$work/player.ms"
: >"$work/prepared.ms"
: >"$work/mpv.ms"
first_audio() { awk '/first-audio-ms/ && $2 != "none" {print $2}'; }
for _ in $(seq "$runs"); do
    quiet "$bench" latency "$url" | first_audio >>"$work/player.ms" || true
    quiet "$bench" latency "$url" --prepare-ms "$press_gap" | first_audio >>"$work/prepared.ms" || true
    quiet "$bench" latency "$url" -- "${mpv_cmd[@]}" | first_audio >>"$work/mpv.ms" || true
done
player_ms=$(median <"$work/player.ms")
prepared_ms=$(median <"$work/prepared.ms")
mpv_ms=$(median <"$work/mpv.ms")
echo "player cold:     median $player_ms ms  (runs: $(tr '\n' ' ' <"$work/player.ms"))"
echo "player prepared: median $prepared_ms ms  (runs: $(tr '\n' ' ' <"$work/prepared.ms"))"
echo "mpv:             median $mpv_ms ms  (runs: $(tr '\n' ' ' <"$work/mpv.ms"))"
awk -v p="$player_ms" -v q="$prepared_ms" -v m="$mpv_ms" 'BEGIN {if (m > 0) printf "cold / mpv: %.2f   prepared / mpv: %.2f\n", p / m, q / m}'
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
