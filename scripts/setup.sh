#!/usr/bin/env bash
# Installs what the project needs on Debian 12 (only what is missing), then configures and
# builds. Usage: scripts/setup.sh [BUILD_DIR [extra cmake arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake ninja-build pkg-config binutils
          libcurl4-openssl-dev libssl-dev openssl ca-certificates
          libjsoncpp-dev libinih-dev libcpp-httplib-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          clang libclang-rt-14-dev
          dpkg-dev file   # the Debian packages: dpkg-shlibdeps, and file, which CPack needs
          lintian)  # their check
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep "install ok installed" >/dev/null \
    || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja -DPA_WERROR=ON "$@" >/dev/null
cmake --build "$build_dir"
