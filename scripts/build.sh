#!/usr/bin/env bash
# Configures the build tree (quick when nothing changed) and builds the given targets (all by default);
# unchanged code is not rebuilt.
# Usage: scripts/build.sh [build-dir] [target...]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${1:-$KOV_ROOT/build}"
shift || true
[ -f "$KOV_CACHE/lock" ] || die "there is no JUCE in $KOV_CACHE yet; run scripts/fetch-juce.sh"
check_owned "$build_dir"
mkdir -p "$build_dir" || die "could not create $build_dir"

# install.sh and test.sh may run side by side: one configure and build at a time in a tree.
exec 8>>"$build_dir/.kov-build.lock"
if ! flock -n 8; then
    step "Waiting for another build in $build_dir"
    flock 8
fi
# Builds share the JUCE cache's lock, so that fetch-juce.sh, which takes it alone, never replaces the tree in use.
exec 9<"$KOV_CACHE/lock"
if ! flock -n -s 9; then
    step "Waiting for scripts/fetch-juce.sh to finish with JUCE in $KOV_CACHE"
    flock -s 9
fi
# Only now is the tree settled: a fetch we waited for may have pointed the link at another one.
JUCE_DIR=$(juce_dir)
[ -f "$JUCE_DIR/CMakeLists.txt" ] || die "there is no JUCE in $KOV_CACHE yet; run scripts/fetch-juce.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then
    # Relative paths let a fresh clone in another folder reuse the cache.
    export CCACHE_BASEDIR="$KOV_ROOT"
    export CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Configuring again is quick when nothing changed, and picks up changed settings when something did.
generator=()
[ -f "$build_dir/CMakeCache.txt" ] || generator=(-G Ninja)

# The locks stay with this script: a program the build leaves running must not hold them (8>&- 9>&-).
step "Configuring the build in $build_dir"
cmake -S "$KOV_ROOT" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKOV_JUCE_DIR="$JUCE_DIR" \
    "${launcher[@]}" ${KOV_CMAKE_ARGS:-} >/dev/null 8>&- 9>&- \
    || die "CMake could not configure the project; see the messages above"

targets=()
for t in "$@"; do targets+=(--target "$t"); done

step "Building ${*:-everything}"
cmake --build "$build_dir" --parallel "${KOV_JOBS:-$(nproc)}" "${targets[@]}" 8>&- 9>&- \
    || die "the build failed; see the compiler messages above"
