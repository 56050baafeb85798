#!/usr/bin/env bash
# Set-up and build, then the whole product in a short scripted session: the PA simulator
# pa-sim on 127.0.0.1:8086 and the stand-in host with the plug-in for RTU 1, configured from
# this tree's cfg/Pa4line.ini through FEPROOT. It shows start-up, registration, token and the
# first directory poll, a start-mic and a stop-mic command, then a fault (the simulator
# refuses the token) from which the plug-in recovers by logging in again, and a clean end.
# Every line carries the seconds since the demo began and who wrote it. The simulator's
# complete lines are kept in BUILD_DIR/demo-pa-sim.log. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
scripts/setup.sh "$build_dir"

export LC_ALL=C.UTF-8  # the simulator's directory has Chinese names
sim="$build_dir/tools/pa-sim/pa-sim"
host="$build_dir/tools/fephost/fephost"
plugin="$build_dir/libpa4line.so"
sim_log="$build_dir/demo-pa-sim.log"
work="$(mktemp -d)"
host_lines="$work/host.lines"
: >"$host_lines"
: >"$sim_log"
sim_pid=""

finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

start_us=${EPOCHREALTIME/./}
# Prefixes every line read with the time since start and a name; keeps the raw lines in
# FILE for wait_for. Simulator lines are shortened to keep the demo readable: the header
# lines that every request has are left out and a long line is cut at CUT characters.
label() {
  local name=$1 file=$2 cut=$3 line now ms shown
  local common=' \[Content-(Length: [0-9]+|Type: application/json)\]| \[Host: [0-9.:]+\]'
  while IFS= read -r line; do
    now=${EPOCHREALTIME/./}
    ms=$(((now - start_us) / 1000))
    shown=$line
    if [ "$cut" -gt 0 ]; then
      while [[ $shown =~ $common ]]; do shown=${shown/"${BASH_REMATCH[0]}"/}; done
      [ ${#shown} -le "$cut" ] || shown="${shown:0:$cut} ..."
    fi
    printf '%+4d.%03d %-4s| %s\n' $((ms / 1000)) $((ms % 1000)) "$name" "$shown"
    printf '%s\n' "$line" >>"$file"
  done
}

exec 4>&1  # the terminal, also from inside the pipe that feeds the host
say() { printf '%s\n' "$*" | label demo /dev/null 0 >&4; }

# Waits up to SECONDS for a line holding TEXT in FILE, counting only lines after the first
# SKIP; fails the demo when none comes.
wait_for() {
  local file=$1 skip=$2 text=$3 seconds=$4
  local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
  until tail -n "+$((skip + 1))" "$file" | grep -F -- "$text" >/dev/null; do
    if [ "${EPOCHREALTIME/./}" -gt "$deadline" ]; then
      say "expected \"$text\" within $seconds s; it did not come"
      exit 1
    fi
    sleep 0.1
  done
}
count() { wc -l <"$1"; }

say "pa-sim on 127.0.0.1:8086; fephost with $plugin for RTU 1, FEPROOT=$PWD (cfg/Pa4line.ini)"
mkfifo "$work/sim-in" "$work/sim-out"
exec 3<>"$work/sim-in"  # the simulator's control commands
"$sim" --listen 127.0.0.1:8086 --timestamps none <"$work/sim-in" >"$work/sim-out" 2>&1 &
sim_pid=$!
label sim "$sim_log" 150 <"$work/sim-out" &
until grep -qF "pa-sim: listening on" "$sim_log"; do
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    say "pa-sim did not start (is port 8086 taken?)"
    exit 1
  fi
  sleep 0.1
done

{
  wait_for "$host_lines" 0 "Num of zones id 16" 15
  say "logged in and polled: now a start-mic on call station 1, zones 1 and 4," \
    "subsystem positions 0 and 1"
  echo "start 1 1,4 0,1"
  wait_for "$host_lines" 0 "report rtu=1 kind=2" 10
  say "a stop-mic on call station 1"
  skip=$(count "$host_lines")
  echo "stop 1"
  wait_for "$host_lines" "$skip" "report rtu=1 kind=2" 10
  say "fault: the simulator now refuses every token granted so far; the next poll fails"
  skip=$(count "$host_lines")
  echo "revoke" >&3
  wait_for "$host_lines" "$skip" "regappid success" 15
  wait_for "$host_lines" "$skip" "success_tokenid" 5
  say "the plug-in logged in again by itself; the next poll uses the new token"
  wait_for "$host_lines" "$skip" "Num of zones id 16" 15
  say "done: quit"
  echo "quit"
} | FEPROOT="$PWD" "$host" "$plugin" 2>&1 | label host "$host_lines" 0

echo "quit" >&3
wait "$sim_pid"
sim_pid=""
wait
ms=$(((${EPOCHREALTIME/./} - start_us) / 1000))
say "the demo took $((ms / 1000)).$((ms % 1000 / 100)) s; pa-sim's full lines are in $sim_log"
