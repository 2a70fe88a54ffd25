# Sourced by the benchmark scripts: their set-up, loopback servers for a stream and for
# station pages, and the pages and lists they play. Each server function
# appends the server's process to the caller's `pids` array (which the
# caller's cleanup ends) and sets a variable to the server's address.

# An endless 440 Hz MP3 stream paced at 128 kbit/s (bench/stream_server.py)
# after a first burst of $2 bytes; $1: a folder for its files. Sets
# stream_url.
bench_stream_server() {
    local dir=$1 burst=$2 _
    sox -n -r 44100 -c 2 "$dir/tone.wav" synth 10 sine 440 vol 0.5
    lame --quiet -t -b 128 "$dir/tone.wav" "$dir/tone.mp3"
    python3 bench/stream_server.py "$dir/tone.mp3" "$burst" >"$dir/stream.port" &
    pids+=($!)
    for _ in $(seq 50); do [[ -s "$dir/stream.port" ]] && break; sleep 0.1; done
    stream_url="http://127.0.0.1:$(cat "$dir/stream.port")/live.mp3"
}

# Serves the files of folder $1 (python3 -m http.server) and sets page_site
# to its address, once it answers.
bench_page_server() {
    local dir=$1 port _
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dir" >"$dir/../http.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break
        sleep 0.1
    done
    page_site="http://127.0.0.1:$port"
}

# A station page of ordinary size: text only.
bench_station_page() {
    echo '<!DOCTYPE html><html><head><title>Station</title></head><body>'
    for i in $(seq 40); do echo "<p>Programme item $i: music, news and talk from the station.</p>"; done
    echo '</body></html>'
}

# A busy station page, as ad banners are: a CSS animation, a script timer at
# 20 Hz and a canvas drawn anew every animation frame.
bench_busy_page() {
    cat <<'HTML'
<!DOCTYPE html><html><head><title>Busy station</title><style>
@keyframes turn { from { transform: rotate(0deg) } to { transform: rotate(360deg) } }
.banner { width: 48px; height: 48px; background: #c0392b; animation: turn 1s linear infinite }
</style></head><body>
<div class="banner"></div><canvas id="ad" width="400" height="60"></canvas><p id="ticker"></p>
<script>
var ticks = 0;
setInterval(function () { ticks++; document.getElementById('ticker').textContent = 'news ' + ticks; }, 50);
var ad = document.getElementById('ad').getContext('2d'), frame = 0;
function draw() {
    frame++;
    ad.fillStyle = 'hsl(' + (frame % 360) + ', 60%, 50%)';
    ad.fillRect(0, 0, 400, 60);
    ad.fillStyle = '#fff';
    ad.font = '20px sans-serif';
    ad.fillText('Advertisement ' + frame, 10, 38);
    requestAnimationFrame(draw);
}
requestAnimationFrame(draw);
</script></body></html>
HTML
}

# A bench's run: needs the tools named after $1 (its name), works in a new
# folder $work, removed at the end with the processes in $pids and the
# services it started: a sound server with the sink "null" and an X display
# unless the caller has them, and a home of its own.
bench_setup() {
    local name=$1 tool
    shift
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
    done
    work=$(mktemp -d "/tmp/tunelark-$name.XXXXXX")
    pids=()
    source scripts/services.sh
    source bench/lists.sh
    trap bench_cleanup EXIT
    if ! pactl list short sinks 2>/dev/null | grep -q null; then
        tl_start_sound "$work/runtime" || exit 1
    fi
    if [[ -z ${DISPLAY:-} ]]; then
        tl_start_display "$work" || exit 1
    fi
    [[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
    export HOME="$work/home"
    mkdir -p "$HOME" "$work/site"
}

bench_cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    tl_stop_services
    rm -rf "$work"
}

# The players try PipeWire before PulseAudio; its library's complaints about
# a missing PipeWire are left out.
quiet() { "$@" 2> >(grep -v 'pw.conf' >&2); }
