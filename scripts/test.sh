#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check of the C++ files, the whole suite under
# AddressSanitizer and UndefinedBehaviorSanitizer (the same tree builds the benchmarks, bench/,
# so that they are known to build; run them by hand from a release tree, they are not timed
# tests), the core, platform, host, wrapper (plugins), rack and stand-in DAW tests under
# ThreadSanitizer, then a short run of each fuzz target (clang/libFuzzer). The trees are built
# with Ninja and linked with lld; the ThreadSanitizer tree builds beside the sanitized suite and
# the fuzz tree beside the ThreadSanitizer tests, at the lowest priority, on the cores the tests
# leave idle. Each build and each run prints its time.
#   FUZZ_SECONDS   seconds per fuzz target (default 20; 0 skips fuzzing)
#   TSAN           0 skips the ThreadSanitizer step (default 1)
#   CI             when set, each build tree is removed once its step has passed, so that the
#                  run needs the disk of one tree at a time
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/scripts/setup.sh" --test

step_start=$SECONDS
step_time() { echo "-- $1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }
done_with() { if [[ -n "${CI:-}" ]]; then rm -rf "$1"; fi; }
# configure <tree> <cmake options>...: a new tree is generated for Ninja and links with lld
# (both from scripts/setup.sh --test); a tree configured before keeps its generator.
configure() {
    local tree=$1
    shift
    local generator=()
    [[ -f "$tree/CMakeCache.txt" ]] || generator=(-G Ninja)
    cmake -S "$root" -B "$tree" "${generator[@]}" -DKELVARINE_LINKER=lld "$@" >/dev/null
}

# A build beside a test step: configured and built in the background at the lowest priority, in
# its own process group (ended if this script ends first), its output kept in a log that
# await_build prints.
background_pid=""
stop_background() {
    if [[ -n "$background_pid" ]]; then kill -- "-$background_pid" 2>/dev/null || true; fi
}
trap stop_background EXIT
# build_beside <log> <tree> <configure options>... -- <build options>...
build_beside() {
    local log=$1 tree=$2
    shift 2
    local options=()
    while [[ $1 != -- ]]; do options+=("$1"); shift; done
    shift
    set -m
    (
        start=$SECONDS
        configure "$tree" "${options[@]}"
        nice -n 19 cmake --build "$tree" -j "$jobs" "$@"
        echo "-- (built in $((SECONDS - start)) s from its start, beside the tests)"
    ) >"$log" 2>&1 &
    background_pid=$!
    set +m
}
# await_build <log>: waits for the build beside, prints its log; fails if it failed.
await_build() {
    local status=0
    wait "$background_pid" || status=$?
    background_pid=""
    cat "$1"
    if ((status != 0)); then
        echo "the build failed"
        exit 1
    fi
}

echo "== format check"
bash "$root/scripts/check_format.sh"
step_time "format check"

echo "== sanitized build and test suite"
asan="$root/build/asan"
configure "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARINE_SANITIZE=ON -DKELVARINE_BENCH=ON
cmake --build "$asan" -j "$jobs"
step_time "sanitized build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Two tests per core: most of the suite waits on its hosts (time-outs, slow loads, restarts);
# the tests that keep a core busy (the back end's, the views', the outside table's) count as
# two (their PROCESSORS).
tsan="$root/build/tsan"
fuzz="$root/build/fuzz"
fuzz_seconds="${FUZZ_SECONDS:-20}"
if [[ "${TSAN:-1}" != 0 ]]; then
    build_beside "$root/build/tsan-build.log" "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKELVARINE_TSAN=ON -DKELVARINE_BENCH=OFF -- --target kelvarine_tests_core \
        kelvarine_tests_platform kelvarine_tests_host kelvarine_tests_plugins kelvarine_tests_rack \
        kelvarine_tests_daw
fi
ctest --test-dir "$asan" --output-on-failure -j "$((2 * jobs))" --timeout 600
step_time "sanitized test suite (the ThreadSanitizer tree building beside it)"
done_with "$asan"

if [[ "${TSAN:-1}" != 0 ]]; then
    # The host tests run the instrumented host and fixtures in their own processes; the wrapper
    # and rack tests load the instrumented wrappers and racks into the stand-in DAW, with the
    # instrumented host behind them.
    echo "== ThreadSanitizer build, core, platform, host, wrapper, rack and DAW tests"
    await_build "$root/build/tsan-build.log"
    step_time "ThreadSanitizer build (what was left after the sanitized suite)"
    if ((fuzz_seconds > 0)); then
        build_beside "$root/build/fuzz-build.log" "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DKELVARINE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DKELVARINE_BENCH=OFF -- --target kelvarine_fuzzers
    fi
    # Every process writes its reports to its own file (hosts and children included, whose exit
    # status a test may not look at); any file there fails the step.
    reports="$tsan/tsan-reports"
    rm -rf "$reports" && mkdir -p "$reports"
    tsan_failed=0
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:log_path=$reports/report"
    ctest --test-dir "$tsan" -L '^(core|platform|host|plugins|rack|daw)$' --output-on-failure \
          -j "$jobs" --timeout 600 || tsan_failed=1
    unset TSAN_OPTIONS
    if compgen -G "$reports/report.*" >/dev/null; then
        cat "$reports"/report.*
        echo "ThreadSanitizer reported the above."
        tsan_failed=1
    fi
    ((tsan_failed == 0)) || exit 1
    step_time "ThreadSanitizer tests (the fuzz tree building beside them, unless FUZZ_SECONDS=0)"
    done_with "$tsan"
fi

if ((fuzz_seconds > 0)); then
    echo "== fuzz targets, ${fuzz_seconds}s each"
    if [[ -n "$background_pid" ]]; then
        await_build "$root/build/fuzz-build.log"
    else
        configure "$fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARINE_FUZZ=ON \
                  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVARINE_BENCH=OFF
        cmake --build "$fuzz" -j "$jobs" --target kelvarine_fuzzers
    fi
    step_time "fuzz build (what was left after the ThreadSanitizer tests)"
    # As many targets at once as there are cores, each with its own log, printed in turn.
    names=()
    for f in "$fuzz"/tests/fuzz/fuzz_*; do
        [[ -x "$f" ]] || continue
        name=$(basename "$f")
        names+=("$name")
        corpus="$fuzz/corpus/$name"
        mkdir -p "$corpus"
        seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
        (
            status=0
            "$f" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" \
                 $( [[ -d "$seeds" ]] && echo "$seeds" ) >"$fuzz/$name.log" 2>&1 || status=$?
            echo "$status" >"$fuzz/$name.status"
        ) &
        # Every target runs for the same time: a batch of one per core, then the next.
        if ((${#names[@]} % jobs == 0)); then wait; fi
    done
    wait
    fuzz_failed=0
    for name in "${names[@]}"; do
        echo "-- $name"
        tail -n 12 "$fuzz/$name.log"
        if [[ "$(cat "$fuzz/$name.status")" != 0 ]]; then
            echo "$name failed"
            fuzz_failed=1
        fi
    done
    ((fuzz_failed == 0)) || exit 1
    step_time "fuzz runs"
    done_with "$fuzz"
fi

echo "All tests passed in $SECONDS s."
