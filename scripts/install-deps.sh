#!/usr/bin/env bash
# Installs the Debian packages that building and installing the plug-in need; with --with-tests, also those that
# its tests, benchmarks and sanitizer builds need.
# Usage: scripts/install-deps.sh [--with-tests]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# JUCE's headers and libraries, JACK's header for the Standalone (it loads libjack when it runs), the tools' X11
# window (Xcomposite), and a font for the editor and the plots.
packages=(
    build-essential cmake ninja-build ccache pkg-config git dpkg-dev patch
    libasound2-dev libjack-jackd2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev
    libjpeg-dev libpng-dev zlib1g-dev
    fonts-dejavu-core
)
# GoogleTest and Google Benchmark, lilv to host the LV2 bundle, sordi for lv2_validate to check its
# description and lv2file to render a file through it, a JACK server for the Standalone's session, a virtual
# screen, clang with its sanitizer runtime, and QEMU for the processor without AVX2.
test_packages=(
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev lv2-dev lilv-utils sordi lv2file
    jackd2
    xvfb xauth
    clang libclang-rt-14-dev
    qemu-user
)

case "${1:-}" in
    "") ;;
    --with-tests) packages+=("${test_packages[@]}") ;;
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
apt_get update || die "apt-get update failed; check the machine's apt sources and network"
# Keep changed configuration files as they are instead of asking.
apt_get install -y --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "${missing[@]}" || die "apt-get install failed for: ${missing[*]}"
