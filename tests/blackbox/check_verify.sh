#!/usr/bin/env bash
# The image check, the read-back after a job, and the thread count as a user
# meets them: images byte-identical for every --threads, check's report and
# exit code on sound and damaged images, --verify's result line.
source "$(dirname "$0")/lib.bash"

head -c $((3 * 1048576)) /dev/urandom > disk.img
head -c $((2 * 1048576)) /dev/zero >> disk.img
cat /usr/share/common-licenses/* 2>/dev/null | head -c $((1048576)) >> disk.img
truncate -s $((6 * 1048576 + 512 * 9)) disk.img
size=$(stat -c %s disk.img)

for t in 1 2 7; do
  run_brevilon --lang en --yes --threads "$t" --device PhysicalDrive1=disk.img save 1 "t$t.bvf"
  check "a save with --threads $t succeeds" [ "$RC" -eq 0 ]
done
check "one thread and two write the same image" cmp -s t1.bvf t2.bvf
check "one thread and seven write the same image" cmp -s t1.bvf t7.bvf
run_brevilon --threads 0 list
check "--threads 0 is a usage error" [ "$RC" -eq 2 ]

# The report's language follows the locale; --lang overrides it.
{ LANG=en_US.UTF-8 run_brevilon check t1.bvf; } 2>/dev/null  # (bash warns of locales it lacks)
check "LANG=en_US: the report is English" contains "$OUT" "Device size:       $size bytes"
{ LANG=en_US.UTF-8 LC_MESSAGES=de_DE.UTF-8 run_brevilon check t1.bvf; } 2>/dev/null  # (bash warns of locales it lacks)
check "LC_MESSAGES=de_DE before LANG: German" contains "$OUT" "Gerätegröße:       $size Bytes"
{ LC_ALL=en_GB.UTF-8 LANG=de_DE.UTF-8 run_brevilon check t1.bvf; } 2>/dev/null  # (bash warns of locales it lacks)
check "LC_ALL before both" contains "$OUT" "Device size:"
{ LANG=en_US.UTF-8 run_brevilon --lang de check t1.bvf; } 2>/dev/null  # (bash warns of locales it lacks)
check "--lang de over an English locale" contains "$OUT" "Gerätegröße:"
# Where standard error is no terminal, the check's progress comes as plain
# lines of its own (one every few seconds: a small image shows none).
check "a check's standard error holds no half lines" \
  bash -c '! grep -qv "^brevilon: " "$1"' _ "$SCRATCH/err.txt"

run_brevilon --lang en check t1.bvf
check "check of a sound image exits 0" [ "$RC" -eq 0 ]
check "and says so" contains "$OUT" "Result:            sound"
check "naming the device size it restores" contains "$OUT" "Device size:       $size bytes"
check "check opens no device and asks nothing" [ -z "$ERR" ]

# A name is read as a restore reads it: the name typed without extension
# is the .bvf that save and restore use, unless it is a file itself.
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 named
check "a save of a name without extension writes NAME.bvf" [ -s named.bvf ]
run_brevilon --lang en check named
check "check of that name checks NAME.bvf (exit $RC)" [ "$RC" -eq 0 ]
check "and names it" contains "$OUT" "named.bvf"
cp t1.bvf monday
run_brevilon --lang en check monday
check "check of an existing file without extension checks that file (exit $RC)" [ "$RC" -eq 0 ]
lacks() { ! contains "$1" "$2"; }
check "by its own name" lacks "$OUT" "monday.bvf"

cp t1.bvf damaged.bvf
printf '\377\377\377\377' | dd of=damaged.bvf bs=1 seek=5000 conv=notrunc 2>/dev/null
run_brevilon --lang en check damaged.bvf
check "check of a damaged image exits 1" [ "$RC" -eq 1 ]
check "and names the block and its offset" contains "$OUT" "Block 1 at byte 12: damaged"
head -c 4096 /dev/urandom > noimage.bvf
run_brevilon --lang en check noimage.bvf
check "check of a file that is no image exits 1" [ "$RC" -eq 1 ]
check "and says why" contains "$OUT" "no image"

truncate -s "$size" back.img
run_brevilon --lang en --yes --verify --device PhysicalDrive2=back.img restore t7.bvf 2
check "a restore with --verify succeeds" [ "$RC" -eq 0 ]
check "and says it was verified" contains "$ERR" "Verified: all $size bytes match the source"
check "the device holds the disk" cmp -s back.img disk.img
truncate -s 0 copy.img; truncate -s "$size" copy.img
run_brevilon --lang en --yes --verify --device PhysicalDrive1=disk.img --device PhysicalDrive2=copy.img copy 1 2
check "a copy with --verify is verified" contains "$ERR" "Verified: all $size bytes match the source"
run_brevilon --lang en --yes --verify --device PhysicalDrive1=disk.img save 1 v.bvf
check "a save with --verify is verified" contains "$ERR" "Verified: all $size bytes match the source"
check "and writes the same image" cmp -s v.bvf t1.bvf
run_brevilon --lang en --verify check t1.bvf
check "--verify belongs to the jobs that write" [ "$RC" -eq 2 ]

finish
