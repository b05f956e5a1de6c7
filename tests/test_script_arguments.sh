#!/usr/bin/env bash
# scripts/test.sh with any argument (--help, -h, one it does not take) prints its usage and ends
# 2 before it installs, builds or runs anything; without arguments it goes on (CI's .ci/run calls
# it so). It runs here with a PATH that finds no program: a run that goes on ends at its first
# command (127) having done nothing.
set -u
root=$1
failed=0
check() {
    local expected=$1 usage=$2 out status
    shift 2
    out=$(cd / && env -i PATH=/nonexistent /bin/bash "$root/scripts/test.sh" "$@" 2>&1)
    status=$?
    local has=no
    case $out in *"usage: bash scripts/test.sh"*) has=yes ;; esac
    if [ "$status" != "$expected" ] || [ "$has" != "$usage" ]; then
        printf 'scripts/test.sh %s: status %s (expected %s), usage printed: %s (expected %s)\n%s\n' \
            "$*" "$status" "$expected" "$has" "$usage" "$out"
        failed=1
    fi
}
check 2 yes --help
check 2 yes -h
check 2 yes --preset host-debug
check 2 yes ""
check 127 no
exit "$failed"
