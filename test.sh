#!/usr/bin/env bash
# Sets up everything, builds the plug-in with its tests, benchmarks and tools, and runs every test:
# first in the release build, then again in a build with AddressSanitizer, LeakSanitizer and UBSan.
# Set KOV_SKIP_SANITIZERS=1 to run the release build's tests only.
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

"$KOV_ROOT/scripts/install-deps.sh"
"$KOV_ROOT/scripts/fetch-juce.sh"

run_tests() {
    local build_dir="$1"
    shift
    # Tests that open windows need a display; give them a virtual one.
    (cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure "$@") \
        || die "some tests failed in $build_dir; the output above names them"
}

"$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build"
step "Running the tests (release build)"
run_tests "$KOV_ROOT/build" "$@"

if [ "${KOV_SKIP_SANITIZERS:-0}" != 1 ]; then
    # Leak checks belong to the test run, not to the build's own helper programs.
    ASAN_OPTIONS=detect_leaks=0 \
    KOV_CMAKE_ARGS="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKOV_SANITIZE=address,undefined -DKOV_BUILD_BENCHMARKS=OFF" \
        "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build-asan"
    step "Running the tests (sanitizer build)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_tests "$KOV_ROOT/build-asan" "$@"
fi
