#!/usr/bin/env bash
# The Debian package as an integrator gets it: unpacked with dpkg-deb -x into a temporary
# root, its files and fields checked, then the unpacked fephost with the unpacked plug-in
# against the unpacked pa-sim on 127.0.0.1: login, one start-mic answered 1, clean exits.
# Nothing from the build tree or LD_LIBRARY_PATH may be used.
# Usage: package_test.sh VERSION (--build BUILD_DIR | --deb FILE)
#   --build: makes the package from that build directory with cpack (no compiling; $CPACK
#            names the cpack to use, by default the one on PATH);
#   --deb:   checks a package file that exists (scripts/package.sh does).
set -euo pipefail

version=$1
mode=$2
source=$3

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
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}

case "$mode" in
  --build)
    "${CPACK:-cpack}" -G DEB --config "$source/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 \
      || fail "cpack failed"
    deb="$work/package/pa4line_${version}_amd64.deb"
    ;;
  --deb) deb=$source ;;
  *) fail "unknown mode $mode" ;;
esac
[ -f "$deb" ] || fail "no package $deb"

# Control fields: name, version, a description, and dependencies from dpkg-shlibdeps.
[ "$(dpkg-deb -f "$deb" Package)" = pa4line ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
dpkg-deb -f "$deb" Description | grep -q "PA server" || fail "description"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libc6 libcurl4 libjsoncpp25 libinih1 libstdc++6; do
  [[ ",$depends" == *", $needed "* || ",$depends" == *",$needed "* ]] \
    || fail "Depends lacks $needed: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Exactly the shipped files: nothing the tests or benchmarks need.
plugin=$(cd "$root" && find . -name libpa4line.so -printf '%P\n')
[ -n "$plugin" ] || fail "no plug-in in the package"
plugin_dir=$(dirname "$plugin")
expected=$(printf '%s\n' usr/bin/fephost usr/bin/pa-sim "$plugin_dir/libfephostfw.so" \
  "$plugin_dir/libpa4line.so" usr/share/doc/pa4line/README.md usr/share/doc/pa4line/copyright \
  usr/share/pa4line/Pa4line.ini usr/share/pa4line/pa-sim-directory.json | sort)
files=$(cd "$root" && find . -type f -printf '%P\n' | sort)
[ "$files" = "$expected" ] || fail "files differ from the shipped set:"$'\n'"$files"
[[ "$plugin_dir" == usr/lib*/fep/protocols ]] || fail "plug-in directory $plugin_dir"

# The version without loading anything; runpaths relative to the files' own places.
readelf -p .pa4line.version "$root/$plugin" | grep -q "pa4line $version\$" \
  || fail "no version note in the plug-in"
for file in usr/bin/fephost "$plugin"; do
  runpath=$(readelf -d "$root/$file" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [[ "$runpath" == '$ORIGIN'* && "$runpath" != *:* ]] || fail "$file has runpath '$runpath'"
done

clean_env=(env -i PATH=/usr/bin:/bin LC_ALL=C.UTF-8)
"${clean_env[@]}" "$root/usr/bin/fephost" --version | head -n 1 \
  | grep -qx "fephost $version (pa4line)" || fail "fephost --version"
"${clean_env[@]}" "$root/usr/bin/pa-sim" --version | head -n 1 \
  | grep -qx "pa-sim $version (pa4line)" || fail "pa-sim --version"

# Waits up to SECONDS for a line holding TEXT in FILE.
wait_for() {
  local file=$1 text=$2 seconds=$3
  local deadline=$((SECONDS + seconds))
  until grep -qF -- "$text" "$file" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no line \"$text\" in $file within ${seconds}s"
    sleep 0.1
  done
}

# The unpacked simulator with its own directory file, found from its own place.
"${clean_env[@]}" "$root/usr/bin/pa-sim" --listen 127.0.0.1:0 --no-stdin --timestamps none \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for "$work/sim.log" "pa-sim: listening on http://127.0.0.1:" 10
grep -qF "zones from $root/usr/bin/../share/pa4line/pa-sim-directory.json;" "$work/sim.log" \
  || fail "pa-sim did not read the unpacked directory file"
address=$(sed -n 's|^pa-sim: listening on http://\(127\.0\.0\.1:[0-9]*\)$|\1|p' "$work/sim.log")

# The unpacked example configuration, pointed at the simulator.
mkdir -p "$work/feproot/cfg"
sed "s|^server_urls = .*|server_urls = $address|" "$root/usr/share/pa4line/Pa4line.ini" \
  >"$work/feproot/cfg/Pa4line.ini"

mkfifo "$work/host.in"
"${clean_env[@]}" FEPROOT="$work/feproot" "$root/usr/bin/fephost" "$root/$plugin" \
  <"$work/host.in" >"$work/host.log" 2>"$work/host.err" &
host_pid=$!
exec 5>"$work/host.in"
wait_for "$work/host.log" "log rtu=1 level=1 Num of zones id 16" 15
grep -qF "regappid success" "$work/host.log" || fail "no registration"
grep -qF "success_tokenid" "$work/host.log" || fail "no token"
# The host framework library in use is the unpacked one.
grep -qF "$root/$plugin_dir/libfephostfw.so" "/proc/$host_pid/maps" \
  || fail "fephost does not use the unpacked libfephostfw.so"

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
echo "package test: $(basename "$deb") passed"
