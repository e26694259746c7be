#!/usr/bin/env bash
# Builds the 32-bit Windows program and its unit tests with the mingw-w64
# cross compiler and runs the tests under Wine, from a fresh checkout:
#   scripts/build-windows.sh [BUILD_DIR]      (default: build-win)
# Needs the packages of the install script (mingw-w64, g++-mingw-w64-i686-posix,
# wine, wine32:i386, dpkg-dev) and a deb-src entry for Debian, from which the
# configure step fetches bzip2's source. Exits non-zero when anything fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"
jobs="$(nproc 2>/dev/null || echo 4)"

for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-gcc-posix i686-w64-mingw32-windres \
            wine apt-get dpkg-source cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-windows: $tool is missing; run the install script first" >&2
    exit 1
  fi
done

start=$(date +%s)
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
built=$(date +%s)
ctest --test-dir "$build" --output-on-failure
# The Windows zip: both builds of the program and the README.
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/brevilon-*-win32.zip)
listing=$(python3 -m zipfile -l "$zip")
for file in brevilon.exe brevilon.com README.md; do
  grep -q "/$file " <<<"$listing" || { echo "build-windows: $zip lacks $file" >&2; exit 1; }
done
end=$(date +%s)
echo "build-windows: built in $((built - start)) s, tested under Wine in $((end - built)) s"
echo "build-windows: $build/brevilon.exe, $build/brevilon.com, $zip"
