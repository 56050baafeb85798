#!/usr/bin/env bash
# Set-up and build, then every benchmark, each figure against its reference from the same run:
# exchange overhead, reply handling, command latency and 1, 100 and 1000 RTUs in one host.
# All traffic stays on 127.0.0.1. A full run takes about twelve minutes; --quick about four.
# Usage: scripts/bench.sh [--quick] [--only exchange|replies|latency|rtus] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
only=""
build_dir="build"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) only="${2:?--only needs exchange, replies, latency or rtus}"; shift ;;
    -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $1" >&2; exit 2 ;;
    *) build_dir="$1" ;;
  esac
  shift
done
case "$only" in ""|exchange|replies|latency|rtus) ;; *) echo "bench: --only $only?" >&2; exit 2 ;; esac

scripts/setup.sh "$build_dir"
bench="$build_dir/bench"

if [ "$quick" -eq 1 ]; then
  exchange_flags=(--benchmark_repetitions=10 --benchmark_min_time=0.05)
  replies_flags=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
  latency_flags=(--commands 500)
  rtus_flags=(--seconds 15 --settle 3 --reference-seconds 5)
else
  exchange_flags=()
  replies_flags=()
  latency_flags=()
  rtus_flags=()
fi

wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
     "$(git rev-parse --short HEAD 2>/dev/null || echo 'no git'), $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
run() {
  echo
  echo "== $*"
  "$@" || { code=$?; echo "bench: exit status $code"; [ "$code" -eq 3 ] || status=1; }
}
aggregates=(--benchmark_report_aggregates_only=true)
wanted exchange && run "$bench/pa-bench-exchange" "${aggregates[@]}" "${exchange_flags[@]}"
wanted replies && run "$bench/pa-bench-replies" "${aggregates[@]}" "${replies_flags[@]}"
wanted latency && run "$bench/pa-bench-latency" "${latency_flags[@]}"
if wanted rtus; then
  for rtus in 1 100 1000; do
    run "$bench/pa-bench-rtus" --rtus "$rtus" "${rtus_flags[@]}"
  done
fi
exit "$status"
