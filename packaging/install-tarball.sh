#!/usr/bin/env bash
# Installs KOV FLANGER from this folder into your own home, where Linux hosts and desktops look for it;
# --uninstall takes it out again. Nothing here needs root.
# Usage: ./install.sh [--uninstall]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
arch="@ARCH@"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
man1="$HOME/.local/share/man/man1"

die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# What the install puts where, the same list for --uninstall: from (in this folder) and to.
files=(
    "vst3/KOV FLANGER.vst3|$HOME/.vst3/KOV FLANGER.vst3"
    "lv2/KOV FLANGER.lv2|$HOME/.lv2/KOV FLANGER.lv2"
    "bin/kov-flanger|$bin/kov-flanger"
    "bin/kov-flanger-render|$bin/kov-flanger-render"
    "share/applications/kov-flanger.desktop|$data/applications/kov-flanger.desktop"
    "share/icons/hicolor/scalable/apps/kov-flanger.svg|$data/icons/hicolor/scalable/apps/kov-flanger.svg"
    "share/icons/hicolor/48x48/apps/kov-flanger.png|$data/icons/hicolor/48x48/apps/kov-flanger.png"
    "share/icons/hicolor/128x128/apps/kov-flanger.png|$data/icons/hicolor/128x128/apps/kov-flanger.png"
    "share/icons/hicolor/256x256/apps/kov-flanger.png|$data/icons/hicolor/256x256/apps/kov-flanger.png"
    "share/man/man1/kov-flanger.1.gz|$man1/kov-flanger.1.gz"
    "share/man/man1/kov-flanger-render.1.gz|$man1/kov-flanger-render.1.gz"
)

case "${1:-}" in
    "") mode=install ;;
    --uninstall) mode=uninstall ;;
    -h | --help)
        printf 'Usage: %s [--uninstall]\n\nInstalls KOV FLANGER into your home: the VST3 plug-in into ~/.vst3, the LV2\n' "$0"
        printf 'plug-in into ~/.lv2, kov-flanger and kov-flanger-render into ~/.local/bin, with a menu entry,\n'
        printf 'an icon and manual pages. --uninstall removes them again.\n'
        exit 0 ;;
    *) die "unknown argument '$1'; usage: $0 [--uninstall]" ;;
esac

# Under sudo, $HOME may still be the user's, and root would own what lands there.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
    die "run this as yourself, without sudo: it installs into your own home"
fi

if [ "$mode" = uninstall ]; then
    for entry in "${files[@]}"; do
        to="${entry#*|}"
        if [ -e "$to" ] || [ -L "$to" ]; then
            rm -rf "$to" || die "could not remove $to"
            printf 'removed %s\n' "$to"
        fi
    done
    printf 'KOV FLANGER is uninstalled.\n'
    settings="$HOME/.config/KOV FLANGER.settings"
    [ ! -e "$settings" ] || printf 'The app'"'"'s settings stay in %s: remove it too to forget them.\n' "$settings"
    exit 0
fi

machine=$(uname -m)
[ "$machine" = "$arch" ] || die "this is the $arch build, and this machine is $machine: take the tarball for $machine"

for entry in "${files[@]}"; do
    from="$here/${entry%%|*}" to="${entry#*|}"
    [ -e "$from" ] || die "$from is missing: unpack the whole tarball again"
    mkdir -p "$(dirname "$to")" || die "could not create $(dirname "$to")"
    # A bundle is replaced whole, so that no file of an older version stays inside it.
    rm -rf "$to"
    case "$to" in
        "$bin"/*) install -m 755 "$from" "$to" ;;
        *.desktop) sed "s|^Exec=.*|Exec=\"$bin/kov-flanger\"|" "$from" > "$to" ;;
        *) cp -R "$from" "$to" ;;
    esac || die "could not install $to"
    printf 'installed %s\n' "$to"
done

# The programs and plug-ins use the system's shared libraries; name any that are missing.
missing=$(for f in "$here/bin/"* "$here/vst3/KOV FLANGER.vst3/Contents/$arch-linux/"*.so "$here/lv2/KOV FLANGER.lv2/"*.so; do
    ldd "$f" 2>/dev/null | awk '/not found/ { print $1 }'
done | sort -u | paste -sd' ')
if [ -n "$missing" ]; then
    printf '\nwarning: these libraries are missing: %s\n' "$missing" >&2
    printf 'On Debian 12 they come with: sudo apt install @DEBIAN_PACKAGES@\n' >&2
fi

printf '\nRescan plug-ins in your host for KOV FLANGER from KOV Audio; start the app from the menu or as kov-flanger.\n'
# Debian's ~/.profile puts ~/.local/bin on the PATH at login, and only when the folder existed then.
if [[ ":$PATH:" != *":$bin:"* && ":$PATH:" != *":$bin/:"* ]]; then
    printf '%s is not on your PATH yet: run %s and %s by their full paths until you log in again.\n' \
        "$bin" "$bin/kov-flanger" "$bin/kov-flanger-render"
fi
