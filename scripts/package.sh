#!/usr/bin/env bash
# Set-up, a release build of what ships (no tests, no benchmarks) in build-package, the Debian
# package build-package/pa4line_<version>_amd64.deb, and the package test on that very file.
# Usage: scripts/package.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-package
scripts/setup.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DPA_BUILD_BENCH=OFF "$@"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb="$build_dir/pa4line_${version}_amd64.deb"
tests/package/package_test.sh "$version" --deb "$deb"
echo "package: $deb"
