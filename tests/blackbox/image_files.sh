#!/usr/bin/env bash
# Saves image files standing in for disks into images and restores them, as
# a user would with --device; checks the bytes, the exit codes and the texts.
source "$(dirname "$0")/lib.bash"

# Compressible and random halves, a size that is not a whole number of
# 1,024,000-byte pieces.
head -c $((3 * 1048576)) /dev/zero > disk.img
head -c $((2 * 1048576 + 512 * 7)) /dev/urandom >> disk.img
size=$(stat -c %s disk.img)

run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 backup
check "save succeeds" [ "$RC" -eq 0 ]
check "a name without extension gets .bvf" [ -f backup.bvf ]
check "the image starts with its signature" [ "$(head -c 2 backup.bvf)" = "BV" ]
check "the save's trace ends with its summary" contains "$OUT" "Readed Bytes      : $size"
check "the result text is printed" contains "$ERR" "The Cloneprocess was successful [0]"

run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 packed --filter 2
check "the compressed filter names it .vhd" [ -f packed.vhd ]
check "both filters write the same bytes" cmp -s backup.bvf packed.vhd

truncate -s $size restored.img
run_brevilon --lang en --yes --device PhysicalDrive2=restored.img restore backup.bvf 2
check "restore succeeds" [ "$RC" -eq 0 ]
check "the restored disk is byte-identical" cmp -s disk.img restored.img
check "the restore asked its question" contains "$ERR" "WARNING: All Data on the Target-Drive get totaly destroyed!"

# Declining the restore's own question: German notice, exit 1, nothing written.
truncate -s 0 fresh.img; truncate -s $size fresh.img
run_brevilon_answering $'y\nn\n' --lang en --device PhysicalDrive2=fresh.img restore backup.bvf 2
check "declining the restore exits 1" [ "$RC" -eq 1 ]
check "the German-only notice is shown" contains "$ERR" "Der Klonvorgang wurde abgebrochen"
check "nothing was written" cmp -s fresh.img <(head -c $size /dev/zero)

# A file that is no image.
head -c 4096 /dev/urandom > noimage.bvf
run_brevilon --lang en --yes --device PhysicalDrive2=fresh.img restore noimage.bvf 2
check "a file without the signature fails" [ "$RC" -eq 1 ]
check "and is announced as a failure" contains "$ERR" "The Cloneprocess failed [-4]"
check "the device is untouched" cmp -s fresh.img <(head -c $size /dev/zero)

# An image larger than its target: the restore fails and says so.
truncate -s $((size / 2)) half.img
run_brevilon --lang en --yes --device PhysicalDrive2=half.img restore backup.bvf 2
check "restoring onto a smaller device fails" [ "$RC" -eq 1 ]
check "what fitted was restored" same_prefix disk.img half.img $((size / 2))

# The image may not lie on the device it saves (here: the device's own file).
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 disk.img
check "saving a device into its own file is refused" [ "$RC" -eq 1 ]
check "with the equal-devices message" contains "$ERR" "Source and Target are equaly"
check "and the device is unchanged" same_prefix disk.img restored.img $size

# A full disk under the image: the save fails and leaves no half image behind
# (needs root for a small filesystem of its own).
if [ "$(id -u)" -eq 0 ] && mkdir -p small && mount -t tmpfs -o size=1m tmpfs small 2>/dev/null; then
  MOUNTS+=("$SCRATCH/small")
  run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 small/full.bvf
  check "a save onto a full disk fails" [ "$RC" -eq 1 ]
  check "and names the write error" contains "$ERR" "image file"
  check "the incomplete image is removed" [ ! -e small/full.bvf ]
else
  echo "skip - full-disk save needs root"
fi
finish
