#!/usr/bin/env bash
# Fetches Debian's signed JUCE 8 source package from Debian 13 (trixie) and unpacks it, with Debian's patches
# and ours, into the cache outside the repository; $KOV_CACHE/juce points at the tree the build uses.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Our own fixes on top of Debian's. A complete tree records what it was made for, so a changed set unpacks
# afresh, while a newer JUCE taken because trixie moved on still counts as the answer to the same request.
patches=("$KOV_ROOT"/scripts/juce-patches/*.patch)
request="$JUCE_VERSION $(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)"
made_for() { cat "$1/.kov-complete" 2>/dev/null || true; }

if [ "$(made_for "$KOV_CACHE/juce")" = "$request" ]; then
    step "JUCE: cached in $JUCE_DIR"
    exit 0
fi

# Another run (a second shell, install.sh beside test.sh) may be fetching into the same cache, and builds hold
# its lock shared while they use the tree: replace it only when alone.
check_owned "$KOV_CACHE"
mkdir -p "$KOV_CACHE/src" || die "could not create $KOV_CACHE"
exec 9>>"$KOV_CACHE/lock"
if ! flock -n 9; then
    step "Waiting for the builds using JUCE and any other fetch of it to finish ($KOV_CACHE)"
    # A build may take an hour; meanwhile the other fetch may already have made what we need.
    until flock -w 2 9; do
        [ "$(made_for "$KOV_CACHE/juce")" != "$request" ] || { step "JUCE: another run fetched it into $KOV_CACHE"; exit 0; }
    done
fi
if [ "$(made_for "$KOV_CACHE/juce")" = "$request" ]; then
    step "JUCE: the other run fetched it into $KOV_CACHE/$(readlink "$KOV_CACHE/juce")"
    exit 0
fi
# Under the lock no one else is unpacking: what is left is from a run that was stopped.
rm -rf "$KOV_CACHE"/.unpack.* "$KOV_CACHE"/.juce-link.*

src="$KOV_CACHE/src"
tree_of() { local v="${1#*:}"; v="${v%-*}"; echo "$KOV_CACHE/juce-${v%%+*}"; }
dsc_of() { echo "$src/juce_${1#*:}.dsc"; }
# All three files, so an interrupted download is fetched again.
have_sources() { local v="${1#*:}"; [ -f "$(dsc_of "$1")" ] && ls "$src/juce_${v%-*}".orig.tar.* "$src/juce_$v".debian.tar.* >/dev/null 2>&1; }

version="$JUCE_VERSION"
if [ "$(made_for "$(tree_of "$version")")" != "$request" ] && ! have_sources "$version"; then
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] || die "$keyring is missing; install the debian-archive-keyring package"

    # A private sources list and state, so apt checks Debian's signatures without touching the machine's apt.
    apt_dir="$KOV_CACHE/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    apt_opts=(
        -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
        -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )

    # Reuse the Debian mirror this machine already uses; the next one when it has no trixie.
    mapfile -t mirrors < <(debian_mirrors)
    [ ${#mirrors[@]} -gt 0 ] || die "no Debian mirror found in /etc/apt/sources.list or /etc/apt/sources.list.d; configure apt first"
    used=""
    for mirror in "${mirrors[@]}"; do
        step "Reading trixie's source index from $mirror"
        echo "deb-src [signed-by=$keyring] $mirror trixie main" > "$apt_dir/sources.list"
        # Without --error-on=any, apt counts a mirror it could not reach as read.
        if apt-get "${apt_opts[@]}" --error-on=any update -qq; then used="$mirror"; break; fi
    done
    [ -n "$used" ] || die "apt could not read trixie's source index from ${mirrors[*]}; check the network"

    mapfile -t offered < <(apt-cache "${apt_opts[@]}" showsrc juce 2>/dev/null |
        awk '$1 == "Package:" { p = $2 } $1 == "Version:" && p == "juce" { print $2 }')
    version=$(pick_juce_version "$JUCE_VERSION" "${offered[@]}") \
        || die "trixie offers no juce 8 source package (only: ${offered[*]:-none}); JUCE_VERSION in scripts/common.sh names the one we need"
    [ "$version" = "$JUCE_VERSION" ] || step "trixie no longer has juce $JUCE_VERSION; taking $version, the newest 8.x there"

    step "Fetching JUCE $version source package through apt"
    (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -q "juce=$version") \
        || die "apt could not download the juce $version source package; see apt's messages above"
fi

tree=$(tree_of "$version")
if [ "$(made_for "$tree")" != "$request" ]; then
    # Unpack beside the cache, then rename into place, so no one ever sees half a tree.
    tmp=$(mktemp -d "$KOV_CACHE/.unpack.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    step "Unpacking JUCE $version"
    # apt has checked the files against Debian's signed index; unpacking applies Debian's patches.
    dpkg-source -x "$(dsc_of "$version")" "$tmp/juce" >/dev/null || die "dpkg-source could not unpack $(dsc_of "$version")"
    for p in "${patches[@]}"; do
        step "Applying $(basename "$p")"
        patch -d "$tmp/juce" -p1 --forward --quiet < "$p" \
            || die "scripts/juce-patches/$(basename "$p") does not apply to JUCE $version; update it for that version (dpkg-source -x $(dsc_of "$version") unpacks its sources)"
    done
    echo "$request" > "$tmp/juce/.kov-complete"
    [ ! -e "$tree" ] || mv "$tree" "$tmp/old"
    mv "$tmp/juce" "$tree"
fi

ln -sfn "$(basename "$tree")" "$KOV_CACHE/.juce-link.$$"
mv -T "$KOV_CACHE/.juce-link.$$" "$KOV_CACHE/juce"
step "JUCE $version ready in $tree"
