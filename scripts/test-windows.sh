#!/usr/bin/env bash
# The Windows build, made and tested on this Linux machine:
#   installs what is missing (scripts/install-deps.sh), cross-builds json-parser
#   from its Debian source package into
#   build/windows-deps, configures and builds the `windows` preset with
#   mingw-w64, and runs its tests under Wine in a private prefix.
# Debian's own apt configuration is left as it is: the source package comes
# through a sources list of this script's own (build/windows-deps/apt).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/windows
deps=$root/build/windows-deps
triplet=x86_64-w64-mingw32

scripts/install-deps.sh  # the cross compiler, Wine and GoogleTest's sources among them

# The archive this machine installs from, as its apt sources name it: the
# first main archive (not its security or updates suites).
debian_archive() {
  local uri
  uri=$(grep -hE '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' |
        grep -vE 'security|updates' | head -n 1 || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security|updates/ {for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) {print $i; exit}}' \
          /etc/apt/sources.list)
  fi
  echo "$uri"
}

# json-parser 1.1 keeps its allocation sizes in `unsigned long`: 64 bits on
# Linux, 32 on Windows, where a size above 4 GiB would wrap into a short
# allocation. The Windows build keeps them in size_t. Its parser reaches some
# values through pointers of another type, so strict aliasing stays off.
build_json_parser() {
  local apt=$deps/apt work=$deps/src
  . /etc/os-release
  local archive
  archive=$(debian_archive)
  if [ -z "$archive" ]; then
    echo "test-windows: no Debian archive found in /etc/apt/sources.list*" >&2
    return 1
  fi
  rm -rf "$apt" "$work"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$work"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $VERSION_CODENAME main" \
    >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  apt-get "${options[@]}" -qq update
  (cd "$work" && apt-get "${options[@]}" -qq source libjsonparser >/dev/null)
  local source
  source=$(find "$work" -maxdepth 1 -type d -name 'libjsonparser-*' | head -n 1)
  sed -i 's/unsigned long/size_t/g' "$source/json.c"
  if grep -q 'unsigned long' "$source/json.c"; then
    echo "test-windows: json.c still holds sizes in unsigned long" >&2
    return 1
  fi
  mkdir -p "$deps/include" "$deps/lib"
  "$triplet-gcc-posix" -O2 -fno-strict-aliasing -c "$source/json.c" -o "$work/json.o"
  "$triplet-ar" rcs "$deps/lib/libjsonparser.a" "$work/json.o"
  cp "$source/json.h" "$deps/include/json.h"
}

if [ ! -f "$deps/lib/libjsonparser.a" ] || [ ! -f "$deps/include/json.h" ]; then
  echo "== json-parser for Windows, from its Debian source package"
  build_json_parser
fi

# A Wine prefix of this build's own, one wine server for the whole run (each
# test would otherwise start and stop one, or wait on Wine's helpers).
export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true  # one left over from an interrupted run
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1

# The simulator stays a Linux program: the Windows tests reach it over
# loopback TCP, and the CT-API test its COM terminal through a COM port of
# this prefix (ctapi/tests/with_sim_terminals.sh links dosdevices/comN to the
# terminal's pseudo-terminal while it runs). Only its target is built, without
# tests or the wizard.
echo "== voxa-sim for this machine, for the Windows tests to reach"
cmake -S . -B build/windows-sim -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOXA_BUILD_TESTS=OFF \
  -DVOXA_BUILD_WIZARD=OFF -DVOXA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/windows-sim --target voxa-sim -j "$(nproc)"

echo "== Windows: cross-build and run the tests under Wine"
cmake --preset windows >/dev/null
cmake --build build/windows -j "$(nproc)"
ctest --test-dir build/windows --output-on-failure -j "$(nproc)"
