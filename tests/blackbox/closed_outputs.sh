#!/usr/bin/env bash
# A reader that goes away while a job runs (brevilon ... | head), a closed
# terminal (SIGHUP) and a listing cut short, on files standing in for
# disks: the job stops at its next block as a cancel would, keeps nothing
# under a final name, says why on standard error and in the log, and ends
# with 1, never by the signal.
source "$(dirname "$0")/lib.bash"

# Slow enough at one thread to be caught in the middle.
random_file slow.img $((24 * 1048576))
run_brevilon --lang en --yes --device PhysicalDrive1=slow.img save 1 whole.bvf
check "the image to restore is saved" [ "$RC" -eq 0 ]
ONE=(--lang en --yes --threads 1)
differ() { ! cmp -s "$1" "$2"; }

# ends_as_abort WHAT CODE REASON : the checks every stopped job shares.
ends_as_abort() {
  check "$1: exits 1 (got $2)" [ "$2" -eq 1 ]
  check "$1: told as an abort on standard error" grep -q "Cloneprocess aborted by user" err.txt
  check "$1: saying why" grep -q "$3" err.txt
  check "$1: the result is in the log" grep -q "CLONE_ERROR_ABORTED_BY_USER" "$BREVILON_LOG"
  check "$1: and its cause" grep -q "Worker-Thread: $3" "$BREVILON_LOG"
}
gone="The job was stopped: the reader of its standard output went away."

# The trace on standard output, its reader gone after 100 bytes or after
# its first line, for each job.
for reader in "head -c 100" "head -n 1"; do
  rm -f cut.bvf cut.bvf.* "$BREVILON_LOG"
  "$BREVILON" "${ONE[@]}" --device PhysicalDrive1=slow.img save 1 cut.bvf 2> err.txt \
    < /dev/null | $reader > /dev/null
  ends_as_abort "save | $reader" "${PIPESTATUS[0]}" "$gone"
  check "save | $reader: nothing under the final name" [ ! -e cut.bvf ]
  check "save | $reader: the blocks so far kept as NAME.incomplete" [ -s cut.bvf.incomplete ]
  check "save | $reader: and named" grep -q "cut.bvf.incomplete" err.txt

  rm -f back.img "$BREVILON_LOG"; truncate -s $((24 * 1048576)) back.img
  "$BREVILON" "${ONE[@]}" --device PhysicalDrive2=back.img restore whole.bvf 2 2> err.txt \
    < /dev/null | $reader > /dev/null
  ends_as_abort "restore | $reader" "${PIPESTATUS[0]}" "$gone"
  check "restore | $reader: stopped before its end" differ back.img slow.img

  rm -f copy.img "$BREVILON_LOG"; truncate -s $((24 * 1048576)) copy.img
  "$BREVILON" "${ONE[@]}" --device PhysicalDrive1=slow.img --device PhysicalDrive2=copy.img \
    copy 1 2 2> err.txt < /dev/null | $reader > /dev/null
  ends_as_abort "copy | $reader" "${PIPESTATUS[0]}" "$gone"
done

# Standard error gone with standard output (2>&1 | head): nothing is left
# to read the result, which the log still holds; nothing hangs.
rm -f both.bvf both.bvf.* "$BREVILON_LOG"
timeout 120 "$BREVILON" "${ONE[@]}" --device PhysicalDrive1=slow.img save 1 both.bvf 2>&1 \
  < /dev/null | head -c 100 > /dev/null
codes=("${PIPESTATUS[@]}")
check "both streams gone: exits 1, neither hung nor ended by a signal (${codes[0]})" \
  [ "${codes[0]}" -eq 1 ]
check "both streams gone: the result is in the log" grep -q "CLONE_ERROR_ABORTED_BY_USER" \
  "$BREVILON_LOG"
check "both streams gone: nothing under the final name" [ ! -e both.bvf ]
check "both streams gone: the blocks so far kept apart" [ -s both.bvf.incomplete ]

# Standard error without a reader from the start (a pipe whose reader has
# closed): the line that names the target fails, and the restore stops
# before its first block, having written nothing.
mkfifo gone.fifo
( exec 3< gone.fifo ) &
exec 4> gone.fifo
wait "$!"
rm -f "$BREVILON_LOG"; truncate -s 0 untouched.img; truncate -s $((24 * 1048576)) untouched.img
timeout 120 "$BREVILON" "${ONE[@]}" --device PhysicalDrive2=untouched.img restore whole.bvf 2 \
  2>&4 > out.txt < /dev/null
RC=$?
exec 4>&-
check "standard error gone: exits 1 (got $RC)" [ "$RC" -eq 1 ]
check "standard error gone: the log says why" grep -q \
  "Worker-Thread: The job was stopped: the reader of its standard error went away." \
  "$BREVILON_LOG"
check "standard error gone: nothing was written" cmp -s untouched.img \
  <(head -c $((24 * 1048576)) /dev/zero)

# A closed terminal or ssh session (SIGHUP) stops a job as SIGTERM does.
rm -f hup.bvf hup.bvf.* "$BREVILON_LOG"
"$BREVILON" "${ONE[@]}" --device PhysicalDrive1=slow.img save 1 hup.bvf > /dev/null \
  2> err.txt < /dev/null &
pid=$!
wait_partial hup.bvf
kill -HUP "$pid"; wait "$pid"
ends_as_abort "SIGHUP" "$?" "The job was stopped: its terminal, session or console was closed."
check "SIGHUP: nothing under the final name" [ ! -e hup.bvf ]
check "SIGHUP: the blocks so far kept as NAME.incomplete" [ -s hup.bvf.incomplete ]

# A listing or a check's report whose reader is gone before it is written
# ends with 1, not by SIGPIPE (141 in the shell), and never as a success.
"$BREVILON" --lang en --device PhysicalDrive1=slow.img list 2> err.txt | true
code=${PIPESTATUS[0]}
check "list | true exits 1 (got $code)" [ "$code" -eq 1 ]
"$BREVILON" --lang en check whole.bvf 2> err.txt | true
code=${PIPESTATUS[0]}
check "check of a sound image | true exits 1 (got $code)" [ "$code" -eq 1 ]

finish
