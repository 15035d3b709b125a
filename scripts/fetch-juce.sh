#!/usr/bin/env bash
# Fetches Debian's signed JUCE 8 source package from Debian 13 (trixie) and unpacks it, with Debian's patches
# and ours, into the cache outside the repository.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Our own fixes on top of Debian's; the stamp names them, so a changed set unpacks afresh.
patches=("$KOV_ROOT"/scripts/juce-patches/*.patch)
stamp="$JUCE_VERSION $(cat "${patches[@]}" | sha256sum | cut -d' ' -f1)"

if [ -f "$JUCE_DIR/.kov-complete" ] && [ "$(cat "$JUCE_DIR/.kov-complete")" = "$stamp" ]; then
    step "JUCE $JUCE_VERSION: cached in $JUCE_DIR"
    exit 0
fi

src="$KOV_CACHE/src"
dsc="$src/juce_$JUCE_VERSION.dsc"

# All three files, so an interrupted download is fetched again.
if [ ! -f "$dsc" ] || ! ls "$src"/juce_*.orig.tar.* "$src"/juce_"$JUCE_VERSION".debian.tar.* >/dev/null 2>&1; then
    step "Fetching JUCE $JUCE_VERSION source package through apt"

    # Reuse the Debian mirror this machine already trusts, so apt verifies Debian's signatures. Debian 12 keeps
    # it in debian.sources; other repositories (and security) are skipped.
    mirror=""
    for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        mirror=$(awk '
            { for (i = 1; i <= NF; i++)
                  if ($i ~ /^(https?|ftp):\/\/.*\/debian\/?$/ && ($1 == "deb" || tolower($1) == "uris:")) { print $i; exit } }' "$f")
        [ -n "$mirror" ] && break
    done
    [ -n "$mirror" ] || die "no Debian mirror found in /etc/apt/sources.list*; configure apt first"

    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] || die "$keyring is missing; install the debian-archive-keyring package"

    apt_dir="$KOV_CACHE/apt"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$KOV_CACHE/src"
    echo "deb-src [signed-by=$keyring] $mirror trixie main" > "$apt_dir/sources.list"

    apt_opts=(
        -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
        -o "Dir::Etc::sourceparts=-"
        -o "Dir::State::Lists=$apt_dir/lists"
        -o "Dir::Cache=$apt_dir/cache"
        -o "APT::Sandbox::User=root"
    )

    apt-get "${apt_opts[@]}" update -q || die "apt could not read the trixie source index from $mirror"

    (cd "$src" && apt-get "${apt_opts[@]}" source --download-only -q "juce=$JUCE_VERSION") \
        || die "apt could not download the juce $JUCE_VERSION source package; if trixie has moved on to a newer juce, update JUCE_VERSION in scripts/common.sh"
fi

rm -rf "$JUCE_DIR.tmp"
# apt has checked the files against Debian's signed index; unpacking applies Debian's patches.
dpkg-source -x "$dsc" "$JUCE_DIR.tmp" >/dev/null \
    || die "dpkg-source could not unpack the juce source package"

for p in "${patches[@]}"; do
    step "Applying $(basename "$p")"
    patch -d "$JUCE_DIR.tmp" -p1 --forward --quiet < "$p" || die "$(basename "$p") does not apply to JUCE $JUCE_VERSION"
done

rm -rf "$JUCE_DIR"
mv "$JUCE_DIR.tmp" "$JUCE_DIR"
echo "$stamp" > "$JUCE_DIR/.kov-complete"
step "JUCE unpacked into $JUCE_DIR"
