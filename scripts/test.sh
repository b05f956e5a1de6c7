#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds every configuration and
# runs the tests: the host build with sanitizers, the host release build (no
# sanitizers: a hang on a lock that a sanitizer's allocator does not take shows
# there), and the armhf build under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "==== format (.clang-format)"
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror; then
    echo "==== FORMAT CHECK FAILED: run clang-format -i on the files above"
    exit 1
fi

for preset in host-release host-debug armhf; do
    echo "==== ${preset}: configure and build"
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}"
done

status=0
for preset in armhf host-debug host-release; do
    echo "==== ${preset}: tests"
    if ! ctest --preset "${preset}"; then
        echo "==== ${preset}: TESTS FAILED"
        status=1
    fi
done
exit "${status}"
