#!/usr/bin/env bash
# Builds the restore fuzz target with clang's libFuzzer and AddressSanitizer
# and runs it for a bounded time on a seed corpus made here and now.
#
#   scripts/fuzz.sh [SECONDS]     (default 60)
#
# Needs clang (Debian's clang-14 or newer) and libbz2-dev. Exits non-zero
# when the fuzzer finds a crash; the crashing input is left in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD
build=$root/build-fuzz
CC=${CC:-clang}
CXX=${CXX:-clang++}
command -v "$CXX" >/dev/null || { echo "fuzz: $CXX not found" >&2; exit 77; }

flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DBREVILON_TESTS=OFF \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
jobs=(-j"$(nproc)")
# Under the jobserver that scripts/test.sh shares among its builds, make takes
# its jobs from there.
[[ " ${MAKEFLAGS:-} " == *" --jobserver-auth="* ]] && jobs=()
cmake --build "$build" "${jobs[@]}" --target brevilon_frontend brevilon_scripted brevilon_memory >/dev/null
# The libraries in the order they use each other, the highest first.
libs=()
for lib in frontend control image inventory device core scripted memory platform; do
  libs+=("$build/libbrevilon_$lib.a")
done
"$CXX" -std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address -I"$root" \
  "$root/tests/fuzz/restore_fuzz.cpp" "$root/tests/unit/scoped_scripted_platform.cpp" \
  "${libs[@]}" -lbz2 -pthread \
  -o "$build/restore_fuzz"

# Seeds: a header alone, compressed and stored blocks, a damaged stream, a
# stream with bytes after it, records of 0 bytes, blocks ended by the mark of
# a stopped save and a raw image, written with printf and the bzip2 tool.
corpus=$build/corpus
rm -rf "$corpus"
mkdir -p "$corpus"
le64() {
  local v=$1 i
  for i in 0 1 2 3 4 5 6 7; do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
header() { printf 'BV\x00\x00\xd0\x07\x00\x00'"$1"'\x00\x00\x00'; }
record() { printf '\x00\x00\x00\x00\x00\x00\x00\x00'"$1"'\x00\x00\x00\x00\x00\x00\x00'; le64 "$2"; le64 "$3"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 4096 /dev/zero >"$tmp/zeros"
seq 1 2000 >"$tmp/seq"
head -c 8192 "$tmp/seq" >"$tmp/text"
bzip2 -1 -c "$tmp/zeros" >"$tmp/zeros.bz2"
bzip2 -1 -c "$tmp/text" >"$tmp/text.bz2"
size() { wc -c <"$1" | tr -d ' '; }
header '\x01' >"$corpus/header-only"
{ header '\x01'; record '\x01' 4096 "$(size "$tmp/zeros.bz2")"; cat "$tmp/zeros.bz2"; } >"$corpus/one-block"
{ header '\x01'; record '\x01' 4096 "$(size "$tmp/zeros.bz2")"; cat "$tmp/zeros.bz2"
  record '\x01' 8192 "$(size "$tmp/text.bz2")"; cat "$tmp/text.bz2"; } >"$corpus/two-blocks"
{ header '\x01'; record '\x00' 4096 4096; cat "$tmp/zeros"; } >"$corpus/stored-block"
{ header '\x01'; record '\x01' 8192 "$(size "$tmp/text.bz2")"; head -c 40 "$tmp/text.bz2"; } >"$corpus/cut-short"
{ header '\x00'; cat "$tmp/text"; } >"$corpus/raw"
{ header '\x01'; record '\x01' 4096 "$(($(size "$tmp/zeros.bz2") + 3))"; cat "$tmp/zeros.bz2"
  printf 'abc'; } >"$corpus/bytes-after-the-stream"
{ header '\x01'; head -c 96 /dev/zero; } >"$corpus/zero-records"
{ cat "$corpus/two-blocks"; printf 'BV-STOP!\x00\x00\x00\x00\x00\x00\x00\x00'; } >"$corpus/stopped-save"

cd "$build"
# The fuzzer's running report goes to a log; on a finding it is shown whole.
if ! ASAN_OPTIONS=detect_leaks=1 ./restore_fuzz -max_total_time="$seconds" -max_len=65536 \
  -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 "$corpus" >"$build/fuzz.log" 2>&1; then
  cat "$build/fuzz.log"
  echo "fuzz: the restore fuzzer found a fault (its input is in $build)" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done )' "$build/fuzz.log" || tail -3 "$build/fuzz.log"
echo "fuzz: $seconds s of restore fuzzing under AddressSanitizer, no finding"
