#!/usr/bin/env bash
# Installs everything the build and the tests need from Debian's packages.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

for arch in armhf i386; do
    if ! dpkg --print-foreign-architectures | grep -qx "${arch}"; then
        dpkg --add-architecture "${arch}"
    fi
done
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
# The host-i386 build: the host compiler with -m32 (its 32-bit libstdc++ and libgcc) and the
# i386 C library and libraries. Not gcc-multilib, which cannot stay beside the ARM cross compiler.
i386_pkgs=(
    lib32stdc++-12-dev libc6-dev:i386
    libsodium-dev:i386 libjson-c-dev:i386 libicu-dev:i386
    libgtest-dev:i386 libgmock-dev:i386
)
# Host, :armhf and :i386 packages in one call: Multi-Arch: same packages need equal versions.
apt-get install -y -qq --no-install-recommends "${host_pkgs[@]}" "${armhf_pkgs[@]}" "${i386_pkgs[@]}"
