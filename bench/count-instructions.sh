#!/usr/bin/env bash
# Counts the instructions per frame that the audio path and its baselines execute, under valgrind's callgrind:
# figures that a busy machine does not disturb, to read beside the timings of kov_benchmarks.
# Usage: bench/count-instructions.sh [build-dir]   (needs valgrind: apt-get install valgrind)
set -euo pipefail

build_dir="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
bench="$build_dir/bench/kov_benchmarks"

command -v valgrind >/dev/null 2>&1 || { echo "error: this needs valgrind; install it with: apt-get install valgrind" >&2; exit 1; }
[ -x "$bench" ] || { echo "error: $bench is missing; build it with: scripts/build.sh $build_dir kov_benchmarks" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# count BENCHMARK FUNCTION FRAMES_PER_CALL: the function's inclusive instructions over all the frames it processed.
count() {
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$bench" --benchmark_filter="^$1\$" \
        --benchmark_min_time=0.5 >/dev/null 2>&1 || { echo "error: callgrind failed on $1" >&2; exit 1; }

    callgrind_annotate --tree=caller --inclusive=yes "$work/out" | awk -v name="$1" -v fn="$2" -v frames="$3" '
        index($0, " < ") {
            if (match($0, /\([0-9,]+x\)/)) { c = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", c); calls += c }
            next
        }
        index($0, " *  ") && index($0, fn) && calls > 0 && ! found {
            ir = $1; gsub(",", "", ir)
            printf "%-44s %7.1f instructions per frame\n", name, ir / (calls * frames)
            found = 1
        }
        { calls = 0 }
        END { if (! found) print name ": not found" }'
}

echo "==> Instructions per frame (callgrind; 48000 Hz, stereo unless named)"
count "Baseline/loop/rate:48000/block:512" "runStraightforwardLoop" 512
for block in 16 64 512 4096; do
    count "ProcessBlock/stereo/rate:48000/block:$block" "FlangerProcessor::processBlock(" "$block"
done
for block in 16 512; do
    count "Baseline/floor/rate:48000/block:$block" "floorBlock" "$block"
    count "ProcessBlock/bypassed/rate:48000/block:$block" "FlangerProcessor::processBlock(" "$block"
done
