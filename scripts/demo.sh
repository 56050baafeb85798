#!/usr/bin/env bash
# Set-up and build, then the stand-in host with the plug-in for one RTU, configured from
# this tree's cfg/Pa4line.ini (PA server on 127.0.0.1:8086): its start-up lines, then what
# the service loop says for a second. Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
scripts/setup.sh "$build_dir"

echo "demo: fephost $build_dir/libpa4line.so with FEPROOT=$PWD"
printf 'wait 1\nquit\n' |
  FEPROOT="$PWD" "$build_dir/tools/fephost/fephost" --timestamps "$build_dir/libpa4line.so"
