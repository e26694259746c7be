#!/usr/bin/env bash
# Installs what building and testing Brevilon needs on a Debian 12 machine:
# the native toolchain and libraries, the 32-bit Windows cross compiler with
# Wine to run its tests, clang for the fuzz target, the tools the device tests
# and benchmarks use, and a source entry so the Windows build can fetch
# bzip2's source package. Run as root (or with sudo). Safe to run again.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev
  libbz2-dev libblkid-dev bzip2 pbzip2 lbzip2
  mingw-w64 g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix dpkg-dev
  wine wine32:i386
  clang libclang-rt-14-dev
  util-linux fdisk e2fsprogs dosfstools bc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

src=/etc/apt/sources.list.d/brevilon-src.sources
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  $SUDO tee "$src" >/dev/null <<'X'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
X
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] || [ ! -d /var/lib/apt/lists ] ||
   ! ls /var/lib/apt/lists/*Sources* >/dev/null 2>&1; then
  $SUDO apt-get update -q
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all packages present"
