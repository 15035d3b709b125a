# Shared helpers for the setup and build scripts; source, don't run.
set -euo pipefail

KOV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# JUCE and other downloads live outside the repository so that a fresh clone reuses them.
KOV_CACHE="${KOV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kov-flanger}"
JUCE_VERSION="8.0.6+ds-2"
JUCE_DIR="$KOV_CACHE/juce-8.0.6"

step() { printf '\n==> %s\n' "$*"; }
die() { printf '\nerror: %s\n' "$*" >&2; exit 1; }

# Run a command as root: directly when we are root, through sudo otherwise.
as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        die "'$*' needs root; run this script as root or install sudo"
    fi
}
