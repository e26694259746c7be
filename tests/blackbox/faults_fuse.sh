#!/usr/bin/env bash
# Real I/O errors reach the user: a disk that fails reads or writes in its
# middle (a faultfs file, and a loop device on top of one, where the kernel's
# block layer reports the error) makes copy, save and restore fail with exit
# code 1, after the blocks before the bad one were handled correctly. Only
# exit codes and bytes are checked here, since the texts are still changing.
source "$(dirname "$0")/lib.bash"
need_faultfs

block=1024000                  # the program's copy and image block
size=$((8 * block))
bad=$((3 * block + 8192))      # a bad 4 KiB stretch inside the fourth block
good=$((3 * block))            # the bytes before the block that holds it
random_file src.img $size

# did_not_succeed : stderr carries some message, and not the success text.
did_not_succeed() {
  [ -n "$ERR" ] && ! contains "$ERR" "was successful"
}

mount_faultfs src.img readbad --fail-read $bad:4096

# Copy from a source whose reads fail, onto a regular file.
truncate -s $size dst.img
run_brevilon --lang en --yes --device E:=readbad/disk --device F:=dst.img copy E: F:
check "a copy from a source with a read error exits 1" [ "$RC" -eq 1 ]
check "and prints an error, not success" did_not_succeed
check "the blocks before the bad one were copied" same_prefix src.img dst.img $good

# Save of that source: fails, and no image is left under the name asked for.
mkdir images
run_brevilon --lang en --yes --device E:=readbad/disk save E: images/broken.bvf
check "a save from a source with a read error exits 1" [ "$RC" -eq 1 ]
check "and prints an error, not success" did_not_succeed
check "no file is left at the image's name" [ ! -e images/broken.bvf ]

# Restore of a good image onto a disk whose writes fail.
run_brevilon --lang en --yes --device E:=src.img save E: images/good.bvf
check "the good image is saved" [ "$RC" -eq 0 ]
truncate -s $size target.img
mount_faultfs target.img writebad --fail-write $bad:4096
run_brevilon --lang en --yes --device E:=writebad/disk restore images/good.bvf E:
check "a restore onto a target with a write error exits 1" [ "$RC" -eq 1 ]
check "and prints an error, not success" did_not_succeed
check "the blocks before the bad one were restored" same_prefix src.img target.img $good

# The same through loop devices on the faultfs files: the errors now come
# from the block layer, as from a failing disk.
if ! command -v losetup >/dev/null || ! probe=$(losetup --find --show src.img 2>/dev/null); then
  echo "skip - the loop device cases need loop devices"
  finish
fi
losetup -d "$probe"

attach readbad/disk
readdev=$DEV
truncate -s 0 dst.img; truncate -s $size dst.img
run_brevilon --lang en --yes --device PhysicalDrive1="$readdev" --device PhysicalDrive2=dst.img copy 1 2
check "a copy from a loop device with a read error exits 1" [ "$RC" -eq 1 ]
check "and prints an error, not success" did_not_succeed
check "the blocks before the bad one were copied from the loop device" \
  same_prefix src.img dst.img $good

run_brevilon --lang en --yes --device PhysicalDrive1="$readdev" save 1 images/loop.bvf
check "a save from a loop device with a read error exits 1" [ "$RC" -eq 1 ]
check "no file is left at the image's name" [ ! -e images/loop.bvf ]
losetup -d "$readdev"

truncate -s 0 target.img; truncate -s $size target.img
attach writebad/disk
writedev=$DEV
run_brevilon --lang en --yes --device PhysicalDrive2="$writedev" restore images/good.bvf 2
check "a restore onto a loop device with a write error exits 1" [ "$RC" -eq 1 ]
check "and prints an error, not success" did_not_succeed
check "the blocks before the bad one were restored through the loop device" \
  same_prefix src.img target.img $good
losetup -d "$writedev"
finish
