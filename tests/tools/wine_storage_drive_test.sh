#!/usr/bin/env bash
# The Win32 storage port's devices under Wine on a drive letter that stands
# for a file this test makes: "\\.\S:" opened by its path, as a job opens a
# volume, so that the platform's record, the volume's extended access and
# the length of a device served from a file are those of the program.
#   wine_storage_drive_test.sh BREVILON_TESTS_EXE WINEPREFIX
set -uo pipefail
tests=$(readlink -f "$1")
export WINEPREFIX=$(readlink -f "$2") WINEARCH=win32 WINEDEBUG=-all DISPLAY= \
  "WINEDLLOVERRIDES=mscoree,mshtml="
command -v wine >/dev/null || { echo "SKIP: no wine"; exit 77; }
letters="$WINEPREFIX/dosdevices"
[ -d "$letters" ] || { echo "SKIP: no Wine prefix at $WINEPREFIX"; exit 77; }
# Both names of the letter are the test's: "s:" a folder, "s::" the file
# that "\\.\S:" opens (with "s:" alone Wine would open a host disk). A
# letter someone else mapped is left alone.
for name in "s:" "s::"; do
  if [ -e "$letters/$name" ] || [ -L "$letters/$name" ]; then
    echo "SKIP: $name is mapped already"
    exit 77
  fi
done
work=$(mktemp -d)
cleanup() {
  rm -f "$letters/s:" "$letters/s::"
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/s"
bytes=$((1048576 + 3 * 4096))
head -c "$bytes" /dev/zero > "$work/s.img"
ln -s "$work/s" "$letters/s:"
ln -s "$work/s.img" "$letters/s::"
BREVILON_TEST_DRIVE='\\.\S:' BREVILON_TEST_DRIVE_BYTES=$bytes \
  wine "$tests" --gtest_filter='Win32StorageDrive.*'
