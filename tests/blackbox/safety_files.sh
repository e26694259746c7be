#!/usr/bin/env bash
# What must never happen to a user's data, tried with image files standing in
# for disks: an earlier image lost by a failed or cut-off save, an image that
# looks whole but is not, a device written as an image, one file written by
# two saves, the same file copied onto itself under two names, a restore
# that runs off the end of its device.
source "$(dirname "$0")/lib.bash"

# The temporary files of a save of NAME: NAME.partial and a random part.
temporaries() { compgen -G "$1.partial.*" || true; }
no_temporary() { [ -z "$(temporaries "$1")" ]; }
has_temporary() { [ -n "$(temporaries "$1")" ]; }
wait_for_temporary() {
  local f
  for _ in $(seq 100); do
    f=$(temporaries "$1"); [ -n "$f" ] && [ -s "$f" ] && return 0
    sleep 0.05
  done
}

head -c $((2 * 1048576)) /dev/urandom > disk.img
head -c $((1 * 1048576)) /dev/zero >> disk.img
size=$(stat -c %s disk.img)

# --- A save never touches the image it replaces until it is whole ----------
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 backup.bvf
check "a first save succeeds" [ "$RC" -eq 0 ]
cp backup.bvf first.bvf
check "no temporary file stays behind" no_temporary backup.bvf

# A save over an existing image replaces it once it is whole.
head -c $((2 * 1048576)) /dev/urandom > bigger.img
run_brevilon --lang en --yes --device PhysicalDrive1=bigger.img save 1 backup.bvf
check "a second save over it succeeds too" [ "$RC" -eq 0 ]
differ() { ! cmp -s "$1" "$2"; }
# running PID: the process has not ended (a zombie has ended).
running() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
check "and replaced it" differ backup.bvf first.bvf
cp first.bvf backup.bvf

# A full filesystem under the image (a small tmpfs) when root can mount one.
if [ "$(id -u)" -eq 0 ] && mkdir -p small && mount -t tmpfs -o size=3m tmpfs small 2>/dev/null; then
  MOUNTS+=("$SCRATCH/small")
  cp first.bvf small/backup.bvf
  head -c $((4 * 1048576)) /dev/urandom > random.img
  run_brevilon --lang en --yes --device PhysicalDrive1=random.img save 1 small/backup.bvf
  check "a save onto a full filesystem fails" [ "$RC" -eq 1 ]
  check "and says why, naming the file" contains "$ERR" "small/backup.bvf.partial"
  check "the earlier image under that name is untouched" cmp -s small/backup.bvf first.bvf
  check "the incomplete temporary file is removed" no_temporary small/backup.bvf
else
  echo "skip - full-filesystem case needs root to mount a tmpfs"
fi

# kill -9 in the middle: the old image stays, the next save cleans up. (One
# thread keeps these saves slow enough to be caught in the middle.)
head -c $((24 * 1048576)) /dev/urandom > slow.img
"$BREVILON" --lang en --yes --threads 1 --device PhysicalDrive1=slow.img save 1 backup.bvf \
  > /dev/null 2>&1 < /dev/null &
pid=$!
wait_for_temporary backup.bvf
kill -9 "$pid"; wait "$pid" 2>/dev/null
check "kill -9 leaves the earlier image as it was" cmp -s backup.bvf first.bvf
check "the temporary name says what it is" has_temporary backup.bvf
stale=$(temporaries backup.bvf)
check "and is for its owner alone" [ "$(stat -c %a "$stale")" = 600 ]
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 backup.bvf
check "a later save of the same name succeeds" [ "$RC" -eq 0 ]
check "and removes the stale temporary file" no_temporary backup.bvf
check "writing the same image again" cmp -s backup.bvf first.bvf
check "an image is for its owner alone" [ "$(stat -c %a backup.bvf)" = 600 ]

# Ctrl-C (SIGINT) during a save: the blocks so far are kept, but never under
# the image's own name, where they would restore as a success.
rm -f cut.bvf cut.bvf.incomplete
"$BREVILON" --lang en --yes --threads 1 --device PhysicalDrive1=slow.img save 1 cut.bvf \
  > "$SCRATCH/out.txt" 2> "$SCRATCH/err.txt" < /dev/null &
pid=$!
wait_for_temporary cut.bvf
kill -INT "$pid"; wait "$pid"; RC=$?; ERR=$(cat "$SCRATCH/err.txt")
check "Ctrl-C ends the save as a failure" [ "$RC" -eq 1 ]
check "announced as the user's abort" contains "$ERR" "Cloneprocess aborted by user"
check "nothing under the final name" [ ! -e cut.bvf ]
check "the blocks so far are kept as NAME.incomplete" [ -s cut.bvf.incomplete ]
check "and the message says where" contains "$ERR" "cut.bvf.incomplete"

# SIGTERM likewise.
rm -f term.bvf term.bvf.incomplete
"$BREVILON" --lang en --yes --threads 1 --device PhysicalDrive1=slow.img save 1 term.bvf \
  > /dev/null 2>&1 < /dev/null &
pid=$!
wait_for_temporary term.bvf
kill -TERM "$pid"; wait "$pid"; RC=$?
check "SIGTERM ends the save as a failure" [ "$RC" -eq 1 ]
check "SIGTERM leaves no file under the final name" [ ! -e term.bvf ]

# Ctrl-C while the first question waits: the program ends at once and has
# written nothing.
cp disk.img target.img
mkfifo answers
"$BREVILON" --lang en --device PhysicalDrive1=first.bvf --device PhysicalDrive2=target.img \
  copy 1 2 > /dev/null 2> "$SCRATCH/err.txt" < answers &
pid=$!
exec 7> answers
for _ in $(seq 100); do grep -q "\[y/n\]" "$SCRATCH/err.txt" && break; sleep 0.05; done
kill -INT "$pid"
for _ in $(seq 40); do running "$pid" || break; sleep 0.05; done
ended=yes; running "$pid" && ended=no
check "Ctrl-C at a question ends the program at once" [ "$ended" = yes ]
wait "$pid"; RC=$?
exec 7>&-
check "with exit code 1" [ "$RC" -eq 1 ]
check "having written nothing" cmp -s target.img disk.img

# --- Two saves into one name ----------------------------------------------
"$BREVILON" --lang en --yes --threads 1 --device PhysicalDrive1=slow.img save 1 twice.bvf \
  > /dev/null 2>&1 < /dev/null &
pid=$!
wait_for_temporary twice.bvf
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 twice.bvf
wait "$pid"; first_rc=$?
check "the second save of one name is refused" [ "$RC" -eq 1 ]
check "because the file is being written" contains "$ERR" "in use by another program"
check "the first save still succeeds" [ "$first_rc" -eq 0 ]
truncate -s $((24 * 1048576)) back.img
run_brevilon --lang en --yes --device PhysicalDrive2=back.img restore twice.bvf 2
check "and its image restores whole" cmp -s back.img slow.img

# --- Images are plain files only ------------------------------------------
mkdir -p adir
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 adir
check "a directory is no image" [ "$RC" -eq 1 ]
check "the cause names it" contains "$ERR" "adir: an image can only be a plain file"
run_brevilon --lang en --yes --device PhysicalDrive1=disk.img save 1 /dev/null
check "a character device is no image" [ "$RC" -eq 1 ]
check "and nothing is created beside it" [ ! -e /dev/null.bvf ]

# --- One file under two names ---------------------------------------------
cp disk.img same.img
run_brevilon --lang en --yes --device E:=same.img --device F:=same.img copy E: F:
check "copying a file onto itself under two names is refused" [ "$RC" -eq 1 ]
check "as equal source and target" contains "$ERR" "Source and Target are equaly"
ln -s same.img alias.img
run_brevilon --lang en --yes --device E:=same.img --device F:=alias.img copy E: F:
check "also through a link" contains "$ERR" "Source and Target are equaly"
check "and the file is unchanged" cmp -s same.img disk.img

# --- A restore checks the size first --------------------------------------
truncate -s $((size - 512)) small.img
run_brevilon --lang en --yes --device PhysicalDrive2=small.img restore backup.bvf 2
check "an image larger than the device is refused" [ "$RC" -eq 1 ]
check "with both sizes named" contains "$ERR" "The image holds $size bytes, the target-device only $((size - 512)) bytes!"
check "and nothing was written" cmp -s small.img <(head -c $((size - 512)) /dev/zero)

# --- Names ----------------------------------------------------------------
cp backup.bvf monday
truncate -s $size again.img
run_brevilon --lang en --yes --device PhysicalDrive2=again.img restore monday 2
check "an existing image without extension restores under its own name" [ "$RC" -eq 0 ]
check "byte for byte" cmp -s again.img disk.img
chmod 0444 monday
run_brevilon --lang en --yes --device PhysicalDrive2=again.img restore monday 2
check "a read-only image restores" [ "$RC" -eq 0 ]

run_brevilon --lang en --yes --device E:=disk.img save E: e-backup.bvf
check "a relative name beginning with the volume's letter is no path on it" [ "$RC" -eq 0 ]
check "and is saved" [ -s e-backup.bvf ]

finish
