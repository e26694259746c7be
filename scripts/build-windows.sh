#!/usr/bin/env bash
# Builds the 32-bit Windows program and its unit tests with the mingw-w64
# cross compiler and runs the tests under Wine, from a fresh checkout:
#   scripts/build-windows.sh [--build-only | --test-only] [BUILD_DIR]
# (default: build-win). --build-only stops once everything is built,
# --test-only runs the tests and makes the zip of a build made before, so
# that scripts/test.sh can start the desktop's end-to-end tests (a Wine prefix
# of their own) while these run.
# Needs the packages of the install script (mingw-w64, g++-mingw-w64-i686-posix,
# wine, wine32:i386, dpkg-dev) and a deb-src entry for Debian, from which the
# configure step fetches bzip2's source. Exits non-zero when anything fails.
set -euo pipefail

phase=all
case "${1:-}" in
  --build-only) phase=build; shift ;;
  --test-only) phase=test; shift ;;
esac
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-win}"
jobs=(-j"$(nproc 2>/dev/null || echo 4)")
# Under a make jobserver (scripts/test.sh shares one among the builds it runs
# side by side) make takes its jobs from there; an -j of its own would leave it.
[[ " ${MAKEFLAGS:-} " == *" --jobserver-auth="* ]] && jobs=()

for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-gcc-posix i686-w64-mingw32-windres \
            wine apt-get dpkg-source cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "build-windows: $tool is missing; run the install script first" >&2
    exit 1
  fi
done

start=$(date +%s)
if [ "$phase" != test ]; then
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" "${jobs[@]}"
fi
built=$(date +%s)
if [ "$phase" = build ]; then
  echo "build-windows: built in $((built - start)) s: $build"
  exit 0
fi
# One test at a time: the unit tests and the pipe test share one Wine prefix,
# whose drive letters the pipe test maps.
ctest --test-dir "$build" --output-on-failure
# The Windows zip: both builds of the program and the README.
(cd "$build" && cpack -G ZIP >/dev/null)
zip=$(ls "$build"/brevilon-*-win32.zip)
listing=$(python3 -m zipfile -l "$zip")
for file in brevilon.exe brevilon.com README.md; do
  grep -q "/$file " <<<"$listing" || { echo "build-windows: $zip lacks $file" >&2; exit 1; }
done
end=$(date +%s)
if [ "$phase" = test ]; then
  echo "build-windows: tested under Wine in $((end - built)) s"
else
  echo "build-windows: built in $((built - start)) s, tested under Wine in $((end - built)) s"
fi
echo "build-windows: $build/brevilon.exe, $build/brevilon.com, $zip"
