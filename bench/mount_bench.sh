#!/usr/bin/env bash
# Reading an image through `brevilon mount` beside decoding it whole. One
# ext4 disk filled with real files from /usr/share and /usr/lib (about three
# quarters full), saved into an image, then, each from a cold page cache:
#
#   - `check` at 1 thread and at every core: every block read and decoded,
#     nothing written, the same pipeline as a restore: a restore to
#     /dev/null (which the program refuses as a target: no block device);
#   - dd bs=1M of the mount's `disk` at 1 thread and at every core (mount
#     --threads N): sequential reads with the read-ahead;
#   - 4 KiB reads at 2,000 random offsets of `disk` (the page cache
#     dropped before), in milliseconds per read;
#   - find -type f | xargs sha256sum over the ext4 loop-mounted from the
#     original disk, and over the same ext4 loop-mounted from the mount's
#     `disk`, with the ratio of the second to the first plus one decode of
#     the whole image (check at every core).
#
# One run each; figures only: a row fails only when a tool fails or reads
# other bytes than the source. Needs root and /dev/fuse.
#
#   bench/mount_bench.sh [PATH-TO-BREVILON]   (else $BREVILON, else build/brevilon)
#   BENCH_MB   size of the ext4 disk in MiB (default 1024)
# A quick run: BENCH_MB=128 bench/mount_bench.sh
set -euo pipefail
BENCH_NAME=mount_bench
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bench_need_root
bench_need_tools mkfs.ext4 losetup mount umount mountpoint fusermount3 find xargs sha256sum \
  tar dd cmp awk nproc python3 /usr/bin/time
[ -c /dev/fuse ] || bench_skip "no /dev/fuse"
bench_program "${1:-}"
DISK_MIB=$(bench_size BENCH_MB 1024)
cores=$(nproc)

bench_scratch $((2 * DISK_MIB + 64))
cd "$bench_dir"
export BREVILON_LOG="$bench_dir/brevilon.log"
fuse_mounts=()
unmount_all() {
  local m
  for m in "${fuse_mounts[@]}"; do fusermount3 -u "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  bench_cleanup
}
trap unmount_all EXIT

# --- The disk ---------------------------------------------------------------
truncate -s "${DISK_MIB}M" disk.img
mkfs.ext4 -q -F -m 0 disk.img
mkdir -p orig via img
bench_attach loopdev disk.img
bench_mount "$loopdev" orig
budget=$((DISK_MIB * 1024 * 1024 * 3 / 4))
find /usr/share /usr/lib -xdev -type f -size -8M -printf '%s %p\n' 2>/dev/null |
  awk -v b="$budget" '{ s += $1 + 4096; if (s <= b) { sub(/^[0-9]+ /, ""); print } }' > files.list
tar -cf - -T files.list 2>/dev/null | tar -xf - -C orig
files=$(find orig -type f | wc -l)
umount orig
bench_mounts=()
losetup -d "$loopdev"
bench_loops=()
"$BREVILON" --lang en --yes --device E:="$bench_dir/disk.img" save E: disk.bvf >/dev/null 2>&1 ||
  bench_fail "the save failed"
disk_bytes=$(stat -c %s disk.img)
image_bytes=$(stat -c %s disk.bvf)

echo "$BENCH_NAME: ext4 of ${DISK_MIB} MiB, $files files; image of $((image_bytes / 1048576)) MiB; $cores cores"
echo "$BENCH_NAME: page cache $bench_cache_note"
printf '%-44s %9s %9s %6s %8s\n' "run" "seconds" "MB/s" "CPU%" "peak MiB"

row() {  # NAME
  printf '%-44s %9s %9s %6s %8s\n' "$1" "$bench_secs" "$(bench_mbs "$disk_bytes" "$bench_secs")" \
    "$(bench_pct "${bench_cpu:-}")" "$(bench_mib "$bench_rss_kib")"
}

# mount_at THREADS DIR : mounts the image with THREADS threads, in the
# foreground of a process of its own whose number goes into mount_pid, so
# that its CPU time and peak memory can be read off.
mount_at() {
  local i
  "$BREVILON" --lang en --threads "$1" mount -f disk.bvf "$2" 2>/dev/null &
  mount_pid=$!
  fuse_mounts+=("$bench_dir/$2")
  for i in $(seq 200); do mountpoint -q "$2" && return 0; sleep 0.05; done
  bench_fail "mount failed"
}
# The mount's CPU ticks so far (user and system).
mount_ticks() { awk '{ print $14 + $15 }' "/proc/$mount_pid/stat"; }
# Its peak resident memory in KiB.
mount_peak() { awk '/^VmHWM/ { print $2 }' "/proc/$mount_pid/status"; }
ticks_per_second=$(getconf CLK_TCK)

declare -A check_secs
for t in $(bench_thread_counts); do
  bench_cold
  bench_start
  bench_use "$BREVILON" --lang en --threads "$t" check disk.bvf >/dev/null || bench_fail "check failed"
  bench_stop
  check_secs[$t]=$bench_secs
  row "check (restore to /dev/null), $t thread(s)"
done

for t in $(bench_thread_counts); do
  mkdir -p "m$t"
  mount_at "$t" "m$t"
  bench_cold
  before=$(mount_ticks)
  bench_start
  dd if="m$t/disk" of=/dev/null bs=1M status=none
  bench_stop
  # The mount's own process did the work: its CPU and memory, not the dd's.
  bench_cpu=$(awk -v a="$before" -v b="$(mount_ticks)" -v hz="$ticks_per_second" -v s="$bench_secs" \
    'BEGIN { if (s > 0) printf "%.0f", (b - a) * 100 / hz / s }')
  bench_rss_kib=$(mount_peak)
  row "mount: dd bs=1M of disk, $t thread(s)"
  cmp -s "m$t/disk" disk.img || bench_fail "the mount's disk differs from the source"
done

# Random 4 KiB reads, each in a block of its own: the time of one decode
# each (the unit tests count that no more than one block is decoded).
bench_cold
bench_start
python3 - "m$cores/disk" <<'EOF'
import os, random, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
size = os.fstat(fd).st_size
random.seed(1)
for _ in range(2000):
    os.pread(fd, 4096, random.randrange(0, size - 4096) // 4096 * 4096)
EOF
bench_stop
bench_cpu=""
printf '%-44s %9s %9s\n' "mount: 2000 random 4 KiB reads" "$bench_secs" \
  "$(awk -v s="$bench_secs" 'BEGIN { printf "%.2f ms/read", s * 1000 / 2000 }')"

# find | xargs sha256sum over the original and through the mount.
sums() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$2"; }
bench_attach loopdev disk.img
mount -o ro "$loopdev" orig
bench_mounts+=("$bench_dir/orig")
bench_cold
bench_start
sums orig orig.sha
bench_stop
orig_secs=$bench_secs
bench_cpu=""
row "find | xargs sha256sum, original disk"
umount orig
bench_mounts=()
losetup -d "$loopdev"
bench_loops=()

mount -o loop,ro "m$cores/disk" img
bench_mounts+=("$bench_dir/img")
bench_cold
bench_start
sums img img.sha
bench_stop
img_secs=$bench_secs
bench_cpu=""
row "find | xargs sha256sum, loop mount of disk"
cmp -s orig.sha img.sha || bench_fail "the files read through the mount differ"
umount img
bench_mounts=()

ratio=$(awk -v m="$img_secs" -v o="$orig_secs" -v d="${check_secs[$cores]}" \
  'BEGIN { printf "%.2f", m / (o + d) }')
echo "$BENCH_NAME: through the mount / (original + one decode at $cores threads) = $ratio (the aim: 2 at most)"
