#!/usr/bin/env bash
# Set-up, a release build of what ships (no tests, no benchmarks) in build-package, the two
# Debian packages build-package/pa4line_<version>_amd64.deb (the plug-in) and
# build-package/pa4line-tools_<version>_amd64.deb (fephost, its framework library, pa-sim),
# lintian on both (no error, no warning), and the package test on those very files.
# Usage: scripts/package.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-package
# Debian's build flags with every hardening feature on (CMakeLists.txt adds the hardening that
# this dpkg-buildflags does not know yet: stack-clash and control-flow protection).
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
scripts/setup.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DPA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" "$@"

# Every object of what ships was compiled with the hardening flags: the unstripped build
# records each compilation's options (DW_AT_producer).
for file in libpa4line.so tools/fephost/fephost tools/pa-sim/pa-sim host/libfephostfw.so; do
  producers=$(readelf --debug-dump=info "$build_dir/$file" | grep DW_AT_producer | grep -v 'GNU AS' || true)
  [ -n "$producers" ] || { echo "package: $file has no compile records" >&2; exit 1; }
  for flag in -fstack-protector-strong -fstack-clash-protection -fcf-protection; do
    if grep -v -e "$flag" <<<"$producers" | grep -q .; then
      echo "package: part of $file was compiled without $flag" >&2; exit 1
    fi
  done
done
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
rm -f "$build_dir"/pa4line*_amd64.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
plugin_deb="$build_dir/pa4line_${version}_amd64.deb"
tools_deb="$build_dir/pa4line-tools_${version}_amd64.deb"

# Informational tags are shown; the ones that stay are overridden with their reasons in
# packaging/lintian/. lintian warns that it runs as root (CI does): not about the packages.
status=0
findings=$(lintian --display-info --fail-on error,warning "$plugin_deb" "$tools_deb" 2>&1) \
  || status=$?
grep -v '^running with root privileges is not recommended!$' <<<"$findings" || true
[ "$status" -eq 0 ] || { echo "package: lintian found an error or a warning (above)" >&2; exit 1; }

tests/package/package_test.sh "$version" --deb "$plugin_deb" "$tools_deb"
echo "package: $plugin_deb $tools_deb"
