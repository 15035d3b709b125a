#!/usr/bin/env bash
# The x86_64 tarball as a user meets it: packed from the built tree, unpacked, its install.sh run into a scratch
# home, the installed programs and plug-ins used from there, installed again over itself, and uninstalled.
# Usage: tarball_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

build_dir="$1"
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$KOV_ROOT/scripts/package.sh" --arch amd64 --format tar --no-build --build-dir "$build_dir" --output "$tmp/dist" \
    >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log" >&2; die "scripts/package.sh failed"; }
tar -C "$tmp" -xJf "$tmp/dist/kov-flanger-0.1.0-linux-x86_64.tar.xz" || die "could not unpack the tarball"
unpacked="$tmp/kov-flanger-0.1.0-linux-x86_64"

home="$tmp/home"
mkdir -p "$home"
# The user's own environment, nothing of the caller's: a scratch home, XDG defaults, no ~/.local/bin on the PATH.
as_user() { env -i HOME="$home" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 "$@"; }

as_user "$unpacked/install.sh" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; die "install.sh failed"; }

installed=(
    ".vst3/KOV FLANGER.vst3/Contents/x86_64-linux/KOV FLANGER.so"
    ".vst3/KOV FLANGER.vst3/Contents/Resources/moduleinfo.json"
    ".lv2/KOV FLANGER.lv2/manifest.ttl"
    ".lv2/KOV FLANGER.lv2/libKOV FLANGER.so"
    ".local/bin/kov-flanger"
    ".local/bin/kov-flanger-render"
    ".local/share/applications/kov-flanger.desktop"
    ".local/share/icons/hicolor/scalable/apps/kov-flanger.svg"
    ".local/share/icons/hicolor/48x48/apps/kov-flanger.png"
    ".local/share/man/man1/kov-flanger.1.gz"
    ".local/share/man/man1/kov-flanger-render.1.gz"
)
for f in "${installed[@]}"; do
    [ -f "$home/$f" ] || fail "install.sh did not install ~/$f"
done
for f in kov-flanger kov-flanger-render; do
    [ -x "$home/.local/bin/$f" ] || fail "~/.local/bin/$f is not executable"
done
grep -qx "Exec=\"$home/.local/bin/kov-flanger\"" "$home/.local/share/applications/kov-flanger.desktop" \
    || fail "the menu entry does not start ~/.local/bin/kov-flanger: $(grep '^Exec=' "$home/.local/share/applications/kov-flanger.desktop")"

# The installed renderer renders the demo, and through the installed VST3 bundle the same file, bit for bit.
render="$home/.local/bin/kov-flanger-render"
(cd "$tmp" && as_user "$render" --quiet) || fail "the installed renderer could not render the demo"
[ -s "$tmp/kov-flanger-demo.wav" ] || fail "the demo render wrote no kov-flanger-demo.wav"
as_user "$render" --quiet --plugin "$home/.vst3/KOV FLANGER.vst3" -o "$tmp/through-vst3.wav" \
    || fail "the installed renderer could not load the installed VST3 bundle"
cmp -s "$tmp/kov-flanger-demo.wav" "$tmp/through-vst3.wav" \
    || fail "the installed VST3 bundle renders the demo differently from the built-in flanger"

# An LV2 host finds the installed LV2 bundle by its URI.
LV2_PATH="$home/.lv2" lv2info urn:kov-audio:kov-flanger >"$tmp/lv2info.txt" 2>&1 \
    || fail "lv2info does not find urn:kov-audio:kov-flanger in ~/.lv2: $(head -n 3 "$tmp/lv2info.txt")"

# The manual pages render without a warning.
for page in kov-flanger kov-flanger-render; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l \
        "$home/.local/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
done

# Installing again replaces each bundle whole: nothing of the earlier one stays inside.
touch "$home/.vst3/KOV FLANGER.vst3/Contents/stale" "$home/.lv2/KOV FLANGER.lv2/stale.ttl"
as_user "$unpacked/install.sh" >"$tmp/install.log" 2>&1 || fail "install.sh over an earlier install failed"
for stale in ".vst3/KOV FLANGER.vst3/Contents/stale" ".lv2/KOV FLANGER.lv2/stale.ttl"; do
    [ ! -e "$home/$stale" ] || fail "installing again left ~/$stale in place"
done

# Refusals, each installing nothing: a wrong argument, and a machine of another architecture.
mkdir -p "$tmp/arm64-machine"
printf '#!/bin/sh\necho aarch64\n' >"$tmp/arm64-machine/uname"
chmod +x "$tmp/arm64-machine/uname"
refusals=(
    "a wrong argument|unknown argument '--frobnicate'|/usr/bin:/bin|--frobnicate"
    "another architecture|take the tarball for aarch64|$tmp/arm64-machine:/usr/bin:/bin|"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r name message path args <<<"$entry"
    rm -rf "$tmp/other-home" && mkdir -p "$tmp/other-home"
    # shellcheck disable=SC2086
    if out=$(env -i HOME="$tmp/other-home" PATH="$path" "$unpacked/install.sh" $args 2>&1); then
        fail "install.sh accepted $name"
    fi
    grep -qF "$message" <<<"$out" || fail "install.sh on $name said '$out', not '$message'"
    [ -z "$(find "$tmp/other-home" -mindepth 1 -print -quit)" ] || fail "install.sh on $name installed something"
done

# Uninstalling leaves no file behind, and a second time finds nothing to do.
as_user "$unpacked/install.sh" --uninstall >"$tmp/uninstall.log" 2>&1 || fail "install.sh --uninstall failed"
left=$(find "$home" \( -type f -o -type l \) -print)
[ -z "$left" ] || fail "--uninstall left: $left"
as_user "$unpacked/install.sh" --uninstall >/dev/null 2>&1 || fail "a second --uninstall failed"

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
printf 'tarball: all checks passed\n'
