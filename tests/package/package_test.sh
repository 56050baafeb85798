#!/usr/bin/env bash
# The two Debian packages as an integrator gets them: their fields checked, both installed
# into a scratch root with dpkg --root, their files checked, then the README's installed
# commands run as they stand (the site check against the installed pa-sim must pass), one
# session of the installed fephost with the installed plug-in, and both packages removed.
# Nothing from the build tree or LD_LIBRARY_PATH may be used.
# Usage: package_test.sh VERSION (--build BUILD_DIR | --deb PLUGIN_DEB TOOLS_DEB)
#   --build: makes the packages from that build directory with cpack (no compiling; $CPACK
#            names the cpack to use, by default the one on PATH);
#   --deb:   checks package files that exist (scripts/package.sh does).
set -euo pipefail

version=$1
mode=$2
source=$3
readme="$(cd "$(dirname "$0")/../.." && pwd)/README.md"

work=$(mktemp -d /tmp/pa4line-package-XXXXXX)
sim_pid=""
host_pid=""
finish() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "package test: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

case "$mode" in
  --build)
    "${CPACK:-cpack}" -G DEB --config "$source/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
      || fail "cpack failed"
    plugin_deb="$work/package/pa4line_${version}_amd64.deb"
    tools_deb="$work/package/pa4line-tools_${version}_amd64.deb"
    ;;
  --deb) plugin_deb=$source; tools_deb=$4 ;;
  *) fail "unknown mode $mode" ;;
esac
[ -f "$plugin_deb" ] || fail "no package $plugin_deb"
[ -f "$tools_deb" ] || fail "no package $tools_deb"

# Control fields: names, version, descriptions, and dependencies from dpkg-shlibdeps.
has_dependency() {  # DEPENDS NAME
  [[ ",$1" == *", $2 "* || ",$1" == *",$2 "* || ",$1," == *", $2,"* ]]
}
for deb in "$plugin_deb" "$tools_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "$deb: architecture"
  grep -q "PA server" <<<"$(dpkg-deb -f "$deb" Description)" || fail "$deb: description"
  dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^@<>]+@[^@<>.]+\.[^@<>]+>$' \
    || fail "$deb: Maintainer is not 'Name <address>'"
done
[ "$(dpkg-deb -f "$plugin_deb" Package)" = pa4line ] || fail "plug-in package name"
[ "$(dpkg-deb -f "$tools_deb" Package)" = pa4line-tools ] || fail "tools package name"
depends=$(dpkg-deb -f "$plugin_deb" Depends)
for needed in libc6 libcurl4 libjsoncpp25 libssl3 libstdc++6; do
  has_dependency "$depends" "$needed" || fail "pa4line's Depends lacks $needed: $depends"
done
# The plug-in's package brings nothing of the host framework nor of the tools.
for foreign in libinih1 libcpp-httplib0.11 zlib1g; do
  ! has_dependency "$depends" "$foreign" || fail "pa4line depends on $foreign: $depends"
done
tools_depends=$(dpkg-deb -f "$tools_deb" Depends)
[[ ",$tools_depends," == *",pa4line (= $version),"* || ",$tools_depends" == "pa4line (= $version),"* ]] \
  || fail "pa4line-tools does not depend on pa4line (= $version): $tools_depends"

# Both installed side by side into a scratch root (no libraries there, so no dependency can
# be met in it: --force-depends).
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg_root=(dpkg --root="$root" --force-not-root --force-depends --log=/dev/null)
"${dpkg_root[@]}" --install "$plugin_deb" "$tools_deb" >"$work/dpkg.log" 2>&1 \
  || fail "dpkg --install failed"

plugin_dir=usr/lib/x86_64-linux-gnu/fep/protocols
tools_lib_dir=usr/lib/x86_64-linux-gnu/pa4line-tools
plugin="$plugin_dir/libpa4line.so"
files_of() {  # PACKAGE: its files (no directories), relative to the root
  local path
  dpkg --root="$root" -L "$1" | while read -r path; do
    [ -f "$root$path" ] && echo "${path#/}"
  done | sort
}
expected_plugin=$(printf '%s\n' "$plugin" usr/share/doc/pa4line/README.md \
  usr/share/doc/pa4line/copyright usr/share/doc/pa4line/changelog.gz \
  usr/share/doc/pa4line/examples/Pa4line.ini usr/share/lintian/overrides/pa4line | sort)
expected_tools=$(printf '%s\n' usr/bin/fephost usr/bin/pa-sim "$tools_lib_dir/libfephostfw.so" \
  usr/share/doc/pa4line-tools/copyright usr/share/doc/pa4line-tools/changelog.gz \
  usr/share/man/man1/fephost.1.gz usr/share/man/man1/pa-sim.1.gz \
  usr/share/pa4line/pa-sim-directory.json usr/share/lintian/overrides/pa4line-tools | sort)
[ "$(files_of pa4line)" = "$expected_plugin" ] \
  || fail "pa4line holds other files:"$'\n'"$(files_of pa4line)"
[ "$(files_of pa4line-tools)" = "$expected_tools" ] \
  || fail "pa4line-tools holds other files:"$'\n'"$(files_of pa4line-tools)"
changelog=$(zcat "$root/usr/share/doc/pa4line/changelog.gz")
[ "${changelog%%$'\n'*}" = "pa4line ($version) unstable; urgency=medium" ] \
  || fail "the changelog does not start with $version"

# The version without loading anything; runpaths relative to the files' own places; the
# plug-in exports CreateProtocol alone.
grep -q "pa4line $version\$" <<<"$(readelf -p .pa4line.version "$root/$plugin")" \
  || fail "no version note in the plug-in"
exports=$(nm -D --defined-only "$root/$plugin" | awk '$2 ~ /^[TDBRVW]$/ {print $3}')
[ "$exports" = CreateProtocol ] || fail "the plug-in exports: $exports"
runpath_of() { readelf -d "$root/$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
[ "$(runpath_of "$plugin")" = '$ORIGIN' ] || fail "the plug-in's runpath is '$(runpath_of "$plugin")'"
[ "$(runpath_of usr/bin/fephost)" = '$ORIGIN/../lib/x86_64-linux-gnu/pa4line-tools' ] \
  || fail "fephost's runpath is '$(runpath_of usr/bin/fephost)'"
for file in "$plugin" usr/bin/fephost usr/bin/pa-sim "$tools_lib_dir/libfephostfw.so"; do
  grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$(readelf -d "$root/$file")" \
    || fail "$file is not linked with -z now"
  grep -q GNU_RELRO <<<"$(readelf -lW "$root/$file")" || fail "$file has no RELRO segment"
done

clean_env=(env -i PATH="$root/usr/bin:/usr/bin:/bin" LC_ALL=C.UTF-8)
# Whole outputs first: under pipefail, a reader that stops early would make the writer's
# broken pipe fail the test.
version_line=$("${clean_env[@]}" fephost --version)
[ "${version_line%%$'\n'*}" = "fephost $version (pa4line)" ] || fail "fephost --version"
version_line=$("${clean_env[@]}" pa-sim --version)
[ "${version_line%%$'\n'*}" = "pa-sim $version (pa4line)" ] || fail "pa-sim --version"

# Waits up to SECONDS for a line holding TEXT in FILE.
wait_for() {
  local file=$1 text=$2 seconds=$3
  local deadline=$((SECONDS + seconds))
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no line \"$text\" in $file within ${seconds}s"
    sleep 0.1
  done
}

# The installed simulator with its own directory file, found from its own place.
"${clean_env[@]}" pa-sim --listen 127.0.0.1:0 --no-stdin --timestamps none \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for "$work/sim.log" "pa-sim: listening on http://127.0.0.1:" 10
grep -qF "zones from $root/usr/bin/../share/pa4line/pa-sim-directory.json;" "$work/sim.log" \
  || fail "pa-sim did not read the installed directory file"
address=$(sed -n 's|^pa-sim: listening on http://\(127\.0\.0\.1:[0-9]*\)$|\1|p' "$work/sim.log")

# The README's installed commands, as they stand: the root goes before every /usr/, FEPROOT
# is this test's, and the editor points "server_urls" at the simulator.
commands=$(awk '/^<!-- installed-commands -->$/ {marked = 1; next}
                marked && /^```/ {if (inside) exit; inside = 1; next}
                inside {print}' "$readme")
[ -n "$commands" ] || fail "no installed-commands block in $readme"
grep -q -- '--check' <<<"$commands" || fail "the README's installed commands run no check"
printf '%s\n' "$commands" >"$work/readme-commands.txt"
script=$(sed -e "s|^export FEPROOT=[^ ]*|export FEPROOT=$work/feproot|" \
  -e "s|\([ \"']\)/usr/|\1$root/usr/|g" <<<"$commands")
printf '#!/bin/sh\nsed -i "s|^server_urls = .*|server_urls = %s|" "$1"\n' "$address" >"$work/editor"
chmod +x "$work/editor"
"${clean_env[@]}" EDITOR="$work/editor" bash -euo pipefail -c "$script" \
  >"$work/readme-run.log" 2>&1 || fail "the README's installed commands failed"
grep -qxF "configuration: ok $work/feproot/cfg/Pa4line.ini (FEPROOT=$work/feproot followed by /cfg/Pa4line.ini) read" \
  "$work/readme-run.log" \
  || fail "the check did not read the site's file"
grep -qxF "  setting LoginInfo.server_urls = \"$address\" (file)" "$work/readme-run.log" \
  || fail "the check does not show server_urls from the file"
grep -qx "result: ok the plug-in logged in and polled the directory" "$work/readme-run.log" \
  || fail "the check did not pass"
grep -qx "queued rtu=1 count=0" "$work/readme-run.log" || fail "the README's fephost run"

mkfifo "$work/host.in"
"${clean_env[@]}" FEPROOT="$work/feproot" fephost "$root/$plugin" \
  <"$work/host.in" >"$work/host.log" 2>"$work/host.err" &
host_pid=$!
exec 5>"$work/host.in"
wait_for "$work/host.log" "log rtu=1 level=1 Num of zones id 16" 15
grep -qF "regappid success" "$work/host.log" || fail "no registration"
grep -qF "success_tokenid" "$work/host.log" || fail "no token"
# The host framework library in use is the installed one.
grep -qF "$root/$tools_lib_dir/libfephostfw.so" "/proc/$host_pid/maps" \
  || fail "fephost does not use the installed libfephostfw.so"

echo "start 1 1 0" >&5
wait_for "$work/host.log" "report rtu=1 kind=2 value=" 15
grep -qx "report rtu=1 kind=2 value=1" "$work/host.log" || fail "the start-mic was not answered 1"
echo "quit" >&5
exec 5>&-
status=0
wait "$host_pid" || status=$?
host_pid=""
[ "$status" -eq 0 ] || fail "fephost ended with status $status"
[ ! -s "$work/host.err" ] || fail "fephost wrote to standard error"

kill -TERM "$sim_pid"
status=0
wait "$sim_pid" || status=$?
sim_pid=""
[ "$status" -eq 0 ] || fail "pa-sim ended with status $status"

# Both removed: nothing of theirs stays behind.
"${dpkg_root[@]}" --remove pa4line-tools pa4line >>"$work/dpkg.log" 2>&1 || fail "dpkg --remove failed"
left=$(cd "$root" && find usr -mindepth 1 2>/dev/null || true)
[ -z "$left" ] || fail "left after removal:"$'\n'"$left"
echo "package test: $(basename "$plugin_deb") and $(basename "$tools_deb") passed"
