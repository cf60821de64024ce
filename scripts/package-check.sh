#!/usr/bin/env bash
# The product as it ships: builds it without sanitizers or tests (preset
# `package`), installs it into a staging folder and runs the programs from
# there only, checks the installed files and the Debian packages with Debian's
# own validators, and installs the packages into a fresh root and removes them.
#
#   scripts/package-check.sh      (scripts/test.sh runs it after the suites)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=build/package
app_id=example.voxa.FirmwareUpgrade
work=$(mktemp -d "${TMPDIR:-/tmp}/voxa-package-check.XXXXXX")
sim_pid=""
wizard_pid=""

clean_up() {
  trap '' INT TERM HUP
  for pid in $wizard_pid $sim_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "package-check: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

step "build (preset package)"
cmake --preset package >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
version=$(sed -n 's/^#define VOXA_VERSION "\(.*\)"$/\1/p' "$build/generated/voxa/version.h")
[ -n "$version" ] || fail "no VOXA_VERSION in $build/generated/voxa/version.h"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# --- A staged install, run from there only ---------------------------------
step "install into a staging folder"
stage="$work/stage"
DESTDIR="$stage" cmake --install "$build" --strip >/dev/null
prefix="$stage/usr"
if grep -rl --binary-files=text -e "$PWD" "$stage" >"$work/leaks"; then
  fail "installed files point into the source or build tree: $(tr '\n' ' ' <"$work/leaks")"
fi
programs=(VOXA_Firmware_Upgrade ppu-pack voxa-sim)
[ -x "$prefix/bin/voxa-upgrade" ] && programs+=(voxa-upgrade)
for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not installed"
  out=$(env -i PATH="$prefix/bin:/usr/bin:/bin" "$prefix/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "$program --version says \"$out\", not \"$program $version\""
  if ldd "$prefix/bin/$program" | grep -E 'not found|PXTDFU|CTVOX' | grep -v "=> $prefix/bin/../lib/$multiarch/" ; then
    fail "$program does not find its libraries in the staging folder"
  fi
done
echo "versions: ${programs[*]} say $version"

# The installed content key (found from the program's own folder) opens every
# installed demo package.
for ppu in "$prefix/share/voxa/demo/packages/"*.ppu; do
  env -i "$prefix/bin/ppu-pack" verify "$ppu" >/dev/null || fail "installed ppu-pack refuses $ppu"
done

# Installed voxa-sim with the installed demo scenario.
socket="$work/sim.sock"
com_dir="$work/com"
"$prefix/bin/voxa-sim" --scenario "$prefix/share/voxa/demo/scenarios/demo.json" --socket "$socket" \
  --com-dir "$com_dir" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 200); do
  grep -qx ready "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || fail "voxa-sim did not start: $(cat "$work/sim.err")"
  sleep 0.05
done
grep -qx ready "$work/sim.out" || fail "voxa-sim is not ready after 10 s"
bus=(VOXA_DEVICE_BUS="sim:$socket" VOXA_COM_DIR="$com_dir")
desk_id=0123456789ABCDEF   # the driver-attached terminal of the demo scenario

if [ -x "$prefix/bin/voxa-upgrade" ]; then
  env -i "${bus[@]}" "$prefix/bin/voxa-upgrade" list >"$work/list.out" 2>&1 ||
    fail "voxa-upgrade list failed: $(cat "$work/list.out")"
  grep -qi "$desk_id" "$work/list.out" || fail "voxa-upgrade list does not show $desk_id: $(cat "$work/list.out")"
  echo "voxa-upgrade list: shows the demo terminals"
fi

# Another program links the two libraries through their headers and
# pkg-config files alone.
export PKG_CONFIG_PATH="$prefix/lib/$multiarch/pkgconfig"
# shellcheck disable=SC2046  # the flags are words
gcc -std=c11 -Wall -Werror packaging/tests/installed_client.c -o "$work/installed_client" \
  $(pkg-config --cflags --libs voxa-pxtdfuupgrade voxa-ctvox32) || fail "a program cannot build against the installed libraries"
unset PKG_CONFIG_PATH
env -i "${bus[@]}" LD_LIBRARY_PATH="$prefix/lib/$multiarch" "$work/installed_client" "$desk_id" >/dev/null ||
  fail "a program linked against the installed libraries does not list $desk_id"
echo "libraries: a program builds and runs against the installed headers and libraries"

# The wizard, offscreen, against the simulator. Its device list connects to
# the simulator before the first message box; it then waits for the user, so
# we close it ourselves with SIGTERM.
sockets_before=$(grep -c -- "$socket" /proc/net/unix || true)
(cd "$prefix/share/voxa/demo/packages" &&
  exec env -i HOME="$work" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen "${bus[@]}" \
    "$prefix/bin/VOXA_Firmware_Upgrade") >"$work/wizard.out" 2>&1 &
wizard_pid=$!
connected=0
for _ in $(seq 300); do
  kill -0 "$wizard_pid" 2>/dev/null || fail "the wizard ended by itself: $(cat "$work/wizard.out")"
  if [ "$(grep -c -- "$socket" /proc/net/unix || true)" -gt "$sockets_before" ]; then
    connected=1
    break
  fi
  sleep 0.1
done
[ "$connected" = 1 ] || fail "the wizard did not reach voxa-sim within 30 s: $(cat "$work/wizard.out")"
sleep 2
kill -0 "$wizard_pid" 2>/dev/null || fail "the wizard ended after reaching voxa-sim: $(cat "$work/wizard.out")"
kill -TERM "$wizard_pid"
status=0
wait "$wizard_pid" || status=$?
wizard_pid=""
# With no transfer running the wizard takes SIGTERM as a request to end and closes cleanly.
[ "$status" = 0 ] || fail "the wizard ended with status $status on SIGTERM: $(cat "$work/wizard.out")"
kill -0 "$sim_pid" 2>/dev/null || fail "voxa-sim went down with the wizard"
kill -TERM "$sim_pid"
status=0
wait "$sim_pid" || status=$?
sim_pid=""
[ "$status" = 0 ] || fail "voxa-sim ended with status $status on SIGTERM"
[ ! -e "$socket" ] || fail "voxa-sim left its socket behind"
echo "wizard: opened offscreen against voxa-sim with the demo scenario, closed by SIGTERM"

# --- The installed desktop files and rules ----------------------------------
step "desktop entry, metainfo, icons, udev rules"
desktop-file-validate "$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli finds faults in $metainfo"
newest=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
[ "$newest" = "$version" ] || fail "the newest release in the metainfo is $newest, the project's version is $version"
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not a $size px PNG"
done
file "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" | grep -q "SVG" || fail "no scalable icon"

rules="$prefix/lib/udev/rules.d/70-voxa-terminals.rules"
if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rules"
else
  # udev before 254 has no verify: our own parser, proven on broken rules first.
  while IFS='|' read -r broken expected; do
    printf '%s\n' "$broken" >"$work/broken.rules"
    if out=$(awk -f packaging/udev/check-rules.awk "$work/broken.rules"); then
      fail "the rules parser accepts: $broken"
    fi
    grep -q -- "$expected" <<<"$out" || fail "the rules parser says \"$out\" for: $broken"
  done <<'EOF'
SUBSYSTEM=="usb", MODE="0660|not closed
SUBSYSTEM="usb", GROUP="plugdev"|can only be matched
SUBSYSTEM=="usb" GROUP="plugdev"|expected ','
ATTR=="0780", MODE="0660"|needs {name}
SUBSYSTEM=="usb", MODE="rw"|not an octal mode
SUBSYSTEMZ=="usb", MODE="0660"|unknown key
GROUP=="plugdev"|can only be assigned
ACTION=="remove", GOTO="nowhere"|has no LABEL
EOF
  awk -f packaging/udev/check-rules.awk "$rules" || fail "$rules does not parse"
fi
grep -q 'ATTR{idVendor}=="0780".*TAG+="uaccess"' "$rules" || fail "$rules gives the terminals no seat access"
echo "validators: desktop-file-validate, appstreamcli, udev rules pass"

# --- Debian packages ----------------------------------------------------------
step "Debian packages"
rm -rf "$build/deb"
(cd "$build" && cpack -G DEB >"$work/cpack.out" 2>&1) || fail "cpack failed: $(cat "$work/cpack.out")"
debs=("$build"/deb/*.deb)
[ "${#debs[@]}" = 3 ] || fail "expected three packages, found: ${debs[*]}"
status=0
lintian --fail-on error "${debs[@]}" >"$work/lintian.out" 2>&1 || status=$?
grep -v '^running with root' "$work/lintian.out" || true
[ "$status" = 0 ] || fail "lintian reports errors"
main_deb=$(ls "$build"/deb/voxa-firmware-upgrade_*.deb)
dpkg-deb -f "$main_deb" Depends | grep -q 'libqt6widgets6' || fail "the product's Depends lack the Qt libraries (shlibdeps)"
dpkg-deb --ctrl-tarfile "$main_deb" | tar -tf - | grep -q '^./shlibs$' || fail "the product package has no shlibs file"

# A fresh root: dpkg's own database and nothing else. Maintainer scripts run
# outside a chroot (the root has no shell) and honour DPKG_ROOT.
step "install the packages into a fresh root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
touch "$root/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$root" --log=/dev/null --force-script-chrootless --force-depends --force-not-root)
"${dpkg_root[@]}" -i "${debs[@]}" >"$work/dpkg.out" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.out")"
for path in \
  usr/bin/VOXA_Firmware_Upgrade usr/bin/ppu-pack usr/bin/voxa-sim \
  "usr/lib/$multiarch/libPXTDFUUpgrade.so.${version%%.*}" "usr/lib/$multiarch/libCTVOX32.so.${version%%.*}" \
  "usr/lib/$multiarch/libPXTDFUUpgrade.so" "usr/lib/$multiarch/pkgconfig/voxa-pxtdfuupgrade.pc" \
  usr/include/voxa/PXTDFUUpgrade.h usr/include/voxa/ctapi.h \
  usr/lib/udev/rules.d/70-voxa-terminals.rules \
  "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml" \
  "usr/share/icons/hicolor/scalable/apps/$app_id.svg" "usr/share/icons/hicolor/48x48/apps/$app_id.png" \
  usr/share/man/man1/VOXA_Firmware_Upgrade.1.gz usr/share/man/man1/ppu-pack.1.gz usr/share/man/man1/voxa-sim.1.gz \
  usr/share/voxa/keys/development/content.key usr/share/voxa/demo/scenarios/demo.json \
  usr/share/voxa/demo/packages/desk-firmware-3.21.ppu usr/share/doc/voxa-firmware-upgrade/copyright; do
  [ -e "$root/$path" ] || fail "the packages put nothing at /$path"
done
for program in "${programs[@]}"; do
  [ -x "$root/usr/bin/$program" ] || fail "the packages do not install $program"
done
# Where this system looks: the linker's multiarch folder, udev's rules folders.
grep -rqsx "/usr/lib/$multiarch" /etc/ld.so.conf.d/ || fail "/usr/lib/$multiarch is not in the linker's path here"
udevdir=$(pkg-config --variable=udevdir udev)
[ "$(readlink -f "$udevdir/rules.d")" = /usr/lib/udev/rules.d ] || [ -d /usr/lib/udev/rules.d ] ||
  fail "udev here does not read /usr/lib/udev/rules.d"
key_mode=$(stat -c '%a %G' "$root/usr/share/voxa/keys/development/content.key")
if getent group plugdev >/dev/null; then
  [ "$key_mode" = "640 plugdev" ] || fail "the content key is $key_mode, not 640 plugdev"
else
  [ "${key_mode%% *}" = 640 ] || fail "the content key is $key_mode, not 640"
fi
echo "fresh root: every file where the system looks for it; content key $key_mode"

"${dpkg_root[@]}" --purge voxa-firmware-upgrade-demo voxa-firmware-upgrade-dev voxa-firmware-upgrade \
  >"$work/dpkg.out" 2>&1 || fail "dpkg --purge failed: $(cat "$work/dpkg.out")"
left=$(cd "$root" && find . -mindepth 1 -not -path './var/lib/dpkg*' -not -path './var/log*' \
  -not -path './var/lib' -not -path './var' | sort)
[ -z "$left" ] || fail "removal leaves: $left"
echo "fresh root: purged without a trace"
echo "package-check: all good ($(basename -a "${debs[@]}" | tr '\n' ' '))"
