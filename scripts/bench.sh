#!/usr/bin/env bash
# Set-up and build, then every benchmark, each figure against its reference from the same run:
# exchange overhead, reply handling, command latency and 1, 100, 1000 and 4000 RTUs in one host,
# the RTU runs taking turns with the floors in rounds on pinned CPUs.
# The latency and RTU parts run the plug-ins side by side: the baseline design (built from
# BASELINE_COMMIT in a temporary git worktree into BUILD_DIR-baseline) and this tree's, each
# with the default settings and with kept connections. All traffic stays on 127.0.0.1.
# Usage: scripts/bench.sh [--quick] [--only exchange|replies|latency|rtus]
#                         [--baseline COMMIT | --no-baseline] [--host-cpus LIST]
#                         [--sim-cpus LIST] [--rounds R] [--rtus LIST] [--kept-rtus LIST]
#                         [--floors LIST] [--seconds S] [--max-connections N] [BUILD_DIR]
# --rtus picks the RTU counts of the RTU part (default "1 100 1000 4000", in one word with
# commas or spaces, or none); --kept-rtus adds counts run with this tree's plug-in on kept
# connections alone (e.g. 5000); --floors, --seconds and --max-connections go to
# pa-bench-rtus as they are.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
only=""
build_dir="build"
baseline_commit="a939df0"  # one engine thread for the whole module, one watcher for every queue
host_cpus="2-3"  # the RTU runs: the host and the floor (taskset's form)
sim_cpus="4-6"   # and the simulator, apart from them
rounds=3
rtu_counts="1 100 1000 4000"
kept_counts=""
rtus_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --only) only="${2:?--only needs exchange, replies, latency or rtus}"; shift ;;
    --baseline) baseline_commit="${2:?--baseline needs a commit}"; shift ;;
    --no-baseline) baseline_commit="" ;;
    --host-cpus) host_cpus="${2:?--host-cpus needs a CPU list}"; shift ;;
    --sim-cpus) sim_cpus="${2:?--sim-cpus needs a CPU list}"; shift ;;
    --rounds) rounds="${2:?--rounds needs a number}"; shift ;;
    --rtus) rtu_counts="${2:?--rtus needs RTU counts}"; rtu_counts="${rtu_counts//,/ }"
      [ "$rtu_counts" != none ] || rtu_counts=""
      shift ;;
    --kept-rtus) kept_counts="${2:?--kept-rtus needs RTU counts}"; kept_counts="${kept_counts//,/ }"
      shift ;;
    --floors|--seconds|--max-connections)
      rtus_options+=("$1" "${2:?$1 needs a value}"); shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench: unknown option $1" >&2; exit 2 ;;
    *) build_dir="$1" ;;
  esac
  shift
done
case "$only" in ""|exchange|replies|latency|rtus) ;; *) echo "bench: --only $only?" >&2; exit 2 ;; esac
for rtus in $rtu_counts $kept_counts; do
  case "$rtus" in ""|*[!0-9]*) echo "bench: --rtus $rtus?" >&2; exit 2 ;; esac
done

scripts/setup.sh "$build_dir"
bench="$build_dir/bench"

if [ "$quick" -eq 1 ]; then
  exchange_flags=(--benchmark_repetitions=10 --benchmark_min_time=0.05)
  replies_flags=(--benchmark_repetitions=3 --benchmark_min_time=0.05)
  latency_flags=(--commands 500)
  rtus_flags=(--seconds 27 --settle 3)
else
  exchange_flags=()
  replies_flags=()
  latency_flags=()
  rtus_flags=()
fi

wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# The baseline plug-in: the commit's own tree, checked out in a temporary worktree that is
# removed again, built into a directory of its own. Kept and reused while the commit is the
# same.
baseline_plugin=""
build_baseline() {
  local commit dir stamp source
  commit="$(git rev-parse --verify "$baseline_commit^{commit}")"
  dir="$build_dir-baseline"
  stamp="$dir/baseline-commit"
  if [ -f "$dir/libpa4line.so" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$commit" ]; then
    baseline_plugin="$dir/libpa4line.so"
    return
  fi
  source="$(mktemp -d /tmp/pa-bench-baseline-XXXXXX)"
  rmdir "$source"
  git worktree add --detach --quiet "$source" "$commit"
  rm -rf "$dir"
  if cmake -S "$source" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
       >/dev/null && cmake --build "$dir" --target pa4line >/dev/null; then
    echo "$commit" >"$stamp"
    baseline_plugin="$dir/libpa4line.so"
  else
    echo "bench: the baseline $baseline_commit did not build; measuring without it" >&2
  fi
  git worktree remove --force "$source"
}
if [ -n "$baseline_commit" ] && { wanted latency || wanted rtus; }; then
  build_baseline
fi

# Label, plug-in file, extra options and environment of each plug-in measured side by side.
# The baseline plug-in runs with the host framework library it was built against, ahead of
# the program's own (which it finds by its run path), so that both sides of the host
# interface match that build whatever changed since.
labels=()
plugins=()
settings=()
environments=()
if [ -n "$baseline_plugin" ]; then
  labels+=("baseline-$baseline_commit"); plugins+=("$baseline_plugin"); settings+=("")
  environments+=("LD_LIBRARY_PATH=$(dirname "$baseline_plugin")/host")
  labels+=("baseline-$baseline_commit-kept"); plugins+=("$baseline_plugin")
  settings+=("--keep-alive 1"); environments+=("${environments[0]}")
fi
labels+=("default"); plugins+=("$build_dir/libpa4line.so"); settings+=(""); environments+=("")
labels+=("keep-alive"); plugins+=("$build_dir/libpa4line.so"); settings+=("--keep-alive 1")
environments+=("")

echo "== machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')," \
     "$(git rev-parse --short HEAD 2>/dev/null || echo 'no git'), $(date -u '+%Y-%m-%d %H:%M UTC')"
summaries="$(mktemp /tmp/pa-bench-summary-XXXXXX)"
trap 'rm -f "$summaries"' EXIT
status=0
run() {
  echo
  echo "== $*"
  local code
  set +e
  "$@" | tee -a "$summaries"
  code="${PIPESTATUS[0]}"
  set -e
  if [ "$code" -ne 0 ]; then
    echo "bench: exit status $code"
    [ "$code" -eq 3 ] || status=1
  fi
}
run_each() {  # program (with a taskset before it, if any), then its options; once per plug-in
  local i
  for i in "${!labels[@]}"; do
    # shellcheck disable=SC2086  # the settings and the environment are words
    run env ${environments[$i]} "$@" --plugin "${plugins[$i]}" \
      --label "${labels[$i]}" ${settings[$i]}
  done
}

aggregates=(--benchmark_report_aggregates_only=true)
wanted exchange && run "$bench/pa-bench-exchange" "${aggregates[@]}" "${exchange_flags[@]}"
wanted replies && run "$bench/pa-bench-replies" "${aggregates[@]}" "${replies_flags[@]}"
if wanted latency; then
  run_each "$bench/pa-bench-latency" "${latency_flags[@]}"
  run_each "$bench/pa-bench-latency" "${latency_flags[@]}" --rtus 1000
fi
if wanted rtus; then
  # Host and floor take turns in each run on the same CPUs, the simulator on others.
  pinned=(taskset -c "$host_cpus")
  rtus_flags+=(--rounds "$rounds" --sim-cpus "$sim_cpus" "${rtus_options[@]}")
  for rtus in $rtu_counts; do
    if [ "$rtus" = 1 ]; then  # one RTU: this tree's default only, against the 100 ms turn
      run "${pinned[@]}" "$bench/pa-bench-rtus" --rtus 1 --label default --floors none \
        "${rtus_flags[@]}"
    else
      run_each "${pinned[@]}" "$bench/pa-bench-rtus" --rtus "$rtus" "${rtus_flags[@]}"
    fi
  done
  for rtus in $kept_counts; do
    run "${pinned[@]}" "$bench/pa-bench-rtus" --rtus "$rtus" --label keep-alive --keep-alive 1 \
      "${rtus_flags[@]}"
  done
fi

if grep -q '^summary: ' "$summaries"; then
  echo
  echo "== side by side"
  { grep '^summary: .* command=' "$summaries" || true; } | sed 's/^summary: //' | awk '
    NR == 1 { printf "%-22s %-10s %6s %14s %14s %12s\n", "latency", "command", "RTUs",
            "median above", "p99 above", "round trip" }
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%-22s %-10s %6s %11.2f ms %11.2f ms %9.3f ms\n", v["label"], v["command"],
             v["rtus"], v["median_above_ms"], v["p99_above_ms"], v["round_trip_median_ms"] }'
  { grep '^summary: .* cpu_percent=' "$summaries" || true; } | sed 's/^summary: //' | awk '
    NR == 1 { printf "%-22s %6s %8s %10s %9s %8s %9s %9s %9s %9s %9s %8s %7s %15s %6s\n",
            "RTUs", "count", "CPU %", "switches/s", "KiB/RTU", "fds/RTU", "floor a %",
            "a+parse", "c+parse", "c-kept+p", "100ms %", "pa-sim %", "judged", "/ judged",
            "missed" }
    { delete v; for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      ratio = v["rtus"] == 1 ? v["idle_cpu_ratio"] : v["ratio_to_floor"]
      printf "%-22s %6s %8s %10s %9s %8s %9s %9s %9s %9s %9s %8s %7s %4s (%s-%s) %6s\n",
             v["label"], v["rtus"], v["cpu_percent"], v["switches_per_second"],
             v["kib_per_rtu"], v["descriptors_per_rtu"], v["floor_fresh_percent"],
             v["floor_parsed_percent"], v["floor_threads_parsed_percent"],
             v["floor_threads_kept_parsed_percent"], v["idle_turn_percent"], v["sim_percent"],
             v["rtus"] == 1 ? "100ms" : v["judged_floor"], ratio, v["ratio_low"],
             v["ratio_high"], v["missed_rtus"]
      if (v["rtus"] >= 1000 && v["ratio_to_floor"] != "-") {
        if (!(v["label"] in low) || v["rtus"] + 0 < lowRtus[v["label"]]) {
          low[v["label"]] = v["ratio_to_floor"]; lowRtus[v["label"]] = v["rtus"] + 0 }
        if (!(v["label"] in high) || v["rtus"] + 0 > highRtus[v["label"]]) {
          high[v["label"]] = v["ratio_to_floor"]; highRtus[v["label"]] = v["rtus"] + 0 }
      } }
    END { for (label in low) if (highRtus[label] > lowRtus[label])
            printf "%s: judged ratio %s at %d RTUs, %s at %d RTUs: %s\n", label, low[label],
                   lowRtus[label], high[label], highRtus[label],
                   high[label] + 0 <= low[label] + 0.05 ? "does not grow" : "GROWS" }'
fi
exit "$status"
