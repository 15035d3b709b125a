#!/usr/bin/env bash
# A session of Ardour 7, headless through its Lua session tool: the VST3 and the LV2 bundle from the build tree
# on two tracks, exported, saved, reopened in a new process and exported again (ardour_session.lua). Ardour runs
# in a scratch home, so that the user's Ardour configuration and plug-in caches are never read nor written.
# Each export is then held against the processor in this process (kov_ardour_export_check).
# Usage: ardour_session_test.sh VST3_BUNDLE LV2_BUNDLE EXPORT_CHECK; exits 77 (skipped) when Ardour 7 is not
# installed.

vst3_bundle="$1"
lv2_bundle="$2"
export_check="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if ! command -v ardour7-lua >/dev/null; then
    echo "SKIP: ardour7-lua is not installed (Debian 12: apt-get install --no-install-recommends ardour)"
    exit 77
fi
# Ardour 7 scans VST3 bundles in a program of its own and reads only its cache when running headless.
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "FAIL: Ardour's VST3 scanner $scanner is missing" >&2; exit 1; }
for bundle in "$vst3_bundle" "$lv2_bundle"; do
    [ -d "$bundle" ] || { echo "FAIL: no bundle at $bundle" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
export XDG_DATA_HOME="$tmp/home/.local/share" XDG_STATE_HOME="$tmp/home/.local/state"
export LV2_PATH="$(dirname "$lv2_bundle")"
unset JACK_DEFAULT_SERVER JACK_PROMISCUOUS_SERVER
mkdir -p "$XDG_CONFIG_HOME/ardour7/export" "$tmp/out"

# 32-bit float WAV (the format Ardour ships as "BWAV 32float Export"), so that exports compare to the bit.
cat >"$XDG_CONFIG_HOME/ardour7/export/kov-float.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6b0f4c8e-2a57-4c1e-9d1a-5f3e7b9c1d20" name="KOV float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="0" path="/"/>
    <Field name="label" enabled="1"/>
  </ExportFilename>
</ExportPreset>
EOF

LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -q "$vst3_bundle" >"$tmp/scan.log" 2>&1 \
    || { cat "$tmp/scan.log" >&2; echo "FAIL: Ardour's VST3 scanner refused $vst3_bundle" >&2; exit 1; }

# run create|reopen: the Lua script in a new process; its output is kept in $tmp/<mode>.log as well.
run() {
    # Ardour 7.3's Lua session tool now and then corrupts its heap and dies by a signal, with or without these
    # plug-ins loaded (1 run in 12 without them, here): such a run is tried again, from scratch, and said so.
    local attempt status
    for attempt in 1 2 3 4 5 6; do
        [ "$1" = create ] && rm -rf "$tmp/session" "$tmp/out" && mkdir -p "$tmp/out"
        # Ardour complains of the MP3 formats it has no encoder for: noise, left out.
        ardour7-lua "$here/ardour_session.lua" "$1" "$tmp/session" "$tmp/out" "$(dirname "$vst3_bundle")" 2>&1 \
            | grep -v -e "encoder is not available" -e "call-slot" -e "call slot" | tee "$tmp/$1.log"
        status=${PIPESTATUS[0]}
        [ "$status" -ge 128 ] || break
        echo "NOTE: ardour7-lua $1 died by signal $((status - 128)) (attempt $attempt); trying again"
    done
    return "$status"
}

# The plug-in's own saved state, in the LV2 state Ardour writes beside the session.
lv2_state() {
    local file
    file=$(ls -t "$tmp"/session/plugins/*/state*/state.ttl | head -n 1)
    grep -F "kov-flanger:StateString" "$file" || { echo "FAIL: no KOV FLANGER state in $file" >&2; exit 1; }
}

run create || { echo "FAIL: ardour7-lua create exited with $?" >&2; exit 1; }
lv2_state >"$tmp/lv2-state-before"
run reopen || { echo "FAIL: ardour7-lua reopen exited with $?" >&2; exit 1; }
lv2_state >"$tmp/lv2-state-after"
cmp -s "$tmp/lv2-state-before" "$tmp/lv2-state-after" || {
    echo "FAIL: the LV2 plug-in's state after reopening differs from the one saved:" >&2
    diff "$tmp/lv2-state-before" "$tmp/lv2-state-after" >&2
    exit 1
}
echo "lv2: the plug-in's saved state after reopening equals the one before ($(wc -c <"$tmp/lv2-state-after") bytes)"

# Each export is the processor's output, bit for bit, for the settings the track was given, once it has run the
# number of 1024-frame cycles of silence that Ardour ran it before the export. Ardour switches a plug-in off and
# on in a later audio cycle of its own, so on a busy machine that number may differ by one between two exports
# (ardour_session.lua waits for the switch): the exports before saving and after reopening are then no longer
# the same, and are equal whenever the numbers are.
check() {
    local format="$1" when="$2" blocks
    shift 2
    blocks=$("$export_check" "$tmp/out/$format-dry/export.wav" "$tmp/out/$format-$when/export.wav" "$@" --block 1024) \
        || { echo "FAIL: $format: the export $when is not the processor's output for its settings" >&2; exit 1; }
    echo "$blocks"
}
for format in vst3 lv2; do
    if [ "$format" = vst3 ]; then settings=(--preset Metallic); else settings=(--values rate=2.5,depth=4,feedback=70,mix=60); fi
    before=$(check "$format" before "${settings[@]}") || exit 1
    after=$(check "$format" after "${settings[@]}") || exit 1
    # As ardour_session.lua compared their samples (the files' headers carry the time of the export).
    same="equal"
    grep -qF "$format: export after reopening equals the one before saving" "$tmp/reopen.log" || same="not equal"
    echo "$format: each export is the processor's output bit for bit, after $before cycles of silence before saving and $after after reopening; the two exports are $same"
    if [ "$before" = "$after" ] && [ "$same" != equal ]; then
        echo "FAIL: $format: the same start, and yet the export after reopening differs" >&2
        exit 1
    fi
done

# The LV2 plug-in Ardour loaded came from the build tree: its scan log names the bundle.
scan_log="$XDG_CONFIG_HOME/ardour7/plugin_metadata/scan_log"
lv2_url="file://$(dirname "$lv2_bundle")/$(basename "$lv2_bundle" | sed 's/ /%20/g')/"
grep -qF "Bundle: $lv2_url" "$scan_log" || { echo "FAIL: Ardour did not load the LV2 bundle from $lv2_bundle" >&2; exit 1; }
echo "PASS"
