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
check "with its true size of 20 MiB and its path" contains "$OUT" "[20 MiB]	plain.img"

run_brevilon --lang de --device E:=plain.img list
check "a file mapped as a volume without a filesystem shows no medium" contains "$OUT" \
  "Laufwerk E:\\  ( [Kein Datenträger])"

# A label or path with a line break or tab never adds a row or a column, in
# the list, in its JSON form or in the line that names a job's target; a
# label that is no UTF-8 still gives valid JSON. The volumes are files here
# (mkfs.ext4 writes them without root); below, a loop device's partition.
json_valid() {  # json_valid FILE : one JSON document, an array of objects, in UTF-8
  python3 -c '
import json, sys
d = json.loads(sys.stdin.buffer.read())
sys.exit(0 if isinstance(d, list) and all(isinstance(r, dict) for r in d) else 1)' < "$1" 2>/dev/null &&
    { ! command -v jq >/dev/null || jq -e 'type == "array"' "$1" >/dev/null; }
}
# json_query FILE EXPRESSION : the Python EXPRESSION over `rows` (the list)
# must be true.
json_query() {
  python3 -c 'import json, sys; rows = json.load(open(sys.argv[1], "rb")); sys.exit(0 if eval(sys.argv[2]) else 1)' "$1" "$2"
}
# rows_intact FILE : one line per row, numbered #0, #1, ... in order, each
# with at most three columns.
rows_intact() { awk -F'\t' '$1 != "#" (NR - 1) || NF > 3 { exit 1 }' "$1"; }
# has_row FILE TEXT PATH : a row shows TEXT and PATH as its whole columns
# (other volumes of the machine may come before it).
has_row() {
  T=$2 P=$3 awk -F'\t' '$2 == ENVIRON["T"] && $3 == ENVIRON["P"] { f = 1 } END { exit !f }' "$1"
}
fake_row='Drive E:\  (ab\n#99\tFAKE [ext4]) [8 MiB]'
# volume_texts DEVICE PATH-SHOWN WHAT : the checks on a volume labelled
# $'ab\n#99\tFAKE' that DEVICE holds, shown with PATH-SHOWN.
fake=$'ab\n#99\tFAKE'
volume_texts() {
  local device=$1 shown=$2 what=$3
  run_brevilon --lang en --device "E:=$device" list
  check "$what: the label's line break and tab appear escaped" \
    has_row "$SCRATCH/out.txt" "$fake_row" "$shown"
  check "$what: no row or column is added" rows_intact "$SCRATCH/out.txt"
  run_brevilon --lang en --device "E:=$device" list --json
  check "$what: list --json is valid JSON" json_valid "$SCRATCH/out.txt"
  check "$what: its label is the label itself" python3 -c '
import json, sys
rows = json.load(open(sys.argv[1], "rb"))
sys.exit(0 if [r["label"] for r in rows if r["selector"] == "E:"] == [sys.argv[2]] else 1)' \
    "$SCRATCH/out.txt" "$fake"
  run_brevilon_answering $'n\n' --lang en --device "E:=$device" restore none.bvf E:
  check "$what: the target line is one line, escaped" contains "$ERR" \
    $' Drive E:\\  (ab\\n#99\\tFAKE [ext4]) = '"$shown"$', 8 MiB\n'
}
if command -v mkfs.ext4 >/dev/null && command -v python3 >/dev/null; then
  truncate -s 8M labelled.img
  mkfs.ext4 -q -F -L "$fake" labelled.img
  volume_texts labelled.img labelled.img "a file labelled with a line break"
  mkdir -p dir; cp labelled.img $'dir/a\nb\tc.img'
  volume_texts $'dir/a\nb\tc.img' 'dir/a\nb\tc.img' "a path with a line break and a tab"

  truncate -s 8M latin.img
  mkfs.ext4 -q -F -L $'\xe4\xff-\xc3\xa4' latin.img
  run_brevilon --lang en --device E:=latin.img list --json
  check "a label that is no UTF-8 still gives valid JSON" json_valid "$SCRATCH/out.txt"
  check "its bytes as the characters of their Latin-1 values, its UTF-8 as it is" \
    grep -qF '"label":"\u00e4\u00ff-ä"' "$SCRATCH/out.txt"
else
  echo "skip - the label cases need mkfs.ext4 and python3"
fi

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
check "with its size" contains "$OUT" "[64 MiB]	$disk"
check "its first partition is a volume row with its label and size" grep -qE \
  $'^#[0-9]+\tDrive [C-Z]:\\\\  \\(FirstVol \\[ext4\\]\\) \\[24 MiB\\]\t'"${disk}p1\$" "$SCRATCH/out.txt"
check "and so is its second" grep -qE \
  $'^#[0-9]+\tDrive [C-Z]:\\\\  \\(SecondVol \\[ext4\\]\\) \\[39 MiB\\]\t'"${disk}p2\$" "$SCRATCH/out.txt"

# Mounted, a partition keeps its own size, not its file system's, and the
# JSON document tells where it is mounted, with the device's own values only.
mkdir -p mnt; mount "${disk}p1" mnt && MOUNTS+=("$SCRATCH/mnt")
p1_bytes=$(blockdev --getsize64 "${disk}p1")
run_brevilon --lang en --device PhysicalDrive8="$disk" list
check "a mounted partition shows its partition's size" grep -qE \
  $'^#[0-9]+\tDrive [C-Z]:\\\\  \\(FirstVol \\[ext4\\]\\) \\[24 MiB\\]\t'"${disk}p1\$" "$SCRATCH/out.txt"
run_brevilon --lang de --device PhysicalDrive8="$disk" list --json
check "the JSON document is valid" json_valid "$SCRATCH/out.txt"
check "the mounted partition: its bytes, type, label, disk and mount point" json_query "$SCRATCH/out.txt" \
  "[(r['size'], r['filesystem'], r['label'], r['disk'], r['mountpoints']) for r in rows if r['path'] == '${disk}p1'] == [($p1_bytes, 'ext4', 'FirstVol', 8, ['$SCRATCH/mnt'])]"
check "the unmounted one has no mount point" json_query "$SCRATCH/out.txt" \
  "[r['mountpoints'] for r in rows if r['path'] == '${disk}p2'] == [[]]"
check "the disk: its bytes, and no label or file system words of the list's own" json_query "$SCRATCH/out.txt" \
  "[(r['kind'], r['selector'], r['size'], r['label'], r['filesystem']) for r in rows if r['selector'] == '8'] == [('disk', '8', 64 * 1048576, None, None)]"
check "no row is the file row" json_query "$SCRATCH/out.txt" "all(r['kind'] in ('disk', 'volume') for r in rows)"
# The line that names a restore's target says what is on it before asking.
run_brevilon_answering $'n\n' --lang en --device PhysicalDrive8="$disk" restore none.bvf 8
check "the target line names the disk's partitions, labels and mounts" contains "$ERR" \
  "= $disk, 64 MiB; holds "
check "with the mounted one's mount point" grep -qE \
  "[C-Z]: FirstVol \[ext4\], mounted on $SCRATCH/mnt, [C-Z]: SecondVol \[ext4\]" "$SCRATCH/err.txt"
umount "$SCRATCH/mnt"
# A partition with no file system: the target line shows it as unknown,
# with no label made up for it.
wipefs -a -q "${disk}p2"
run_brevilon_answering $'n\n' --lang en --device PhysicalDrive8="$disk" restore none.bvf 8
check "a partition without a file system is told as [?], with no label" grep -qE \
  "[C-Z]: FirstVol \[ext4\], [C-Z]: \[\?\]\$" "$SCRATCH/err.txt"

# A user without the rights to open a disk still sees its size: the block
# layer tells it.
if command -v setpriv >/dev/null; then
  (cd / && BREVILON_LOG=/dev/null setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$BREVILON" list --json > "$SCRATCH/out.txt" 2> "$SCRATCH/err.txt")
  check "unprivileged, every disk shows its size" json_query "$SCRATCH/out.txt" \
    "[r for r in rows if r['kind'] == 'disk'] and all(r['size'] for r in rows if r['kind'] == 'disk')"
fi

# The same label on a real block device, as blkid reads it there.
truncate -s 16M single.img
attach single.img; one=$DEV
mkfs.ext4 -q -F -L "$fake" "$one"
run_brevilon --lang en --device E:="$one" list
check "a loop device labelled with a line break: escaped in its row" \
  has_row "$SCRATCH/out.txt" "${fake_row/8 MiB/16 MiB}" "$one"
check "and no row or column is added" rows_intact "$SCRATCH/out.txt"
run_brevilon --lang en --device E:="$one" list --json
check "and its JSON is valid" json_valid "$SCRATCH/out.txt"
finish
