#!/usr/bin/env bash
# The device list as a user sees it: file rows, mapped files, and a loop disk
# with two labelled partitions (the loop part needs root; without it only the
# file part runs).
source "$(dirname "$0")/lib.bash"

truncate -s 20M plain.img
run_brevilon --lang en --device PhysicalDrive9=plain.img list
check "list exits 0" [ "$RC" -eq 0 ]
check "row 0 is the file row" contains "$OUT" $'#0\tFrom File'
check "a mapped file is a whole-disk row with its size" contains "$OUT" \
  "Komplette Disk (9) ["
check "with its true size of 20 MB and its path" contains "$OUT" "[20 MB]	plain.img"

run_brevilon --lang de --device E:=plain.img list
check "a file mapped as a volume without a filesystem shows no medium" contains "$OUT" \
  "Laufwerk E:\\  ( [Kein Datenträger])"

if [ "$(id -u)" -ne 0 ] || ! command -v sfdisk >/dev/null || ! command -v mkfs.ext4 >/dev/null; then
  echo "SKIP: the loop-disk part needs root, sfdisk and mkfs.ext4"; finish
fi
truncate -s 64M parted.img
printf 'label: dos\n,24M,83\n,,83\n' | sfdisk -q parted.img >/dev/null
attach parted.img -P; disk=$DEV
if [ ! -b "${disk}p1" ]; then partx -a "$disk" 2>/dev/null; fi
if [ ! -b "${disk}p2" ]; then echo "FAIL - no partitions on $disk"; exit 1; fi
mkfs.ext4 -q -F -L FirstVol "${disk}p1"
mkfs.ext4 -q -F -L SecondVol "${disk}p2"
run_brevilon --lang en --device PhysicalDrive8="$disk" list
check "the loop disk is listed whole" contains "$OUT" "Komplette Disk (8) ["
check "with its size" contains "$OUT" "[64 MB]	$disk"
check "its first partition is a volume row with its label" grep -qE \
  $'^#[0-9]+\tDrive [C-Z]:\\\\  \\(FirstVol \\[ext4\\]\\)\t'"${disk}p1\$" "$SCRATCH/out.txt"
check "and so is its second" grep -qE \
  $'^#[0-9]+\tDrive [C-Z]:\\\\  \\(SecondVol \\[ext4\\]\\)\t'"${disk}p2\$" "$SCRATCH/out.txt"
finish
