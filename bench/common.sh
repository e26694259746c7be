# shellcheck shell=bash disable=SC2034
# (SC2034: the globals set here are read by the scripts that source this.)
# Shared by the benchmark scripts (sourced, never run): the program's path,
# skip messages, a scratch directory and loop devices that are always given
# back, cold page caches, and timing with peak memory and CPU use. The caller
# sets BENCH_NAME and runs under `set -euo pipefail`.

export LC_ALL=C   # decimal points, whatever the caller's locale

bench_skip() { echo "$BENCH_NAME: skipped: $*"; exit 0; }
bench_fail() { echo "$BENCH_NAME: $*" >&2; exit 1; }

bench_need_root() {
  [ "$(id -u)" -eq 0 ] || bench_skip "needs root (loop devices, mounting, dropping the page cache)"
}

# bench_need_tools TOOL... : skips, naming every missing tool at once.
# /usr/bin/time is looked up by path: `command -v time` finds the shell keyword,
# which cannot report peak memory.
bench_need_tools() {
  local t missing=()
  for t in "$@"; do
    case $t in
      /*) [ -x "$t" ] || missing+=("$t") ;;
      *) command -v "$t" >/dev/null 2>&1 || missing+=("$t") ;;
    esac
  done
  [ ${#missing[@]} -eq 0 ] ||
    bench_skip "missing ${missing[*]} (scripts/install-deps.sh installs them)"
}

# bench_program ARG : sets BREVILON from the first argument, else from
# $BREVILON, else build/brevilon of this checkout, and skips when it is no
# program. A relative path is taken from the caller's working directory.
bench_program() {
  local p=${1:-${BREVILON:-$(dirname "${BASH_SOURCE[0]}")/../build/brevilon}}
  BREVILON=$(readlink -f -- "$p" 2>/dev/null || true)
  [ -n "$BREVILON" ] && [ -x "$BREVILON" ] && [ -f "$BREVILON" ] ||
    bench_skip "no program at $p (build it, or pass its path as the first argument or BREVILON=...)"
}

# bench_size NAME DEFAULT : a positive whole number from the environment
# variable NAME, else DEFAULT.
bench_size() {
  local v=${!1:-$2}
  [[ $v =~ ^[0-9]+$ ]] && [ "$v" -gt 0 ] || bench_fail "$1 must be a positive whole number, not '$v'"
  echo "$v"
}

# The program gets the thread count only when it knows the option, so that the
# same script measures builds from before and after the parallel pipeline.
bench_threads_known() {
  local help
  help=$("$BREVILON" --help 2>&1 || true)
  [[ $help == *--threads* ]]
}

# 1 and every core (only 1 on a machine of one core).
bench_thread_counts() {
  local cores
  cores=$(nproc)
  printf '%s\n' 1 "$cores" | awk '!seen[$1]++'
}

bench_dir=""
bench_loops=()
bench_mounts=()
bench_cache_note="dropped before every run"

bench_cleanup() {
  local m l
  for m in "${bench_mounts[@]}"; do
    if mountpoint -q "$m" 2>/dev/null; then
      umount "$m" 2>/dev/null || echo "$BENCH_NAME: could not unmount $m" >&2
    fi
  done
  for l in "${bench_loops[@]}"; do
    losetup -d "$l" 2>/dev/null || echo "$BENCH_NAME: could not detach $l" >&2
  done
  if [ -n "$bench_dir" ]; then rm -rf -- "$bench_dir"; fi
}

# bench_scratch NEED-MiB : makes the scratch directory, arms the cleanup and
# skips when the file system holding it has less than NEED-MiB free.
bench_scratch() {
  local base=${TMPDIR:-/var/tmp} free
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  bench_dir=$(mktemp -d "$base/brevilon-$BENCH_NAME.XXXXXX")
  free=$(df -Pm "$bench_dir" | awk 'NR == 2 { print $4 }')
  [ "$free" -ge "$1" ] || bench_skip "$base has $free MiB free, the run needs about $1 MiB (set BENCH_MB lower)"
}

# bench_attach VAR FILE : attaches FILE to a new loop device with direct I/O
# (no second copy of its data in the page cache) and stores the device's name
# in VAR. The name is recorded at once, so the cleanup detaches exactly it.
bench_attach() {
  local dev
  dev=$(losetup --find --show --direct-io=on -- "$2")
  bench_loops+=("$dev")
  printf -v "$1" %s "$dev"
}

bench_mount() {
  mount "$1" "$2"
  bench_mounts+=("$2")
}

# Runs read their input from the disk, not from memory left by the run before.
bench_cold() {
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    bench_cache_note="could NOT be dropped (figures may include cached reads)"
  fi
}

# bench_use CMD... : runs CMD, appending its peak resident memory (KiB) and
# its CPU use (percent of one core, all its threads) to the run's record; a
# pipeline calls it once for each of its commands.
bench_use() { /usr/bin/time -f '%M %P' -a -o "$bench_dir/use" "$@"; }

bench_start() {
  : > "$bench_dir/use"
  bench_t0=$(date +%s.%N)
}

# Ends a run: the sync counts, so that data still in the page cache is paid
# for by the run that wrote it. Sets bench_secs, bench_rss_kib and bench_cpu,
# the last two added up over a pipeline's commands, which all run at once.
# /usr/bin/time writes a line of its own before the figures of a command that
# failed, and "?%" for one too short to tell: only figures are added up.
bench_stop() {
  sync
  bench_secs=$(awk -v a="$bench_t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
  bench_rss_kib=$(awk '$1 ~ /^[0-9]+$/ { s += $1 } END { print s + 0 }' "$bench_dir/use")
  bench_cpu=$(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+%$/ { s += $2 + 0; n++ }
    END { if (n) print s }' "$bench_dir/use")
}

# bench_discard DEV : gives every run the same empty target.
bench_discard() { blkdiscard -f "$1" 2>/dev/null || blkdiscard "$1" 2>/dev/null || true; }

# Formatting: "-" where a figure is missing.
bench_div() {  # FORMAT NUMERATOR DENOMINATOR
  awk -v f="$1" -v a="$2" -v b="$3" \
    'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf f "\n", a / b }'
}
bench_mbs() {  # BYTES SECONDS : MB/s (10^6 bytes)
  awk -v a="$1" -v b="$2" 'BEGIN { if (b == "" || b + 0 == 0) print "-"; else printf "%.1f\n", a / 1e6 / b }'
}
bench_mib() { bench_div %.1f "$1" 1024; }           # KiB
bench_pct() { bench_div %.0f "$1" 1; }               # CPU use: 1233 (%)
# bench_per_thread KIB THREADS : MiB per thread, "-" for a row without threads.
bench_per_thread() { bench_div %.1f "$1" "$(awk -v t="$2" 'BEGIN { print t * 1024 }')"; }
