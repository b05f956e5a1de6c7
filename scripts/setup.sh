#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
fi
apt-get update -qq

host_pkgs=(
    cmake ninja-build g++ pkg-config mtd-utils
    libgtest-dev libgmock-dev
    libsodium-dev libjson-c-dev libicu-dev libnfsidmap-dev icu-devtools
    crossbuild-essential-armhf qemu-user
    clang-format xz-utils rsync e2fsprogs strace python3 python3-nacl btrfs-progs util-linux mount file binutils-arm-linux-gnueabihf
)
armhf_pkgs=(
    libsodium-dev:armhf libjson-c-dev:armhf libicu-dev:armhf
    libgtest-dev:armhf libgmock-dev:armhf
)
# Host and :armhf packages in one call: Multi-Arch: same packages need equal versions.
apt-get install -y -qq --no-install-recommends "${host_pkgs[@]}" "${armhf_pkgs[@]}"
