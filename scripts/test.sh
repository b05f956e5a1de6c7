#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds every configuration and
# runs the tests: the host build with sanitizers, and the armhf build under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

status=0
for preset in host-debug armhf; do
    echo "==== ${preset}: configure and build"
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}"
    echo "==== ${preset}: tests"
    if ! ctest --preset "${preset}"; then
        echo "==== ${preset}: TESTS FAILED"
        status=1
    fi
done
# The release build must stay clean too (static programs for the host).
echo "==== host-release: configure and build"
cmake --preset host-release >/dev/null
cmake --build --preset host-release
exit "${status}"
