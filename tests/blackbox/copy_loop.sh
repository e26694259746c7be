#!/usr/bin/env bash
# Copies loop devices as a user would: whole devices with 512- and 4096-byte
# sectors, and onto a mounted filesystem, which must be refused unharmed.
# Needs root and loop devices; skips without them.
source "$(dirname "$0")/lib.bash"
need_loop_devices

for sector in 512 4096; do
  size=$((2 * 8225280 + 8 * 4096))   # not a whole number of cylinders
  random_file "src$sector.img" $size
  truncate -s $size "dst$sector.img"
  src=$(attach "src$sector.img" -b $sector) || { echo "FAIL - attach"; exit 1; }
  dst=$(attach "dst$sector.img" -b $sector) || { echo "FAIL - attach"; exit 1; }
  run_brevilon --lang en --yes --device PhysicalDrive1="$src" --device PhysicalDrive2="$dst" copy 1 2
  check "loop copy with $sector-byte sectors succeeds" [ "$RC" -eq 0 ]
  check "loop copy with $sector-byte sectors is byte-identical" cmp -s "$src" "$dst"
  check "trace shows $((size / 512)) source sectors" contains "$OUT" "$((size / 512)) Sectors at Source-Drive"
  check "trace ends with success" contains "$OUT" "The Cloneprocess was successful!"
done

# A mounted target volume: the unlocked write is refused and nothing changes.
truncate -s 64M fs.img
mkfs.vfat -n TARGETVOL fs.img >/dev/null 2>&1 || { echo "SKIP: mkfs.vfat missing"; exit 77; }
fsdev=$(attach fs.img) || exit 1
mkdir -p mnt
if ! mount "$fsdev" mnt 2>/dev/null; then echo "SKIP: cannot mount"; exit 77; fi
MOUNTS+=("$SCRATCH/mnt")
echo "precious" > mnt/keep.txt; sync
random_file src64.img $((64 * 1048576))
srcdev=$(attach src64.img) || exit 1
before=$(sha256sum < "$fsdev")
run_brevilon --lang en --yes --device E:="$srcdev" --device F:="$fsdev" copy E: F:
check "copy onto a mounted volume fails" [ "$RC" -eq 1 ]
check "the failure names the write error" contains "$ERR" "Error while writing at the target-device! (5)"
after=$(sha256sum < "$fsdev")
check "the mounted volume is unchanged" [ "$before" = "$after" ]
check "its file is still there" grep -q precious mnt/keep.txt
finish
