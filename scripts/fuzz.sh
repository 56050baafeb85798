#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang under ASan+UBSan and runs each one for a
# bounded time, as many at once as there are cores. Each run starts from the seeds and the
# regression cases in fuzz/corpus/TARGET; what it learns stays in BUILD_DIR/fuzz-corpus, and
# an input that breaks a target is kept in BUILD_DIR/fuzz-artifacts (copy it into
# fuzz/corpus/TARGET once the fault is fixed).
#
# Usage: scripts/fuzz.sh [-t SECONDS] [-j JOBS] [BUILD_DIR [TARGET...]]
#   -t  seconds per target (default 60, or PA_FUZZ_SECONDS)
#   -j  targets run at once (default: the number of cores, or PA_FUZZ_JOBS)
# Exits non-zero when a target fails or the build does.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${PA_FUZZ_SECONDS:-60}"
jobs="${PA_FUZZ_JOBS:-$(nproc)}"
while getopts "t:j:" option; do
  case "$option" in
    t) seconds="$OPTARG" ;;
    j) jobs="$OPTARG" ;;
    *) sed -n '2,12p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build_dir="${1:-build-fuzz}"
shift || true

all_targets=(reg_app_id get_token call_stations subsystems zones start_mic stop_mic
             host_command ini_reader)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (run scripts/setup.sh)"; exit 1; }
started=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DPA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPA_SANITIZE=address -DPA_FUZZ=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" --target fuzzers
built=$(date +%s)

max_len_of() {
  case "$1" in
    host_command) echo 530 ;;   # the record and two bytes of directory size
    ini_reader) echo 4096 ;;
    *) echo 16384 ;;            # room for server texts longer than a log line
  esac
}
dict_of() {
  case "$1" in
    host_command) ;;
    ini_reader) echo "-dict=fuzz/ini.dict" ;;
    *) echo "-dict=fuzz/reply.dict" ;;
  esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
logs="$build_dir/fuzz-logs"
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$logs" "$artifacts"

run_target() {
  local target="$1"
  local corpus="$build_dir/fuzz-corpus/$target"
  mkdir -p "$corpus"
  # shellcheck disable=SC2046
  "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 $(dict_of "$target") \
    -artifact_prefix="$artifacts/$target-" "$corpus" "fuzz/corpus/$target" \
    >"$logs/$target.log" 2>&1
}

declare -A running=()
failed=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target="${running[$pid]}"
  unset "running[$pid]"
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$target.log" | grep -o '[0-9]*$' || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target passed (${runs:-?} inputs)"
  else
    echo "fuzz: $target FAILED (exit $status); log $logs/$target.log"
    grep -E 'fuzz check failed|ERROR: |runtime error|SUMMARY|Test unit written' "$logs/$target.log" | head -20 || true
    failed+=("$target")
  fi
}

[ "$jobs" -ge 1 ] || jobs=1
for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do finish_one; done
  run_target "$target" &
  running[$!]="$target"
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done

finished=$(date +%s)
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at once; build $((built - started)) s," \
     "fuzzing $((finished - built)) s, total $((finished - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
