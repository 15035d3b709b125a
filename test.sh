#!/usr/bin/env bash
# Sets up everything, builds the plug-in with its tests, benchmarks and tools, and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

"$KOV_ROOT/scripts/install-deps.sh"
"$KOV_ROOT/scripts/fetch-juce.sh"
"$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build"

step "Running the tests"
# Tests that open windows need a display; give them a virtual one.
cd "$KOV_ROOT/build"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 900 "$@" \
    || die "some tests failed; the output above names them"
