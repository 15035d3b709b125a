#!/usr/bin/env bash
# Runs one fuzzer on a scratch copy of its committed seeds, so the seeds stay as committed.
# Usage: fuzz/run.sh <fuzzer> <seed-dir> [seconds=60] [libFuzzer options...]
# Set KOV_FUZZ_CORPUS=<dir> to keep the corpus the run grows; inputs that fail land in
# <fuzzer's dir>/artifacts/<fuzzer>/.
set -euo pipefail

if [ $# -lt 2 ] || [ ! -x "$1" ] || [ ! -d "$2" ]; then
    echo "usage: fuzz/run.sh <fuzzer> <seed-dir> [seconds=60] [libFuzzer options...]" >&2
    [ $# -ge 1 ] && [ ! -x "$1" ] && echo "no fuzzer program at $1; build build-asan first (./test.sh)" >&2
    exit 2
fi

fuzzer="$1"
seeds="$2"
seconds="${3:-60}"
shift $(( $# < 3 ? $# : 3 ))

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

corpus="${KOV_FUZZ_CORPUS:-$scratch/corpus}"
mkdir -p "$corpus"
cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true

artifacts="$(dirname "$fuzzer")/artifacts/$(basename "$fuzzer")"
mkdir -p "$artifacts"

"$fuzzer" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$corpus"
