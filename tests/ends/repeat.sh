#!/usr/bin/env bash
# Runs "PROGRAM exit|return WAIT_MS" RUNS times, a few side by side, alternating the two ways
# out and the wait; fails unless every run ends with status 0 and writes nothing to stderr.
#   repeat.sh PROGRAM RUNS
set -uo pipefail
program="$1"
runs="$2"
failures=0
run_one() {
    local i="$1" mode="exit" wait
    (( i % 2 )) && mode="return"
    wait=$(( (i * 37) % 400 + 50 ))
    local errors
    errors=$("$program" "$mode" "$wait" 2>&1 >/dev/null)
    local status=$?
    if [ "$status" -ne 0 ] || [ -n "$errors" ]; then
        echo "run $i ($mode after $wait ms): status $status"
        echo "$errors" | head -40
        return 1
    fi
}
export -f run_one
export program
seq 1 "$runs" | xargs -P 4 -I{} bash -c 'run_one {}' || failures=1
[ "$failures" -eq 0 ] && echo "$runs runs, all ended with status 0"
exit "$failures"
