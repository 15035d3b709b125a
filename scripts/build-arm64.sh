#!/usr/bin/env bash
# Cross-builds the plug-in for 64-bit ARM Linux in build-arm64/ (tests on, benchmarks and fuzzers off), and joins
# its VST3 binary to build/'s x86-64 one in build-arm64/multiarch/KOV FLANGER.vst3. The tests there run under
# qemu-aarch64: ./test.sh runs them after build/'s, or by hand: (cd build-arm64 && ctest -R '<names>').
# Without targets it builds the bundles, the renderer and what the tests under QEMU need.
# Usage: scripts/build-arm64.sh [target...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

for tool in aarch64-linux-gnu-g++ aarch64-linux-gnu-pkg-config qemu-aarch64; do
    command -v "$tool" >/dev/null 2>&1 \
        || die "$tool is missing: scripts/install-deps.sh --with-tests installs the arm64 packages"
done

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(KovFlanger_VST3 KovFlanger_LV2 KovFlanger_VST3_Multiarch kov-flanger-render kov_vst3_inspect
        kov_plugin_tests kov_render_tests)
fi

# The x86-64 bundles that the arm64 ones join and are checked against; quick when build/ is up to date.
KOV_CMAKE_ARGS="" "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build" KovFlanger_VST3 KovFlanger_LV2 kov_vst3_inspect

# build.sh keeps its per-tree lock and its shared hold on the JUCE cache for this tree too.
KOV_CMAKE_ARGS="-DCMAKE_TOOLCHAIN_FILE=$KOV_ROOT/cmake/aarch64-linux-gnu.cmake -DKOV_NATIVE_BUILD_DIR=$KOV_ROOT/build \
-DKOV_BUILD_TESTS=ON -DKOV_BUILD_BENCHMARKS=OFF -DKOV_BUILD_FUZZERS=OFF ${KOV_CMAKE_ARGS:-}" \
    "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build-arm64" "${targets[@]}"
