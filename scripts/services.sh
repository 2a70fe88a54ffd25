# Sourced by scripts/test.sh, the benchmark scripts and the install test:
# starts the services that tests and benchmarks need, each checked before it
# counts as up. Every function returns non-zero, with a line on standard
# error, when its service did not come up; the caller decides whether that
# ends the run.
#
# Processes started here are appended to the caller's `tl_pids` array;
# tl_stop_services ends them (and the sound server, if this file started it).

tl_pids=("${tl_pids[@]}")
tl_pulse_started=

# A private X display on a number Xvfb picks itself (-displayfd), exported
# as DISPLAY. $1: a folder for the server's log and its display number.
tl_start_display() {
    local dir=$1 fd
    exec {fd}>"$dir/display"
    Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
    tl_pids+=($!)
    exec {fd}>&-
    local _
    for _ in $(seq 100); do
        [[ -s $dir/display ]] && break
        sleep 0.1
    done
    if [[ ! -s $dir/display ]]; then
        echo "error: Xvfb did not start (log: $(tail -n 3 "$dir/xvfb.log" | tr '\n' ' '))" >&2
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$dir/display")"
    if ! xdpyinfo >/dev/null 2>&1; then
        echo "error: Xvfb on $DISPLAY accepts no client" >&2
        return 1
    fi
}

# A PulseAudio server with a null sink (its monitor records what plays),
# private to $1, which becomes XDG_RUNTIME_DIR.
tl_start_sound() {
    export XDG_RUNTIME_DIR=$1
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    if ! pulseaudio -D --system=false --exit-idle-time=-1 -n --load=module-null-sink \
        --load=module-native-protocol-unix >"$XDG_RUNTIME_DIR/pulse.log" 2>&1; then
        echo "error: the sound server did not start: $(tail -n 3 "$XDG_RUNTIME_DIR/pulse.log" | tr '\n' ' ')" >&2
        return 1
    fi
    tl_pulse_started=1
    local _
    for _ in $(seq 100); do
        pactl list short sinks 2>/dev/null | grep -q null && return 0
        sleep 0.1
    done
    echo "error: the sound server has no null sink" >&2
    return 1
}

# A headless Wayland compositor (sway, software rendering, one 1280x1024
# output, no Xwayland) for the tests that run natively on Wayland. The full
# path of its socket goes to TUNELARK_TEST_WAYLAND_DISPLAY, not to
# WAYLAND_DISPLAY: only the tests that ask for it use it. Sway refuses to
# run as root; under root it runs as the user nobody, in a runtime folder of
# its own (root still reaches the socket). Counts as up once grim can take a
# screenshot of it.
tl_wayland_dir=
tl_start_wayland() {
    local dir
    dir=$(mktemp -d /tmp/tunelark-wayland.XXXXXX) || return 1
    tl_wayland_dir=$dir
    printf '%s\n' 'xwayland disable' 'default_border none' \
        'output HEADLESS-1 resolution 1280x1024' >"$dir/sway.conf"
    chmod 644 "$dir/sway.conf"
    local as=()
    if [[ $(id -u) -eq 0 ]]; then
        chown nobody:nogroup "$dir" || return 1
        as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    fi
    env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir" WLR_BACKENDS=headless \
        WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        "${as[@]}" sway -c "$dir/sway.conf" >"$dir/sway.log" 2>&1 &
    local pid=$!
    tl_pids+=("$pid")
    local socket _
    for _ in $(seq 100); do
        socket=$(find "$dir" -maxdepth 1 -type s -name 'wayland-[0-9]*' | head -n 1)
        if [[ -n $socket ]] && WAYLAND_DISPLAY=$socket grim -t ppm - >/dev/null 2>&1; then
            export TUNELARK_TEST_WAYLAND_DISPLAY=$socket
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "error: the Wayland compositor (sway) did not start: $(tail -n 3 "$dir/sway.log" | tr '\n' ' ')" >&2
    return 1
}

# Starts $@, waits until `check` succeeds, then ends it: proves that a
# service the tests start themselves can start here.
tl_try_service() {
    local what=$1 check=$2
    shift 2
    "$@" >/dev/null 2>&1 &
    local pid=$! ok= _
    for _ in $(seq 100); do
        if eval "$check" >/dev/null 2>&1; then
            ok=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [[ -n $ok ]] && return 0
    echo "error: $what did not start${DISPLAY:+ on $DISPLAY}" >&2
    return 1
}

# The window manager and the tray host that the desktop tests start on
# displays of their own: checked once here on $DISPLAY.
tl_check_window_manager() {
    tl_try_service "the window manager (openbox)" \
        "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" openbox --sm-disable
}
tl_check_tray_host() {
    tl_try_service "the tray host (trayer)" \
        "xwininfo -root -tree | grep -q '\"panel\"'" \
        trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
        --SetDockType false --transparent false
}

# nginx, which the update tests start with a prefix of their own: checked
# here by serving one file on a free loopback port. $1: a scratch folder.
tl_check_nginx() {
    local dir=$1/nginx-check nginx
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    mkdir -p "$dir/logs" "$dir/www"
    echo ok >"$dir/www/ok.txt"
    local port
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$dir/nginx.conf" <<EOF
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 16; }
http {
    access_log off;
    client_body_temp_path $dir; proxy_temp_path $dir; fastcgi_temp_path $dir;
    uwsgi_temp_path $dir; scgi_temp_path $dir;
    server { listen 127.0.0.1:$port; root $dir/www; }
}
EOF
    tl_try_service "nginx (serving on loopback)" \
        "python3 -c \"import urllib.request,sys; sys.exit(urllib.request.urlopen('http://127.0.0.1:$port/ok.txt', timeout=2).read() != b'ok\\n')\"" \
        "$nginx" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/logs/error.log"
}

tl_stop_services() {
    local pid
    for pid in "${tl_pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${tl_pids[@]}"; do wait "$pid" 2>/dev/null; done
    tl_pids=()
    if [[ -n $tl_wayland_dir ]]; then
        rm -rf "$tl_wayland_dir"
        tl_wayland_dir=
        unset TUNELARK_TEST_WAYLAND_DISPLAY
    fi
    if [[ -n $tl_pulse_started ]]; then
        pulseaudio -k 2>/dev/null
        tl_pulse_started=
    fi
}
