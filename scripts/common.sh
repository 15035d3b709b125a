# Shared helpers for the setup and build scripts; source, don't run.
set -euo pipefail

KOV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# JUCE and other downloads live outside the repository so that a fresh clone reuses them.
KOV_CACHE="${KOV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kov-flanger}"
# The JUCE we ask Debian 13 (trixie) for; when trixie has moved on, fetch-juce.sh takes its newest 8.x instead.
JUCE_VERSION="8.0.6+ds-2"
# The JUCE tree fetch-juce.sh chose, through the link it keeps in the cache (nothing there before it first ran).
juce_dir() { echo "$KOV_CACHE/$(readlink "$KOV_CACHE/juce" 2>/dev/null || echo juce)"; }
JUCE_DIR=$(juce_dir)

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

# Another apt may hold its locks, as unattended-upgrades does on a freshly booted machine. apt can wait for
# dpkg's lock, but not for the package lists' or the downloads' lock, so wait here for all three alike.
# Usage: apt_get apt-get-arguments... (as root, without questions)
apt_get() {
    local apt_wait="${KOV_APT_WAIT:-1200}" err quiet=-q
    local deadline=$((SECONDS + apt_wait))
    while ! err=$(as_root env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get "$quiet" "$@" 2>&1 >&3); do
        grep -q -e '^E: Could not get lock' -e '^E: Unable to lock' <<<"$err" || { printf '%s\n' "$err" >&2; return 1; }
        [ $SECONDS -lt $deadline ] || die "another apt has held its lock for $(((apt_wait + 59) / 60)) minutes; let it finish, then run this again"
        # One line for the whole wait.
        [ "$quiet" = -qq ] || step "Waiting up to $(((apt_wait + 59) / 60)) minutes for another apt to finish ($(grep -m1 -o 'process [0-9]* ([^)]*)' <<<"$err" || echo "its lock is held"))"
        quiet=-qq
        sleep 5
    done 3>&1
    [ -z "$err" ] || printf '%s\n' "$err" >&2
}

# A user cannot write into a folder that an earlier run as root left behind; say how to take it back.
check_owned() {
    [ "$(id -u)" -ne 0 ] && [ -e "$1" ] || return 0
    [ -z "$(find "$1" ! -user "$(id -u)" -print -quit 2>/dev/null)" ] \
        || die "$1 holds files of another user (an earlier run as root?); make them yours with: sudo chown -R $(id -un): '$1'"
}

# The Debian archive mirrors apt is configured with (in the folder given, /etc/apt by default), one per line in
# apt's order. apt itself reads the sources, so every form it accepts is understood: one-line and deb822 entries,
# disabled stanzas, several URIs, and mirror+file: or mirror+http: lists, which pass through for apt to resolve.
# Security, and repositories that are not Debian's, are left out.
debian_mirrors() {
    local etc="${1:-/etc/apt}"
    apt-get -o Dir::Etc::sourcelist="$etc/sources.list" -o Dir::Etc::sourceparts="$etc/sources.list.d" \
        indextargets --no-release-info --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
        awk '$3 == "main" && $2 ~ /^[a-z]+(-updates|-backports|-proposed-updates)?$/ &&
             ($1 ~ /^mirror[+:]/ || $1 ~ /^(https?|ftp):\/\/[^ ]*\/debian\/$/) && !seen[$1]++ { print $1 }'
}

# The JUCE version to fetch from those offered: the preferred one when offered, else the newest 8.x.
# Usage: pick_juce_version preferred offered...
pick_juce_version() {
    local preferred="$1" best="" v
    shift
    for v in "$@"; do
        [ "$v" != "$preferred" ] || { echo "$v"; return 0; }
        if [[ ${v#*:} == 8.* ]] && { [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; }; then best="$v"; fi
    done
    [ -n "$best" ] && echo "$best"
}
