#!/usr/bin/env bash
# Installs the flangers that Debian packages, times KOV FLANGER beside them and measures the editor's cost;
# prints the tables that bench/README.md keeps.
# Usage: scripts/compare-peers.sh [build-dir]    (KOV_COMPARE_ARGS passes options to kov_plugin_compare)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_dir="${1:-$KOV_ROOT/build}"

# Calf, SWH (LADSPA and LV2), TAP and mda flangers; the LADSPA SDK (ladspa.h and a stereo amplifier) and the
# LV2 examples (an amplifier) as pass-throughs of their formats; valgrind to count instructions; Google Benchmark,
# which bench/ (kov_editor_cost) configures with.
peers=(calf-plugins swh-plugins swh-lv2 tap-plugins mda-lv2 ladspa-sdk lv2-examples valgrind xvfb xauth libbenchmark-dev)

[ -f "$JUCE_DIR/CMakeLists.txt" ] \
    || die "JUCE is not in $JUCE_DIR; run scripts/install-deps.sh and scripts/fetch-juce.sh (or ./install.sh) first"

missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    step "Installing the peers: ${missing[*]}"
    # apt_get (common.sh) waits while another apt holds its locks.
    apt_get update || die "apt-get update failed; check the machine's apt sources and network"
    apt_get install -y --no-install-recommends "${missing[@]}" || die "apt-get install failed for: ${missing[*]}"
fi

# install.sh leaves the benchmarks out of build/, kov_editor_cost among them.
KOV_CMAKE_ARGS="-DKOV_BUILD_BENCHMARKS=ON ${KOV_CMAKE_ARGS:-}" \
    "$KOV_ROOT/scripts/build.sh" "$build_dir" kov_plugin_compare kov_editor_cost

step "Machine"
printf '%s, %s cores; %s\n' "$(lscpu | sed -n 's/^Model name: *//p')" "$(nproc)" "$(date -u '+%Y-%m-%d %H:%M UTC')"

step "KOV FLANGER beside its peers"
# shellcheck disable=SC2086 # KOV_COMPARE_ARGS is a list of options
"$build_dir/tools/kov_plugin_compare" ${KOV_COMPARE_ARGS:-}

step "Instructions per stereo frame, counted by callgrind: steady where the timings move with the machine's load"
compare="$build_dir/tools/kov_plugin_compare"
counts="$(mktemp -d)"
trap 'rm -rf "$counts"' EXIT
printf '| plug-in | format | instructions / frame | ratio to KOV |\n|---|---|--:|--:|\n'
kov_per_frame=""
for ((row = 1; ; row++)); do
    status=0
    valgrind --tool=callgrind --toggle-collect='*timeRun*' --callgrind-out-file="$counts/$row.out" \
        "$compare" --only "$row" --seconds 0.5 >"$counts/$row.txt" 2>"$counts/$row.err" || status=$?
    [ "$status" -ne 2 ] || break
    if [ "$status" -ne 0 ]; then
        grep -h "^$row\. skipped" "$counts/$row.txt" || echo "row $row: callgrind failed (exit $status): $(tail -n 1 "$counts/$row.err")"
        continue
    fi

    # "3. Calf Flanger (LV2, 1 instance): ..." gives the name and the format.
    name="$(sed -n "s/^$row\. \([^(]*\) (\([^,]*\),.*/\1|\2/p" "$counts/$row.txt")"
    frames="$(sed -n 's/^frames timed: //p' "$counts/$row.txt")"
    instructions="$(sed -n 's/^totals: //p' "$counts/$row.out")"
    per_frame="$(awk -v i="$instructions" -v f="$frames" 'BEGIN { printf "%.1f", i / f }')"
    kov_per_frame="${kov_per_frame:-$per_frame}"
    ratio="$(awk -v a="$per_frame" -v k="$kov_per_frame" 'BEGIN { printf "%.2f", a / k }')"
    printf '| %s | %s | %s | %s |\n' "${name%%|*}" "${name#*|}" "$per_frame" "$ratio"
done

step "The editor's cost on the message thread"
xvfb-run -a -s "-screen 0 1280x1024x24" "$build_dir/bench/kov_editor_cost" \
    || die "the editor measurement failed; see the messages above"
