#!/usr/bin/env bash
# The soak for longer than CI runs it: set-up and build, then pa_soak with 10 fault cycles
# (about 17 minutes) unless told otherwise. Usage: scripts/soak.sh [pa_soak options...],
# e.g. scripts/soak.sh --cycles 30 --rtus 200; scripts/soak.sh --help lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build >&2
exec build/tests/soak/pa_soak --cycles 10 "$@"
