#!/usr/bin/env bash
# The Windows build (brevilon.com) under Wine saves into a pipe, restores and
# checks from one, and runs save piped straight into restore, on two drive
# letters that stand for files this test makes.
#   wine_pipes_test.sh BREVILON_COM WINEPREFIX
set -uo pipefail
program=$(readlink -f "$1")
export WINEPREFIX=$(readlink -f "$2") WINEDEBUG=-all DISPLAY= "WINEDLLOVERRIDES=mscoree,mshtml="
command -v wine >/dev/null || { echo "SKIP: no wine"; exit 77; }
work=$(mktemp -d)
letters="$WINEPREFIX/dosdevices"
# Both names of each letter are the test's: "x:" a folder, "x::" the file
# that "\\.\X:" opens (with "x:" alone Wine would open a host disk).
cleanup() {
  rm -f "$letters/p:" "$letters/p::" "$letters/q:" "$letters/q::"
  rm -rf "$work" "$WINEPREFIX/drive_c/pipes-test"
}
trap cleanup EXIT
mkdir -p "$work/p" "$work/q" "$WINEPREFIX/drive_c/pipes-test"
head -c $((3 * 1048576)) /dev/urandom > "$work/p.img"
head -c $((1048576)) /dev/zero >> "$work/p.img"
truncate -s $((4 * 1048576)) "$work/q.img"
ln -sfn "$work/p" "$letters/p:"; ln -sfn "$work/p.img" "$letters/p::"
ln -sfn "$work/q" "$letters/q:"; ln -sfn "$work/q.img" "$letters/q::"
cd "$WINEPREFIX/drive_c/pipes-test" || exit 1
failures=0
check() {
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

wine "$program" --lang en --yes save P: 'c:\pipes-test\file.bvf' > /dev/null 2>&1
wine "$program" --lang en save P: - 2> "$work/save.err" | cat > "$work/pipe.bvf"
check "a save into a pipe exits 0" test "${PIPESTATUS[0]}" = 0
check "and equals the file image byte for byte" cmp -s "$work/pipe.bvf" file.bvf
check "its messages went to standard error" grep -q "The Cloneprocess was successful" "$work/save.err"

cat "$work/pipe.bvf" | wine "$program" --lang en --yes restore - Q: > /dev/null 2>&1
check "a restore from a pipe exits 0" test "${PIPESTATUS[1]}" = 0
check "and the drive equals the source" cmp -s "$work/p.img" "$work/q.img"

head -c 500000 "$work/pipe.bvf" | wine "$program" --lang en check - > "$work/check.txt"
check "check - of a cut stream fails" test "${PIPESTATUS[1]}" = 1
check "naming the block" grep -q "^Block [0-9]* at byte .*ends inside" "$work/check.txt"

truncate -s 0 "$work/q.img"; truncate -s $((4 * 1048576)) "$work/q.img"
wine "$program" --lang en save P: - 2>/dev/null | wine "$program" --lang en --yes restore - Q: > /dev/null 2>&1
check "save piped into restore, both in one directory" cmp -s "$work/p.img" "$work/q.img"

# Started in System32, as an elevated console is: the library goes into a
# folder of the run's own under %TEMP%, which is gone when the run ends.
system32="$WINEPREFIX/drive_c/windows/system32"
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
rm -f "$system32/bv.dll"
(cd "$system32" && wine "$program" --lang en --yes save P: 'c:\pipes-test\from-system.bvf' > /dev/null 2>&1)
check "a save started in System32 exits 0" test "$?" = 0
check "and its image equals the one saved elsewhere" cmp -s from-system.bvf file.bvf
check "no library was left in System32" test ! -e "$system32/bv.dll"
check "nor a folder of its own in %TEMP%" \
  bash -c "! ls '$temp' 2>/dev/null | grep -qE '^brevilon-[0-9a-f]{16}\$'"

# NUL is a character device, no console: a save into it runs (and says so).
wine cmd /c "$(winepath -w "$program") --lang en save P: - > NUL" > "$work/nul.out" 2> "$work/nul.err"
check "a save into NUL exits 0" test "$?" = 0
check "and is not taken for a terminal" \
  bash -c "! grep -q 'is a terminal' '$work/nul.err' && grep -q 'The Cloneprocess was successful' '$work/nul.err'"

# A missing image is said to be missing.
wine "$program" --lang en check 'c:\pipes-test\missing.bvf' > "$work/missing.txt" 2>&1
check "check of a missing image fails" test "$?" = 1
check "saying it is not there" \
  bash -c "! grep -q 'no plain file' '$work/missing.txt' && grep -qi 'not found' '$work/missing.txt'"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
