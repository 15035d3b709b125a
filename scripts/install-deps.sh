#!/usr/bin/env bash
# Installs the Debian packages that building, testing and hosting the plug-in need.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

packages=(
    build-essential cmake ninja-build ccache pkg-config git dpkg-dev patch
    libasound2-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libxcomposite-dev libfreetype-dev libfontconfig1-dev
    libjpeg-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    liblilv-dev lv2-dev lilv-utils
    xvfb xauth fonts-dejavu-core
    clang libclang-rt-14-dev
    qemu-user
)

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
