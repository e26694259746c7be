#!/usr/bin/env bash
# Copies loop devices as a user would: whole devices with 512- and 4096-byte
# sectors, and onto a mounted filesystem, which must be refused unharmed.
# Needs root and loop devices; skips without them.
source "$(dirname "$0")/lib.bash"
need_loop_devices

# Whole 4096-byte sectors, but not a whole number of cylinders.
size=$((4025 * 4096))
for sector in 512 4096; do
  random_file "src$sector.img" $size
  truncate -s $size "dst$sector.img"
  attach "src$sector.img" -b $sector; src=$DEV
  attach "dst$sector.img" -b $sector; dst=$DEV
  run_brevilon --lang en --yes --device PhysicalDrive1="$src" --device PhysicalDrive2="$dst" copy 1 2
  check "loop copy with $sector-byte sectors succeeds" [ "$RC" -eq 0 ]
  check "loop copy with $sector-byte sectors is byte-identical" cmp -s "$src" "$dst"
  check "trace shows $((size / 512)) source sectors" contains "$OUT" "$((size / 512)) Sectors at Source-Drive"
  check "trace ends with success" contains "$OUT" "The Cloneprocess was successful!"
done

# A mounted target volume: the unlocked write is refused and nothing changes.
truncate -s 64M fs.img
mkfs.ext4 -q -F -L TARGETVOL -E lazy_itable_init=0,lazy_journal_init=0 fs.img ||
  { echo "SKIP: mkfs.ext4 missing"; exit 77; }
attach fs.img; fsdev=$DEV
mkdir -p mnt
if ! mount "$fsdev" mnt 2>/dev/null; then echo "SKIP: cannot mount ext4 here"; exit 77; fi
MOUNTS+=("$SCRATCH/mnt")
echo "precious" > mnt/keep.txt
# Mounted again read-only, the filesystem itself writes nothing more, so any
# change to the device would be the copy's.
umount mnt && mount -o ro "$fsdev" mnt || { echo "FAIL - remount read-only"; exit 1; }
random_file src64.img $((64 * 1048576))
attach src64.img; srcdev=$DEV
before=$(sha256sum < "$fsdev")
run_brevilon --lang en --yes --device E:="$srcdev" --device F:="$fsdev" copy E: F:
check "copy onto a mounted volume fails" [ "$RC" -eq 1 ]
# The code is the system's own: EBUSY, 16, shown in hexadecimal, and again with its reason.
check "the failure names the write error" contains "$ERR" "Error while writing at the target-device! (10)"
check "and the system's reason" contains "$ERR" "\\\\.\\F: ($fsdev): device is mounted or used by the system (16)"
after=$(sha256sum < "$fsdev")
check "the mounted volume is unchanged" [ "$before" = "$after" ]
check "its file is still there" grep -q precious mnt/keep.txt
finish
