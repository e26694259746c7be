#!/usr/bin/env bash
# Copies image files standing in for disks, as a user would with --device.
source "$(dirname "$0")/lib.bash"

# A size that is not a whole number of cylinders (255 x 63 x 512 bytes).
size=$((3 * 8225280 + 5 * 512))
random_file src.img $size
truncate -s $((size + 1048576)) dst.img

run_brevilon --lang en --yes --device PhysicalDrive1=src.img --device PhysicalDrive2=dst.img copy 1 2
check "copy of a file onto a larger file succeeds" [ "$RC" -eq 0 ]
check "the target holds the source's bytes" same_prefix src.img dst.img $size
sectors=$((size / 512))
target_sectors=$(((size + 1048576) / 512))
check "trace names both devices and their true sector counts" contains "$OUT" \
  "Starting Cloneprocess:
Clone \\\\.\\PhysicalDrive1 to \\\\.\\PhysicalDrive2$sectors Sectors at Source-Drive 
$target_sectors Sectors at Target-Drive "
check "trace ends with the success line" contains "$OUT" "The Cloneprocess was successful!"
check "the last block line counts every byte" contains "$OUT" \
  "Read: $size [0] Write: $size [0] from $size total bytes"
check "the result text is printed" contains "$ERR" "The Cloneprocess was successful [0]"

# The same copy in German, as the locale asks.
truncate -s 0 dst.img; truncate -s $size dst.img
{ LANG=de_DE.UTF-8 run_brevilon --yes --device PhysicalDrive1=src.img --device PhysicalDrive2=dst.img copy 1 2; } 2>/dev/null  # (bash warns of locales it lacks)
check "German copy succeeds" [ "$RC" -eq 0 ]
check "German trace" contains "$OUT" "Starte Klonvorgang:"
check "German result" contains "$ERR" "Der Klonvorgang wurde erfolgreich durchgeführt [0]"
check "equal-size target is identical" cmp -s src.img dst.img

# A smaller target (one sector short, or half the size) is refused with both
# sizes before the first question: no --yes and no input, and nothing is
# asked or written.
for small in $((size - 512)) $((size / 2)); do
  rm -f small.img; truncate -s $small small.img
  run_brevilon --lang en --device PhysicalDrive1=src.img --device PhysicalDrive2=small.img copy 1 2
  check "a target of $small bytes is refused with exit code 1" [ "$RC" -eq 1 ]
  check "as too small" contains "$ERR" "Not enough disk-space on the target-device"
  check "with both sizes" contains "$ERR" \
    "The source-device holds $size bytes, the target-device only $small bytes!"
  check "naming the target" contains "$ERR" "\\\\.\\PhysicalDrive2 (small.img)"
  check "nothing was asked" bash -c '! grep -q "Are you sure\|\[y/n\]" "$1"' _ "$SCRATCH/err.txt"
  check "nothing was written" cmp -s small.img <(head -c $small /dev/zero)
done
{ LC_MESSAGES=de_DE.UTF-8 run_brevilon --device PhysicalDrive1=src.img --device PhysicalDrive2=small.img copy 1 2; } 2>/dev/null  # (bash warns of locales it lacks)
check "in German too" contains "$ERR" \
  "Das Quell-Laufwerk enthält $size Bytes, das Ziellaufwerk fasst nur $((size / 2)) Bytes!"

# No answer at all declines the selection's confirmation: nothing starts.
cp src.img before.img
truncate -s 0 dst.img; truncate -s $size dst.img
run_brevilon --lang en --device PhysicalDrive1=src.img --device PhysicalDrive2=dst.img copy 1 2
check "an unanswered confirmation exits 1" [ "$RC" -eq 1 ]
check "and the target is untouched" cmp -s dst.img <(head -c $size /dev/zero)

# Yes to the confirmation, No to the copy's own warning: the German-only
# notice, exit 1, nothing written.
run_brevilon_answering $'y\nn\n' --lang en --device PhysicalDrive1=src.img \
  --device PhysicalDrive2=dst.img copy 1 2
check "declining the copy's warning exits 1" [ "$RC" -eq 1 ]
check "the German-only notice is shown" contains "$ERR" "Der Klonvorgang wurde abgebrochen"
check "the warning was asked in English" contains "$ERR" "WARNING: All Data on the Target-Drive get totaly destroyed!"
check "nothing was written" cmp -s dst.img <(head -c $size /dev/zero)

# Equal devices are refused before anything is asked.
run_brevilon --lang en --yes --device PhysicalDrive1=src.img copy 1 1
check "source equal to target exits 1" [ "$RC" -eq 1 ]
check "and says so" contains "$ERR" "Source and Target Drives are equaly"

# Bad usage.
run_brevilon copy 1
check "bad usage exits 2" [ "$RC" -eq 2 ]
finish
