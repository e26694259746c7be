#!/usr/bin/env bash
# The interactive flow at a real terminal (tmux): a save, a restore and a
# copy on loop devices in both languages, Abort at each step, the rights
# check for an unprivileged user, Ctrl-C during a job answered No and Yes,
# and the progress line's figures, also on a terminal 40 columns wide.
# Needs root, loop devices and tmux.
source "$(dirname "$0")/lib.bash"
need_loop_devices
command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }

SESSION="brevilon-flow-$$"
# Each terminal gets a server of its own: a server just told to end may
# still hold its socket for a moment, and a new session sent to it would die
# with it ("server exited unexpectedly"), more often on a busy machine.
SERVERS=0
SOCKET="$SCRATCH/tmux.0.sock"
tm() { tmux -S "$SOCKET" "$@"; }
stop_session() { tm kill-server 2>/dev/null; }
trap 'stop_session; cleanup' EXIT

# start_flow WIDTH [PREFIX...] : the program without a job word in a new
# terminal WIDTH columns wide (FLOW_HEIGHT lines, 50 unless set), with
# FLOW_ARGS after it; its exit code lands in $SCRATCH/exit.
start_flow() {
  local width=$1 attempt i; shift
  # A terminal whose server died while it started (tmux says "server
  # exited unexpectedly"; seen on a busy machine) is made again.
  for attempt in 1 2 3; do
    stop_session
    SERVERS=$((SERVERS + 1))
    SOCKET="$SCRATCH/tmux.$SERVERS.sock"
    rm -f "$SCRATCH/exit"
    tm new-session -d -s "$SESSION" -x "$width" -y "${FLOW_HEIGHT:-50}" \
      "cd '$SCRATCH/jobs' && BREVILON_LOG='$BREVILON_LOG' $* '$BREVILON' ${FLOW_ARGS:-}; echo \$? > '$SCRATCH/exit'; sleep 600"
    for ((i = 0; i < 10; i++)); do
      tm has-session -t "$SESSION" 2>/dev/null || break
      sleep 0.05
    done
    [ "$i" -eq 10 ] && return 0
    echo "     (the terminal's server did not stay up; starting it again)"
  done
}
screen() { tm capture-pane -p -J -t "$SESSION" -S -200; }
last_line() { screen | grep -v '^[[:space:]]*$' | tail -1; }
# wait_for TEXT [SECONDS] : until the terminal shows TEXT.
wait_for() {
  local text=$1 limit=${2:-20} i
  for ((i = 0; i < limit * 10; i++)); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  echo "     (waited for '$text'; the terminal shows:)"
  screen | grep -v '^[[:space:]]*$' | tail -15 | sed 's/^/     | /'
  return 1
}
answer() { tm send-keys -t "$SESSION" -l -- "$1"; tm send-keys -t "$SESSION" Enter; }
exit_code() {
  local i
  for ((i = 0; i < 600; i++)); do [ -s "$SCRATCH/exit" ] && { cat "$SCRATCH/exit"; return; }; sleep 0.1; done
  echo none
}
# row_of DEVICE : the number the list shows for DEVICE (the row's last field;
# a row broken at a narrow terminal's width is joined first).
row_of() {
  screen | awk '/^  [0-9]+\) / { if (row != "") print row; row = $0; next }
                /^     [^ ]/ && row != "" { sub(/^ +/, " "); row = row $0; next }
                { if (row != "") print row; row = "" }
                END { if (row != "") print row }' |
    grep -E "^  [0-9]+\) .*[[:space:]]$1\$" | tail -1 | sed -E 's/^  ([0-9]+)\).*/\1/'
}

mkdir -p "$SCRATCH/jobs"
random_file "$SCRATCH/a.img" $((24 * 1048576))
truncate -s $((24 * 1048576)) "$SCRATCH/b.img"
attach "$SCRATCH/a.img"; A=$DEV
attach "$SCRATCH/b.img"; B=$DEV

# --- a save in English: source the loop disk, target the file row.
start_flow 160 "HOME='$SCRATCH/jobs'"
check "the language question comes first" wait_for "Select Brevilon Language ["
check "and starts on the locale's language (English here)" wait_for "Select Brevilon Language [2]:"
answer 2
check "the English lists show the loop disk with its path" wait_for "Source-Device [0]:"
answer "$(row_of "$A")"
wait_for "Target-Device [0]:" >/dev/null
answer 0
check "a file row asks for the file's name" wait_for "Choose Filename:"
answer "~/saved"
check "and its filter" wait_for "File type [1]:"
answer ""
check "the save ends with the success text" wait_for "The Cloneprocess was successful [0]" 60
check "the flow exits 0 after a save" test "$(exit_code)" = 0
check "~ was the home folder, and the image got the filter's extension and is sound" \
  bash -c "'$BREVILON' check '$SCRATCH/jobs/saved.bvf' >/dev/null"

# --- a restore in German onto the second loop disk, with both confirmations.
start_flow 160 LANG=de_DE.UTF-8
check "a German locale starts the question on German" wait_for "Select Brevilon Language [1]:"
answer ""
check "the German lists" wait_for "Quelllaufwerk [0]:"
answer 0
wait_for "Ziellaufwerk [0]:" >/dev/null
answer "$(row_of "$B")"
wait_for "Choose Filename:" >/dev/null
answer "$SCRATCH/jobs/saved.bvf"
wait_for "Dateityp [1]:" >/dev/null
answer 1
check "the restore asks before writing the device" wait_for "Sind sie sicher" 20
check "and names the device before it asks, with its size" \
  bash -c "tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -B3 'Sind sie sicher' | grep -qF '= $B, 24 MiB'"
answer j
sleep 0.5
# The restore asks its own question once more before it writes.
if ! screen | grep -q "Klonvorgang wurde erfolgreich"; then answer j; fi
check "the restore ends with the success text" wait_for "Der Klonvorgang wurde erfolgreich durchgeführt [0]" 60
check "the flow exits 0 after a restore" test "$(exit_code)" = 0
check "the restored disk equals the saved one" cmp -s "$A" "$B"

# --- a copy back over a changed disk.
dd if=/dev/zero of="$B" bs=1M count=1 conv=notrunc status=none
start_flow 160
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer "$(row_of "$A")"
wait_for "Target-Device [0]:" >/dev/null
answer "$(row_of "$B")"
check "a copy asks for confirmation" wait_for "Are you sure to proceed" 20
check "naming its target first" wait_for "target: #$(row_of "$B") "
answer maybe
check "an answer that is neither yes nor no asks again" wait_for "y/n? [y/n]"
answer y
for i in 1 2 3; do
  sleep 0.5
  screen | grep -q "The Cloneprocess was successful" && break
  last_line | grep -q '\[y/n\] *$' && answer y
done
check "the copy ends with the success text" wait_for "The Cloneprocess was successful" 60
check "the copied disk equals its source" cmp -s "$A" "$B"

# --- Abort at each step ends with 0 and leaves the disks alone.
before=$(md5sum < "$B")
for step in language source target; do
  start_flow 160
  wait_for "Select Brevilon Language [" >/dev/null
  if [ "$step" = language ]; then
    answer q
  else
    answer 2
    wait_for "Source-Device [0]:" >/dev/null
    if [ "$step" = source ]; then
      # Esc needs no Enter.
      tm send-keys -t "$SESSION" Escape
    else
      answer "$(row_of "$A")"
      wait_for "Target-Device [0]:" >/dev/null
      tm send-keys -t "$SESSION" C-d
    fi
  fi
  check "Abort at the $step step exits 0" test "$(exit_code)" = 0
done
# Escape at the file's name goes back to the lists, as the dialog stays open.
start_flow 160
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer 0
wait_for "Target-Device [0]:" >/dev/null
answer "$(row_of "$B")"
wait_for "Choose Filename:" >/dev/null
tm send-keys -t "$SESSION" Escape
check "Escape at the file's name shows the lists again" \
  bash -c "sleep 1; tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -c 'Source-Device \[0\]:' | grep -qx 2"
answer q
check "and q there ends the flow with 0" test "$(exit_code)" = 0
# A file that is no image: refused before any question, with its cause, and
# the lists come again.
random_file "$SCRATCH/jobs/junk.bvf" 4096
start_flow 160
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer 0
wait_for "Target-Device [0]:" >/dev/null
answer "$(row_of "$B")"
wait_for "Choose Filename:" >/dev/null
answer "$SCRATCH/jobs/junk.bvf"
wait_for "File type [1]:" >/dev/null
answer ""
check "an image that is none is refused, saying why" wait_for "the file is no image"
check "the lists come again" \
  bash -c "sleep 1; tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -c 'Source-Device \[0\]:' | grep -qx 2"
check "and nothing was asked" bash -c "! tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -q 'Are you sure\|\[y/n\]'"
answer q
check "q there ends the flow with 0" test "$(exit_code)" = 0
check "no step wrote the target" test "$(md5sum < "$B")" = "$before"

# --- --lang is the flow's too: no language question; a list taller than the
# terminal comes a page at a time under its label.
# Files mapped with --device make the list longer than 8 lines.
mapped=()
for i in 20 21 22 23 24 25; do
  truncate -s 1M "$SCRATCH/m$i.img"
  mapped+=(--device "PhysicalDrive$i=$SCRATCH/m$i.img")
done
FLOW_HEIGHT=8 FLOW_ARGS="--lang en ${mapped[*]}" start_flow 80
check "--lang answers the language question" wait_for "Source-Device [0]:"
check "which is not asked" bash -c "! tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -q 'Select Brevilon Language'"
check "a list taller than the terminal is paged" wait_for "(page 1 of "
answer n
check "n shows the next page" wait_for "(page 2 of "
check "under the list's label" bash -c "screen_between() { tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | sed -n '/(page 1 of/,/(page 2 of/p'; }; screen_between | grep -q '^Source-Device\$'"
answer q
check "and q ends the flow with 0" test "$(exit_code)" = 0

# --- a user without the rights gets the message in the language chosen.
if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  chmod 777 "$SCRATCH/jobs"; chmod 755 "$SCRATCH"
  touch "$BREVILON_LOG"; chmod 666 "$BREVILON_LOG"
  start_flow 160 setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all
  wait_for "Select Brevilon Language [" >/dev/null
  answer 2
  check "an unprivileged user is refused" wait_for "You need Administrator-Rights to run Brevilon without errors"
  check "and the flow exits 0" test "$(exit_code)" = 0
fi

# --- Ctrl-C during a job: No goes on, Yes stops it; the progress line moves.
random_file "$SCRATCH/c.img" $((160 * 1048576))
attach "$SCRATCH/c.img"; C=$DEV
start_flow 40 taskset -c 0
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer "$(row_of "$C")"
wait_for "Target-Device [0]:" >/dev/null
answer 0
wait_for "Choose Filename:" >/dev/null
answer "$SCRATCH/jobs/slow"
wait_for "File type [1]:" >/dev/null
# 40 columns: every text was broken at a blank, none by the terminal (which
# would fill a line's every column); the file's name as typed may be longer.
check "no text runs into the terminal's last column" \
  bash -c "! tmux -S '$SOCKET' capture-pane -p -t '$SESSION' -S -200 | sed '/Choose Filename/,\$d' | grep -qE '^.{40}\$'"
answer ""
check "the progress line shows a percentage" wait_for "%" 20
sleep 2
first=$(last_line)
sleep 3
second=$(last_line)
check "the progress line fits 40 columns" test "${#second}" -lt 40
check "the percentage moves" test "$first" != "$second"
# seconds_left LINE : the remaining time the line shows, in seconds.
seconds_left() {
  sed -nE -e 's/.*Remaining time ([0-9]+) h ([0-9]+) m ([0-9]+) s.*/\1 \2 \3/p' \
    -e 's/.*Left ([0-9]+):([0-9]+):([0-9]+).*/\1 \2 \3/p' <<<"$1" |
    awk '{ print $1 * 3600 + $2 * 60 + $3 }'
}
# On a busy machine an estimate may rise for a while (other jobs take the
# core the job runs on, and the first estimate, two seconds into the stage,
# may be too hopeful): the time must fall below the highest estimate seen so
# far within a few more samples. An estimate that stays put or only rises
# fails.
left1=$(seconds_left "$first"); lefts=$(seconds_left "$second")
falls() {
  local l n most
  [ -n "$left1" ] || return 1
  most=$left1
  [ -n "$lefts" ] && [ "$lefts" -gt "$most" ] && most=$lefts
  for n in 1 2 3 4 5 6; do
    sleep 3
    l=$(seconds_left "$(last_line)")
    lefts="$lefts $l"
    [ -n "$l" ] || continue
    [ "$l" -lt $((most - 1)) ] && return 0
    [ "$l" -gt "$most" ] && most=$l
  done
  return 1
}
check "the remaining time falls (first $left1 s)" falls
echo "     (then: $lefts)"
tm send-keys -t "$SESSION" C-c
check "Ctrl-C asks the cancel question" wait_for "Do you want to abort the cloneprocess?"
check "saying that the job goes on meanwhile" wait_for "goes on while"
answer n
sleep 2
check "No lets the job go on" bash -c "! tmux -S '$SOCKET' capture-pane -p -J -t '$SESSION' -S -200 | grep -q 'stopped\|aborted\|abgebrochen'"
tm send-keys -t "$SESSION" C-c
wait_for "Do you want to abort the cloneprocess?" >/dev/null
answer y
check "Yes stops the job and keeps its blocks apart" wait_for "slow.bvf.incomplete" 30
check "the flow exits 0 after a cancel" test "$(exit_code)" = 0
check "no image took the final name" test ! -e "$SCRATCH/jobs/slow.bvf"

# --- at 80 columns the line keeps the bytes and the rate; a Ctrl-C at the
# cancel question cancels the job rather than leaving it running unseen.
start_flow 80 taskset -c 0
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer "$(row_of "$C")"
wait_for "Target-Device [0]:" >/dev/null
answer 0
wait_for "Choose Filename:" >/dev/null
answer "$SCRATCH/jobs/slow2"
wait_for "File type [1]:" >/dev/null
answer ""
check "the progress line says what is done" wait_for "Saving [" 20
check "and shows the bytes and the rate at 80 columns" \
  bash -c "sleep 2; tmux -S '$SOCKET' capture-pane -p -t '$SESSION' | grep -v '^[[:space:]]*\$' | tail -1 | grep -qE 'iB/[0-9.]+ [KMG]iB [0-9.]+ [KMG]iB/s'"
line80=$(last_line)
check "within 80 columns" test "${#line80}" -lt 80
tm send-keys -t "$SESSION" C-c
wait_for "Do you want to abort the cloneprocess?" >/dev/null
tm send-keys -t "$SESSION" C-c
check "Ctrl-C at the question stops the job" wait_for "slow2.bvf.incomplete" 30
check "the flow still ends with 0" test "$(exit_code)" = 0

# --- a job that ends while its cancel question waits closes the question
# and shows its result without an answer.
start_flow 80 taskset -c 0
wait_for "Select Brevilon Language [" >/dev/null
answer 2
wait_for "Source-Device [0]:" >/dev/null
answer "$(row_of "$C")"
wait_for "Target-Device [0]:" >/dev/null
answer 0
wait_for "Choose Filename:" >/dev/null
answer "$SCRATCH/jobs/slow3"
wait_for "File type [1]:" >/dev/null
answer ""
wait_for "Saving [" 20 >/dev/null
tm send-keys -t "$SESSION" C-c
check "Ctrl-C asks the cancel question" wait_for "Do you want to abort the cloneprocess?"
check "the job's end closes the question and shows the result unasked" \
  wait_for "The Cloneprocess was successful" 120
check "the flow ends with 0" test "$(exit_code)" = 0
check "and the image took its name" test -f "$SCRATCH/jobs/slow3.bvf"

# --- check shows the same progress line while it reads: of the whole image
# the flow saved, since a cancelled save's blocks may be few enough to be
# checked before the first line is drawn.
FLOW_ARGS="--lang en --threads 1 check '$SCRATCH/jobs/slow3.bvf'" start_flow 80 taskset -c 0
check "check shows its progress line" wait_for "Checking [" 20
exit_code >/dev/null
check "and its report" wait_for "Image:             "

finish
