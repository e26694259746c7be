#!/usr/bin/env bash
# Images through pipes, as a user sends them over a network: save to
# standard output, restore and check from standard input, on files standing
# in for devices (and through netcat on 127.0.0.1 where it is installed).
source "$(dirname "$0")/lib.bash"

random_file "$SCRATCH/disk.img" $((3 * 1048576))
head -c $((2 * 1048576)) /dev/zero >> "$SCRATCH/disk.img"
DISK=(--device "PhysicalDrive1=$SCRATCH/disk.img")
fresh_target() { rm -f "$SCRATCH/$1"; truncate -s "$2" "$SCRATCH/$1"; }

# The file image to compare with.
run_brevilon --lang en --yes "${DISK[@]}" save 1 "$SCRATCH/file.bvf"
check "the file save works" test "$RC" = 0

"$BREVILON" --lang en "${DISK[@]}" save 1 - 2> "$SCRATCH/err.txt" | cat > "$SCRATCH/pipe.bvf"
codes=("${PIPESTATUS[@]}")
check "a save into a pipe exits 0" test "${codes[0]}" = 0
check "and writes the file image byte for byte" cmp -s "$SCRATCH/file.bvf" "$SCRATCH/pipe.bvf"
check "its result goes to standard error" \
  grep -q "The Cloneprocess was successful \[0\]" "$SCRATCH/err.txt"
check "and its trace does not, unasked" bash -c '! grep -q "Read: " "$1"' _ "$SCRATCH/err.txt"
check "its plain progress lines are whole lines there" \
  bash -c '! grep -v "^brevilon: " "$1" | grep -q "brevilon: "' _ "$SCRATCH/err.txt"
"$BREVILON" --lang en --trace "${DISK[@]}" save 1 - 2> "$SCRATCH/err.txt" | cat > /dev/null
check "--trace sends the trace to standard error" grep -q "Read: " "$SCRATCH/err.txt"
# A save long enough for plain progress lines, with the trace beside them on
# standard error: each of them still begins a line of its own.
random_file "$SCRATCH/long.img" $((64 * 1048576))
"$BREVILON" --lang en --trace --threads 1 --device "PhysicalDrive1=$SCRATCH/long.img" save 1 - \
  2> "$SCRATCH/err.txt" | cat > /dev/null
check "a plain progress line comes beside the trace" grep -q "^brevilon: Saving: " "$SCRATCH/err.txt"
check "and never joins the trace's open line" \
  bash -c '! grep -a -v "^brevilon: " "$1" | grep -a -q "brevilon: "' _ "$SCRATCH/err.txt"
rm -f "$SCRATCH/long.img"

fresh_target copy.img $((5 * 1048576))
cat "$SCRATCH/pipe.bvf" |
  "$BREVILON" --lang en --yes --device "PhysicalDrive1=$SCRATCH/copy.img" restore - 1 \
    > "$SCRATCH/out.txt" 2> "$SCRATCH/err.txt"
check "a restore from a pipe exits 0" test "$?" = 0
check "and the device equals the source" cmp -s "$SCRATCH/disk.img" "$SCRATCH/copy.img"

# save | restore at once, two runs in one directory.
fresh_target twin.img $((5 * 1048576))
"$BREVILON" --lang en "${DISK[@]}" save 1 - 2>/dev/null |
  "$BREVILON" --lang en --yes --device "PhysicalDrive1=$SCRATCH/twin.img" restore - 1 \
    > /dev/null 2> "$SCRATCH/err.txt"
codes=("${PIPESTATUS[@]}")
check "save piped straight into restore: both exit 0 (${codes[*]})" \
  test "${codes[0]}${codes[1]}" = 00
check "and the second device equals the first" cmp -s "$SCRATCH/disk.img" "$SCRATCH/twin.img"

run_brevilon --lang en --device "PhysicalDrive1=$SCRATCH/copy.img" restore - 1
check "a restore from standard input without --yes is refused (exit 2)" test "$RC" = 2
check "and says why" contains "$ERR" "needs --yes"
run_brevilon --lang en --yes --verify "${DISK[@]}" save 1 -
check "--verify with a stream is refused (exit 2)" test "$RC" = 2

cat "$SCRATCH/pipe.bvf" | "$BREVILON" --lang en check - > "$SCRATCH/out.txt"
check "check - of a sound stream exits 0" test "$?" = 0
check "and gives the stream's size" grep -q "File size: *$(stat -c %s "$SCRATCH/pipe.bvf") bytes" "$SCRATCH/out.txt"

# A byte of block 3's data flipped: the check names block 3. Records are 32
# bytes after the 12-byte header, the stored size at their byte 24.
offset=12
for block in 1 2; do
  stored=$(od -An -t u4 -j $((offset + 24)) -N 4 "$SCRATCH/pipe.bvf" | tr -d ' ')
  offset=$((offset + 32 + stored))
done
cp "$SCRATCH/pipe.bvf" "$SCRATCH/damaged.bvf"
printf '\xff\xff\xff\xff' | dd of="$SCRATCH/damaged.bvf" bs=1 seek=$((offset + 32 + 50)) conv=notrunc status=none
check "the damage stays inside the image" \
  test "$(stat -c %s "$SCRATCH/damaged.bvf")" = "$(stat -c %s "$SCRATCH/pipe.bvf")"
cat "$SCRATCH/damaged.bvf" | "$BREVILON" --lang en check - > "$SCRATCH/out.txt"
check "check - of a damaged stream fails" test "$?" = 1
check "naming the block" grep -q "^Block 3 at byte" "$SCRATCH/out.txt"

# The stream stops in the middle of the image.
fresh_target cut.img $((5 * 1048576))
head -c 700000 "$SCRATCH/pipe.bvf" |
  "$BREVILON" --lang en --yes --device "PhysicalDrive1=$SCRATCH/cut.img" restore - 1 \
    > /dev/null 2> "$SCRATCH/err.txt"
check "a restore from a pipe closed mid-image fails" test "$?" = 1
check "saying the stream was closed early" grep -q "the stream was closed early" "$SCRATCH/err.txt"

"$BREVILON" --lang en "${DISK[@]}" save 1 - 2> "$SCRATCH/err.txt" | head -c 1000 > /dev/null
codes=("${PIPESTATUS[@]}")
check "a save whose reader goes away fails (${codes[0]})" test "${codes[0]}" = 1
check "saying the pipe was closed" grep -q "(standard output): Broken pipe (32)" "$SCRATCH/err.txt"

# A device too small for the image: the restore stops before its end.
fresh_target small.img $((3 * 1048576))
cat "$SCRATCH/pipe.bvf" |
  "$BREVILON" --lang en --yes --device "PhysicalDrive1=$SCRATCH/small.img" restore - 1 \
    > /dev/null 2> "$SCRATCH/err.txt"
check "a restore from a pipe onto a too-small device fails" test "$?" = 1
check "with both sizes" grep -q "the target-device only 3145728 bytes" "$SCRATCH/err.txt"
check "and writes no byte past the device's end" test "$(stat -c %s "$SCRATCH/small.img")" = 3145728
check "what fitted is the image's start" cmp -s -n 3072000 "$SCRATCH/disk.img" "$SCRATCH/small.img"

# Over the network, as in the README: netcat on 127.0.0.1.
if command -v nc.openbsd >/dev/null 2>&1; then
  port=$((20000 + RANDOM % 20000))
  fresh_target net.img $((5 * 1048576))
  nc.openbsd -l 127.0.0.1 "$port" |
    "$BREVILON" --lang en --yes --device "PhysicalDrive1=$SCRATCH/net.img" restore - 1 \
      > /dev/null 2> "$SCRATCH/net.err" &
  receiver=$!
  sleep 0.5
  "$BREVILON" --lang en "${DISK[@]}" save 1 - 2>/dev/null | nc.openbsd -N 127.0.0.1 "$port"
  wait "$receiver"
  check "a save sent through netcat restores on the other side" \
    cmp -s "$SCRATCH/disk.img" "$SCRATCH/net.img"
fi

finish
