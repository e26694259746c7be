# Shared helpers of the black-box tests. Each test runs the built program the
# way a user would, in a scratch directory of its own, and checks its exit
# code, its output and the bytes on the devices.
set -uo pipefail
# The program's language follows the locale: every run starts in English
# unless a test asks for German (--lang de, or LANG=de_DE.UTF-8).
unset LC_ALL LC_MESSAGES
export LANG=C.UTF-8

BREVILON=${1:?usage: test.sh PATH-TO-BREVILON}
BREVILON=$(readlink -f "$BREVILON")
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/brevilon-bb.XXXXXX")
export BREVILON_LOG="$SCRATCH/debug.log"
LOOPS=()
MOUNTS=()
FUSE_MOUNTS=()
failures=0

# Filesystems come off first (they may sit on loop devices), then the loop
# devices (they may sit on faultfs files), then the faultfs mounts.
cleanup() {
  local m l
  for m in "${MOUNTS[@]}"; do umount "$m" 2>/dev/null; done
  for l in "${LOOPS[@]}"; do losetup -d "$l" 2>/dev/null; done
  for m in "${FUSE_MOUNTS[@]}"; do unmount_faultfs "$m"; done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
cd "$SCRATCH" || exit 1

# Skips the whole test (exit 77) unless root with loop devices.
need_loop_devices() {
  if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null; then
    echo "SKIP: needs root and losetup"; exit 77
  fi
  local probe
  truncate -s 1M "$SCRATCH/probe.img"
  if ! probe=$(losetup --find --show "$SCRATCH/probe.img" 2>/dev/null); then
    echo "SKIP: no loop device available"; exit 77
  fi
  losetup -d "$probe"
}

# attach FILE [losetup options...] : sets DEV to the new loop device and
# remembers it for the clean-up (so call it directly, not in $(...)).
attach() {
  local file=$1; shift
  DEV=$(losetup --find --show "$@" "$file") || { echo "FAIL - losetup $file"; exit 1; }
  LOOPS+=("$DEV")
}

# Skips the whole test (exit 77) unless faultfs can run: root, /dev/fuse and
# the binary, whose path the build hands over in BREVILON_FAULTFS (it is only
# built where libfuse3 was found).
need_faultfs() {
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: faultfs needs root"; exit 77; fi
  if [ ! -c /dev/fuse ]; then echo "SKIP: no /dev/fuse"; exit 77; fi
  if [ -z "${BREVILON_FAULTFS:-}" ] || [ ! -x "$BREVILON_FAULTFS" ]; then
    echo "SKIP: faultfs was not built (libfuse3 missing?)"; exit 77
  fi
}

# mount_faultfs BACKING MOUNTDIR [faultfs options...] : mounts faultfs so that
# MOUNTDIR/disk shows BACKING with the given faults, and remembers it for the
# clean-up. faultfs returns once mounted; the wait only covers a slow start.
mount_faultfs() {
  local backing=$1 dir=$2 i; shift 2
  mkdir -p "$dir"
  dir=$(readlink -f "$dir")
  "$BREVILON_FAULTFS" "$backing" "$dir" "$@" || { echo "FAIL - faultfs $backing $dir $*"; exit 1; }
  FUSE_MOUNTS+=("$dir")
  for i in $(seq 100); do
    mountpoint -q "$dir" && [ -e "$dir/disk" ] && return 0
    sleep 0.1
  done
  echo "FAIL - faultfs did not mount on $dir"; exit 1
}

# unmount_faultfs MOUNTDIR : a loop device detached just before may still
# hold the file for a moment, so a busy mount is tried again, then detached
# lazily so that the scratch directory can go.
unmount_faultfs() {
  local dir=$1 i
  mountpoint -q "$dir" || return 0
  for i in $(seq 50); do
    if command -v fusermount3 >/dev/null; then
      fusermount3 -u "$dir" 2>/dev/null && return 0
    else
      umount "$dir" 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  umount -l "$dir" 2>/dev/null
}

# random_file NAME BYTES
random_file() { head -c "$2" /dev/urandom > "$1"; }

# wait_partial IMAGE : waits (5 s at most) until a save into IMAGE has
# written into its temporary, IMAGE.partial.XXXXXXXXXX, so that a signal
# sent next reaches it in the middle of the job.
wait_partial() {
  local i f
  for i in $(seq 100); do
    for f in "$1".partial.*; do [ -s "$f" ] && return 0; done
    sleep 0.05
  done
  return 1
}

# run_brevilon ARGS... : runs the program, keeps stdout/stderr/exit code.
run_brevilon() {
  "$BREVILON" "$@" > "$SCRATCH/out.txt" 2> "$SCRATCH/err.txt" < /dev/null
  RC=$?
  OUT=$(cat "$SCRATCH/out.txt")
  ERR=$(cat "$SCRATCH/err.txt")
}

# run_brevilon_answering ANSWERS ARGS... : the same, with ANSWERS (lines) on
# standard input for the questions.
run_brevilon_answering() {
  local answers=$1; shift
  printf '%s' "$answers" | "$BREVILON" "$@" > "$SCRATCH/out.txt" 2> "$SCRATCH/err.txt"
  RC=$?
  OUT=$(cat "$SCRATCH/out.txt")
  ERR=$(cat "$SCRATCH/err.txt")
}

check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok   - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

same_prefix() {  # same_prefix A B BYTES : the first BYTES of A and B are equal
  cmp -n "$3" "$1" "$2" >/dev/null
}

contains() { [[ "$1" == *"$2"* ]]; }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "--- stdout"; cat "$SCRATCH/out.txt" 2>/dev/null | tr '\r' '\n' | tail -20
    echo "--- stderr"; cat "$SCRATCH/err.txt" 2>/dev/null | tail -20
    echo "$failures check(s) failed"; exit 1
  fi
  exit 0
}
