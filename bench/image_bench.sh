#!/usr/bin/env bash
# Saving a disk into an image and restoring it, beside the usual bzip2 tools
# on the same bytes: brevilon at 1, 2 and every core (when the program knows
# --threads), bzip2 -1, pbzip2 -1 -b1 (blocks of the program's size) at 1, 2
# and every core, lbzip2 -1, and on the ext4 disk partclone piped into
# lbzip2 -1, which reads only the blocks the file system uses.
#
# Two disks, each a loop device: an ext4 file system made with mkfs.ext4 and
# filled with real files from /usr/share and /usr/lib (the rest of it never
# written, as on a fresh disk), and one full of random data, which does not
# compress. Every run starts with a cold page cache and ends when its data is
# on the device (a sync counts); every restore goes to an emptied device and is
# compared byte for byte with its source. One run each, figures only. Needs root.
#
#   bench/image_bench.sh [PATH-TO-BREVILON]   (else $BREVILON, else build/brevilon)
#   BENCH_MB         size of the ext4 disk in MiB (default 1024)
#   BENCH_FILES_MB   MB of files on it (default 700 for each 1024 MiB of disk)
#   BENCH_RANDOM_MB  size of the random disk in MiB (default half of BENCH_MB)
# A quick run: BENCH_MB=128 bench/image_bench.sh
set -euo pipefail
BENCH_NAME=image_bench
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bench_need_root
bench_need_tools mkfs.ext4 losetup mount umount mountpoint blkdiscard find sort tar \
  bzip2 pbzip2 lbzip2 cmp awk nproc /usr/bin/time
bench_program "${1:-}"
DISK_MIB=$(bench_size BENCH_MB 1024)
FILES_MB=$(bench_size BENCH_FILES_MB $((DISK_MIB * 700 / 1024)))
RANDOM_MIB=$(bench_size BENCH_RANDOM_MB $((DISK_MIB / 2 > 0 ? DISK_MIB / 2 : 1)))
have_partclone=1
command -v partclone.ext4 >/dev/null 2>&1 || have_partclone=0
cores=$(nproc)

# Two sources, two targets, and at most one image (about the size of a
# source) at a time.
bench_scratch $((3 * (DISK_MIB + RANDOM_MIB) + 64))
cd "$bench_dir"   # the program writes its compression library here
export BREVILON_LOG="$bench_dir/brevilon.log"

# --- the ext4 disk -----------------------------------------------------------
echo "$BENCH_NAME: building a $DISK_MIB MiB ext4 disk with $FILES_MB MB of files from /usr" >&2
ext4_src="" ext4_dst="" random_src="" random_dst=""   # set by bench_attach
truncate -s "${DISK_MIB}M" ext4.img
bench_attach ext4_src ext4.img
# Inode tables and journal written now, not by a kernel thread while the files
# are copied in.
mkfs.ext4 -q -F -L bench -E lazy_itable_init=0,lazy_journal_init=0 "$ext4_src"
mkdir mnt
bench_mount "$ext4_src" "$bench_dir/mnt"

# Files in a stable order (by path), half of the budget from /usr/share and the
# rest from /usr/lib. The budget counts the files' own bytes; their whole 4 KiB
# blocks must also fit in 95% of the free space, and their number in 80% of the
# inodes, since /usr/share holds many small files.
budget=$((FILES_MB * 1000000))
read -r max_files < <(df -P -i mnt | awk 'NR == 2 { print int($4 * 0.8) }')
read -r max_alloc < <(df -P -B1 mnt | awk 'NR == 2 { printf "%.0f\n", $4 * 0.95 }')
allocated=0 file_bytes=0 file_count=0
take_files() {  # ROOT LIMIT-BYTES : prints NUL-separated paths, relative to /
  local root=$1 limit=$2 size path alloc
  while IFS=' ' read -r -d '' size path; do
    [ $((limit - file_bytes)) -ge 4096 ] && [ "$file_count" -lt "$max_files" ] || break
    alloc=$(((size + 4095) / 4096 * 4096))
    [ $((file_bytes + size)) -le "$limit" ] && [ $((allocated + alloc)) -le "$max_alloc" ] ||
      continue
    printf '%s\0' "${path#/}"
    allocated=$((allocated + alloc)) file_bytes=$((file_bytes + size)) file_count=$((file_count + 1))
  done < <(find "$root" -xdev -type f -readable -size +0 -printf '%s %p\0' 2>/dev/null |
    sort -z -t ' ' -k2)
}
: > files.list
take_files /usr/share $((budget / 2)) >> files.list
take_files /usr/lib "$budget" >> files.list
# A file that changes while it is read is still taken (tar's exit code 1).
{ tar -C / --null -T files.list --warning=no-file-changed -cf - || [ $? -eq 1 ]; } |
  tar -C mnt -xpf -
rm -f files.list
sync
ext4_used_mib=$(df -P -m mnt | awk 'NR == 2 { print $3 }')
umount mnt

# --- the random disk and the two targets -------------------------------------
echo "$BENCH_NAME: writing a $RANDOM_MIB MiB random disk" >&2
head -c $((RANDOM_MIB * 1048576)) /dev/urandom > random.img
bench_attach random_src random.img
truncate -s "${DISK_MIB}M" ext4.out.img
bench_attach ext4_dst ext4.out.img
truncate -s "${RANDOM_MIB}M" random.out.img
bench_attach random_dst random.out.img

# --- what each row runs: save_KIND PARAM SOURCE IMAGE, restore_KIND PARAM IMAGE TARGET
save_brevilon() {
  local t=()
  [ "$1" = - ] || t=(--threads "$1")
  bench_rss "$BREVILON" --yes "${t[@]}" --device PhysicalDrive1="$2" save 1 "$3" \
    </dev/null >>"$bench_dir/brevilon.out"
}
restore_brevilon() {
  local t=()
  [ "$1" = - ] || t=(--threads "$1")
  bench_rss "$BREVILON" --yes "${t[@]}" --device PhysicalDrive1="$3" restore "$2" 1 \
    </dev/null >>"$bench_dir/brevilon.out"
}
save_bzip2() { bench_rss bzip2 -1 -c <"$2" >"$3"; }
restore_bzip2() { bench_rss bzip2 -d -c <"$2" >"$3"; }
save_pbzip2() { bench_rss pbzip2 -1 -b1 -p"$1" -c <"$2" >"$3"; }
# The image as a named file: pbzip2 decompresses a pipe with one thread only.
restore_pbzip2() { bench_rss pbzip2 -d -p"$1" -c "$2" >"$3"; }
save_lbzip2() { bench_rss lbzip2 -1 -c <"$2" >"$3"; }
restore_lbzip2() { bench_rss lbzip2 -d -c <"$2" >"$3"; }
save_partclone() {
  bench_rss partclone.ext4 -q -c -s "$2" -o - -L "$bench_dir/partclone.log" </dev/null |
    bench_rss lbzip2 -1 -c >"$3"
}
restore_partclone() {
  bench_rss lbzip2 -d -c <"$2" |
    bench_rss partclone.ext4 -q -r -s - -o "$3" -L "$bench_dir/partclone.log"
}

# --- measuring and printing --------------------------------------------------
rows_label=() rows_ssec=() rows_srss=() rows_rsec=() rows_rrss=() rows_size=() rows_check=()
ref_ssec="" ref_rsec="" failures=0

show_err() {  # WHAT LABEL
  echo "$BENCH_NAME: $2: $1 failed:" >&2
  tail -n 5 "$bench_dir/err" >&2 || true
}

# measure LABEL KIND PARAM EXTENSION SOURCE TARGET
measure() {
  local label=$1 kind=$2 param=$3 image="$bench_dir/image.$4" src=$5 dst=$6
  local ssec="" srss="" rsec="" rrss="" size="" check=FAILED
  echo "$BENCH_NAME:   $label" >&2
  rm -f -- "$image"
  bench_cold
  bench_start
  if "save_$kind" "$param" "$src" "$image" 2>"$bench_dir/err"; then
    bench_stop
    ssec=$bench_secs srss=$bench_rss_kib size=$(stat -c %s "$image")
    bench_discard "$dst"
    bench_cold
    bench_start
    if "restore_$kind" "$param" "$image" "$dst" 2>"$bench_dir/err"; then
      bench_stop
      rsec=$bench_secs rrss=$bench_rss_kib
      if cmp -s -- "$src" "$dst"; then check=ok; else check=MISMATCH; fi
    else
      show_err restore "$label"
    fi
  else
    show_err save "$label"
  fi
  rm -f -- "$image"
  [ "$check" = ok ] || failures=$((failures + 1))
  if [ "$kind" = pbzip2 ] && [ "$param" = "$cores" ]; then ref_ssec=$ssec ref_rsec=$rsec; fi
  rows_label+=("$label") rows_ssec+=("$ssec") rows_srss+=("$srss") rows_rsec+=("$rsec")
  rows_rrss+=("$rrss") rows_size+=("$size") rows_check+=("$check")
}

# bench_disk SOURCE TARGET WITH-PARTCLONE : every row on one disk
bench_disk() {
  local src=$1 dst=$2 n
  rows_label=() rows_ssec=() rows_srss=() rows_rsec=() rows_rrss=() rows_size=() rows_check=()
  ref_ssec="" ref_rsec=""
  if [ "$threads_known" = 1 ]; then
    for n in $(bench_thread_counts); do measure "brevilon --threads $n" brevilon "$n" bvf "$src" "$dst"; done
  else
    measure "brevilon (no --threads)" brevilon - bvf "$src" "$dst"
  fi
  measure "bzip2 -1 / -d" bzip2 - bz2 "$src" "$dst"
  for n in $(bench_thread_counts); do
    measure "pbzip2 -1 -b1 -p$n / -d -p$n" pbzip2 "$n" bz2 "$src" "$dst"
  done
  measure "lbzip2 -1 / -d" lbzip2 - bz2 "$src" "$dst"
  if [ "$3" = 1 ]; then
    if [ "$have_partclone" = 1 ]; then
      measure "partclone.ext4 | lbzip2 -1" partclone - pc.bz2 "$src" "$dst"
    else
      echo "$BENCH_NAME: partclone rows skipped: partclone.ext4 is missing (scripts/install-deps.sh installs it)" >&2
    fi
  fi
}

print_table() {  # DEVICE-BYTES TITLE
  local bytes=$1 i
  printf '\n%s\n' "$2"
  printf '  %-30s %24s     %24s     %19s\n' "" "------- save -------" "------ restore -----" "------ image ------"
  printf '  %-30s %6s %6s %6s %7s  %6s %6s %6s %7s  %12s %6s  %s\n' "" \
    s MB/s "vs pbz" "RSS MiB" s MB/s "vs pbz" "RSS MiB" bytes ratio check
  for i in "${!rows_label[@]}"; do
    printf '  %-30s %6s %6s %6s %7s  %6s %6s %6s %7s  %12s %6s  %s\n' "${rows_label[$i]}" \
      "$(bench_div %.2f "${rows_ssec[$i]}" 1)" "$(bench_mbs "$bytes" "${rows_ssec[$i]}")" \
      "$(bench_div %.2f "$ref_ssec" "${rows_ssec[$i]}")" "$(bench_mib "${rows_srss[$i]}")" \
      "$(bench_div %.2f "${rows_rsec[$i]}" 1)" "$(bench_mbs "$bytes" "${rows_rsec[$i]}")" \
      "$(bench_div %.2f "$ref_rsec" "${rows_rsec[$i]}")" "$(bench_mib "${rows_rrss[$i]}")" \
      "${rows_size[$i]:--}" "$(bench_div %.2f "$bytes" "${rows_size[$i]}")" "${rows_check[$i]}"
  done
}

if bench_threads_known; then
  threads_known=1
  threads_note="brevilon runs with --threads 1, 2 and $cores"
else
  threads_known=0
  threads_note="brevilon --help does not mention --threads: it runs without the option"
fi

echo "$BENCH_NAME: ext4 disk" >&2
bench_disk "$ext4_src" "$ext4_dst" 1
print_table $((DISK_MIB * 1048576)) \
  "ext4 disk: $DISK_MIB MiB, $file_count files of $((file_bytes / 1000000)) MB from /usr, $ext4_used_mib MiB in use"
echo "$BENCH_NAME: random disk" >&2
bench_disk "$random_src" "$random_dst" 0
print_table $((RANDOM_MIB * 1048576)) "random disk: $RANDOM_MIB MiB from /dev/urandom"

cat <<EOF

  one run each; $cores cores; $threads_note
  s: seconds, until the data is on the device; MB/s: device bytes (10^6) per second
  vs pbz: speed beside pbzip2 -p$cores on the same disk (2.00 = twice as fast)
  RSS MiB: peak resident memory (/usr/bin/time), added up over a pipeline's commands
  ratio: device bytes / image bytes; check: the restored device compared with its source (cmp)
  page cache: $bench_cache_note
  program: $BREVILON
EOF
[ "$failures" -eq 0 ] || { echo "$BENCH_NAME: $failures row(s) failed or restored other bytes" >&2; exit 1; }
