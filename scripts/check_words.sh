#!/usr/bin/env bash
# The house words: code, comments, tests, scripts and file names say what the
# system does, never where a behaviour was taken from. Lists every line (or
# file name) that breaks one of the rules below and fails when there is one.
#   bash scripts/check_words.sh [source folder]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

self=scripts/check_words.sh
# Every file of the tree: the tracked ones in a clone, else all but the build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard | grep -v -x -F "$self")
else
    mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||' |
        grep -v -x -F "$self")
fi

# Chip families: a model id is "vant_<name>_<model>" with a name of our own, never a chip's.
families='alpine|alpine4k|armada|armada370|armada375|armada37xx|armada38x|armadaxp|apollolake|avoton|braswell|'
families+='bromolow|broadwell|broadwellnk|broadwellntb|cedarview|coffeelake|comcerto2k|denverton|evansport|'
families+='geminilake|grantley|kvmx64|monaco|purley|qoriq|rtd1296|rtd1619|r1000|v1000|epyc7002|hi3535|88f628[12]'

failed=0
# rule NAME REGEX [PATH-FILTER]: lines of the files (under the filter) that match.
rule() {
    local name=$1 regex=$2 filter=${3:-.}
    local hits
    hits=$(printf '%s\n' "${files[@]}" | grep -E "$filter" | tr '\n' '\0' |
        xargs -0 -r grep -n -I -i -E "$regex" -- 2>/dev/null | head -20 || true)
    if [ -n "$hits" ]; then
        printf '==== %s:\n%s\n' "$name" "$hits"
        failed=1
    fi
}

rule "the specification or its Parts" \
    '\bPart [0-9]\.[0-9]{3}\b|\bspecification\b|piece-0[0-9]|shared/spec|\bspecs?\b'
rule "a chip family's name in a model id" \
    "vant_(${families})([^a-z0-9]|\$)|unique=\\\\?\"[^\"]*\\b(${families})\\b"
rule "steps numbered after an outside document" \
    '\bsteps? ?_?[0-9]+[a-z]?\b|\b[0-9]+[a-c]\.[0-9]+\b|\b(and|or|to) [0-9]+[a-c]\b' '^(updater|tests/updater)/'

# File names.
names=$(printf '%s\n' "${files[@]}" | grep -i -E '(^|/)[^/]*(\bspecs?\b|specification|piece-0[0-9])[^/]*$' || true)
if [ -n "$names" ]; then
    printf '==== file names that mention the specification:\n%s\n' "$names"
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "==== WORD CHECK FAILED: say what the code does, not where it comes from"
    exit 1
fi
echo "word check: clean"
