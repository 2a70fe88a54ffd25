# Sourced by the benchmark scripts: when no display is set, starts a private
# Xvfb on the first free display number from $1 and exports DISPLAY.
# Appends the server's pid to the caller's `pids` array; logs to $2.
bench_start_display() {
    [[ -n "${DISPLAY:-}" ]] && return 0
    local n=$(($1 + RANDOM % 100))
    while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$2" 2>&1 &
    pids+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}
