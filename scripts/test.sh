#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds every configuration and
# runs the tests: the host build with sanitizers, the host release build (no
# sanitizers: a hang on a lock that a sanitizer's allocator does not take shows
# there), the armhf build under qemu-arm, and the 32-bit x86 build (the target's
# widths, natively: every test runs there, the simulated kernel's too).
set -euo pipefail

# It takes no arguments: with any (--help too) it says what it does and ends 2, before it
# installs, builds or runs anything. (Shell built-ins only, so that nothing else runs first.)
if [ "$#" -gt 0 ]; then
    printf '%s\n' \
        "usage: bash scripts/test.sh" \
        "" \
        "Sets up this Debian 12 machine (as root; apt-get installs what is missing, scripts/setup.sh)," \
        "checks the format (.clang-format) and the words (scripts/check_words.sh), builds the presets" \
        "host-release, host-debug, armhf and host-i386, and runs every test of each. It takes no" \
        "arguments. To build one preset and run one test (README.md, \"Running one test\"):" \
        "  cmake --preset host-debug && cmake --build --preset host-debug -j 4" \
        "  ctest --preset host-debug -R 'Suite\\.Case'" >&2
    exit 2
fi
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
