#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, only when
# something is missing, so repeated runs cost nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libjsonparser-dev
  qt6-base-dev libgl-dev xvfb xauth
  clang libclang-rt-14-dev
  procps
  libusb-1.0-0-dev libudev-dev libumockdev-dev umockdev dfu-util iproute2
  qt6-translations-l10n dbus-daemon
  dpkg-dev fakeroot lintian desktop-file-utils appstream udev file gcc
  # The Windows build (scripts/test-windows.sh): the cross compiler, Wine with
  # the TLS library its BCrypt uses, GoogleTest's sources to cross-build.
  g++-mingw-w64-x86-64-posix wine wine64 libgnutls30 googletest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
