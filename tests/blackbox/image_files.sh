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

# What needs no data is found before anything is asked: a missing image, a
# file that is no image and an image larger than its target are refused with
# no --yes and no input, and the program asks nothing (a question would show
# on standard error, and its unanswered No would end with the notice).
head -c 4096 /dev/urandom > noimage.bvf
truncate -s $((size / 2)) half.img
truncate -s 0 fresh.img; truncate -s $size fresh.img
for c in "missing.bvf|fresh.img|Could not open the source-device|missing.bvf: No such file or directory (2)" \
         "noimage.bvf|fresh.img|The Cloneprocess failed [-4]|noimage.bvf: the file is no image" \
         "backup.bvf|half.img|Not enough disk-space on the target-device|The image holds $size bytes, the target-device only $((size / 2)) bytes!"; do
  IFS='|' read -r image target result cause <<<"$c"
  before=$(md5sum < "$target")
  run_brevilon --lang en --device PhysicalDrive2="$target" restore "$image" 2
  check "$image onto $target: refused with exit code 1" [ "$RC" -eq 1 ]
  check "$image onto $target: with the result" contains "$ERR" "$result"
  check "$image onto $target: and its cause" contains "$ERR" "$cause"
  check "$image onto $target: before any question" \
    bash -c '! grep -q "Are you sure\|WARNING\|\[y/n\]\|abgebrochen" "$1"' _ "$SCRATCH/err.txt"
  check "$image onto $target: the device is untouched" [ "$(md5sum < "$target")" = "$before" ]
done
{ LANG=de_DE.UTF-8 run_brevilon --device PhysicalDrive2=half.img restore backup.bvf 2; } 2>/dev/null  # (bash warns of locales it lacks)
check "in German: both sizes" contains "$ERR" \
  "Das Abbild enthält $size Bytes, das Ziellaufwerk fasst nur $((size / 2)) Bytes!"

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
