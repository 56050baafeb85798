#!/usr/bin/env bash
# Fails when a C++ source or header of the product or of its tests differs from what
# clang-format makes of it with the repository's .clang-format, and names each such file
# (`clang-format -i FILE` lays one out). Run first in CI: it takes seconds.
# Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang-format
fi

folders=(bench directory fuzz host host-stand-in http login mic pa protocol runtime tests tools)
mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
[ ${#files[@]} -gt 0 ] || { echo "check-format: no sources found" >&2; exit 1; }
report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1) && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  mapfile -t drifting < <(grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$report" | cut -d: -f1 |
                          sort -u)
  echo "check-format: ${#drifting[@]} of ${#files[@]} files differ from clang-format's layout:"
  [ ${#drifting[@]} -gt 0 ] && printf '  %s\n' "${drifting[@]}" || echo "$report" | head -20
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format lays them out"
