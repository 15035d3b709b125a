#!/usr/bin/env bash
# Builds KOV FLANGER and installs the VST3 bundle where Linux hosts look for it.
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"

"$KOV_ROOT/scripts/install-deps.sh"

# Under `sudo ./install.sh` only the packages need root: the rest runs as the invoking user, so that the build
# tree, the JUCE cache and the bundle in their ~/.vst3 are theirs.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    settings=()
    for v in $(compgen -e); do [[ $v != KOV_* ]] || settings+=("$v=${!v}"); done
    as_user=(sudo -u "$SUDO_USER" -H env "${settings[@]}")
    "${as_user[@]}" test -w "$KOV_ROOT" \
        || die "$SUDO_USER cannot write into $KOV_ROOT; make it theirs (chown -R $SUDO_USER: '$KOV_ROOT') or use a clone of their own"
    # Earlier runs as root left these behind; they belong to the user.
    cache=$("${as_user[@]}" bash -c 'source "$1/scripts/common.sh" && echo "$KOV_CACHE"' - "$KOV_ROOT")
    for d in "$KOV_ROOT/build" "$cache"; do
        [ -n "$(find "$d" ! -user "$SUDO_USER" -print -quit 2>/dev/null)" ] || continue
        step "Giving $d to $SUDO_USER (an earlier run as root made it)"
        chown -R "$SUDO_USER": "$d" || die "could not give $d to $SUDO_USER"
    done
    step "Continuing as $SUDO_USER"
    exec "${as_user[@]}" "$KOV_ROOT/install.sh"
fi

"$KOV_ROOT/scripts/fetch-juce.sh"
"$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build" KovFlanger_VST3 kov_vst3_inspect

bundle="$KOV_ROOT/build/KovFlanger_artefacts/Release/VST3/KOV FLANGER.vst3"
[ -d "$bundle" ] || die "the build did not produce $bundle"

dest="$HOME/.vst3"
step "Installing the bundle into $dest"
mkdir -p "$dest"
rm -rf "$dest/KOV FLANGER.vst3"
cp -R "$bundle" "$dest/" || die "could not copy the bundle into $dest"

step "What a host sees of $dest/KOV FLANGER.vst3"
"$KOV_ROOT/build/tools/kov_vst3_inspect" "$dest/KOV FLANGER.vst3" \
    || die "the installed bundle did not load in the inspector"
