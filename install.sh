#!/usr/bin/env bash
# Builds KOV FLANGER and installs the VST3 bundle where Linux hosts look for it.
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

"$KOV_ROOT/scripts/install-deps.sh"
"$KOV_ROOT/scripts/fetch-juce.sh"
"$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build" KovFlanger_VST3 kov_vst3_inspect

bundle="$KOV_ROOT/build/KovFlanger_artefacts/Release/VST3/KOV FLANGER.vst3"
[ -d "$bundle" ] || die "the build did not produce $bundle"

# Under `sudo ./install.sh` the bundle still belongs in the invoking user's home, where their host looks.
owner=""
home="$HOME"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    owner="$SUDO_USER"
    home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
    [ -n "$home" ] || die "could not find the home folder of $SUDO_USER"
fi

dest="$home/.vst3"
step "Installing the bundle into $dest"
mkdir -p "$dest"
rm -rf "$dest/KOV FLANGER.vst3"
cp -R "$bundle" "$dest/" || die "could not copy the bundle into $dest"
[ -z "$owner" ] || chown -R "$owner": "$dest" || die "could not give $dest to $owner"

step "What a host sees of $dest/KOV FLANGER.vst3"
"$KOV_ROOT/build/tools/kov_vst3_inspect" "$dest/KOV FLANGER.vst3" \
    || die "the installed bundle did not load in the inspector"
