#!/usr/bin/env bash
# Throughput of the disk-to-disk copy beside dd with the same block size and
# the same unbuffered, write-through access, on the same two loop devices.
# One run each; prints MB/s and the ratio brevilon/dd. Needs root.
#   bench/copy_bench.sh [PATH-TO-BREVILON] [SIZE-MiB]
set -euo pipefail
BREVILON=$(readlink -f "${1:-build/brevilon}")
MIB=${2:-512}
[ "$(id -u)" -eq 0 ] || { echo "copy_bench: needs root for loop devices"; exit 1; }
dir=$(mktemp -d /var/tmp/brevilon-bench.XXXXXX)
loops=()
cleanup() { for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null; done; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
head -c $((MIB * 1048576)) /dev/urandom > src.img
truncate -s $((MIB * 1048576)) dst.img
src=$(losetup --find --show --direct-io=on src.img); loops+=("$src")
dst=$(losetup --find --show --direct-io=on dst.img); loops+=("$dst")
bytes=$((MIB * 1048576))

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1 </dev/null; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
t_dd=$(seconds dd if="$src" of="$dst" bs=1024000 iflag=direct oflag=direct,sync)
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
t_bv=$(seconds env BREVILON_LOG="$dir/log" "$BREVILON" --yes --device PhysicalDrive1="$src" \
  --device PhysicalDrive2="$dst" copy 1 2)
cmp -s "$src" "$dst" || { echo "copy_bench: target differs from source"; exit 1; }

mbs() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
printf 'copy of %d MiB, loop devices with direct I/O, one run each\n' "$MIB"
printf '  dd bs=1024000 iflag=direct oflag=direct,sync : %6s MB/s (%.2f s)\n' "$(mbs "$t_dd")" "$t_dd"
printf '  brevilon copy                               : %6s MB/s (%.2f s)\n' "$(mbs "$t_bv")" "$t_bv"
printf '  ratio brevilon/dd                           : %.3f\n' "$(echo "$t_dd / $t_bv" | bc -l)"
