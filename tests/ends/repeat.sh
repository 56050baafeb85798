#!/usr/bin/env bash
# Runs "PROGRAM exit|return WAIT_MS [ARGUMENTS...]" RUNS times, a few side by side, alternating
# the two ways out and the wait; fails unless every run ends with status 0 and writes nothing
# to stderr.
#   repeat.sh PROGRAM RUNS [ARGUMENTS...]
set -uo pipefail
program="$1"
runs="$2"
shift 2
arguments="$*"
failures=0
run_one() {
    local i="$1" mode="exit" wait
    (( i % 2 )) && mode="return"
    wait=$(( (i * 37) % 400 + 50 ))
    local errors
    # shellcheck disable=SC2086  # the arguments are words without spaces
    errors=$("$program" "$mode" "$wait" $arguments 2>&1 >/dev/null)
    local status=$?
    if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
        echo "run $i ($mode after $wait ms${arguments:+, $arguments}): status $status"
        echo "$errors" | head -40
        return 1
    fi
}
export -f run_one
export program arguments
seq 1 "$runs" | xargs -P 4 -I{} bash -c 'run_one {}' || failures=1
[ "$failures" -eq 0 ] && echo "$runs runs${arguments:+ ($arguments)}, all ended with status 0"
exit "$failures"
