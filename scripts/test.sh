#!/usr/bin/env bash
# Set-up, build, and the whole test suite. Usage: scripts/test.sh [BUILD_DIR [cmake args...]]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
scripts/setup.sh "$@"
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8   # many tests wait out real time bounds rather than the CPU
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 300
