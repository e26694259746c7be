#!/usr/bin/env bash
# Images that other bzip2 encoders make, within the format: a disk's blocks
# laid out as a save lays them out (102,400 bytes each, then the remainder),
# each compressed with `bzip2 -9` or `lbzip2`, or stored as it is, or a mix
# of all three. Every one is checked sound and restores byte for byte, from
# a file and from a pipe.
source "$(dirname "$0")/lib.bash"

for tool in bzip2 lbzip2; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# le64 VALUE : eight little-endian bytes.
le64() {
  local v=$1 i
  for i in 0 1 2 3 4 5 6 7; do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
# record COMPRESSED DEVICE-BYTES STORED-BYTES : a block's 32-byte record.
record() {
  printf '\0\0\0\0\0\0\0\0'; printf "\\x$(printf %02x "$1")"; printf '\0\0\0\0\0\0\0'
  le64 "$2"; le64 "$3"
}

# A disk of text, noise and zeros: 2,560,000 bytes, 16 full blocks and a
# remainder of 921,600.
{ seq 1 400000 | head -c 1000000; head -c 700000 /dev/urandom; head -c 860000 /dev/zero; } \
  > "$SCRATCH/disk.img"
size=$(stat -c %s "$SCRATCH/disk.img")
check "the disk is 2,560,000 bytes" test "$size" = 2560000

# make_image ENCODING OUT : the disk's blocks, block j encoded by the word of
# ENCODING's list at j modulo its length (bzip2, lbzip2 or stored).
make_image() {
  local -a ways=($1)
  local out=$2 at=0 j=0 n way
  printf 'BV\0\0\xd0\x07\0\0\x01\0\0\0' > "$out"
  while [ "$at" -lt "$size" ]; do
    if [ $((at + 1024000)) -gt "$size" ]; then n=$((size - at)); else n=102400; fi
    tail -c +$((at + 1)) "$SCRATCH/disk.img" | head -c "$n" > "$SCRATCH/block"
    way=${ways[$((j % ${#ways[@]}))]}
    case $way in
      bzip2) bzip2 -9 -c "$SCRATCH/block" > "$SCRATCH/block.data" ;;
      lbzip2) lbzip2 -9 -c "$SCRATCH/block" > "$SCRATCH/block.data" ;;
      stored) cp "$SCRATCH/block" "$SCRATCH/block.data" ;;
    esac
    { record "$([ "$way" = stored ] && echo 0 || echo 1)" "$n" "$(stat -c %s "$SCRATCH/block.data")"
      cat "$SCRATCH/block.data"; } >> "$out"
    at=$((at + n)); j=$((j + 1))
  done
}

for encoding in "bzip2" "lbzip2" "stored" "bzip2 stored lbzip2"; do
  name=${encoding// /-}
  make_image "$encoding" "$SCRATCH/$name.bvf"
  run_brevilon --lang en check "$SCRATCH/$name.bvf"
  check "$name: the check calls it sound" test "$RC" = 0
  check "$name: and names the device size" contains "$OUT" "Device size:       2560000 bytes"
  rm -f "$SCRATCH/target.img"; truncate -s 3M "$SCRATCH/target.img"
  run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/$name.bvf" E:
  check "$name: the restore succeeds" test "$RC" = 0
  check "$name: and writes the disk byte for byte" same_prefix "$SCRATCH/disk.img" "$SCRATCH/target.img" "$size"
  rm -f "$SCRATCH/target.img"; truncate -s 3M "$SCRATCH/target.img"
  "$BREVILON" --lang en --yes --threads 4 --device "E:=$SCRATCH/target.img" restore - E: \
    < "$SCRATCH/$name.bvf" > /dev/null 2> "$SCRATCH/err.txt"
  check "$name: from a pipe with four threads as well" test "$?" = 0
  check "$name: byte for byte" same_prefix "$SCRATCH/disk.img" "$SCRATCH/target.img" "$size"
done

finish
