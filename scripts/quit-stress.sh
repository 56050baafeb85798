#!/usr/bin/env bash
# Start-and-quit rounds of fephost with 20 RTUs against pa-sim, side by side over all cores:
# each round starts the host, lets it log in (or not yet), queues a start-mic for one RTU and
# quits at once. Every round must end with exit status 0.
# Usage: scripts/quit-stress.sh [--rounds N] [--build DIR]   (default 2000 rounds, build "build")
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=2000
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    -h|--help) sed -n 2,5p "$0"; exit 0 ;;
    *) echo "quit-stress: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$build/tools/fephost/fephost" ] || scripts/setup.sh "$build" >&2

work=$(mktemp -d /tmp/pa4line-quit-stress-XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

port=$(( 20000 + RANDOM % 20000 ))
"$build/tools/pa-sim/pa-sim" --listen "127.0.0.1:$port" --no-stdin >"$work/sim.log" 2>&1 &
sim_pid=$!
sleep 0.5
mkdir -p "$work/cfg"
printf '[LoginInfo]\nserver_urls=127.0.0.1:%s\n' "$port" >"$work/cfg/Pa4line.ini"

rtu_options=""
for n in $(seq 1 20); do rtu_options="$rtu_options --rtu $n"; done
export FEPROOT="$work" FEPHOST="$build/tools/fephost/fephost" PLUGIN="$build/libpa4line.so"
export RTU_OPTIONS="$rtu_options"

one_round() {
  local round="$1" wait
  wait=$(awk -v r="$round" 'BEGIN { printf "%.2f", (r % 8) * 0.05 }')
  printf 'start 1 1 1 rtu=3\nwait %s\nquit\n' "$wait" |
    "$FEPHOST" $RTU_OPTIONS "$PLUGIN" >/dev/null 2>"$FEPROOT/round-$round.err"
  local status=$?
  if [ "$status" -ne 0 ]; then
    echo "round $round: exit status $status"
    head -20 "$FEPROOT/round-$round.err"
    return 1
  fi
  rm -f "$FEPROOT/round-$round.err"
}
export -f one_round

failed=0
seq 1 "$rounds" | xargs -P "$(nproc)" -I{} bash -c 'one_round {}' || failed=1
if [ "$failed" -ne 0 ]; then
  echo "quit-stress: some of $rounds rounds failed" >&2
  exit 1
fi
echo "quit-stress: $rounds rounds, every exit status 0"
