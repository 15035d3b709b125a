#!/usr/bin/env bash
# Sets up everything, builds the plug-in with its tests, benchmarks and tools, and runs every test:
# first in the release build, then again in a build with AddressSanitizer, LeakSanitizer, UBSan and JUCE's
# assertions, which also runs the fuzzers, then the in-process suites in a build with ThreadSanitizer.
# After the release build, an arm64 cross build runs the tests that matter there under qemu-aarch64.
# Set KOV_SKIP_SANITIZERS=1 to run the release build's tests only, KOV_SKIP_TSAN=1 to leave out the last, and
# KOV_SKIP_ARM64=1 to leave out the arm64 build.
# Arguments go to ctest: ./test.sh -LE "soak|fuzz" leaves out the stress test and the fuzzers.
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

"$KOV_ROOT/scripts/install-deps.sh" --with-tests
"$KOV_ROOT/scripts/fetch-juce.sh"

run_tests() {
    local build_dir="$1"
    shift
    # Tests that open windows need a display; give them a virtual one. Without -noreset the server resets each
    # time its last client goes, and a test connecting meanwhile finds no display.
    (cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure "$@") \
        || die "some tests failed in $build_dir; the output above names them"
}

# install.sh turns the tests and benchmarks off in this tree, and CMake keeps that: turn them on again.
KOV_CMAKE_ARGS="-DKOV_BUILD_TESTS=ON -DKOV_BUILD_BENCHMARKS=ON ${KOV_CMAKE_ARGS:-}" \
    "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build"
step "Running the tests (release build)"
run_tests "$KOV_ROOT/build" "$@"

if [ "${KOV_SKIP_ARM64:-0}" != 1 ]; then
    "$KOV_ROOT/scripts/build-arm64.sh"
    # Under QEMU only what arm64 can change: the engine's bits (identity, reference model, golden output), its
    # handling of hostile values, saved states, the renderer's output and errors, and the joined bundles.
    arm64_tests='^(EngineIdentity|Engine|GoldenOutput|State|StateFixture|HostileValues)\.|^(Settings|Files|Arguments)/|^kov_cross_bundles$'
    step "arm64 build, tests under QEMU"
    run_tests "$KOV_ROOT/build-arm64" -R "$arm64_tests" -j "${KOV_JOBS:-$(nproc)}" "$@"
fi

if [ "${KOV_SKIP_SANITIZERS:-0}" = 1 ]; then
    exit 0
fi

clang="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKOV_BUILD_BENCHMARKS=OFF"

# Leak checks belong to the test run, not to the build's own helper programs.
ASAN_OPTIONS=detect_leaks=0 \
KOV_CMAKE_ARGS="$clang -DKOV_SANITIZE=address,undefined -DKOV_JUCE_ASSERTIONS=ON -DKOV_BUILD_FUZZERS=ON" \
    "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build-asan"
step "Running the tests and the fuzzers (sanitizer build, JUCE's assertions on)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests "$KOV_ROOT/build-asan" "$@"

if [ "${KOV_SKIP_TSAN:-0}" != 1 ]; then
    # In-process suites only: no tools, bundles or host tests, which TSan would only slow down.
    KOV_CMAKE_ARGS="$clang -DKOV_SANITIZE=thread -DKOV_BUILD_TOOLS=OFF -DKOV_BUILD_PLUGIN_FORMATS=OFF" \
        "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build-tsan"
    step "Running the in-process tests (ThreadSanitizer build)"
    run_tests "$KOV_ROOT/build-tsan" "$@"
fi
