#!/usr/bin/env bash
# The two Debian packages as an integrator gets them: their fields checked, both installed
# into a scratch root by the README's install commands (apt and sudo stood in for, so that
# dpkg --root does the work), their files, documents and manual pages checked, then the
# README's commissioning commands run as they stand, as root and as a user with sudo (the
# site check against the installed pa-sim must pass), its HTTPS walk-through, one session of
# the installed fephost with the installed plug-in, an upgrade from the 1.1.0 layout, and
# both packages removed. Nothing from the build tree or LD_LIBRARY_PATH may be used.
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
tls_group=""
finish() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$tls_group" ] && kill -- "-$tls_group" 2>/dev/null || true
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

# The tools take over the files that pa4line held up to 1.1.0.
for field in Breaks Replaces; do
  [ "$(dpkg-deb -f "$tools_deb" "$field")" = "pa4line (<< 1.2.0)" ] \
    || fail "pa4line-tools' $field is '$(dpkg-deb -f "$tools_deb" "$field")'"
done

# The README's blocks of commands: the fenced block after the line <!-- NAME -->.
readme_block() {
  awk -v mark="<!-- $1 -->" '$0 == mark {marked = 1; next}
    marked && /^```/ {if (inside) exit; inside = 1; next}
    inside {print}' "$readme"
}

# Stand-ins on PATH for what a README block may call that would change this machine: apt
# installs the package files it is given into the scratch root $PA_TEST_ROOT with dpkg (as
# apt does, deconfiguring what they break; last first, the order that needs the tools'
# Replaces on an upgrade); sudo runs its command for a user ($PA_TEST_AS=user) and is missing
# for root, as on a stock Debian; id -u answers as that user would.
shims="$work/shims"
mkdir -p "$shims"
cat >"$shims/apt" <<'SHIM'
#!/bin/bash
[ "$1" = install ] || { echo "apt stand-in: only install" >&2; exit 100; }
shift
files=()
for file in "$@"; do
  [ -f "$file" ] || { echo "E: Unsupported file $file given on commandline" >&2; exit 100; }
  files=("$file" "${files[@]}")
done
echo "apt install $*" >>"$PA_TEST_LOG"
exec dpkg --root="$PA_TEST_ROOT" --force-not-root --force-depends --auto-deconfigure \
  --log=/dev/null --install "${files[@]}"
SHIM
cat >"$shims/sudo" <<'SHIM'
#!/bin/sh
if [ "$PA_TEST_AS" = root ]; then echo "bash: sudo: command not found" >&2; exit 127; fi
echo "sudo $*" >>"$PA_TEST_LOG"
exec "$@"
SHIM
cat >"$shims/id" <<'SHIM'
#!/bin/sh
if [ "$1" = -u ]; then [ "$PA_TEST_AS" = root ] && echo 0 || echo 1000; else exec /usr/bin/id "$@"; fi
SHIM
chmod +x "$shims"/*
# A directory as the README's install command expects it, with this test's package files.
site="$work/site"
mkdir -p "$site/build-package"
ln -s "$(realpath "$plugin_deb")" "$site/build-package/pa4line_${version}_amd64.deb"
ln -s "$(realpath "$tools_deb")" "$site/build-package/pa4line-tools_${version}_amd64.deb"
new_root() {  # DIR: an empty dpkg database there
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
  touch "$1/var/lib/dpkg/status" "$1/var/lib/dpkg/available"
}
# Runs a README block as user AS (root or user) in ROOT: bash -euo pipefail, in DIR, with the
# stand-ins first on PATH, the root's programs next. Extra arguments: more environment.
run_block() {  # NAME AS ROOT DIR LOG SCRIPT [VAR=VALUE...]
  local name=$1 as=$2 in_root=$3 dir=$4 log=$5 script=$6
  shift 6
  (cd "$dir" && env -i PATH="$shims:$in_root/usr/bin:/usr/sbin:/usr/bin:/sbin:/bin" LC_ALL=C.UTF-8 \
    PA_TEST_AS="$as" PA_TEST_ROOT="$in_root" PA_TEST_LOG="$work/stand-ins.log" "$@" \
    bash -euo pipefail -c "$script") >"$log" 2>&1 || fail "the README's $name commands failed as $as"
}

install_commands=$(readme_block install-commands)
grep -qF "./build-package/pa4line_${version}_amd64.deb ./build-package/pa4line-tools_${version}_amd64.deb" \
  <<<"$install_commands" || fail "the README's install commands do not name the $version packages"

# Both installed side by side into a scratch root by the README's install commands, as root
# (no libraries there, so no dependency can be met in it: --force-depends).
root="$work/root"
new_root "$root"
run_block install root "$root" "$site" "$work/dpkg.log" "$install_commands"
grep -qx "apt install .*" "$work/stand-ins.log" || fail "the install commands ran no apt"
! grep -q "^sudo " "$work/stand-ins.log" || fail "the install commands ran sudo as root"
dpkg_root=(dpkg --root="$root" --force-not-root --force-depends --log=/dev/null)
for package in pa4line pa4line-tools; do
  [ "$(dpkg --root="$root" -s "$package" | sed -n 's/^Version: //p')" = "$version" ] \
    || fail "$package $version is not installed"
done

plugin_dir=usr/lib/x86_64-linux-gnu/fep/protocols
tools_lib_dir=usr/lib/x86_64-linux-gnu/pa4line-tools
plugin="$plugin_dir/libpa4line.so"
files_of() {  # PACKAGE: its files (no directories), relative to the root
  local path
  dpkg --root="$root" -L "$1" | while read -r path; do
    [ -f "$root$path" ] && echo "${path#/}"
  done | sort
}
plugin_docs=(usr/share/doc/pa4line/README.md.gz usr/share/doc/pa4line/configuration.md.gz
  usr/share/doc/pa4line/host-integration.md.gz)
tools_docs=(usr/share/doc/pa4line-tools/fephost.md.gz)
expected_plugin=$(printf '%s\n' "$plugin" "${plugin_docs[@]}" \
  usr/share/doc/pa4line/copyright usr/share/doc/pa4line/changelog.gz \
  usr/share/doc/pa4line/examples/Pa4line.ini usr/share/lintian/overrides/pa4line | sort)
expected_tools=$(printf '%s\n' usr/bin/fephost usr/bin/pa-sim "$tools_lib_dir/libfephostfw.so" \
  "${tools_docs[@]}" \
  usr/share/doc/pa4line-tools/copyright usr/share/doc/pa4line-tools/changelog.gz \
  usr/share/man/man1/fephost.1.gz usr/share/man/man1/pa-sim.1.gz \
  usr/share/man/man5/pa4line.ini.5.gz usr/lib/systemd/system/pa-sim.service \
  usr/share/pa4line/pa-sim-directory.json usr/share/lintian/overrides/pa4line-tools | sort)
[ "$(files_of pa4line)" = "$expected_plugin" ] \
  || fail "pa4line holds other files:"$'\n'"$(files_of pa4line)"
[ "$(files_of pa4line-tools)" = "$expected_tools" ] \
  || fail "pa4line-tools holds other files:"$'\n'"$(files_of pa4line-tools)"
# Every relative link of an installed document leads to an installed file.
for doc in "${plugin_docs[@]}" "${tools_docs[@]}"; do
  links=$(zcat "$root/$doc" | grep -o '\]([^)#:]*' | sed 's/^](//' || true)
  [ "$doc" != "${plugin_docs[0]}" ] || [ -n "$links" ] || fail "$doc links nothing"
  while read -r link; do
    [ -z "$link" ] || [ -f "$root/$(dirname "$doc")/$link" ] || fail "$doc links $link, which is not installed"
  done <<<"$links"
done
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
  ! grep -qE ' \.comment | \.note ' <<<"$(readelf -SW "$root/$file")" \
    || fail "$file keeps a .comment or .note section"
done

clean_env=(env -i PATH="$root/usr/bin:/usr/bin:/bin" LC_ALL=C.UTF-8)
# Whole outputs first: under pipefail, a reader that stops early would make the writer's
# broken pipe fail the test.
version_line=$("${clean_env[@]}" fephost --version)
[ "${version_line%%$'\n'*}" = "fephost $version (pa4line)" ] || fail "fephost --version"
version_line=$("${clean_env[@]}" pa-sim --version)
[ "${version_line%%$'\n'*}" = "pa-sim $version (pa4line)" ] || fail "pa-sim --version"

# The manual pages: the sections a reader looks for, and every option of the program's --help.
for page in man1/fephost.1 man1/pa-sim.1 man5/pa4line.ini.5; do
  text=$(zcat "$root/usr/share/man/$page.gz" | sed 's/\\-/-/g')
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -qx "\.SH \"*$section\"*" <<<"$text" || fail "$page has no section $section"
  done
  program=$(basename "${page%.*}")
  [ "$page" = man5/pa4line.ini.5 ] && continue
  help=$("${clean_env[@]}" "$program" --help)
  for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$page does not name $program's $option"
  done
done
# pa-sim as a service: shipped, never enabled (the packages have no maintainer scripts).
grep -qx 'ExecStart=/usr/bin/pa-sim .*' "$root/usr/lib/systemd/system/pa-sim.service" \
  || fail "pa-sim.service does not run the installed pa-sim"
for deb in "$plugin_deb" "$tools_deb"; do
  scripts=$(dpkg-deb -I "$deb" | grep -oE '\b(pre|post)(inst|rm)\b' || true)
  [ -z "$scripts" ] || fail "$deb has maintainer scripts: $scripts"
done
[ ! -e "$root/etc/systemd" ] || fail "an installed unit is enabled: $(find "$root/etc/systemd")"
# Where systemd's tools are, the unit must read without a word (it runs the unpacked pa-sim).
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/unit"
  sed "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$root/usr/lib/systemd/system/pa-sim.service" \
    >"$work/unit/pa-sim.service"
  verdict=$(systemd-analyze verify --man=no "$work/unit/pa-sim.service" 2>&1) \
    || fail "pa-sim.service does not verify: $verdict"
  [ -z "$verdict" ] || fail "pa-sim.service: $verdict"
fi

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

# The installed README is the one whose commands run from here on.
zcat "$root/usr/share/doc/pa4line/README.md.gz" >"$work/README.md"
readme="$work/README.md"
[ "$(readme_block install-commands)" = "$install_commands" ] \
  || fail "the installed README's install commands differ"
# A README block as it runs in the scratch root: the root goes before every /usr/.
in_root() { sed -e "s|\([ \"']\)/usr/|\1$root/usr/|g"; }

# The README's commissioning commands, as they stand, as root and as a user with sudo:
# FEPROOT is this test's, and the site's server is the simulator.
commands=$(readme_block installed-commands)
[ -n "$commands" ] || fail "no installed-commands block in $readme"
grep -q -- '--check' <<<"$commands" || fail "the README's installed commands run no check"
grep -q '^server=' <<<"$commands" || fail "the README's installed commands set no server"
for as in root user; do
  : >"$work/stand-ins.log"
  script=$(sed -e "s|^export FEPROOT=[^ ]*|export FEPROOT=$work/feproot-$as|" \
    -e "s|^server=[^ ]*|server=$address|" <<<"$commands" | in_root)
  run_block installed "$as" "$root" "$work" "$work/readme-run-$as.log" "$script"
  log="$work/readme-run-$as.log"
  grep -qxF "configuration: ok $work/feproot-$as/cfg/Pa4line.ini (FEPROOT=$work/feproot-$as followed by /cfg/Pa4line.ini) read" "$log" \
    || fail "the check did not read the site's file ($as)"
  grep -qxF "  setting LoginInfo.server_urls = \"$address\" (file)" "$log" \
    || fail "the check does not show server_urls from the file ($as)"
  grep -qx "result: ok the plug-in logged in and polled the directory" "$log" \
    || fail "the check did not pass ($as)"
  grep -qx "queued rtu=1 count=0" "$log" || fail "the README's fephost run ($as)"
  if [ "$as" = user ]; then
    grep -q "^sudo mkdir" "$work/stand-ins.log" || fail "a user's commands did not use sudo"
  fi
done

# The README's HTTPS walk-through, as it stands, on a port of its own.
tls_commands=$(readme_block tls-commands)
grep -q -- '--tls-cert' <<<"$tls_commands" || fail "the README's HTTPS commands start no TLS server"
# Below the system's range of ports for outgoing connections (32768 and up), so that no
# connection of this machine holds it; one that refuses a connection is free.
tls_port=""
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  candidate=$((20000 + RANDOM % 12000))
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then tls_port=$candidate; break; fi
done
[ -n "$tls_port" ] || fail "no free port for the HTTPS walk-through"
mkdir "$work/tls"
script=$(sed -e "s|cd \"\$(mktemp -d)\"|cd $work/tls|" -e "s|127\.0\.0\.1:8443|127.0.0.1:$tls_port|g" \
  <<<"$tls_commands" | in_root)
# Its own process group, so that a simulator it leaves behind on a failure is ended too.
setsid env -i PATH="$root/usr/bin:/usr/bin:/bin" LC_ALL=C.UTF-8 bash -euo pipefail -c "$script" \
  >"$work/readme-tls.log" 2>&1 &
tls_group=$!
status=0
wait "$tls_group" || status=$?
[ "$status" -eq 0 ] || fail "the README's HTTPS commands failed (status $status)"
kill -- "-$tls_group" 2>/dev/null || true
tls_group=""
grep -q "^tls: ok" "$work/readme-tls.log" || fail "the HTTPS walk-through's check made no TLS link"
grep -qx "result: ok the plug-in logged in and polled the directory" "$work/readme-tls.log" \
  || fail "the HTTPS walk-through's check did not pass"

mkfifo "$work/host.in"
"${clean_env[@]}" FEPROOT="$work/feproot-root" fephost "$root/$plugin" \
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
# An upgrade from 1.1.0, whose one package pa4line also held fephost, pa-sim and the
# simulator's directory file (now the tools'), the stand-in framework library beside the
# plug-in and the example in /usr/share/pa4line: a stand-in of it with those files, then the
# README's install commands as a user with sudo. Afterwards exactly today's files are there.
old_tree="$work/pa4line-1.1.0"
for file in usr/bin/fephost usr/bin/pa-sim "$plugin" "$plugin_dir/libfephostfw.so" \
    usr/share/doc/pa4line/README.md usr/share/doc/pa4line/copyright \
    usr/share/pa4line/Pa4line.ini usr/share/pa4line/pa-sim-directory.json; do
  mkdir -p "$old_tree/$(dirname "$file")"
  echo "1.1.0" >"$old_tree/$file"
done
mkdir -p "$old_tree/DEBIAN"
printf 'Package: pa4line\nVersion: 1.1.0\nArchitecture: amd64\nMaintainer: %s\nDescription: %s\n' \
  "$(dpkg-deb -f "$plugin_deb" Maintainer)" "PA server protocol plug-in, as 1.1.0 was laid out" \
  >"$old_tree/DEBIAN/control"
dpkg-deb --root-owner-group --build "$old_tree" "$work/pa4line_1.1.0_amd64.deb" >/dev/null \
  || fail "cannot make the 1.1.0 stand-in"
upgraded="$work/upgraded"
new_root "$upgraded"
dpkg --root="$upgraded" --force-not-root --log=/dev/null --install "$work/pa4line_1.1.0_amd64.deb" \
  >>"$work/dpkg.log" 2>&1 || fail "the 1.1.0 stand-in does not install"
run_block install user "$upgraded" "$site" "$work/upgrade.log" "$install_commands"
for package in pa4line pa4line-tools; do
  [ "$(dpkg --root="$upgraded" -s "$package" | sed -n 's/^Version: //p')" = "$version" ] \
    || fail "the upgrade left $package at another version than $version"
done
left=$(cd "$upgraded" && find usr -type f | sort)
[ "$left" = "$(sort <<<"$expected_plugin"$'\n'"$expected_tools")" ] \
  || fail "after the upgrade from 1.1.0 the files are:"$'\n'"$left"
echo "package test: $(basename "$plugin_deb") and $(basename "$tools_deb") passed"
