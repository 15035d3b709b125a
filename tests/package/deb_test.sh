#!/usr/bin/env bash
# The Debian package as a user meets it, in a fresh Debian 12 (debootstrap's minbase): apt installs it with what
# it needs, an LV2 and a VST3 host find the plug-ins in the system's folders, the programs run there, and a purge
# leaves no file behind. The root is cached in $KOV_CACHE/package-test, with the packages apt fetched, so that
# later runs need no network until the root is a month old. Without root, or without the mirror when it is
# needed, the test is skipped (exit 77) and says why.
# Usage: deb_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

skip() { printf 'SKIP: %s\n' "$*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "installing into a Debian root needs root (debootstrap, chroot, mount)"
for tool in debootstrap lintian; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing; install the Debian package $tool"
done

build_dir="$1"
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
root="$tmp/root"
mounts=()
# Unmounted on every way out, and the scratch tree removed only when nothing is mounted inside it any more.
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    if awk -v dir="$tmp/" 'index($2, dir) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        printf 'warning: %s still has something mounted inside; left in place\n' "$tmp" >&2
        return
    fi
    rm -rf --one-file-system "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# mount_in DIR: what apt and the programs need of the kernel inside a root.
mount_in() {
    mount -t proc proc "$1/proc" || die "could not mount /proc in $1"
    mounts+=("$1/proc")
}

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

"$KOV_ROOT/scripts/package.sh" --arch amd64 --format deb --no-build --build-dir "$build_dir" --output "$tmp/dist" \
    >"$tmp/package.log" 2>&1 || { cat "$tmp/package.log" >&2; die "scripts/package.sh failed"; }
deb="$tmp/dist/kov-flanger_0.1.0_amd64.deb"

# No lintian errors; its warnings and notes are for the report, not a failure.
lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 || fail "lintian finds errors: $(grep '^E:' "$tmp/lintian.txt")"

# The Debian 12 root: made once with debootstrap and the LV2 host utilities, then unpacked from the cache.
cache="$KOV_CACHE/package-test"
mkdir -p "$cache/archives"
exec 7>>"$cache/lock"
flock 7
root_tar="$cache/bookworm-minbase-amd64.tar.gz"
make_root() {
    local new="$tmp/new-root" mirror="" m
    # debootstrap takes a plain URI; a mirror+file: list gives its first.
    while read -r m; do
        case "$m" in
            http://* | https://* | ftp://*) mirror="$m" ;;
            mirror+file:*) mirror=$(grep -m1 -E '^(https?|ftp)://' "${m#mirror+file:}" 2>/dev/null | cut -f1) || true ;;
        esac
        [ -z "$mirror" ] || break
    done < <(debian_mirrors)
    [ -n "$mirror" ] || { reason="apt is configured with no Debian mirror that debootstrap can use"; return 1; }
    if ! debootstrap --variant=minbase bookworm "$new" "$mirror" >"$tmp/debootstrap.log" 2>&1; then
        reason="debootstrap could not make a Debian 12 root from $mirror (no network?): $(tail -n 1 "$tmp/debootstrap.log")"
        return 1
    fi
    mount_in "$new"
    if ! chroot "$new" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends lilv-utils >"$tmp/root-setup.log" 2>&1; then
        reason="could not install lilv-utils into the new root (no network?): $(tail -n 1 "$tmp/root-setup.log")"
        return 1
    fi
    chroot "$new" apt-get clean
    umount "$new/proc" && unset 'mounts[-1]'
    tar -C "$new" --numeric-owner -czf "$root_tar.part" . && mv "$root_tar.part" "$root_tar" \
        || die "could not write $root_tar"
    rm -rf --one-file-system "$new"
}
started=$SECONDS
if [ ! -f "$root_tar" ] || [ -n "$(find "$root_tar" -mtime +30)" ]; then
    reason=""
    if ! make_root; then
        [ -f "$root_tar" ] || skip "$reason"
        printf 'note: keeping the cached root, as a fresh one could not be made: %s\n' "$reason"
    else
        printf 'made the Debian 12 root in %d s\n' $((SECONDS - started))
    fi
fi
mkdir -p "$root"
tar -C "$root" --numeric-owner -xzf "$root_tar" || die "could not unpack $root_tar"
mount_in "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# Every file of the system outside what apt, dpkg and the tests keep changing.
snapshot() {
    in_root find / -xdev \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp -o -path /root \
        -o -path /var/cache -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) -prune -o -print \
        | LC_ALL=C sort
}
snapshot >"$tmp/before.txt"

# apt pulls in what the package depends on; the packages it fetched stay in the cache for the next run, and
# when the root's lists are older than the mirror's packages, they are fetched again.
cp "$deb" "$root/tmp/"
find "$cache/archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} +
install_deb() { in_root sh -c 'cd /tmp && apt-get install -y -q ./kov-flanger_0.1.0_amd64.deb' >"$tmp/apt.log" 2>&1; }
if ! install_deb; then
    grep -qE 'Failed to fetch|Unable to fetch|404 +Not Found' "$tmp/apt.log" || { cat "$tmp/apt.log" >&2; die "apt could not install the package"; }
    in_root apt-get update -q >"$tmp/update.log" 2>&1 || skip "apt-get update in the root failed (no network?): $(tail -n 1 "$tmp/update.log")"
    install_deb || { cat "$tmp/apt.log" >&2; die "apt could not install the package"; }
fi
find "$root/var/cache/apt/archives" -maxdepth 1 -name '*.deb' -exec cp -n -t "$cache/archives/" {} +
printf 'root ready and the package installed in %d s\n' $((SECONDS - started))
[ "$(in_root dpkg-query -W -f='${Status}' kov-flanger)" = "install ok installed" ] || fail "dpkg does not list kov-flanger as installed"

# Hosts find the plug-ins in the system's folders: lilv for the LV2 one, the VST3 SDK's hosting code for the other.
in_root lv2ls >"$tmp/lv2ls.txt" 2>&1 || fail "lv2ls failed: $(tail -n 3 "$tmp/lv2ls.txt")"
grep -qx 'urn:kov-audio:kov-flanger' "$tmp/lv2ls.txt" || fail "lv2ls does not list urn:kov-audio:kov-flanger"
in_root lv2info urn:kov-audio:kov-flanger >"$tmp/lv2info.txt" 2>&1 || fail "lv2info urn:kov-audio:kov-flanger failed"
grep -q 'Name: *KOV FLANGER' "$tmp/lv2info.txt" || fail "lv2info does not name KOV FLANGER: $(head -n 5 "$tmp/lv2info.txt")"
cp "$build_dir/tools/kov_vst3_inspect" "$root/tmp/" || die "there is no kov_vst3_inspect in $build_dir/tools"
in_root /tmp/kov_vst3_inspect "/usr/lib/vst3/KOV FLANGER.vst3" >"$tmp/inspect.txt" 2>&1 \
    || fail "kov_vst3_inspect could not load /usr/lib/vst3/KOV FLANGER.vst3: $(tail -n 3 "$tmp/inspect.txt")"
grep -q 'KOV FLANGER' "$tmp/inspect.txt" || fail "kov_vst3_inspect does not see KOV FLANGER in the installed bundle"

# Nothing any binary links is missing, nor the X11 libraries that JUCE opens when it shows a window.
for f in /usr/bin/kov-flanger /usr/bin/kov-flanger-render "/usr/lib/vst3/KOV FLANGER.vst3/Contents/x86_64-linux/KOV FLANGER.so" \
    "/usr/lib/lv2/KOV FLANGER.lv2/libKOV FLANGER.so"; do
    missing=$(in_root ldd "$f" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$f lacks: $missing"
done
in_root ldconfig -p >"$tmp/ldconfig.txt"
for lib in libX11.so.6 libXext.so.6 libXcursor.so.1 libXinerama.so.1 libXrandr.so.2 libXrender.so.1; do
    awk -v lib="$lib" '$1 == lib { found = 1 } END { exit !found }' "$tmp/ldconfig.txt" || fail "$lib, which JUCE opens for its windows, is not installed"
done

# The renderer renders the demo, and through the installed VST3 bundle the same file, bit for bit.
mkdir -p "$root/tmp/demo"
in_root sh -c 'cd /tmp/demo && kov-flanger-render --quiet' >"$tmp/render.log" 2>&1 \
    || fail "kov-flanger-render could not render the demo: $(tail -n 3 "$tmp/render.log")"
[ -s "$root/tmp/demo/kov-flanger-demo.wav" ] || fail "kov-flanger-render wrote no kov-flanger-demo.wav"
in_root kov-flanger-render --quiet --plugin "/usr/lib/vst3/KOV FLANGER.vst3" -o /tmp/demo/through-vst3.wav \
    >"$tmp/render.log" 2>&1 || fail "kov-flanger-render could not load the installed VST3 bundle: $(tail -n 3 "$tmp/render.log")"
cmp -s "$root/tmp/demo/kov-flanger-demo.wav" "$root/tmp/demo/through-vst3.wav" \
    || fail "the installed VST3 bundle renders the demo differently from the built-in flanger"

# Without a display the app runs unseen until it is stopped; a missing library would end it at once.
mkdir -p "$root/tmp/app-home"
status=0
in_root env HOME=/tmp/app-home timeout -s TERM 5 kov-flanger >"$tmp/app.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "kov-flanger ended with status $status within 5 s: $(tail -n 3 "$tmp/app.log")"

# A purge, and the automatic removal of what apt pulled in with it, leave the system as it was before.
in_root dpkg -L kov-flanger | grep -vx '/\.' >"$tmp/package-files.txt"
in_root apt-get remove --purge -y -q kov-flanger >"$tmp/remove.log" 2>&1 || fail "apt-get remove --purge kov-flanger failed"
in_root apt-get autoremove --purge -y -q >>"$tmp/remove.log" 2>&1 || fail "apt-get autoremove --purge failed"
snapshot >"$tmp/after.txt"
changed=$(diff "$tmp/before.txt" "$tmp/after.txt" | grep '^[<>]' || true)
[ -z "$changed" ] || fail "the system differs from before the install: $changed"
while IFS= read -r f; do
    if [ -e "$root$f" ] && ! grep -qxF "$f" "$tmp/before.txt"; then fail "the purge left $f behind"; fi
done <"$tmp/package-files.txt"

[ "$failures" -eq 0 ] || die "$failures check(s) failed"
printf 'deb: all checks passed in %d s\n' $((SECONDS - started))
