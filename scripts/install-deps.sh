#!/usr/bin/env bash
# Installs the Debian packages that building and installing the plug-in need; with --with-tests, also those that
# its tests, benchmarks and sanitizer builds need.
# Usage: scripts/install-deps.sh [--with-tests]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# JUCE's headers and libraries, JACK's header for the Standalone (it loads libjack when it runs), FLAC and Ogg
# Vorbis for the renderer, the tools' X11 window (Xcomposite), and a font for the editor and the plots.
packages=(
    build-essential cmake ninja-build ccache pkg-config git dpkg-dev patch
    libasound2-dev libjack-jackd2-dev libflac-dev libvorbis-dev libogg-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev
    libjpeg-dev libpng-dev zlib1g-dev
    fonts-dejavu-core
)
# GoogleTest and Google Benchmark, lilv to host the LV2 bundle, sordi for lv2_validate to check its
# description and lv2file to render a file through it, a JACK server for the Standalone's session, Ardour for a
# saved and reopened session of a real DAW (without its recommends: no sound server, no GUI extras), what packing
# and checking the packages takes (icons, lintian, a Debian root, manual pages), a virtual screen, clang with its
# sanitizer runtime, and QEMU for the processor without AVX2.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev lv2-dev lilv-utils sordi lv2file
    jackd2
    ardour
    librsvg2-bin lintian debootstrap man-db
    xvfb xauth
    clang libclang-rt-14-dev
    qemu-user
)

# The arm64 cross build: Debian's cross compiler, and the arm64 libraries the build links, through dpkg's multiarch.
arm64_packages=(
    g++-aarch64-linux-gnu
    pkgconf:arm64 libstdc++6:arm64 libasound2-dev:arm64 libjack-jackd2-dev:arm64 libx11-dev:arm64 libxext-dev:arm64
    libxinerama-dev:arm64 libxrandr-dev:arm64 libxcursor-dev:arm64 libxcomposite-dev:arm64 libfreetype-dev:arm64
    libfontconfig1-dev:arm64 libjpeg-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64 libflac-dev:arm64
    libvorbis-dev:arm64 libogg-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 liblilv-dev:arm64 lv2-dev:arm64
)

case "${1:-}" in
    "") ;;
    --with-tests) packages+=("${test_packages[@]}" "${arm64_packages[@]}") ;;
    *) die "unknown argument '$1'; usage: scripts/install-deps.sh [--with-tests]" ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    step "Debian packages: all present"
    exit 0
fi

step "Installing Debian packages: ${missing[*]}"
if [[ " ${missing[*]}" == *:arm64* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64 || die "dpkg --add-architecture arm64 failed"
fi
apt_get update || die "apt-get update failed; check the machine's apt sources and network"
# Keep changed configuration files as they are instead of asking.
apt_get install -y --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${missing[@]}" || die "apt-get install failed for: ${missing[*]}"
