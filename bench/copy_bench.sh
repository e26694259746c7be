#!/usr/bin/env bash
# The disk-to-disk copy on two loop devices with direct I/O (the source full
# of random data), beside two runs of dd on the same devices: one with the
# copy's own block size and its unbuffered, write-through access
# (bs=1024000 iflag=direct oflag=direct,sync), which waits for every write as
# the copy must, and one with large unbuffered transfers and no write-through
# (bs=8M iflag=direct oflag=direct), about as fast as the devices go.
# brevilon runs with --threads 1 and with its default (every core), when the
# program knows --threads. Every run starts with a cold page cache and an
# emptied target, ends when its data is on the device (a sync counts), and is
# compared byte for byte with the source. One run each, with CPU use and peak
# memory; figures only: a run fails only when it fails or copies other bytes.
# Needs root.
#
#   bench/copy_bench.sh [PATH-TO-BREVILON]   (else $BREVILON, else build/brevilon)
#   BENCH_MB   size of each device in MiB (default 1024)
# A quick run: BENCH_MB=128 bench/copy_bench.sh
set -euo pipefail
BENCH_NAME=copy_bench
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bench_need_root
bench_need_tools losetup blkdiscard dd cmp awk nproc /usr/bin/time
bench_program "${1:-}"
MIB=$(bench_size BENCH_MB 1024)
bytes=$((MIB * 1048576))
cores=$(nproc)

bench_scratch $((2 * MIB + 64))
cd "$bench_dir"   # the program writes its compression library here
export BREVILON_LOG="$bench_dir/brevilon.log"

echo "$BENCH_NAME: writing a $MIB MiB random source" >&2
head -c "$bytes" /dev/urandom > src.img
truncate -s "$bytes" dst.img
src="" dst=""   # set by bench_attach
bench_attach src src.img
bench_attach dst dst.img

copy_dd() { bench_use dd if="$src" of="$dst" bs=1024000 iflag=direct oflag=direct,sync status=none; }
copy_dd_8m() { bench_use dd if="$src" of="$dst" bs=8M iflag=direct oflag=direct status=none; }
copy_brevilon() {  # THREADS, or - for none
  local t=()
  [ "$1" = - ] || t=(--threads "$1")
  bench_use "$BREVILON" --yes "${t[@]}" --device PhysicalDrive1="$src" \
    --device PhysicalDrive2="$dst" copy 1 2 </dev/null >>"$bench_dir/brevilon.out"
}

rows_label=() rows_threads=() rows_sec=() rows_cpu=() rows_rss=() rows_check=()
failures=0
measure() {  # LABEL THREADS COMMAND... (THREADS: brevilon's, else -)
  local label=$1 threads=$2 sec="" cpu="" rss="" check=FAILED
  shift 2
  echo "$BENCH_NAME:   $label" >&2
  bench_discard "$dst"
  bench_cold
  bench_start
  if "$@" 2>"$bench_dir/err"; then
    bench_stop
    sec=$bench_secs cpu=$bench_cpu rss=$bench_rss_kib
    if cmp -s -- "$src" "$dst"; then check=ok; else check=MISMATCH; fi
  else
    echo "$BENCH_NAME: $label failed:" >&2
    tail -n 5 "$bench_dir/err" >&2 || true
  fi
  [ "$check" = ok ] || failures=$((failures + 1))
  rows_label+=("$label") rows_threads+=("$threads") rows_sec+=("$sec") rows_cpu+=("$cpu")
  rows_rss+=("$rss") rows_check+=("$check")
}

measure "dd bs=1024000 iflag=direct oflag=direct,sync" - copy_dd
t_dd=${rows_sec[0]}
measure "dd bs=8M iflag=direct oflag=direct" - copy_dd_8m
t_dd_8m=${rows_sec[1]}
if bench_threads_known; then
  threads_note="brevilon runs with --threads 1 and without the option (its default)"
  measure "brevilon copy --threads 1" 1 copy_brevilon 1
  measure "brevilon copy (default, $cores cores)" "$cores" copy_brevilon -
else
  threads_note="brevilon --help does not mention --threads: it runs without the option"
  measure "brevilon copy (no --threads)" - copy_brevilon -
fi

printf '\ncopy of %d MiB between two loop devices with direct I/O\n' "$MIB"
row_format='  %-46s %7s %7s %6s %8s %8s %6s %6s  %s\n'
# shellcheck disable=SC2059  # the format is the one above
printf "$row_format" "" s MB/s "CPU %" "RSS MiB" "MiB/thr" "vs dd" "x 8M" check
for i in "${!rows_label[@]}"; do
  # shellcheck disable=SC2059
  printf "$row_format" "${rows_label[$i]}" \
    "$(bench_div %.2f "${rows_sec[$i]}" 1)" "$(bench_mbs "$bytes" "${rows_sec[$i]}")" \
    "$(bench_pct "${rows_cpu[$i]}")" "$(bench_mib "${rows_rss[$i]}")" \
    "$(bench_per_thread "${rows_rss[$i]}" "${rows_threads[$i]}")" \
    "$(bench_div %.2f "$t_dd" "${rows_sec[$i]}")" "$(bench_div %.2f "${rows_sec[$i]}" "$t_dd_8m")" \
    "${rows_check[$i]}"
done
cat <<EOF

  one run each; $cores cores; $threads_note
  s: seconds, until the data is on the device; MB/s: device bytes (10^6) per second
  CPU %: user and system time over the run's own time, in percent of one core (/usr/bin/time %P)
  RSS MiB: peak resident memory (/usr/bin/time); MiB/thr: brevilon's peak over its threads
  vs dd: speed beside dd bs=1024000 (2.00 = twice as fast)
  x 8M: time beside dd bs=8M (1.20 = takes 20 % longer)
  check: the target compared with the source (cmp)
  page cache: $bench_cache_note
  program: $BREVILON
EOF
[ "$failures" -eq 0 ] || { echo "$BENCH_NAME: $failures run(s) failed or copied other bytes" >&2; exit 1; }
