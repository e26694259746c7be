#!/usr/bin/env bash
# SRC and DST given as paths, as a user who knows their devices by path
# types them: a plain file or a block device (/dev/loopN, /dev/disk/by-...).
# The loop-device part needs root and skips without.
source "$(dirname "$0")/lib.bash"

head -c $((3 * 1048576)) /dev/urandom > disk.img
truncate -s $((3 * 1048576)) back.img
run_brevilon --lang en --yes save "$SCRATCH/disk.img" disk.bvf
check "a plain file given by its path saves" [ "$RC" -eq 0 ]
run_brevilon --lang en --yes restore disk.bvf ./back.img
check "and restores onto a file given by a relative path" [ "$RC" -eq 0 ]
check "byte for byte" cmp -s back.img disk.img
run_brevilon --lang en --yes copy ./disk.img "$SCRATCH/disk.img"
check "one file under two paths is one device" contains "$ERR" "are equaly"
mkdir adir
run_brevilon --lang en --yes save ./adir x.bvf
check "a directory is no device (exit 2)" [ "$RC" -eq 2 ]
check "and says so" contains "$ERR" "neither a block device nor a regular file"
run_brevilon --lang en --yes save ./missing.img x.bvf
check "a missing path is refused with the system's reason" contains "$ERR" "No such file or directory"

if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null; then
  echo "skip - the block-device part needs root and losetup"; finish
fi
need_loop_devices
attach disk.img; LOOP=$DEV
run_brevilon --lang en --yes save "$LOOP" loop.bvf
check "a loop device given by its path saves" [ "$RC" -eq 0 ]
check "to the same image as its file" cmp -s loop.bvf disk.bvf
run_brevilon --lang en --yes copy "$LOOP" "$SCRATCH/disk.img"
check "a loop device and its own file are one device" contains "$ERR" "Source and Target are equaly"
check "and the file is unchanged" cmp -s back.img disk.img
finish
