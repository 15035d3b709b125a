#!/usr/bin/env bash
# Makes the packages a Linux user installs without building, in dist/: a Debian package and a tarball with an
# install.sh of its own, for amd64 (x86_64) from build/ and for arm64 (aarch64) from the cross build in
# build-arm64/ when there is one (scripts/build-arm64.sh sets it up; without it, amd64 alone).
# Usage: scripts/package.sh [--arch amd64|arm64] [--format deb|tar] [--no-build] [--build-dir DIR] [--output DIR]
#   --arch       this architecture alone; arm64 fails when there is no arm64 build
#   --format     the Debian packages or the tarballs alone
#   --no-build   package the trees as they are; by default their targets are built first
#   --build-dir  the amd64 tree (build/)
#   --output     where the packages go (dist/)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

usage="usage: scripts/package.sh [--arch amd64|arm64] [--format deb|tar] [--no-build] [--build-dir DIR] [--output DIR]"
only_arch="" format="" build=1
build_dir="$KOV_ROOT/build" arm64_dir="$KOV_ROOT/build-arm64" out="$KOV_ROOT/dist"
while [ $# -gt 0 ]; do
    case "$1" in
        --arch | --format | --build-dir | --output)
            [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a value; $usage"
            case "$1" in
                --arch) only_arch="$2" ;;
                --format) format="$2" ;;
                --build-dir) build_dir="$(realpath -m "$2")" ;;
                --output) out="$(realpath -m "$2")" ;;
            esac
            shift 2 ;;
        --no-build) build=0; shift ;;
        -h | --help) printf '%s\n' "$usage"; exit 0 ;;
        *) die "unknown argument '$1'; $usage" ;;
    esac
done
case "$only_arch" in "" | amd64 | arm64) ;; *) die "--arch takes amd64 or arm64, not '$only_arch'" ;; esac
case "$format" in "" | deb | tar) ;; *) die "--format takes deb or tar, not '$format'" ;; esac

need() { command -v "$1" >/dev/null 2>&1 || die "$1 is missing; install the Debian package $2"; }
need dpkg-deb dpkg
need dpkg-shlibdeps dpkg-dev
need readelf binutils
need rsvg-convert librsvg2-bin
need xz xz-utils

packaging="$KOV_ROOT/packaging"
version=$(sed -n 's/^project(KovFlanger VERSION \([0-9.]*\).*/\1/p' "$KOV_ROOT/CMakeLists.txt")
[ -n "$version" ] || die "could not read the version from CMakeLists.txt"
changelog_version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
[ "$changelog_version" = "$version" ] \
    || die "packaging/changelog is at $changelog_version but CMakeLists.txt at $version: add a changelog entry"
# Every file in the packages gets the changelog entry's time, so the same tree packs to the same bytes.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$packaging/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# The renderer moved from tools/ to render/ in the build tree; an old tree may hold either, or a stale copy in both.
renderer_in() {
    local found
    found=$(ls -t "$1/render/kov-flanger-render" "$1/tools/kov-flanger-render" 2>/dev/null | head -n 1)
    [ -n "$found" ] && echo "$found"
}

# What a tree lacks of the artefacts the packages hold, one name per line (nothing when complete).
missing_in() {
    local tree="$1" vst3_arch="$2" release="$1/KovFlanger_artefacts/Release"
    [ -f "$release/VST3/KOV FLANGER.vst3/Contents/$vst3_arch/KOV FLANGER.so" ] || echo "the VST3 bundle"
    [ -f "$release/LV2/KOV FLANGER.lv2/manifest.ttl" ] || echo "the LV2 bundle"
    [ -f "$release/Standalone/KOV FLANGER" ] || echo "the Standalone app"
    renderer_in "$tree" >/dev/null || echo "kov-flanger-render"
}

# arm64 comes from build-arm64/: built here when that tree is configured, taken as it is with --no-build.
arches=()
[ "$only_arch" = arm64 ] || arches+=(amd64)
if [ "$only_arch" != amd64 ]; then
    lacking=$(missing_in "$arm64_dir" aarch64-linux | paste -sd, | sed 's/,/, /g')
    if [ -z "$lacking" ] || { [ "$build" = 1 ] && [ -f "$arm64_dir/CMakeCache.txt" ] && [ -x "$KOV_ROOT/scripts/build-arm64.sh" ]; }; then
        arches+=(arm64)
    elif [ "$only_arch" = arm64 ]; then
        die "$arm64_dir lacks $lacking; run scripts/build-arm64.sh first"
    elif [ -d "$arm64_dir" ]; then
        step "Packaging amd64 alone: $arm64_dir lacks $lacking (scripts/build-arm64.sh makes it)"
    else
        step "Packaging amd64 alone: there is no arm64 build in $arm64_dir (scripts/build-arm64.sh makes it)"
    fi
fi

targets=(KovFlanger_VST3 KovFlanger_LV2 KovFlanger_Standalone kov-flanger-render)
if [ "$build" = 1 ]; then
    if [[ " ${arches[*]} " == *" amd64 "* ]]; then
        # A tree that has never been configured gets no tests, as with install.sh: they need the test packages.
        fresh=""
        [ -f "$build_dir/CMakeCache.txt" ] || fresh="-DKOV_BUILD_TESTS=OFF -DKOV_BUILD_BENCHMARKS=OFF"
        KOV_CMAKE_ARGS="$fresh ${KOV_CMAKE_ARGS:-}" "$KOV_ROOT/scripts/build.sh" "$build_dir" "${targets[@]}"
    fi
    # The arm64 tree is brought up to date too, so that its packages never hold older code than the amd64 ones.
    if [[ " ${arches[*]} " == *" arm64 "* ]]; then
        "$KOV_ROOT/scripts/build-arm64.sh" "${targets[@]}"
    fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" || die "could not create $out"

# The copyright file: ours, then the texts of the licenses it names from JUCE's own Debian copyright file.
juce_copyright="$JUCE_DIR/debian/copyright"
[ -f "$juce_copyright" ] || die "there is no JUCE in $KOV_CACHE to take the license texts from; run scripts/fetch-juce.sh"
juce_version=$(dpkg-parsechangelog -l "$JUCE_DIR/debian/changelog" -S Version)
sed "s/@JUCE_VERSION@/$juce_version/" "$packaging/copyright" > "$work/copyright"
for license in AGPL-3 GPL-3 BSD-3-clause ISC MIT~old Apache-2.0; do
    text=$(awk -v want="License: $license" 'BEGIN { RS = "" } $0 ~ /^License: / && index($0, want "\n") == 1 { print; exit }' \
        "$juce_copyright")
    [ -n "$text" ] || die "$juce_copyright holds no text of the license $license"
    printf '\n%s\n' "$text" >> "$work/copyright"
done

# Files 0644, folders and programs 0755.
normalise() {
    find "$1" -type d -exec chmod 0755 {} +
    find "$1" -type f -exec chmod 0644 {} +
    [ ! -d "$1/usr/bin" ] || chmod 0755 "$1/usr/bin/"*
}

# stage ARCH TREE DIR: the package's files for one architecture, laid out as installed under DIR.
stage() {
    local arch="$1" tree="$2" root="$3" vst3_arch machine strip release entry f
    case "$arch" in
        amd64) vst3_arch=x86_64-linux machine="X86-64" strip=strip ;;
        arm64) vst3_arch=aarch64-linux machine="AArch64" strip=aarch64-linux-gnu-strip ;;
    esac
    need "$strip" "$([ "$arch" = amd64 ] && echo binutils || echo binutils-aarch64-linux-gnu)"
    release="$tree/KovFlanger_artefacts/Release"

    mkdir -p "$root/usr/lib/vst3/KOV FLANGER.vst3/Contents" "$root/usr/lib/lv2" "$root/usr/bin" \
        "$root/usr/share/applications" "$root/usr/share/man/man1" "$root/usr/share/doc/kov-flanger" \
        "$root/usr/share/icons/hicolor/scalable/apps"
    # The bundle's own architecture alone: a bundle built for several carries a folder for each.
    for entry in "$release/VST3/KOV FLANGER.vst3/Contents/"*; do
        case "$(basename "$entry")" in
            *-linux) [ "$(basename "$entry")" = "$vst3_arch" ] || continue ;;
        esac
        cp -R "$entry" "$root/usr/lib/vst3/KOV FLANGER.vst3/Contents/"
    done
    cp -R "$release/LV2/KOV FLANGER.lv2" "$root/usr/lib/lv2/"
    cp "$release/Standalone/KOV FLANGER" "$root/usr/bin/kov-flanger"
    cp "$(renderer_in "$tree")" "$root/usr/bin/kov-flanger-render"

    # Every binary for the package's processor, and stripped as dh_strip does it.
    while IFS= read -r -d '' f; do
        readelf -h "$f" >/dev/null 2>&1 || continue
        readelf -h "$f" | grep -q "Machine: *.*$machine" \
            || die "${f#"$root"} is not built for $arch: $(readelf -h "$f" | sed -n 's/^ *Machine: *//p')"
        case "$f" in
            *.so) "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
            *) "$strip" --remove-section=.comment --remove-section=.note "$f" ;;
        esac || die "$strip could not strip ${f#"$root"}"
    done < <(find "$root" -type f -print0)

    cp "$packaging/kov-flanger.desktop" "$root/usr/share/applications/"
    cp "$packaging/kov-flanger.svg" "$root/usr/share/icons/hicolor/scalable/apps/"
    for size in 48 128 256; do
        mkdir -p "$root/usr/share/icons/hicolor/${size}x$size/apps"
        rsvg-convert -w $size -h $size "$packaging/kov-flanger.svg" \
            -o "$root/usr/share/icons/hicolor/${size}x$size/apps/kov-flanger.png" || die "rsvg-convert failed"
    done
    for page in kov-flanger.1 kov-flanger-render.1; do
        gzip -9n < "$packaging/$page" > "$root/usr/share/man/man1/$page.gz"
    done
    cp "$work/copyright" "$root/usr/share/doc/kov-flanger/copyright"
    gzip -9n < "$packaging/changelog" > "$root/usr/share/doc/kov-flanger/changelog.gz"
    normalise "$root"
}

# depends ARCH: the Depends of the staged binaries, from the packages of the shared libraries they link (for arm64
# from the arm64 libraries that the cross build installed through dpkg's multiarch).
depends() {
    local arch="$1" dir="$work/$1" pkg="$work/$1/debian/kov-flanger" shlibs elfs=() f
    printf 'Source: kov-flanger\n\nPackage: kov-flanger\nArchitecture: any\n' > "$dir/debian/control"
    while IFS= read -r -d '' f; do
        readelf -h "$f" >/dev/null 2>&1 && elfs+=(-e "$f")
    done < <(find "$pkg/usr" -type f -print0)
    # dpkg-shlibdeps cannot place a file whose path has a space in its package (the bundles' binaries) and says so:
    # that warning alone is left out.
    shlibs=$(cd "$dir" && CC="$([ "$arch" = arm64 ] && echo aarch64-linux-gnu-gcc || echo gcc)" \
        dpkg-architecture -a"$arch" -c dpkg-shlibdeps -O "${elfs[@]}" 2> >(grep -v "should already be installed in their package's directory" >&2) \
        | sed -n 's/^shlibs:Depends=//p') \
        || die "dpkg-shlibdeps could not work out the $arch dependencies (for arm64 it needs the arm64 libraries that scripts/build-arm64.sh installs)"
    [ -n "$shlibs" ] || die "dpkg-shlibdeps found no dependencies for $arch"
    # JUCE loads the X11 libraries at run time when it opens a window: libX11 and libXext it cannot do without.
    printf '%s, libx11-6, libxext6\n' "$shlibs" > "$dir/depends"
}

# Each package is written beside its final name and renamed, so that a failed run leaves the earlier one in place.
build_deb() {
    local arch="$1" pkg="$work/$1/debian/kov-flanger" size
    mkdir -p "$pkg/DEBIAN"
    # dpkg-gencontrol's sum: each file's KiB rounded up, one for each folder.
    size=$(find "$pkg/usr" \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) \
        | awk '{ s += int(($1 + 1023) / 1024) } END { print s }')
    # JUCE may load the other X11 libraries too, and the Standalone loads JACK's library when it is there.
    cat > "$pkg/DEBIAN/control" <<EOF
Package: kov-flanger
Version: $version
Architecture: $arch
Maintainer: KOV Audio <dev@kov.invalid>
Installed-Size: $size
Depends: $(cat "$work/$arch/depends")
Recommends: libxcursor1, libxinerama1, libxrandr2, libxrender1
Suggests: libjack-jackd2-0 | libjack0
Section: sound
Priority: optional
Description: stereo flanger as VST3 and LV2 plug-in and standalone app
 KOV FLANGER runs each channel through a short delay line swept by a slow
 sine between 3 ms and 3 ms plus the depth, with feedback for the metallic
 "jet" sound; the right channel sweeps a quarter cycle ahead of the left,
 which spreads the effect across the stereo field.
 .
 This package holds the VST3 plug-in, the LV2 plug-in (URI
 urn:kov-audio:kov-flanger), the standalone app kov-flanger, which plays the
 sound card's input through the flanger, and kov-flanger-render, which runs
 audio files through it offline.
EOF
    (cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$pkg/DEBIAN/md5sums"
    chmod 0644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"
    local deb="$out/kov-flanger_${version}_$arch.deb"
    dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb.part" >/dev/null || die "dpkg-deb could not build $deb"
    mv "$deb.part" "$deb"
    made+=("$deb")
}

build_tar() {
    local arch="$1" tar_arch name dir
    case "$arch" in amd64) tar_arch=x86_64 ;; arm64) tar_arch=aarch64 ;; esac
    name="kov-flanger-$version-linux-$tar_arch"
    dir="$work/$arch/tar/$name"
    local pkg="$work/$arch/debian/kov-flanger/usr"
    mkdir -p "$dir/vst3" "$dir/lv2" "$dir/share"
    cp -R "$pkg/lib/vst3/KOV FLANGER.vst3" "$dir/vst3/"
    # With both architectures packaged, the x86_64 tarball's bundle carries the arm64 binary too, as VST3 allows:
    # one bundle for a plug-in folder shared between machines of both kinds.
    if [ "$arch" = amd64 ] && [[ " ${arches[*]} " == *" arm64 "* ]]; then
        cp -R "$work/arm64/debian/kov-flanger/usr/lib/vst3/KOV FLANGER.vst3/Contents/aarch64-linux" \
            "$dir/vst3/KOV FLANGER.vst3/Contents/"
    fi
    cp -R "$pkg/lib/lv2/KOV FLANGER.lv2" "$dir/lv2/"
    cp -R "$pkg/bin" "$dir/"
    cp -R "$pkg/share/applications" "$pkg/share/icons" "$pkg/share/man" "$dir/share/"
    cp "$pkg/share/doc/kov-flanger/copyright" "$dir/copyright"
    # Its hint for missing libraries names the Debian packages that the .deb depends on.
    sed -e "s/@ARCH@/$tar_arch/" \
        -e "s/@DEBIAN_PACKAGES@/$(sed 's/ ([^)]*)//g; s/,//g' "$work/$arch/depends")/" \
        "$packaging/install-tarball.sh" > "$dir/install.sh"
    chmod 0755 "$dir/install.sh"
    local tarball="$out/$name.tar.xz"
    tar -C "$work/$arch/tar" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        -cf - "$name" | xz -9 > "$tarball.part" || die "could not write $tarball"
    mv "$tarball.part" "$tarball"
    made+=("$tarball")
}

made=()
for arch in "${arches[@]}"; do
    tree="$build_dir"
    [ "$arch" = amd64 ] || tree="$arm64_dir"
    lacking=$(missing_in "$tree" "$([ "$arch" = amd64 ] && echo x86_64-linux || echo aarch64-linux)" | paste -sd, | sed 's/,/, /g')
    [ -z "$lacking" ] || die "$tree lacks $lacking; build it first (scripts/package.sh without --no-build builds it)"
    step "Packaging $arch from $tree"
    stage "$arch" "$tree" "$work/$arch/debian/kov-flanger"
    depends "$arch"
done
# Each tarball is made once every architecture is staged: the x86_64 one may take the arm64 VST3 binary.
for arch in "${arches[@]}"; do
    [ "$format" = tar ] || build_deb "$arch"
    [ "$format" = deb ] || build_tar "$arch"
done

step "Made in $out"
for f in "${made[@]}"; do
    printf '  %-44s %6s KiB\n' "$(basename "$f")" "$(($(stat -c %s "$f") / 1024))"
done
