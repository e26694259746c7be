#!/usr/bin/env bash
# Saving a disk into an image and restoring it onto a disk, beside the usual
# tools on the same bytes: brevilon at 1 thread and at every core (when the
# program knows --threads), bzip2 -1, pbzip2 -1 -b1 (blocks of the program's
# size) at every core, lbzip2 -1, and on the ext4 disks partclone piped into
# lbzip2 -1, which reads only the blocks the file system uses. A restore
# writes the device as the program does, unbuffered and write-through, so the
# decompressors' output goes through dd bs=1024000 oflag=direct,sync; two
# runs of dd copy the disk's raw bytes onto it, with those flags and with
# large unbuffered transfers (bs=8M oflag=direct, about as fast as the device
# takes data).
#
# Three disks, each a loop device with direct I/O: two ext4 file systems made
# with mkfs.ext4 and filled with real files from /usr/share and /usr/lib (the
# rest never written, as on a fresh disk), one nearly full and one with a
# quarter of it free, and one full of random data, which does not compress.
# Every run starts with a cold page cache and ends when its data is on the
# device or in the image (a sync counts); every restore goes to an emptied
# device and is compared byte for byte with its source. One run each, with
# CPU use and peak memory; figures only: a row fails only when a tool fails
# or restores other bytes. Needs root.
#
#   bench/image_bench.sh [PATH-TO-BREVILON]   (else $BREVILON, else build/brevilon)
#   BENCH_MB         size of each ext4 disk in MiB (default 1024)
#   BENCH_RANDOM_MB  size of the random disk in MiB (default half of BENCH_MB;
#                    0 leaves it out)
# A quick run: BENCH_MB=128 bench/image_bench.sh
set -euo pipefail
BENCH_NAME=image_bench
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bench_need_root
bench_need_tools mkfs.ext4 losetup mount umount mountpoint blkdiscard find sort tar dd \
  python3 bzip2 pbzip2 lbzip2 cmp awk nproc /usr/bin/time
bench_program "${1:-}"
DISK_MIB=$(bench_size BENCH_MB 1024)
if [ "${BENCH_RANDOM_MB:-}" = 0 ]; then
  RANDOM_MIB=0
else
  RANDOM_MIB=$(bench_size BENCH_RANDOM_MB $((DISK_MIB / 2 > 0 ? DISK_MIB / 2 : 1)))
fi
have_partclone=1
command -v partclone.ext4 >/dev/null 2>&1 || have_partclone=0
cores=$(nproc)

# Three sources, two targets, and one image (about the size of a source) at
# a time.
bench_scratch $((4 * DISK_MIB + 2 * RANDOM_MIB + 64))
cd "$bench_dir"   # the program writes its compression library here
export BREVILON_LOG="$bench_dir/brevilon.log"
mkdir mnt

# zero_share FILE : "ZERO ALL", how many of FILE's 102,400-byte blocks (the
# blocks of an image, counted from its start) hold only zero bytes.
zero_share() {
  python3 -c '
import sys
size = 102400
zero = bytes(size)
blocks = zeros = 0
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(size)
        if not b:
            break
        blocks += 1
        zeros += b == zero[:len(b)]
print(zeros, blocks)' "$1"
}

# take_files ROOT ALLOCATION-LIMIT INODE-LIMIT : prints NUL-separated paths,
# relative to /, of files under ROOT in a stable order (by path) while their
# whole blocks, and one block for each new directory, fit in
# ALLOCATION-LIMIT bytes and the files and directories in INODE-LIMIT inodes,
# both counted over every call.
declare -A taken_dirs=()
allocated=0 inodes=0 file_bytes=0 file_count=0
take_files() {
  local root=$1 limit=$2 max_inodes=$3 size path alloc dir new_dirs
  while IFS=' ' read -r -d '' size path; do
    [ $((limit - allocated)) -ge "$fs_block" ] && [ "$inodes" -lt "$max_inodes" ] || break
    new_dirs=0 dir=${path%/*}
    while [ -n "$dir" ] && [ -z "${taken_dirs[$dir]:-}" ]; do
      new_dirs=$((new_dirs + 1)) dir=${dir%/*}
    done
    alloc=$(((size + fs_block - 1) / fs_block * fs_block + new_dirs * fs_block))
    [ $((allocated + alloc)) -le "$limit" ] && [ $((inodes + 1 + new_dirs)) -le "$max_inodes" ] ||
      continue
    dir=${path%/*}
    while [ -n "$dir" ] && [ -z "${taken_dirs[$dir]:-}" ]; do
      taken_dirs[$dir]=1 dir=${dir%/*}
    done
    printf '%s\0' "${path#/}"
    allocated=$((allocated + alloc)) inodes=$((inodes + 1 + new_dirs))
    file_bytes=$((file_bytes + size)) file_count=$((file_count + 1))
  done < <(find "$root" -xdev -type f -readable -size +0 -printf '%s %p\0' 2>/dev/null |
    sort -z -t ' ' -k2)
}

# make_ext4_disk VAR FILE FREE-PERCENT : a DISK_MIB ext4 file system in FILE,
# on a new loop device whose name goes into VAR, filled with files from /usr
# until about FREE-PERCENT of it is left free: half of them (by the space
# they take) from /usr/share, the rest from /usr/lib. Sets disk_note.
make_ext4_disk() {
  local var=$1 file=$2 free_pct=$3 dev max_inodes max_alloc used free zeros blocks
  truncate -s "${DISK_MIB}M" "$file"
  bench_attach "$var" "$file"
  dev=${!var}
  # Inode tables and journal written now, not by a kernel thread while the
  # files are copied in; no blocks reserved, so that the disk fills up.
  mkfs.ext4 -q -F -m 0 -L bench -E lazy_itable_init=0,lazy_journal_init=0 "$dev"
  bench_mount "$dev" "$bench_dir/mnt"
  fs_block=$(stat -f -c %S mnt)
  # /usr/share holds many small files: its half of the space may use at most
  # half of 80 % of the inodes, and all of them leave a fifth to spare.
  read -r max_inodes < <(df -P -i mnt | awk 'NR == 2 { print int($4 * 0.8) }')
  read -r max_alloc < <(df -P -B1 mnt |
    awk -v p="$free_pct" 'NR == 2 { a = $4 - $2 * p / 100; printf "%.0f\n", (a > 0 ? a : 0) }')
  taken_dirs=() allocated=0 inodes=0 file_bytes=0 file_count=0
  : > files.list
  take_files /usr/share $((max_alloc / 2)) $((max_inodes / 2)) >> files.list
  take_files /usr/lib "$max_alloc" "$max_inodes" >> files.list
  # A file that changes while it is read is still taken (tar's exit code 1).
  { tar -C / --null -T files.list --warning=no-file-changed -cf - || [ $? -eq 1 ]; } |
    tar -C mnt -xpf -
  rm -f files.list
  sync
  read -r used free < <(df -P -m mnt | awk 'NR == 2 { print $3, $4 }')
  umount mnt
  read -r zeros blocks < <(zero_share "$file")
  disk_note="$DISK_MIB MiB, $file_count files of $((file_bytes / 1000000)) MB from /usr,"
  disk_note+=" $used MiB in use, $free MiB free,"
  disk_note+=" $(bench_div %.1f "$((zeros * 100))" "$blocks") % of its 102,400-byte blocks all zero"
}

full_src="" quarter_src="" ext4_dst="" random_src="" random_dst=""   # set by bench_attach
echo "$BENCH_NAME: building a nearly full $DISK_MIB MiB ext4 disk with files from /usr" >&2
make_ext4_disk full_src full.img 2
full_note=$disk_note
echo "$BENCH_NAME: building a $DISK_MIB MiB ext4 disk with a quarter free" >&2
make_ext4_disk quarter_src quarter.img 25
quarter_note=$disk_note
truncate -s "${DISK_MIB}M" ext4.out.img
bench_attach ext4_dst ext4.out.img
if [ "$RANDOM_MIB" -gt 0 ]; then
  echo "$BENCH_NAME: writing a $RANDOM_MIB MiB random disk" >&2
  head -c $((RANDOM_MIB * 1048576)) /dev/urandom > random.img
  bench_attach random_src random.img
  truncate -s "${RANDOM_MIB}M" random.out.img
  bench_attach random_dst random.out.img
fi

# --- what each row runs: save_KIND PARAM SOURCE IMAGE, restore_KIND PARAM IMAGE TARGET
# The raw rows have no save: their image is the disk's own file.
save_brevilon() {
  local t=()
  [ "$1" = - ] || t=(--threads "$1")
  bench_use "$BREVILON" --yes "${t[@]}" --device PhysicalDrive1="$2" save 1 "$3" \
    </dev/null >>"$bench_dir/brevilon.out"
}
restore_brevilon() {
  local t=()
  [ "$1" = - ] || t=(--threads "$1")
  bench_use "$BREVILON" --yes "${t[@]}" --device PhysicalDrive1="$3" restore "$2" 1 \
    </dev/null >>"$bench_dir/brevilon.out"
}
# A pipe hands over short reads: fullblock makes every write a whole block
# (of at least a sector, as direct I/O needs).
into_device() { bench_use dd of="$1" bs=1024000 iflag=fullblock oflag=direct,sync status=none; }
restore_raw_8m() { bench_use dd if="$2" of="$3" bs=8M oflag=direct status=none; }
restore_raw_sync() { bench_use dd if="$2" of="$3" bs=1024000 oflag=direct,sync status=none; }
save_bzip2() { bench_use bzip2 -1 -c <"$2" >"$3"; }
restore_bzip2() { bench_use bzip2 -d -c <"$2" | into_device "$3"; }
save_pbzip2() { bench_use pbzip2 -1 -b1 -p"$1" -c <"$2" >"$3"; }
# The image as a named file: pbzip2 decompresses a pipe with one thread only.
restore_pbzip2() { bench_use pbzip2 -d -p"$1" -c "$2" | into_device "$3"; }
save_lbzip2() { bench_use lbzip2 -1 -c <"$2" >"$3"; }
restore_lbzip2() { bench_use lbzip2 -d -c <"$2" | into_device "$3"; }
save_partclone() {
  bench_use partclone.ext4 -q -c -s "$2" -o - -L "$bench_dir/partclone.log" </dev/null |
    bench_use lbzip2 -1 -c >"$3"
}
restore_partclone() {
  bench_use lbzip2 -d -c <"$2" |
    bench_use partclone.ext4 -q -r -s - -o "$3" -L "$bench_dir/partclone.log"
}

# --- measuring and printing --------------------------------------------------
# One row per tool: its save (empty for the raw rows) and its restore.
rows_save=() rows_restore=() rows_threads=()
rows_ssec=() rows_scpu=() rows_srss=() rows_size=()
rows_rsec=() rows_rcpu=() rows_rrss=() rows_check=()
# The rows the ratios are taken against, on the disk being measured.
ref_save_pbzip2="" ref_save_bzip2="" ref_restore_pbzip2="" ref_restore_8m=""
failures=0

show_err() {  # WHAT LABEL
  echo "$BENCH_NAME: $2: $1 failed:" >&2
  tail -n 5 "$bench_dir/err" >&2 || true
}

# measure SAVE-LABEL RESTORE-LABEL KIND PARAM THREADS IMAGE SOURCE TARGET
# runs save_KIND and restore_KIND (THREADS: brevilon's, else -). IMAGE is the
# image's extension; without a save label, a row only restores and IMAGE is
# the file it restores from.
measure() {
  local slabel=$1 rlabel=$2 kind=$3 param=$4 threads=$5 image="$bench_dir/image.$6" src=$7 dst=$8
  local ssec="" scpu="" srss="" size="" rsec="" rcpu="" rrss="" check=FAILED saved=1
  if [ -z "$slabel" ]; then
    image="$bench_dir/$6"
  else
    echo "$BENCH_NAME:   save: $slabel" >&2
    rm -f -- "$image"
    bench_cold
    bench_start
    if "save_$kind" "$param" "$src" "$image" 2>"$bench_dir/err"; then
      bench_stop
      ssec=$bench_secs scpu=$bench_cpu srss=$bench_rss_kib size=$(stat -c %s "$image")
    else
      saved=0
      show_err save "$slabel"
    fi
  fi
  if [ "$saved" = 1 ]; then
    echo "$BENCH_NAME:   restore: $rlabel" >&2
    bench_discard "$dst"
    bench_cold
    bench_start
    if "restore_$kind" "$param" "$image" "$dst" 2>"$bench_dir/err"; then
      bench_stop
      rsec=$bench_secs rcpu=$bench_cpu rrss=$bench_rss_kib
      if cmp -s -- "$src" "$dst"; then check=ok; else check=MISMATCH; fi
    else
      show_err restore "$rlabel"
    fi
  fi
  [ -z "$slabel" ] || rm -f -- "$image"
  [ "$check" = ok ] || failures=$((failures + 1))
  rows_save+=("$slabel") rows_restore+=("$rlabel") rows_threads+=("$threads")
  rows_ssec+=("$ssec") rows_scpu+=("$scpu") rows_srss+=("$srss") rows_size+=("$size")
  rows_rsec+=("$rsec") rows_rcpu+=("$rcpu") rows_rrss+=("$rrss") rows_check+=("$check")
}

# bench_disk SOURCE TARGET RAW-FILE WITH-PARTCLONE : every row on one disk
bench_disk() {
  local src=$1 dst=$2 raw=$3 n
  rows_save=() rows_restore=() rows_threads=()
  rows_ssec=() rows_scpu=() rows_srss=() rows_size=()
  rows_rsec=() rows_rcpu=() rows_rrss=() rows_check=()
  measure "" "dd bs=8M oflag=direct (raw bytes)" raw_8m - - "$raw" "$src" "$dst"
  ref_restore_8m=${rows_rsec[-1]}
  measure "" "dd bs=1024000 oflag=direct,sync (raw bytes)" raw_sync - - "$raw" "$src" "$dst"
  if [ "$threads_known" = 1 ]; then
    for n in $(bench_thread_counts); do
      measure "brevilon save --threads $n" "brevilon restore --threads $n" \
        brevilon "$n" "$n" bvf "$src" "$dst"
    done
  else
    measure "brevilon save (no --threads)" "brevilon restore (no --threads)" \
      brevilon - - bvf "$src" "$dst"
  fi
  measure "bzip2 -1" "bzip2 -d | dd" bzip2 - - bz2 "$src" "$dst"
  ref_save_bzip2=${rows_ssec[-1]}
  measure "pbzip2 -1 -b1 -p$cores" "pbzip2 -d -p$cores | dd" pbzip2 "$cores" - bz2 "$src" "$dst"
  ref_save_pbzip2=${rows_ssec[-1]} ref_restore_pbzip2=${rows_rsec[-1]}
  measure "lbzip2 -1" "lbzip2 -d | dd" lbzip2 - - bz2 "$src" "$dst"
  if [ "$4" = 1 ]; then
    if [ "$have_partclone" = 1 ]; then
      measure "partclone.ext4 | lbzip2 -1" "lbzip2 -d | partclone.ext4" \
        partclone - - pc.bz2 "$src" "$dst"
    else
      echo "$BENCH_NAME: partclone rows skipped: partclone.ext4 is missing (scripts/install-deps.sh installs it)" >&2
    fi
  fi
}

print_tables() {  # DEVICE-BYTES TITLE
  local bytes=$1 i save_format restore_format
  save_format='  %-34s %7s %7s %6s %8s %8s  %12s %6s %7s %7s\n'
  restore_format='  %-46s %7s %7s %6s %8s %8s %8s %6s  %s\n'
  printf '\n%s\n' "$2"
  # shellcheck disable=SC2059  # the formats are the ones above
  printf "$save_format" save s MB/s "CPU %" "RSS MiB" "MiB/thr" "image bytes" ratio "vs pbz" "vs bz2"
  for i in "${!rows_save[@]}"; do
    [ -n "${rows_save[$i]}" ] || continue
    # shellcheck disable=SC2059
    printf "$save_format" "${rows_save[$i]}" \
      "$(bench_div %.2f "${rows_ssec[$i]}" 1)" "$(bench_mbs "$bytes" "${rows_ssec[$i]}")" \
      "$(bench_pct "${rows_scpu[$i]}")" "$(bench_mib "${rows_srss[$i]}")" \
      "$(bench_per_thread "${rows_srss[$i]}" "${rows_threads[$i]}")" \
      "${rows_size[$i]:--}" "$(bench_div %.2f "$bytes" "${rows_size[$i]}")" \
      "$(bench_div %.2f "$ref_save_pbzip2" "${rows_ssec[$i]}")" \
      "$(bench_div %.2f "$ref_save_bzip2" "${rows_ssec[$i]}")"
  done
  # shellcheck disable=SC2059
  printf "$restore_format" "restore onto the disk" s MB/s "CPU %" "RSS MiB" "MiB/thr" \
    "vs pbz|dd" "x 8M" check
  for i in "${!rows_restore[@]}"; do
    # shellcheck disable=SC2059
    printf "$restore_format" "${rows_restore[$i]}" \
      "$(bench_div %.2f "${rows_rsec[$i]}" 1)" "$(bench_mbs "$bytes" "${rows_rsec[$i]}")" \
      "$(bench_pct "${rows_rcpu[$i]}")" "$(bench_mib "${rows_rrss[$i]}")" \
      "$(bench_per_thread "${rows_rrss[$i]}" "${rows_threads[$i]}")" \
      "$(bench_div %.2f "$ref_restore_pbzip2" "${rows_rsec[$i]}")" \
      "$(bench_div %.2f "${rows_rsec[$i]}" "$ref_restore_8m")" "${rows_check[$i]}"
  done
}

if bench_threads_known; then
  threads_known=1
  threads_note="brevilon runs with --threads 1 and $cores"
else
  threads_known=0
  threads_note="brevilon --help does not mention --threads: it runs without the option"
fi

disk_bytes=$((DISK_MIB * 1048576))
echo "$BENCH_NAME: nearly full ext4 disk" >&2
bench_disk "$full_src" "$ext4_dst" full.img 1
print_tables "$disk_bytes" "nearly full ext4 disk: $full_note"
echo "$BENCH_NAME: ext4 disk with a quarter free" >&2
bench_disk "$quarter_src" "$ext4_dst" quarter.img 1
print_tables "$disk_bytes" "ext4 disk with a quarter free: $quarter_note"
if [ "$RANDOM_MIB" -gt 0 ]; then
  echo "$BENCH_NAME: random disk" >&2
  bench_disk "$random_src" "$random_dst" random.img 0
  print_tables $((RANDOM_MIB * 1048576)) "random disk: $RANDOM_MIB MiB from /dev/urandom"
fi

cat <<EOF

  one run each; $cores cores; $threads_note
  s: seconds, until the data is on the device or in the image; MB/s: device bytes (10^6) per second
  CPU %: user and system time over the run's own time, in percent of one core
    (/usr/bin/time %P), added up over a pipeline's commands
  RSS MiB: peak resident memory (/usr/bin/time), added up over a pipeline's commands
  MiB/thr: brevilon's peak over its threads
  ratio: device bytes / image bytes
  vs pbz, vs bz2: speed beside pbzip2 -1 -b1 -p$cores, bzip2 -1 on the same disk (2.00 = twice as fast)
  | dd: into dd bs=1024000 iflag=fullblock oflag=direct,sync, which writes as brevilon does
  raw bytes: the file behind the source's loop device, read through the page cache
  vs pbz|dd: speed beside pbzip2 -d -p$cores | dd; x 8M: time beside dd bs=8M (1.15 = takes 15 % longer)
  check: the restored device compared with its source (cmp)
  page cache: $bench_cache_note
  program: $BREVILON
EOF
[ "$failures" -eq 0 ] || { echo "$BENCH_NAME: $failures row(s) failed or restored other bytes" >&2; exit 1; }
