#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need (a
# virtual display, a headless Wayland compositor and a sound server without
# hardware) and runs the whole suite: every CTest test, then the core and
# platform tests again under AddressSanitizer + UndefinedBehaviorSanitizer,
# then a short run of each fuzzer. Ends with one summary line; exits
# non-zero when anything failed.
#
#   TUNELARK_ASAN=0       skip the sanitizer run
#   TUNELARK_FUZZ_SECONDS seconds per fuzzer (default 10; 0 skips fuzzing)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The suite starts every service it needs itself; what the calling shell
# holds (a desktop's display, Wayland socket or session bus) must not change
# a verdict. Without a session bus on purpose: nothing may autolaunch one
# through a display; the media-control tests start a private bus of their own.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY WAYLAND_SOCKET XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    QT_QPA_PLATFORM QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS TUNELARK_TEST_WAYLAND_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=disabled:

work=$(mktemp -d /tmp/tunelark-test.XXXXXX)
source scripts/services.sh
beside=
cleanup() {
    # The builds and fuzzers beside the tests (a process group of their
    # own), when the run ends early.
    [[ -n $beside ]] && kill -- -"$beside" 2>/dev/null
    tl_stop_services
    rm -rf "$work"
}
trap cleanup EXIT

# What the build needs first; what only the program and the tests need
# installs while it compiles. Without root, sudo may ask for a password:
# then all of it first.
deps=
if [[ $(id -u) -eq 0 ]]; then
    scripts/deps.sh build || exit 1
    scripts/deps.sh >"$work/deps.log" 2>&1 &
    deps=$!
else
    scripts/deps.sh || exit 1
fi
scripts/build.sh
built=$?
if [[ -n $deps ]]; then
    wait "$deps"
    installed=$?
    cat "$work/deps.log"
    if ((installed != 0)); then
        echo "error: the packages the tests need could not be installed" >&2
        exit 1
    fi
fi
((built == 0)) || exit 1
built_at=$SECONDS

# The services the suite needs. Each is checked here, so that a machine that
# cannot run one fails the run instead of skipping the tests that need it.
# A virtual display for the tests that need a real X server (browser engine,
# tray, window manager); widget tests use Qt's offscreen platform instead.
tl_start_display "$work" || exit 1
# A sound server with a null sink: playback tests record its monitor.
tl_start_sound "$work/runtime" || exit 1
# A headless Wayland compositor for the window tests that also run natively
# on Wayland (TUNELARK_TEST_WAYLAND_DISPLAY).
tl_start_wayland || exit 1
# The desktop tests start their own window manager, tray host and nginx.
tl_check_window_manager || exit 1
tl_check_tray_host || exit 1
tl_check_nginx "$work" || exit 1

export QTWEBENGINE_DISABLE_SANDBOX=1
export TUNELARK_TEST_ARTIFACTS="$root/build/test-artifacts"
mkdir -p "$TUNELARK_TEST_ARTIFACTS"

passed=0
failed=0
skipped=0
count_results() { # reads a ctest log, adds its totals
    local line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
    if [[ -n "$line" ]]; then
        local f total s
        f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
        # ctest counts a skipped test among the passed ones; it lists each
        # under "The following tests did not run".
        s=$(grep -cE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$1")
        passed=$((passed + total - f - s))
        failed=$((failed + f))
        skipped=$((skipped + s))
    else
        failed=$((failed + 1))
    fi
}

# The first pass spends most of its time waiting on real time (songs play,
# pages load, programs start and end): it keeps about a third of the cores
# busy. The sanitizer and fuzz builds use what it leaves over: they run
# beside it at idle priority, which gives way to any test that wants a core.
# The fuzzers run after the tests, each with its whole time on a core.
# Lowers this shell, and all it starts from now on, to idle priority.
lower_to_idle() {
    chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1
    ionice -c 3 -p "$BASHPID" >/dev/null 2>&1
    return 0
}
asan=${TUNELARK_ASAN:-1}
fuzz_seconds=${TUNELARK_FUZZ_SECONDS:-10}

build_asan() {
    { cmake --preset asan && cmake --build --preset asan -- -j"$(nproc)"; } >"$work/asan-build.log" 2>&1
    echo $? >"$work/asan-build.rc"
}

# Each fuzzer for $fuzz_seconds, one a core at a time; each leaves its log
# and exit status in $work.
run_fuzzers() {
    local f name corpus seeds p running fuzzing=()
    for f in build-fuzz/bin/fuzz_*; do
        name=$(basename "$f")
        corpus="$work/corpus-$name"
        mkdir -p "$corpus"
        cp fuzz/corpus/* "$corpus"/ 2>/dev/null || true
        # A fuzzer's own seeds, in the folder named after it.
        seeds="fuzz/corpus/${name#fuzz_}"
        if [[ -d "$seeds" ]]; then
            cp "$seeds"/* "$corpus"/
        fi
        while ((${#fuzzing[@]} >= $(nproc))); do
            wait -n "${fuzzing[@]}"
            running=()
            for p in "${fuzzing[@]}"; do
                kill -0 "$p" 2>/dev/null && running+=("$p")
            done
            fuzzing=("${running[@]}")
        done
        {
            "$f" -max_total_time="$fuzz_seconds" -max_len=65536 "$corpus" >"$work/$name.log" 2>&1
            echo $? >"$work/$name.rc"
        } &
        fuzzing+=($!)
    done
    for p in "${fuzzing[@]}"; do
        wait "$p"
    done
}

build_fuzzers() {
    { cmake --preset fuzz && cmake --build --preset fuzz; } >"$work/fuzz-build.log" 2>&1
    echo $? >"$work/fuzz-build.rc"
}

# A process group of its own (job control on for this one start), so that
# an early end can stop all of it.
set -m
(
    lower_to_idle
    [[ $asan != 0 ]] && build_asan
    [[ $fuzz_seconds != 0 ]] && build_fuzzers
) &
beside=$!
set +m

echo "== Test suite"
ctest --test-dir build --output-on-failure -j2 --timeout 600 2>&1 | tee "$work/ctest.log"
count_results "$work/ctest.log"

if [[ $asan != 0 ]]; then
    echo "== Core and platform tests under ASan + UBSan"
    waited_from=$SECONDS
    while [[ ! -s $work/asan-build.rc ]] && kill -0 "$beside" 2>/dev/null; do
        sleep 1
    done
    echo "(the sanitizer build was ready $((SECONDS - waited_from)) s after the first pass)"
    if [[ $(cat "$work/asan-build.rc" 2>/dev/null) == 0 ]]; then
        ctest --preset asan 2>&1 | tee "$work/asan.log"
        count_results "$work/asan.log"
    else
        tail -n 40 "$work/asan-build.log"
        echo "sanitizer build failed"
        failed=$((failed + 1))
    fi
fi

wait "$beside"
beside=
if [[ $fuzz_seconds != 0 ]]; then
    echo "== Fuzzing, ${fuzz_seconds}s per target"
    if [[ $(cat "$work/fuzz-build.rc" 2>/dev/null) == 0 ]]; then
        run_fuzzers
        for f in build-fuzz/bin/fuzz_*; do
            name=$(basename "$f")
            if [[ $(cat "$work/$name.rc" 2>/dev/null) == 0 ]]; then
                echo "fuzz $name: ok ($(grep -Eo 'Done [0-9]+ runs' "$work/$name.log" | grep -Eo '[0-9]+') runs)"
                passed=$((passed + 1))
            else
                tail -n 30 "$work/$name.log"
                echo "fuzz $name: FAILED"
                failed=$((failed + 1))
            fi
        done
    else
        tail -n 40 "$work/fuzz-build.log"
        echo "fuzz build failed"
        failed=$((failed + 1))
    fi
fi

echo "== Ten slowest tests"
grep -hE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$work/ctest.log" |
    sed -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
    sort -rn | head -n 10

echo
echo "time: install and build ${built_at} s, the whole command ${SECONDS} s"
echo "all: $passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
