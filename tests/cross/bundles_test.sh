#!/usr/bin/env bash
# A cross build's bundles beside the native build's, as hosts meet them: the LV2 bundle describes the plug-in in the
# same words (apart from the binary's name, should it differ), and the joined VST3 bundle holds each build's binary
# in its processor's folder, unchanged, so that a host on either processor loads its own and sees the same plug-in.
# Usage: bundles_test.sh NATIVE_ARTEFACTS CROSS_LV2_BUNDLE JOINED_VST3 NATIVE_INSPECT EMULATOR CROSS_INSPECT PROCESSOR
set -uo pipefail

native="$1" cross_lv2="$2" joined="$3" native_inspect="$4" emulator="$5" cross_inspect="$6" processor="$7"
native_lv2="$native/LV2/KOV FLANGER.lv2"
native_vst3="$native/VST3/KOV FLANGER.vst3"
cross_vst3="$(dirname "$(dirname "$cross_lv2")")/VST3/KOV FLANGER.vst3"

failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# machine FILE: the processor an ELF file is built for, as readelf names it.
machine() { readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p'; }
case "$processor" in
    aarch64) cross_machine=AArch64 ;;
    *) cross_machine="$processor" ;;
esac

# The LV2 description: the same files, each the same text once the binaries' names are made one.
native_so=$(cd "$native_lv2" && ls -- *.so)
cross_so=$(cd "$cross_lv2" && ls -- *.so)
[ "$(machine "$cross_lv2/$cross_so")" = "$cross_machine" ] || fail "lv2: $cross_so is not an $cross_machine binary: $(machine "$cross_lv2/$cross_so")"
[ "$(cd "$native_lv2" && ls | sed "s/^$native_so\$/BINARY/")" = "$(cd "$cross_lv2" && ls | sed "s/^$cross_so\$/BINARY/")" ] \
    || fail "lv2: the bundles hold different files: $(ls "$native_lv2" | paste -sd' ') against $(ls "$cross_lv2" | paste -sd' ')"
ttls=0
for ttl in "$native_lv2"/*.ttl; do
    name=$(basename "$ttl")
    ttls=$((ttls + 1))
    # lv2:binary names the file URI-escaped: a space as %20.
    sed "s|<${native_so// /%20}>|<BINARY>|" "$ttl" >"$tmp/native.ttl"
    sed "s|<${cross_so// /%20}>|<BINARY>|" "$cross_lv2/$name" >"$tmp/cross.ttl" 2>/dev/null || fail "lv2: $name is missing"
    diff -u "$tmp/native.ttl" "$tmp/cross.ttl" >"$tmp/ttl.diff" || fail "lv2: $name differs: $(cat "$tmp/ttl.diff")"
done
[ "$ttls" -ge 3 ] || fail "lv2: the native bundle holds $ttls .ttl files, not manifest.ttl, dsp.ttl and ui.ttl"

# The joined VST3 bundle: both binaries byte for byte, and the one description they share.
native_bin="$joined/Contents/x86_64-linux/KOV FLANGER.so"
cross_bin="$joined/Contents/$processor-linux/KOV FLANGER.so"
[ "$(machine "$native_bin")" = "Advanced Micro Devices X86-64" ] || fail "vst3: $native_bin is not an x86-64 binary"
[ "$(machine "$cross_bin")" = "$cross_machine" ] || fail "vst3: $cross_bin is not an $cross_machine binary"
cmp -s "$native_bin" "$native_vst3/Contents/x86_64-linux/KOV FLANGER.so" || fail "vst3: the x86-64 binary is not the native build's"
cmp -s "$cross_bin" "$cross_vst3/Contents/$processor-linux/KOV FLANGER.so" || fail "vst3: the $processor binary is not the cross build's"
for bundle in "$native_vst3" "$cross_vst3"; do
    diff -r "$bundle/Contents/Resources" "$joined/Contents/Resources" >/dev/null || fail "vst3: Contents/Resources differs from $bundle's"
done
[ "$(ls "$joined/Contents" | paste -sd' ')" = "$(printf '%s\n' Resources "$processor-linux" x86_64-linux | sort | paste -sd' ')" ] \
    || fail "vst3: Contents holds $(ls "$joined/Contents" | paste -sd' ')"

# What a host on each processor sees of the joined bundle: the same as of the native bundle, past the line naming it.
"$native_inspect" "$native_vst3" 2>&1 | tail -n +2 >"$tmp/expected.txt" || fail "vst3: the native host could not load $native_vst3"
"$native_inspect" "$joined" 2>&1 | tail -n +2 >"$tmp/native.txt" || fail "vst3: the native host could not load the joined bundle"
"$emulator" "$cross_inspect" "$joined" 2>&1 | tail -n +2 >"$tmp/cross.txt" || fail "vst3: the $processor host could not load the joined bundle"
grep -q "Module info: \"KOV FLANGER\"" "$tmp/expected.txt" || fail "vst3: the native host saw no module info: $(cat "$tmp/expected.txt")"
diff -u "$tmp/expected.txt" "$tmp/native.txt" >"$tmp/host.diff" || fail "vst3: the native host sees the joined bundle otherwise: $(cat "$tmp/host.diff")"
diff -u "$tmp/expected.txt" "$tmp/cross.txt" >"$tmp/host.diff" || fail "vst3: the $processor host sees otherwise: $(cat "$tmp/host.diff")"

[ "$failures" -eq 0 ] || { printf '%d bundle checks failed\n' "$failures" >&2; exit 1; }
echo "bundle checks passed"
