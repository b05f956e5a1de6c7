#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds every configuration and
# runs the tests: the host build with sanitizers, the host release build (no
# sanitizers: a hang on a lock that a sanitizer's allocator does not take shows
# there), the armhf build under qemu-arm, and the 32-bit x86 build (the target's
# widths, natively: every test runs there, the simulated kernel's too).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

echo "==== format (.clang-format)"
if ! git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror; then
    echo "==== FORMAT CHECK FAILED: run clang-format -i on the files above"
    exit 1
fi

echo "==== words (scripts/check_words.sh)"
bash scripts/check_words.sh

for preset in host-release host-debug armhf host-i386; do
    echo "==== ${preset}: configure and build"
    start=${SECONDS}
    cmake --preset "${preset}" >/dev/null
    cmake --build --preset "${preset}"
    echo "==== ${preset}: built in $((SECONDS - start)) s"
done

status=0
for preset in armhf host-i386 host-debug host-release; do
    echo "==== ${preset}: tests"
    start=${SECONDS}
    if ! ctest --preset "${preset}"; then
        echo "==== ${preset}: TESTS FAILED"
        status=1
    fi
    echo "==== ${preset}: tests took $((SECONDS - start)) s"
done
exit "${status}"
