#!/usr/bin/env bash
# Another local user who can write in the image's folder (a shared, sticky
# folder like /tmp) plants names the program might create, rename onto or
# log into: nothing of theirs is followed, written or taken over, and nothing
# of the job's own source is thrown away. Needs root (to make the second user
# and loop devices); skips without.
source "$(dirname "$0")/lib.bash"

if [ "$(id -u)" -ne 0 ] || ! command -v useradd >/dev/null; then
  echo "SKIP: needs root and useradd"; exit 77
fi
OTHER="bvplant$$"
useradd --no-create-home --shell /usr/sbin/nologin "$OTHER" || { echo "SKIP: useradd failed"; exit 77; }
remove_user() { userdel "$OTHER" 2>/dev/null; cleanup; }
trap remove_user EXIT
as_other() { setpriv --reuid="$OTHER" --regid="$OTHER" --clear-groups -- "$@"; }

chmod 0711 "$SCRATCH"
mkdir shared && chmod 1777 shared
printf 'root secret\n' > victim && chmod 0600 victim
head -c $((3 * 1048576)) /dev/urandom > disk.img
owner() { stat -c %U "$1"; }
mode() { stat -c %a "$1"; }

# --- Planted temporary names ------------------------------------------------
as_other ln -s "$SCRATCH/victim" shared/backup.bvf.partial
as_other sh -c 'umask 0; echo theirs > shared/backup.bvf.partial.AAAAAAAAAA'
as_other ln -s "$SCRATCH/victim" shared/backup.bvf.incomplete
run_brevilon --lang en --yes --device E:=disk.img save E: shared/backup.bvf
check "a save into a folder with planted names succeeds" [ "$RC" -eq 0 ]
check "the file a planted link points to is untouched" [ "$(cat victim)" = "root secret" ]
check "the planted link stays a link" [ -L shared/backup.bvf.partial ]
check "another user's file of the temporary's shape is left alone" \
  [ "$(cat shared/backup.bvf.partial.AAAAAAAAAA)" = theirs ]
check "the image belongs to root" [ "$(owner shared/backup.bvf)" = root ]
check "and is for root alone" [ "$(mode shared/backup.bvf)" = 600 ]
run_brevilon --lang en check shared/backup.bvf
check "and is a sound image" [ "$RC" -eq 0 ]

# An earlier image of that name replaced by another user with a link: the
# save does not rename over it (the victim stays), and says so.
rm -f shared/backup.bvf
as_other ln -s "$SCRATCH/victim" shared/backup.bvf
run_brevilon --lang en --yes --device E:=disk.img save E: shared/backup.bvf
check "a save whose name is another user's link fails" [ "$RC" -eq 1 ]
check "the link's target is untouched" [ "$(cat victim)" = "root secret" ]
check "no temporary stays behind" [ -z "$(compgen -G "shared/backup.bvf.partial.*" | grep -v AAAAAAAAAA)" ]

# --- The source under a name the save would write ---------------------------
mkdir own
cp disk.img own/x.bvf.partial
sum=$(md5sum < own/x.bvf.partial)
run_brevilon --lang en --yes --device E:=own/x.bvf.partial save E: own/x.bvf
check "a save whose source is named NAME.partial succeeds" [ "$RC" -eq 0 ]
check "and leaves its source as it was" [ "$(md5sum < own/x.bvf.partial)" = "$sum" ]
cp disk.img own/y.bvf.partial.BBBBBBBBBB
run_brevilon --lang en --yes --device E:=own/y.bvf.partial.BBBBBBBBBB save E: own/y.bvf
check "a source shaped like a stale temporary is not removed" \
  [ "$(md5sum < own/y.bvf.partial.BBBBBBBBBB)" = "$sum" ]
check "and is saved" [ "$RC" -eq 0 ]
# A stale temporary of root's own is removed by the next save of that name.
cp disk.img own/z.bvf.partial.CCCCCCCCCC
run_brevilon --lang en --yes --device E:=disk.img save E: own/z.bvf
check "a stale temporary of ours is removed" [ ! -e own/z.bvf.partial.CCCCCCCCCC ]

# A save stopped by the user keeps its blocks as NAME.incomplete, never over
# the source when the source bears that name.
head -c $((24 * 1048576)) /dev/urandom > own/cut.bvf.incomplete
sum=$(md5sum < own/cut.bvf.incomplete)
"$BREVILON" --lang en --yes --threads 1 --device E:=own/cut.bvf.incomplete save E: own/cut.bvf \
  > /dev/null 2> "$SCRATCH/err.txt" < /dev/null &
pid=$!
for _ in $(seq 100); do [ -n "$(compgen -G "own/cut.bvf.partial.*")" ] && break; sleep 0.05; done
sleep 0.2
kill -INT "$pid"; wait "$pid"
check "a stopped save leaves its source (named NAME.incomplete) as it was" \
  [ "$(md5sum < own/cut.bvf.incomplete)" = "$sum" ]
check "and says where its blocks are" contains "$(cat "$SCRATCH/err.txt")" "own/cut.bvf.partial."

# --- The debug log ------------------------------------------------------------
for kind in link theirs fifo; do
  rm -f shared/log
  case $kind in
    link) as_other ln -s "$SCRATCH/victim" shared/log ;;
    theirs) as_other sh -c 'echo their log > shared/log' ;;
    fifo) as_other mkfifo shared/log ;;
  esac
  BREVILON_LOG="$SCRATCH/shared/log" timeout 60 "$BREVILON" --lang en --yes \
    --device E:=disk.img save E: "own/log-$kind.bvf" > /dev/null 2> "$SCRATCH/err.txt" < /dev/null
  RC=$?
  check "a log path that is another user's $kind: the job still runs" [ "$RC" -eq 0 ]
  check "and says it runs without a log" contains "$(cat "$SCRATCH/err.txt")" "no debug log at"
done
check "the link's target got no log text" [ "$(cat victim)" = "root secret" ]

# --- A link turned elsewhere while the question waits -----------------------
# The target is named, checked and confirmed through the other user's link to
# a file; before the answer comes they point the link at another file of
# theirs. That file is not written: the job opens only what was confirmed.
run_brevilon --lang en --yes --device E:=disk.img save E: swap.bvf
as_other truncate -s 4M shared/chosen.img
as_other sh -c 'head -c 4194304 /dev/urandom > shared/theirs.img'
theirs=$(md5sum < shared/theirs.img)
as_other ln -s "$SCRATCH/shared/chosen.img" shared/disk
mkfifo answers
"$BREVILON" --lang en restore swap.bvf "$SCRATCH/shared/disk" < answers > /dev/null \
  2> "$SCRATCH/err.txt" &
restorer=$!
exec 7> answers
for _ in $(seq 100); do grep -q '\[y/n\]' "$SCRATCH/err.txt" && break; sleep 0.05; done
as_other ln -s "$SCRATCH/shared/theirs.img" shared/disk.new
as_other mv -T shared/disk.new shared/disk
printf 'y\ny\n' >&7
exec 7>&-
wait "$restorer"
RC=$?
check "a restore whose target link was turned during the question fails" [ "$RC" -eq 1 ]
check "saying the name now leads elsewhere" \
  contains "$(cat "$SCRATCH/err.txt")" "the name now leads to another file or device"
check "the file the link leads to now is untouched" [ "$(md5sum < shared/theirs.img)" = "$theirs" ]

# The log path names the restore's own target device: no log text lands on
# the restored data.
need_loop_devices
truncate -s 4M target.img
attach target.img; TARGET=$DEV
head -c $((2 * 1048576)) /dev/urandom > small.img
run_brevilon --lang en --yes --device E:=small.img save E: small.bvf
BREVILON_LOG=$TARGET "$BREVILON" --lang en --yes --device E:="$TARGET" restore small.bvf E: \
  > /dev/null 2> "$SCRATCH/err.txt" < /dev/null
RC=$?
check "a restore whose log path is its target device succeeds" [ "$RC" -eq 0 ]
check "and the device holds the image's bytes, no log text" \
  cmp -s <(head -c $((2 * 1048576)) "$TARGET") small.img
check "the rest of the device is as it was" cmp -s <(tail -c $((2 * 1048576)) "$TARGET") \
  <(head -c $((2 * 1048576)) /dev/zero)

finish
