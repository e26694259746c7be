#!/usr/bin/env bash
# Round trips through image files on loop devices with 512- and 4096-byte
# sectors, and through image files standing in for devices of the sizes
# where the block layout changes. Needs root and loop devices for the loop
# part; the file part runs without them.
source "$(dirname "$0")/lib.bash"

# Files: empty, one sector, just below and exactly at 1,024,000 bytes, and a
# few megabytes of random and compressible data.
make_source() {  # make_source NAME BYTES KIND
  case $3 in
    random) random_file "$1" "$2" ;;
    text) yes "Brevilon round trip $2" | head -c "$2" > "$1" ;;
  esac
}
for sample in 0:random 512:random 1023488:random 1024000:text 5242880:random 5243392:text; do
  bytes=${sample%%:*}; kind=${sample##*:}
  make_source "src-$bytes.img" "$bytes" "$kind"
  truncate -s "$bytes" "dst-$bytes.img"
  run_brevilon --yes --device PhysicalDrive1="src-$bytes.img" save 1 "img-$bytes.bvf"
  check "save of $bytes $kind bytes succeeds" [ "$RC" -eq 0 ]
  run_brevilon --yes --device PhysicalDrive2="dst-$bytes.img" restore "img-$bytes.bvf" 2
  check "restore of $bytes $kind bytes succeeds" [ "$RC" -eq 0 ]
  check "the $bytes-byte device comes back byte-identical" cmp -s "src-$bytes.img" "dst-$bytes.img"
done
check "1,024,000 bytes are a 102,400-byte block and the remainder" contains \
  "$(cd "$SCRATCH" && "$BREVILON" --yes --device PhysicalDrive1=src-1024000.img save 1 again.bvf 2>/dev/null | tr '\r' '\n')" \
  "setting new clone readsize 921600"

if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null; then
  echo "skip - the loop-device part needs root"; finish
fi
need_loop_devices
for sector in 512 4096; do
  bytes=$((1024 * 4096 * 3 + 8192))
  make_source "loop-src-$sector.img" $((bytes / 2)) text
  random_file part2 $((bytes / 2)); cat part2 >> "loop-src-$sector.img"
  truncate -s $bytes "loop-dst-$sector.img"
  attach "loop-src-$sector.img" -b $sector; src=$DEV
  attach "loop-dst-$sector.img" -b $sector; dst=$DEV
  run_brevilon --lang en --yes --device PhysicalDrive1="$src" save 1 "loop-$sector.bvf"
  check "save of a $sector-byte-sector loop device succeeds" [ "$RC" -eq 0 ]
  run_brevilon --lang en --yes --device PhysicalDrive2="$dst" restore "loop-$sector.bvf" 2
  check "restore onto a $sector-byte-sector loop device succeeds" [ "$RC" -eq 0 ]
  check "the $sector-byte-sector loop device comes back byte-identical" cmp -s "$src" "$dst"
done
finish
