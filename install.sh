#!/usr/bin/env bash
# Builds KOV FLANGER, installs the VST3 and LV2 bundles where Linux hosts look for them, the Standalone app and
# the offline renderer, and ends with a demo file to listen to.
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
# The tests and benchmarks need packages that only test.sh installs: configure without them (test.sh turns them
# on again in the same tree).
KOV_CMAKE_ARGS="-DKOV_BUILD_TESTS=OFF -DKOV_BUILD_BENCHMARKS=OFF ${KOV_CMAKE_ARGS:-}" \
    "$KOV_ROOT/scripts/build.sh" "$KOV_ROOT/build" KovFlanger_VST3 KovFlanger_LV2 KovFlanger_Standalone \
    kov-flanger-render kov_vst3_inspect

bundle="$KOV_ROOT/build/KovFlanger_artefacts/Release/VST3/KOV FLANGER.vst3"
[ -d "$bundle" ] || die "the build did not produce $bundle"

dest="$HOME/.vst3"
step "Installing the bundle into $dest"
mkdir -p "$dest"
rm -rf "$dest/KOV FLANGER.vst3"
cp -R "$bundle" "$dest/" || die "could not copy the bundle into $dest"

# LV2 hosts look in ~/.lv2; the Standalone app goes with the user's own programs, with a menu entry.
lv2="$KOV_ROOT/build/KovFlanger_artefacts/Release/LV2/KOV FLANGER.lv2"
app="$KOV_ROOT/build/KovFlanger_artefacts/Release/Standalone/KOV FLANGER"
[ -d "$lv2" ] || die "the build did not produce $lv2"
[ -x "$app" ] || die "the build did not produce $app"

step "Installing the LV2 bundle into $HOME/.lv2"
mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/KOV FLANGER.lv2"
cp -R "$lv2" "$HOME/.lv2/" || die "could not copy the LV2 bundle into $HOME/.lv2"

step "Installing the Standalone app as $HOME/.local/bin/kov-flanger, with its menu entry"
icons="$HOME/.local/share/icons/hicolor/scalable/apps"
mkdir -p "$HOME/.local/bin" "$HOME/.local/share/applications" "$icons"
install -m 755 "$app" "$HOME/.local/bin/kov-flanger" || die "could not copy the app into $HOME/.local/bin"
install -m 644 "$KOV_ROOT/packaging/kov-flanger.svg" "$icons/kov-flanger.svg" || die "could not copy the icon into $icons"
cat > "$HOME/.local/share/applications/kov-flanger.desktop" <<EOF || die "could not write the menu entry"
[Desktop Entry]
Type=Application
Name=KOV FLANGER
GenericName=Flanger
Comment=Stereo flanger by KOV Audio
Exec="$HOME/.local/bin/kov-flanger"
Icon=kov-flanger
Terminal=false
Categories=AudioVideo;Audio;
EOF

step "What a host sees of $dest/KOV FLANGER.vst3"
"$KOV_ROOT/build/tools/kov_vst3_inspect" "$dest/KOV FLANGER.vst3" \
    || die "the installed bundle did not load in the inspector"

step "Installing the offline renderer as $HOME/.local/bin/kov-flanger-render"
install -m 755 "$KOV_ROOT/build/render/kov-flanger-render" "$HOME/.local/bin/kov-flanger-render" \
    || die "could not copy the renderer into $HOME/.local/bin"

demo="$KOV_ROOT/build/demo"
step "Rendering the demo into $demo"
mkdir -p "$demo"
"$HOME/.local/bin/kov-flanger-render" --quiet --preset Jet -o "$demo/kov-flanger-demo.wav" \
    --plot "$demo/kov-flanger-demo.png" </dev/null || die "the renderer could not render the demo"
printf '\nListen to:  %s\nLook at:    %s\n' "$demo/kov-flanger-demo.wav" "$demo/kov-flanger-demo.png"

# Debian's ~/.profile puts ~/.local/bin on the PATH at login, and only when the folder existed then.
bin="$HOME/.local/bin"
if [[ ":$PATH:" != *":$bin:"* && ":$PATH:" != *":$bin/:"* ]]; then
    printf '\n%s is not on your PATH yet: run %s and %s by their full paths,\n' \
        "$bin" "$bin/kov-flanger-render" "$bin/kov-flanger"
    if grep -qs '\.local/bin' "$HOME/.profile"; then
        printf 'or log in again, which puts the folder on the PATH.\n'
    else
        printf 'or add the folder to the PATH in %s.\n' "$HOME/.profile"
    fi
fi
