#!/usr/bin/env bash
# The same safety rules on real block devices (loop devices; needs root):
# two jobs on one target, one device under two names or as a disk and its
# own partition, images that name a device, restores onto a device too
# small, read-only loop devices, and errors that name the device.
source "$(dirname "$0")/lib.bash"
need_loop_devices

# A partitioned disk with ext4 on its partition, and two plain disks.
truncate -s 48M part.img
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q part.img >/dev/null
attach part.img -P
PART_DISK=$DEV
PART=${PART_DISK}p1
if [ ! -b "$PART" ]; then partx -a "$PART_DISK" 2>/dev/null; fi
for _ in $(seq 50); do [ -b "$PART" ] && break; sleep 0.1; done
[ -b "$PART" ] || { echo "SKIP: no partition device for $PART_DISK"; exit 77; }
mkfs.ext4 -q "$PART"

head -c $((40 * 1048576)) /dev/urandom > src.img
attach src.img; SRC=$DEV
# Large enough that a second copy starts while the first still writes.
head -c $((40 * 1048576)) /dev/urandom > long.img
head -c $((200 * 1048576)) /dev/zero >> long.img
attach long.img; LONG=$DEV
head -c $((240 * 1048576)) /dev/urandom > src2.img
attach src2.img; SRC2=$DEV
truncate -s 240M dst.img
attach dst.img; DST=$DEV
truncate -s 8M tiny.img
attach tiny.img; TINY=$DEV

# --- A device another program holds exclusively (as a running copy does
# with its volume lock): a job that writes it fails before its first write.
if command -v python3 >/dev/null; then
  python3 -c "import os, sys, time; os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL); time.sleep(30)" \
    "$DST" &
  holder=$!
  sleep 0.5
  run_brevilon --lang en --yes --device PhysicalDrive1="$SRC" --device PhysicalDrive2="$DST" copy 1 2
  check "a copy onto a device another program holds fails" [ "$RC" -eq 1 ]
  check "saying the device is in use" contains "$ERR" "($DST): device is in use by another program (16)"
  check "having written nothing" cmp -s "$DST" <(head -c $((240 * 1048576)) /dev/zero)
  # Another program may be writing what it holds: a save would mix its old
  # and new blocks into an image that looks whole.
  run_brevilon --lang en --yes --device PhysicalDrive1="$DST" save 1 held.bvf
  check "a save of a device another program holds is refused" [ "$RC" -eq 1 ]
  check "before reading, saying it is in use" contains "$ERR" "($DST): device is in use by another program (16)"
  check "and leaves no image" [ ! -e held.bvf ]
  truncate -s 240M spare.img
  run_brevilon --lang en --yes --device PhysicalDrive1="$DST" --device PhysicalDrive2=spare.img copy 1 2
  check "a copy from it is refused too" contains "$ERR" "($DST): device is in use by another program (16)"
  check "having written nothing onto its target" cmp -s spare.img <(head -c $((240 * 1048576)) /dev/zero)
  kill "$holder"; wait "$holder" 2>/dev/null
else
  echo "skip - python3 is missing to hold a device"
fi

# The same storage under two names: a job on the file behind the loop device
# (a file standing in for a device holds its file locked) keeps jobs on the
# loop device out.
if command -v python3 >/dev/null; then
  python3 -c "import fcntl, sys, time; f = open(sys.argv[1], 'rb'); fcntl.flock(f, fcntl.LOCK_EX); time.sleep(30)" \
    dst.img &
  holder=$!
  sleep 0.5
  before=$(md5sum < "$DST")
  run_brevilon --lang en --yes --device PhysicalDrive1="$SRC" --device PhysicalDrive2="$DST" copy 1 2
  check "a copy onto a loop device whose file another job holds fails" [ "$RC" -eq 1 ]
  check "saying the device is in use" contains "$ERR" "device is in use by another program"
  check "and writes nothing" [ "$(md5sum < "$DST")" = "$before" ]
  kill "$holder"; wait "$holder" 2>/dev/null
fi

# Two copies onto one device at once: when they overlap, one fails.
"$BREVILON" --lang en --yes --device PhysicalDrive1="$LONG" --device PhysicalDrive2="$DST" \
  copy 1 2 > "$SCRATCH/first.txt" 2>&1 < /dev/null &
pid=$!
for _ in $(seq 200); do grep -q "Read: " "$SCRATCH/first.txt" && break; sleep 0.02; done
run_brevilon --lang en --yes --device PhysicalDrive1="$SRC2" --device PhysicalDrive2="$DST" copy 1 2
wait "$pid"; first_rc=$?
if [ "$first_rc" -eq 0 ] && [ "$RC" -ne 0 ]; then
  check "the second of two overlapping copies fails" contains "$ERR" "device is in use by another program"
  check "the first copy's bytes are on the target unmixed" cmp -s "$DST" long.img
else
  echo "note - the copies did not overlap (rc $first_rc / $RC); checking the result only"
  check "the target holds one source whole" bash -c "cmp -s '$DST' long.img || cmp -s '$DST' src2.img"
fi

# --- One device under two names; a disk and its own partition -------------
run_brevilon --lang en --yes --device E:="$SRC" --device F:="$SRC" copy E: F:
check "one device under two letters is refused" contains "$ERR" "Source and Target are equaly"
check "naming the device" contains "$ERR" "($SRC)"
sum_before=$(md5sum < "$PART_DISK")
run_brevilon --lang en --yes --device E:="$PART_DISK" --device F:="$PART" copy E: F:
check "a whole disk given as a letter onto its own partition is refused" [ "$RC" -eq 1 ]
check "as equal source and target" contains "$ERR" "Source and Target are equaly"
check "and the disk is unchanged" [ "$(md5sum < "$PART_DISK")" = "$sum_before" ]

# --- An image path that names a device ------------------------------------
sum_dst=$(md5sum < "$DST")
run_brevilon --lang en --yes --device E:="$PART" save E: "$DST"
check "saving into a device node is refused" [ "$RC" -eq 1 ]
check "the cause names it" contains "$ERR" "$DST: an image can only be a plain file"
check "no file is made in the device directory" [ ! -e "$DST.bvf" ]
ln -s "$DST" devlink.bvf
run_brevilon --lang en --yes --device E:="$PART" save E: devlink.bvf
check "saving through a link to a device is refused" [ "$RC" -eq 1 ]
check "the device is untouched" [ "$(md5sum < "$DST")" = "$sum_dst" ]

# --- An image that is the file behind the device itself --------------------
head -c $((4 * 1048576)) /dev/urandom > backing.img
attach backing.img; BACKED=$DEV
cp backing.img backing.orig
run_brevilon --lang en --yes --device PhysicalDrive1="$BACKED" save 1 "$SCRATCH/backing.img"
check "saving a loop device into its own backing file is refused" contains "$ERR" "Source and Target are equaly"
check "and the backing file is unchanged" cmp -s backing.img backing.orig
run_brevilon --lang en --yes --device PhysicalDrive1=backing.orig save 1 selfimage.bvf
truncate -s 8M selfimage.bvf
attach selfimage.bvf; SELF=$DEV
cp selfimage.bvf selfimage.orig
run_brevilon --lang en --yes --device PhysicalDrive3="$SELF" restore selfimage.bvf 3
check "restoring an image onto the loop device over it is refused" contains "$ERR" "Source and Target are equaly"
check "and the image is unchanged" cmp -s selfimage.bvf selfimage.orig

# --- A restore onto a device too small ------------------------------------
run_brevilon --lang en --yes --device PhysicalDrive1="$SRC" save 1 big.bvf
check "a 40 MiB disk is saved" [ "$RC" -eq 0 ]
run_brevilon --lang en --yes --device PhysicalDrive3="$TINY" restore big.bvf 3
check "its restore onto 8 MiB is refused" [ "$RC" -eq 1 ]
check "with both sizes" contains "$ERR" "The image holds 41943040 bytes, the target-device only 8388608 bytes!"
check "naming the device" contains "$ERR" "($TINY)"
check "before anything was written" cmp -s "$TINY" <(head -c 8388608 /dev/zero)

# --- The target as the user knows it, and errors that name it -------------
mkdir -p mnt
mount -o ro "$PART" mnt && MOUNTS+=("$SCRATCH/mnt")
run_brevilon --lang en --yes --device PhysicalDrive1="$SRC" --device F:="$PART" copy 1 F:
check "the command line shows the target's device before asking" contains "$ERR" "target: #"
check "with its path" contains "$ERR" "= $PART"
check "a copy onto a mounted partition fails" [ "$RC" -eq 1 ]
check "naming the device and why" contains "$ERR" "\\\\.\\F: ($PART): device is mounted or used by the system (16)"
check "and asks nothing" bash -c '! grep -q "WARNING\|Are you sure" "$1"' _ "$SCRATCH/err.txt"

# --- Found before anything is asked: no --yes, no input -------------------
head -c $((4 * 1048576)) /dev/urandom > four.img
run_brevilon --lang en --yes --device PhysicalDrive1=four.img save 1 four.bvf
check "an image of 4 MiB is saved" [ "$RC" -eq 0 ]
no_question() { ! grep -q "WARNING\|Are you sure\|\[y/n\]\|abgebrochen" "$SCRATCH/err.txt"; }
# A mounted target.
before=$(md5sum < "$PART")
run_brevilon --lang en --device F:="$PART" restore four.bvf F:
check "a restore onto a mounted partition is refused" [ "$RC" -eq 1 ]
check "saying why" contains "$ERR" "($PART): device is mounted or used by the system (16)"
check "before any question" no_question
check "and the partition is unchanged" [ "$(md5sum < "$PART")" = "$before" ]
# A copy onto a smaller partition, with both sizes.
run_brevilon --lang en --device PhysicalDrive1="$SRC" --device PhysicalDrive2="$TINY" copy 1 2
check "a copy of 40 MiB onto 8 MiB is refused" [ "$RC" -eq 1 ]
check "as too small" contains "$ERR" "Not enough disk-space on the target-device"
check "with both sizes" contains "$ERR" \
  "The source-device holds 41943040 bytes, the target-device only 8388608 bytes!"
check "naming the target" contains "$ERR" "($TINY)"
check "before any question" no_question
check "and before anything was written" cmp -s "$TINY" <(head -c 8388608 /dev/zero)

# --- A file behind a mounted loop device, given as a device ---------------
# The file is that loop device's storage: a write into it would write under
# the mounted file system. part.img holds the partition mounted above (a
# partition of its loop device); whole.img is a file system that is mounted
# through a loop device of its own.
truncate -s 16M whole.img
mkfs.ext4 -q whole.img
attach whole.img; WHOLE=$DEV
mkdir -p mnt2
mount -o ro "$WHOLE" mnt2 && MOUNTS+=("$SCRATCH/mnt2")
for file in part.img whole.img; do
  before=$(md5sum < "$file")
  run_brevilon --lang en --device PhysicalDrive1=four.img --device PhysicalDrive2="$file" copy 1 2
  check "a copy onto $file is refused" [ "$RC" -eq 1 ]
  check "saying it is in use" contains "$ERR" "($file): device is mounted or used by the system (16)"
  check "before any question" no_question
  run_brevilon --lang en --device PhysicalDrive2="$file" restore four.bvf 2
  check "a restore onto $file is refused" [ "$RC" -eq 1 ]
  check "saying it is in use" contains "$ERR" "($file): device is mounted or used by the system (16)"
  check "before any question" no_question
  # --yes answers every question: the job itself refuses as well.
  run_brevilon --lang en --yes --device PhysicalDrive1=four.img --device PhysicalDrive2="$file" copy 1 2
  check "with --yes the copy onto $file is refused too" contains "$ERR" "device is mounted or used by the system (16)"
  run_brevilon --lang en --yes --device PhysicalDrive2="$file" restore four.bvf 2
  check "with --yes the restore onto $file is refused too" contains "$ERR" "device is mounted or used by the system (16)"
  check "$file is unchanged" [ "$(md5sum < "$file")" = "$before" ]
done
umount mnt2
# Unmounted, the same file takes the restore.
run_brevilon --lang en --yes --device PhysicalDrive2=whole.img restore four.bvf 2
check "once unmounted, the restore onto whole.img runs" [ "$RC" -eq 0 ]
check "and writes the image" same_prefix whole.img four.img $((4 * 1048576))
umount mnt; MOUNTS=()

# --- Read-only loop devices are not offered -------------------------------
attach src.img -r; RO=$DEV
run_brevilon list
check "a read-only loop device is not listed" bash -c "! grep -q '$RO\$' '$SCRATCH/out.txt'"
check "a writable one is" contains "$OUT" "$DST"
check "left out with a line in the debug log" grep -q "$(basename "$RO"): read-only loop device" "$BREVILON_LOG"
run_brevilon --device PhysicalDrive30="$SRC" list
check "disk numbers above 29 are a usage error" [ "$RC" -eq 2 ]

finish
