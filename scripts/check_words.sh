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

# Model ids of the fixtures are "vant_<family>_<model>" with a family of our own.
own_families='kestrel'

# The words that tell where a behaviour was taken from, put together here so
# that this file does not hold them itself.
source_doc="spe""cification"
part_no="Par""t [0-9]\\.[0-9]{3}"
piece_no="pie""ce-0[0-9]"
source_dir="shared/spe""c"

failed=0
# rule NAME REGEX [PATH-FILTER [EXCEPT]]: lines of the files (under the filter)
# that match, but for those that also match EXCEPT.
rule() {
    local name=$1 regex=$2 filter=${3:-.} except=${4:-}
    local hits
    hits=$(printf '%s\n' "${files[@]}" | grep -E "$filter" | tr '\n' '\0' |
        xargs -0 -r grep -n -I -i -E "$regex" -- 2>/dev/null | { [ -n "$except" ] && grep -v -i -E "$except" || cat; } |
        head -20 || true)
    if [ -n "$hits" ]; then
        printf '==== %s:\n%s\n' "$name" "$hits"
        failed=1
    fi
}

rule "where the behaviour was taken from" \
    "\\b${part_no}\\b|\\b${source_doc}\\b|${piece_no}|${source_dir}|\\bspecs?\\b"
rule "a model id whose family is not one of ours" \
    '\bvant_[a-z0-9]+_[a-z]{1,4}[0-9]+[a-z]?\b' . "vant_(${own_families})_[a-z]{1,4}[0-9]+"
rule "steps numbered after an outside document" \
    '\bsteps? ?_?[0-9]+[a-z]?\b|\b[0-9]+[a-c]\.[0-9]+\b|\b(and|or|to) [0-9]+[a-c]\b' '^(updater|tests/updater)/'

# File names.
names=$(printf '%s\n' "${files[@]}" | grep -i -E "(^|[^a-z])specs?([^a-z]|\$)|${source_doc}|${piece_no}" || true)
if [ -n "$names" ]; then
    printf '==== file names that say where the behaviour was taken from:\n%s\n' "$names"
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "==== WORD CHECK FAILED: say what the code does, not where it comes from"
    exit 1
fi
echo "word check: clean"
