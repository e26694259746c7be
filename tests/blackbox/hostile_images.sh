#!/usr/bin/env bash
# Images that no save of this program writes, and the endings of images cut
# short, through the built program on files standing in for devices: blocks
# with bytes after their stream, a body of zeros, raw bodies and disks that
# are no whole number of sectors, a stream save stopped mid-way while a
# restore reads it, the blocks kept after a save is stopped, an image cut at
# a block boundary. Where root and loop devices are at hand, the tail that
# is no whole sector also goes onto a loop device.
source "$(dirname "$0")/lib.bash"

le32() {
  local v=$1 i
  for i in 0 1 2 3; do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
# stored_size IMAGE RECORD-OFFSET : the record's storedSize.
stored_size() { od -An -t u4 -j $(($2 + 24)) -N 4 "$1" | tr -d ' '; }
# record_offset IMAGE N : where block N's record begins.
record_offset() {
  local at=12 k
  for ((k = 1; k < $2; k++)); do at=$((at + 32 + $(stored_size "$1" "$at"))); done
  echo "$at"
}
fresh_target() { rm -f "$SCRATCH/$1"; truncate -s "$2" "$SCRATCH/$1"; }
fill_target() { rm -f "$SCRATCH/$1"; head -c "$2" /dev/zero | tr '\0' '\314' > "$SCRATCH/$1"; }

# A disk of noise and zeros: 3,000,000 bytes, 19 full blocks and a remainder.
{ head -c 1500000 /dev/urandom; head -c 1500000 /dev/zero; } > "$SCRATCH/disk.img"
run_brevilon --lang en --yes --device "PhysicalDrive1=$SCRATCH/disk.img" save 1 "$SCRATCH/good.bvf"
check "the disk is saved" test "$RC" = 0

# --- Bytes after block 2's stream: garbage, or a second stream ------------
second=$(record_offset "$SCRATCH/good.bvf" 2)
stored=$(stored_size "$SCRATCH/good.bvf" "$second")
data_end=$((second + 32 + stored))
head -c 4096 /dev/urandom | bzip2 -1 -c > "$SCRATCH/stream2.bz2"
printf 'garbage' > "$SCRATCH/garbage"
for extra in garbage stream2.bz2; do
  add=$(stat -c %s "$SCRATCH/$extra")
  { head -c "$data_end" "$SCRATCH/good.bvf"; cat "$SCRATCH/$extra"
    tail -c +$((data_end + 1)) "$SCRATCH/good.bvf"; } > "$SCRATCH/hostile.bvf"
  le32 $((stored + add)) |
    dd of="$SCRATCH/hostile.bvf" bs=1 seek=$((second + 24)) conv=notrunc status=none
  run_brevilon --lang en check "$SCRATCH/hostile.bvf"
  check "$extra after a block's stream: the check fails" test "$RC" = 1
  check "naming block 2" contains "$OUT" "Block 2 at byte $second: damaged"
  fill_target target.img 3000000
  run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/hostile.bvf" E:
  check "and the restore fails" test "$RC" = 1
  check "counting the block as damaged" contains "$ERR" "1 blocks of the image were damaged"
  check "which is zeros on the device" \
    cmp -s -i 102400:0 -n 102400 "$SCRATCH/target.img" /dev/zero
done

# --- A body of zeros ---------------------------------------------------------
{ printf 'BV\0\0\xd0\x07\0\0\x01\0\0\0'; head -c $((64 * 1048576)) /dev/zero; } > "$SCRATCH/zeros.bvf"
run_brevilon --lang en check "$SCRATCH/zeros.bvf"
check "a body of zeros: the check fails" test "$RC" = 1
check "at its first record" contains "$OUT" "Block 1 at byte 12: no block: its record stands for 0 bytes"
fill_target target.img 3000000
cp "$SCRATCH/target.img" "$SCRATCH/target.orig"
run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/zeros.bvf" E:
check "its restore fails" test "$RC" = 1
check "saying why" contains "$ERR" "Block 1 of the image is invalid (it stands for 0 bytes)!"
check "before anything is written" cmp -s "$SCRATCH/target.img" "$SCRATCH/target.orig"
check "with no trace line per record" test "$(stat -c %s "$SCRATCH/out.txt")" -lt 10000
"$BREVILON" --lang en --yes --device "E:=$SCRATCH/target.img" restore - E: \
  < "$SCRATCH/zeros.bvf" > /dev/null 2> "$SCRATCH/err.txt"
check "from a pipe it fails as well" test "$?" = 1
check "saying why" grep -q "it stands for 0 bytes" "$SCRATCH/err.txt"

# --- Raw bodies and disks that are no whole number of sectors ----------------
head -c 1000 /dev/urandom > "$SCRATCH/raw.data"
{ printf 'BV\0\0\xd0\x07\0\0\0\0\0\0'; cat "$SCRATCH/raw.data"; } > "$SCRATCH/raw.bvf"
run_brevilon --lang en check "$SCRATCH/raw.bvf"
check "a raw image of 1,000 bytes checks sound" test "$RC" = 0
check "naming all its bytes" contains "$OUT" "Device size:       1000 bytes"
fill_target target.img 4096
run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/raw.bvf" E:
check "its restore from the file succeeds" test "$RC" = 0
check "writing all 1,000 bytes" same_prefix "$SCRATCH/raw.data" "$SCRATCH/target.img" 1000
check "and nothing after them" \
  cmp -s -i 1000:1000 -n 3096 "$SCRATCH/target.img" "$SCRATCH/target.orig"

head -c 1024300 /dev/urandom > "$SCRATCH/odd.img"
run_brevilon --lang en --yes --device "PhysicalDrive1=$SCRATCH/odd.img" save 1 "$SCRATCH/odd.bvf"
check "a disk file of 1,024,300 bytes is saved" test "$RC" = 0
run_brevilon --lang en check "$SCRATCH/odd.bvf"
check "all of it" contains "$OUT" "Device size:       1024300 bytes"
fresh_target target.img 1100000
run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/odd.bvf" E:
check "and restores byte for byte" same_prefix "$SCRATCH/odd.img" "$SCRATCH/target.img" 1024300

if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null && losetup -f >/dev/null 2>&1; then
  head -c 1048576 /dev/zero | tr '\0' '\314' > "$SCRATCH/loop.img"
  attach "$SCRATCH/loop.img"
  run_brevilon --lang en --yes --device "PhysicalDrive2=$DEV" restore "$SCRATCH/raw.bvf" 2
  check "a raw image of 1,000 bytes onto a loop device succeeds" test "$RC" = 0
  check "with all 1,000 bytes on it" same_prefix "$SCRATCH/raw.data" "$DEV" 1000
  check "and the rest of its sector as it was" \
    cmp -s -i 1000:1000 -n 3096 "$DEV" "$SCRATCH/target.orig"
  run_brevilon --lang en --yes --device "PhysicalDrive2=$DEV" restore "$SCRATCH/odd.bvf" 2
  check "the disk file of 1,024,300 bytes onto it as well" same_prefix "$SCRATCH/odd.img" "$DEV" 1024300
fi

# --- A stream save stopped mid-way while a restore reads it ------------------
head -c $((24 * 1048576)) /dev/urandom > "$SCRATCH/big.img"
fresh_target target.img $((24 * 1048576))
( "$BREVILON" --lang en --device "PhysicalDrive1=$SCRATCH/big.img" save 1 - 2> "$SCRATCH/save.err" &
  echo $! > "$SCRATCH/saver.pid"; wait $!; echo $? > "$SCRATCH/saver.rc" ) |
  { head -c 2000000; kill -TERM "$(cat "$SCRATCH/saver.pid")"; cat; } |
  "$BREVILON" --lang en --yes --device "E:=$SCRATCH/target.img" restore - E: \
    > /dev/null 2> "$SCRATCH/err.txt"
check "a restore fed by a save that is stopped fails" test "$?" = 1
check "the save says it stopped" test "$(cat "$SCRATCH/saver.rc")" = 1
check "the restore says the image is incomplete" \
  grep -q "The image is incomplete: the save that made it stopped early" "$SCRATCH/err.txt"
written=$(sed -n 's/.*early\. \([0-9]*\) bytes of it were written.*/\1/p' "$SCRATCH/err.txt")
check "and how much it wrote (${written:-none})" test "${written:-0}" -gt 0
check "which is the disk's start" same_prefix "$SCRATCH/big.img" "$SCRATCH/target.img" "${written:-1}"

# --- The blocks kept when a save into a file is stopped ----------------------
"$BREVILON" --lang en --device "PhysicalDrive1=$SCRATCH/big.img" --threads 1 save 1 \
  "$SCRATCH/stopped.bvf" > /dev/null 2> "$SCRATCH/err.txt" &
saver=$!
wait_partial "$SCRATCH/stopped.bvf"
kill -TERM "$saver"; wait "$saver"
check "a save stopped by SIGTERM exits 1" test "$?" = 1
if [ -e "$SCRATCH/stopped.bvf" ]; then
  echo "ok   - (the save ended before the signal; nothing to look at)"
else
  run_brevilon --lang en check "$SCRATCH/stopped.bvf.incomplete"
  check "the blocks it kept check incomplete" test "$RC" = 1
  check "by the mark of a stopped save" contains "$OUT" "the mark of a save that stopped early"
  fresh_target target.img $((24 * 1048576))
  run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/stopped.bvf.incomplete" E:
  check "and their restore fails" test "$RC" = 1
  check "saying the image is incomplete" contains "$ERR" "The image is incomplete"
fi

# --- An image cut at a block boundary ----------------------------------------
cut_at=$(record_offset "$SCRATCH/good.bvf" 4)
head -c "$cut_at" "$SCRATCH/good.bvf" > "$SCRATCH/cut.bvf"
run_brevilon --lang en check "$SCRATCH/cut.bvf"
check "an image cut after three full blocks checks incomplete" test "$RC" = 1
check "naming where the fourth would begin" contains "$OUT" "Block 4 at byte $cut_at: missing"
fill_target target.img 3000000
run_brevilon --lang en --yes --device "E:=$SCRATCH/target.img" restore "$SCRATCH/cut.bvf" E:
check "its restore fails" test "$RC" = 1
check "saying how much it wrote" contains "$ERR" "stopped early. 307200 bytes of it were written"
check "which is the disk's start" same_prefix "$SCRATCH/disk.img" "$SCRATCH/target.img" 307200
"$BREVILON" --lang en --yes --device "E:=$SCRATCH/target.img" restore - E: \
  < "$SCRATCH/cut.bvf" > /dev/null 2> "$SCRATCH/err.txt"
check "from a pipe as well" test "$?" = 1
check "saying so" grep -q "The image is incomplete" "$SCRATCH/err.txt"

finish
