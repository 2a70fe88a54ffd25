#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (a
# virtual display and a sound server without hardware) and runs the whole
# suite: every CTest test, then the core and platform tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer, then a short run of each
# fuzzer. Ends with one summary line; exits non-zero when anything failed.
#
#   TUNELARK_ASAN=0       skip the sanitizer run
#   TUNELARK_FUZZ_SECONDS seconds per fuzzer (default 10; 0 skips fuzzing)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/deps.sh || exit 1
scripts/build.sh || exit 1

work=$(mktemp -d /tmp/tunelark-test.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [[ -n "${PULSE_STARTED:-}" ]] && pulseaudio -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A virtual display for the tests that need a real X server (browser engine,
# tray, window manager); widget tests use Qt's offscreen platform instead.
display_num=$((90 + RANDOM % 100))
while [[ -e /tmp/.X11-unix/X$display_num || -e /tmp/.X$display_num-lock ]]; do
    display_num=$((display_num + 1))
done
Xvfb ":$display_num" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display_num"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A sound server with a null sink: playback tests record its monitor.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
if pulseaudio -D --system=false --exit-idle-time=-1 -n --load=module-null-sink \
    --load=module-native-protocol-unix >"$work/pulse.log" 2>&1; then
    PULSE_STARTED=1
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
else
    echo "warning: no sound server could be started; audio tests will skip" >&2
fi

export QTWEBENGINE_DISABLE_SANDBOX=1
export TUNELARK_TEST_ARTIFACTS="$root/build/test-artifacts"
mkdir -p "$TUNELARK_TEST_ARTIFACTS"

passed=0
failed=0
count_results() { # reads a ctest log, adds its totals
    local line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
    if [[ -n "$line" ]]; then
        local f total
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        passed=$((passed + total - f))
        failed=$((failed + f))
    else
        failed=$((failed + 1))
    fi
}

echo "== Test suite"
ctest --test-dir build --output-on-failure -j2 --timeout 600 2>&1 | tee "$work/ctest.log"
count_results "$work/ctest.log"

if [[ "${TUNELARK_ASAN:-1}" != "0" ]]; then
    echo "== Core and platform tests under ASan + UBSan"
    if cmake --preset asan >/dev/null && cmake --build --preset asan -- -j"$(nproc)" >"$work/asan-build.log" 2>&1; then
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            ctest --test-dir build-asan --output-on-failure -j2 --timeout 900 -L 'core|platform' 2>&1 |
            tee "$work/asan.log"
        count_results "$work/asan.log"
    else
        tail -n 40 "$work/asan-build.log"
        echo "sanitizer build failed"
        failed=$((failed + 1))
    fi
fi

fuzz_seconds=${TUNELARK_FUZZ_SECONDS:-10}
if [[ "$fuzz_seconds" != "0" ]]; then
    echo "== Fuzzing, ${fuzz_seconds}s per target"
    if cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >"$work/fuzz-build.log" 2>&1; then
        for f in build-fuzz/bin/fuzz_*; do
            corpus="$work/corpus-$(basename "$f")"
            mkdir -p "$corpus"
            cp fuzz/corpus/* "$corpus"/ 2>/dev/null || true
            if "$f" -max_total_time="$fuzz_seconds" -max_len=65536 "$corpus" >"$work/$(basename "$f").log" 2>&1; then
                echo "fuzz $(basename "$f"): ok ($(grep -Eo '#[0-9]+' "$work/$(basename "$f").log" | tail -n 1) runs)"
                passed=$((passed + 1))
            else
                tail -n 30 "$work/$(basename "$f").log"
                echo "fuzz $(basename "$f"): FAILED"
                failed=$((failed + 1))
            fi
        done
    else
        tail -n 40 "$work/fuzz-build.log"
        echo "fuzz build failed"
        failed=$((failed + 1))
    fi
fi

echo
echo "all: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
