#!/usr/bin/env bash
# End-to-end tests of the Windows desktop program: brevilon.exe runs under
# Wine on a virtual display and is driven as a user drives it, with the
# mouse and the keyboard (xdotool); winspy reads back its windows, OCR reads
# a few key texts off the screen as a second check. The drive letters P:, Q:,
# R: and S: stand for files of the test, and no other device is ever chosen.
#
#   tests/wine/desktop_e2e.sh [BUILD_DIR]     (default: build-win)
#
# Exit code 0 when every check passed, 1 otherwise, 77 when the tools are
# missing. BREVILON_NATIVE names a Linux build of the program, which decodes
# the saved images onto a file as a second opinion (default: build/brevilon).
# E2E_ONLY=WORDS runs only the groups whose heading holds WORDS (for example
# E2E_ONLY=saves). E2E_PART=I/N runs every N-th group from group I on, in a
# Wine prefix of its own, so that N runs side by side share the groups out.
# A failed run keeps its screenshots and logs in BUILD_DIR/desktop-e2e-failed
# (with E2E_PART, desktop-e2e-failed-I).
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash" "${1:-build-win}"

need_tools
start_xvfb
start_prefix
find_winspy
NATIVE=${BREVILON_NATIVE:-$E2E_ROOT/build/brevilon}
[ -x "$NATIVE" ] || NATIVE=""

LANG_TITLE="Brevilon [Select Language]"
SEL_TITLE="Datenträger klonen"
MiB=$((1024 * 1024))

# The drives. P: and Q: are sources of random bytes (P: ends in a block
# shorter than the others), R: is the target, zero-filled before every job
# that may write it. S: is large, for the cancel.
random_file "$SCRATCH/p.img" $((4 * MiB))
random_file "$SCRATCH/q.img" $((3 * MiB + 512))
reset_target() { rm -f "$SCRATCH/r.img"; truncate -s $((8 * MiB)) "$SCRATCH/r.img"; }
reset_target
truncate -s 1M "$SCRATCH/s.img"
map_letter p "$SCRATCH/p.img"
map_letter q "$SCRATCH/q.img"
map_letter r "$SCRATCH/r.img"
map_letter s "$SCRATCH/s.img"
# Wine's mount manager reads the letters when its service starts: now.
wine_ready

# --- Steps a user takes --------------------------------------------------------------

# choose_language de|en : answers the language dialog with OK.
choose_language() {
  local index=0 hwnd
  [ "$1" = en ] && index=1
  wait_window 60 --title "$LANG_TITLE" || { echo "  (no language dialog)"; return 1; }
  hwnd=$WINDOW_HWND
  if [ "$index" -ne 0 ]; then select_combo "$hwnd" 1001 "$index" || return 1; fi
  click_control "$hwnd" 1 && wait_gone 10 --hwnd "$hwnd"
}

# open_selection de|en [START OPTIONS] : a new run up to the selection
# dialog (SEL_HWND).
open_selection() {
  local language=$1; shift
  new_run
  start_brevilon "$@"
  choose_language "$language" || return 1
  wait_window 30 --title "$SEL_TITLE" || { echo "  (no selection dialog)"; return 1; }
  SEL_HWND=$WINDOW_HWND
  controls "$SEL_HWND"
}

# row_of LIST WHAT : the row of WHAT (file, or a drive letter) in LIST, as
# read in CONTROLS.
row_of() {
  if [ "$2" = file ]; then echo 0; return; fi
  grep "^item id=$1 " <<<"$CONTROLS" |
    grep -F -e " text=Laufwerk ${2^^}:\\  (" -e " text=Drive ${2^^}:\\  (" | head -1 |
    sed 's/.* index=\([0-9]*\) .*/\1/'
}

# pick_rows SOURCE TARGET : chooses both rows (file or a letter of the test)
# and reads them back.
pick_rows() {
  local source target
  controls "$SEL_HWND"
  source=$(row_of 1219 "$1")
  target=$(row_of 1217 "$2")
  if [ -z "$source" ] || [ -z "$target" ]; then
    echo "  (no row for $1 or $2)"; return 1
  fi
  select_combo "$SEL_HWND" 1219 "$source" && select_combo "$SEL_HWND" 1217 "$target"
}

# answer_file_dialog PATH [FILTER] : types PATH into "Choose Filename" after
# choosing file type FILTER (1 or 2), and confirms with Return.
answer_file_dialog() {
  local path=$1 filter=${2:-1} hwnd
  wait_window 15 --title "Choose Filename" || { echo "  (no file dialog)"; return 1; }
  hwnd=$WINDOW_HWND
  FD_HWND=$hwnd
  controls "$hwnd"
  FD_CONTROLS=$CONTROLS
  if [ "$filter" = 2 ]; then select_combo "$hwnd" 1136 1 || return 1; fi
  # The name field holds "*.bvf": its text is replaced by the path.
  click_control "$hwnd" 1148 || return 1
  press End shift+Home
  type_text "$(winpath "$path")"
  press Return
  wait_gone 10 --hwnd "$hwnd"
}

# walk_boxes SECONDS CONFIRM ANSWER : answers the program's boxes until one
# with an OK button alone is up, which is left up (RESULT_HWND,
# RESULT_TEXT). The confirmation (OK and Cancel) gets CONFIRM (ok or
# cancel: then nothing more is awaited), every Yes/No question ANSWER (yes
# or no). CONFIRMS and QUESTIONS collect the texts shown.
walk_boxes() {
  local end=$((SECONDS + $1)) confirm=$2 answer=$3
  CONFIRMS=() QUESTIONS=() RESULT_TEXT="" RESULT_HWND=""
  while [ "$SECONDS" -lt "$end" ]; do
    if ! kill -0 "$APP_PID" 2>/dev/null; then echo "  (the program ended)"; return 1; fi
    wait_box 2 || continue
    if control_line 6 >/dev/null; then
      QUESTIONS+=("$BOX_TEXT")
      if [ "$answer" = yes ]; then answer_box 6; else answer_box 7; fi
    elif control_line 2 >/dev/null; then
      CONFIRMS+=("$BOX_TEXT")
      if [ "$confirm" = ok ]; then answer_box 1; else answer_box 2; return 0; fi
    else
      RESULT_HWND=$BOX_HWND RESULT_TEXT=$BOX_TEXT
      return 0
    fi
  done
  echo "  (no result box within $1 s)"
  return 1
}

# The confirmation of the selection dialog before a drive is written.
confirmation_text() {
  if [ "$1" = de ]; then
    echo 'Sind sie sicher, dass Sie den Klonvorgang fortsetzen wollen?\nAlle Daten auf dem Ziellaufwerk werden auch bei einem Abbruch unwiderruflich zerstört!\n'
  else
    echo 'Are you sure to proceed with the cloneprocess?\nAll data on the target-device get lost forever.!'
  fi
}

# dismiss_result : OK on the result box, then the program ends.
dismiss_result() { BOX_HWND=$RESULT_HWND; answer_box 1; }

no_box_within() { ! wait_box "$1"; }

window_up() { spy list --hwnd "$1" >/dev/null; }

# The program's main window (class BREVILON) exists and is never shown.
main_window_hidden() {
  local line
  line=$(spy list --all --class BREVILON | head -1)
  [ -n "$line" ] && [ "$(field visible "$line")" = 0 ]
}

# title_samples HWND COUNT : TITLES holds the window's title COUNT times,
# 0.4 s apart (the title changes at the window's own ticks).
title_samples() {
  local i
  TITLES=()
  for ((i = 0; i < $2; i++)); do
    TITLES+=("$(field title "$(spy list --hwnd "$1")")")
    sleep 0.4
  done
}

# The selection dialog is still up and waits for the user.
selection_still_open() { window_up "$SEL_HWND"; }

# abort_selection : Abort in the selection dialog; the program ends.
abort_selection() { click_control "$SEL_HWND" 2 && wait_exit 30; }

files_in() { (cd "$1" && ls -A | sort | tr '\n' ' ' | sed 's/ $//'); }
same_bytes() { cmp -s -n "$3" "$1" "$2"; }
zero_from() {  # zero_from FILE OFFSET : FILE holds only zeros from OFFSET on
  cmp -s -i "$2:0" "$1" /dev/zero -n $(($(stat -c %s "$1") - $2))
}

# decoded_equals IMAGE FILE BYTES : the native program restores IMAGE onto a
# scratch file, whose first BYTES equal FILE's.
decoded_equals() {
  local out="$SCRATCH/decoded.img"
  rm -f "$out"; truncate -s "$3" "$out"
  "$NATIVE" --yes --device "E:=$out" restore "$1" E: >/dev/null 2>&1 </dev/null &&
    same_bytes "$out" "$2" "$3"
}

# --- The language dialog, cancelled ----------------------------------------------------

# how: escape (the key) or close (the close box, sent as WM_CLOSE); log:
# default (c:\brevilon.debug.log) or the run's own file.
language_cancelled() {
  local how=$1 log=$2 hwnd expected
  new_run
  rm -f "$WINEPREFIX/drive_c/brevilon.debug.log"
  if [ "$log" = default ]; then start_brevilon --default-log; else start_brevilon; fi
  check "language dialog ($how): it opens" wait_window 60 --title "$LANG_TITLE"
  hwnd=$WINDOW_HWND
  controls "$hwnd"
  check "language dialog: \"Deutsch\" and \"English\", Deutsch chosen" \
    equals "$(combo_items 1001 | tr '\n' '|')/$(combo_selected 1001)" "Deutsch|English|/0"
  check "language dialog: the group and the OK button" \
    equals "$(control_text 1002)/$(control_text 1)" "Select Brevilon Language/OK"
  if have_ocr; then
    ocr_window "$hwnd" "language-$how"
    check "language dialog: OCR reads its texts" ocr_finds "Select Brevilon Language" OK
  fi
  if [ "$how" = escape ]; then press_in "$hwnd" Escape; else spy close --hwnd "$hwnd"; fi
  check "language dialog cancelled ($how): the program ends" wait_exit 30
  check "language dialog cancelled ($how): exit code 0" equals "$APP_RC" 0
  check "language dialog cancelled ($how): no selection dialog" \
    wait_gone 1 --title "$SEL_TITLE"
  if [ "$log" = default ]; then
    expected="bv.dll"
  else
    expected="brevilon.debug.log bv.dll"
  fi
  check "language dialog cancelled ($how): only the library file and the log are left" \
    equals "$(files_in "$APP_DIR")" "$expected"
  check "language dialog cancelled ($how): the log is at the $log place, from the start" \
    log_has "Extract Compression Lib"
  check "language dialog cancelled ($how): the log tells the start-up" log_has "Init Program"
  check "language dialog cancelled ($how): nothing was chosen" bash -c "! grep -q DLG_DISC_CLONE '$APP_LOG'"
}

section "the language dialog, cancelled" &&
  for c in "escape default" "close own"; do language_cancelled $c; done

# --- The selection dialog in both languages, the About box, Abort --------------------

# The static texts, the buttons and the rows of both lists, then the About
# box, then Abort (a click, or the Escape key).
selection_texts() {
  local language=$1 abort=$2 id expected sources targets about drive
  local -A text
  if [ "$language" = de ]; then
    text=([5000]="Datenträger klonen"
          [5001]='Kopiert einen kompletten Datenträger auf einen anderen.\nSie haben die Wahl zwischen einzelnen Partitionen oder \neines vollständigen Laufwerks.'
          [5002]="ACHTUNG: Die Daten auf dem Zieldatenträger werden vollständig und unwiderruflich zerstört. "
          [5003]="Quelllaufwerk" [5004]="Ziellaufwerk"
          [4]="Informationen" [1]="Klonen" [2]="Abbrechen")
    drive="Laufwerk"
  else
    text=([5000]="Clone a Disk"
          [5001]='Kopies an full disk onto an other.\nYou can choose between a single partition or a whole disk'
          [5002]="WARNING: All data on the target-device get totaly lost. No recovery is possible."
          [5003]="Source-Device" [5004]="Target-Device"
          [4]="Informations" [1]="Clone" [2]="Abort")
    drive="Drive"
  fi
  check "$language: the selection dialog opens" open_selection "$language" || return
  check "$language: its caption is \"Datenträger klonen\"" \
    equals "$(field title "$WINDOW")" "$SEL_TITLE"
  for id in 5000 5001 5002 5003 5004 4 1 2; do
    check "$language: control $id reads \"${text[$id]}\"" \
      equals "$(control_text "$id")" "${text[$id]}"
  done
  sources=$(combo_items 1219)
  targets=$(combo_items 1217)
  check "$language: the source list starts with \"From File\"" \
    equals "$(head -1 <<<"$sources")" "From File"
  check "$language: the target list starts with \"To File\"" \
    equals "$(head -1 <<<"$targets")" "To File"
  check "$language: both lists hold the same drives" \
    equals "$(tail -n +2 <<<"$sources")" "$(tail -n +2 <<<"$targets")"
  check "$language: the main window stays hidden" main_window_hidden
  check "$language: both lists show their file row chosen" \
    equals "$(combo_selected 1219)/$(combo_selected 1217)" "0/0"
  for letter in P Q R S; do
    check "$language: a row \"$drive $letter:\\  (...)\" for the test's drive $letter:" \
      grep -qF "$drive $letter:\\  (" <<<"$sources"
  done
  check "$language: the drives stand in the order of their letters" \
    equals "$(tail -n +2 <<<"$sources" | sed -n "s/^$drive \(.\):.*/\1/p" | tr -d '\n')" \
    "$(tail -n +2 <<<"$sources" | sed -n "s/^$drive \(.\):.*/\1/p" | sort | tr -d '\n')"
  if have_ocr; then
    ocr_window "$SEL_HWND" "selection-$language"
    if [ "$language" = de ]; then
      check "de: OCR reads the dialog's texts" ocr_finds Quelllaufwerk Ziellaufwerk Informationen Abbrechen
    else
      check "en: OCR reads the dialog's texts" ocr_finds Source-Device Target-Device Informations Abort
    fi
  fi

  # The About box.
  click_control "$SEL_HWND" 4
  check "$language: Informationen opens a box" wait_box 15
  about=$BOX_TEXT
  check "$language: the box names the version" contains "$about" "Brevilon Version 2.0.0.0"
  if [ "$language" = de ]; then
    check "de: the box points to the readme" \
      contains "$about" "Für weitere Informationen lesen Sie bitte die readme.txt"
    check "de: the box offers an address" contains "$about" "oder schreiben Sie eine Email an"
  else
    check "en: the box points to the readme and an address" \
      contains "$about" "For further informationen read the readme.txt or write an email to"
  fi
  check "$language: the About box has an OK button alone" \
    bash -c "[ -n \"\$1\" ] && [ -z \"\$2\" ]" _ "$(control_line 1)" "$(control_line 2)"
  if have_ocr; then
    ocr_window "$BOX_HWND" "about-$language"
    check "$language: OCR reads the version" ocr_finds "Version 2.0.0.0"
  fi
  check "$language: OK closes the About box" answer_box 1
  check "$language: the selection dialog stays open after the About box" selection_still_open

  if [ "$abort" = click ]; then
    click_control "$SEL_HWND" 2
  else
    press_in "$SEL_HWND" Escape
  fi
  check "$language: Abort ($abort) ends the program" wait_exit 30
  check "$language: Abort: exit code 0" equals "$APP_RC" 0
  check "$language: Abort: nothing was started" bash -c "! grep -q 'DLG_DISC_CLONE' '$APP_LOG'"
  check "$language: Abort: no image and nothing else written" \
    equals "$(files_in "$APP_DIR")" "brevilon.debug.log bv.dll"
}

section "the selection dialog, the About box, Abort" &&
  for c in "de click" "en escape"; do selection_texts $c; done

# --- The same device twice -------------------------------------------------------------

# Both file rows (through the file dialog, first cancelled there), or one
# letter in both lists: the same-device box, then the dialog stays open.
same_device() {
  local language=$1 source=$2 target=$3 expected
  if [ "$language" = de ]; then
    expected='Quell-Laufwerk und Ziel-Laufwerk sind identisch!\nEin Laufwerk / eine Partition kann nicht auf sich selbst geklont werden!'
  else
    expected='Source and Target Drives are equaly\nA Disk or a Partition cannot copied onto it self'
  fi
  check "same device ($source, $target): the selection dialog opens" \
    open_selection "$language" || return
  check "same device ($source, $target): the rows are chosen" pick_rows "$source" "$target"
  if [ "$source" = file ]; then
    click_control "$SEL_HWND" 1
    check "file rows: Clone opens \"Choose Filename\"" wait_window 15 --title "Choose Filename"
    controls "$WINDOW_HWND"
    check "file rows: the file dialog offers both kinds of image" \
      equals "$(combo_items 1136 | tr '\n' '|')" "Brevilon Drive (*.bvf)|Brevilon Drive (Compressed)(*.bvf)|"
    check "file rows: the name field starts as \"*.bvf\"" \
      equals "$(field text "$(grep -m1 '^control .* id=1148 .*class=Edit ' <<<"$CONTROLS")")" "*.bvf"
    press_in "$WINDOW_HWND" Escape
    check "file rows: the cancelled file dialog closes" wait_gone 10 --title "Choose Filename"
    check "file rows: after the cancel no box comes" no_box_within 2
    check "file rows: after the cancel the dialog stays open" selection_still_open
    click_control "$SEL_HWND" 1
    check "file rows: the file dialog takes a name" answer_file_dialog "$APP_DIR/both"
  else
    click_control "$SEL_HWND" 1
  fi
  check "same device ($source, $target): a box" wait_box 15
  check "same device ($source, $target): it says source and target are the same" \
    equals "$BOX_TEXT" "$expected"
  check "same device ($source, $target): OK closes it" answer_box 1
  check "same device ($source, $target): the selection dialog stays open" selection_still_open
  check "same device ($source, $target): the log tells it" log_has "DLG_DISC_CLONE: SRC == DST"
  # A later Clone starts afresh: two drives ask for the confirmation, with no
  # file dialog left over from the file rows. It is cancelled.
  check "same device ($source, $target): then P: and R: are chosen" pick_rows p r
  click_control "$SEL_HWND" 1
  check "same device ($source, $target): then Clone asks to confirm" walk_boxes 20 cancel yes
  check "same device ($source, $target): the confirmation, in its language" \
    equals "${#CONFIRMS[@]}/${CONFIRMS[0]:-}" "1/$(confirmation_text "$language")"
  check "same device ($source, $target): no file dialog that time" \
    wait_gone 1 --title "Choose Filename"
  check "same device ($source, $target): after Cancel the dialog stays open" selection_still_open
  abort_selection
  check "same device ($source, $target): exit code 0 after Abort" equals "$APP_RC" 0
  check "same device ($source, $target): nothing was written" \
    equals "$(files_in "$APP_DIR")" "brevilon.debug.log bv.dll"
}

section "the same device twice" &&
  for c in "de file file" "en p p"; do same_device $c; done

# --- Saving a drive into an image -----------------------------------------------------

# The source P:, the target "To File"; NAME typed in the file dialog with
# file type FILTER, saved as EXPECTED. WATCH (progress or -): whether to
# wait for the progress window, which a job this short shows only beside
# the result box, a few seconds after it.
save_image() {
  local language=$1 filter=$2 name=$3 expected=$4 watch=$5 success image word
  if [ "$language" = de ]; then
    success="Der Klonvorgang wurde erfolgreich durchgeführt [0]" word=erfolgreich
  else
    success="The Cloneprocess was successful [0]" word=successful
  fi
  check "save $name: the selection dialog opens" open_selection "$language" || return
  check "save $name: P: as the source, \"To File\" as the target" pick_rows p file
  click_control "$SEL_HWND" 1
  check "save $name: the file dialog takes the name (file type $filter)" \
    answer_file_dialog "$APP_DIR/$name" "$filter"
  check "save $name: the result box follows" walk_boxes 120 ok yes
  if [ "$watch" = progress ]; then
    check "save $name: a progress window opens beside it" wait_window 20 --has 1003 --has 1002
  fi
  check "save $name: no confirmation was asked" equals "${#CONFIRMS[@]}/${#QUESTIONS[@]}" "0/0"
  check "save $name: the result box tells the success" equals "$RESULT_TEXT" "$success"
  if have_ocr; then
    ocr_window "$RESULT_HWND" "save-$name"
    check "save $name: OCR reads the success" ocr_finds "$word"
  fi
  dismiss_result
  check "save $name: the program ends" wait_exit 30
  check "save $name: exit code 0" equals "$APP_RC" 0
  check "save $name: the image is named $expected" test -f "$APP_DIR/$expected"
  check "save $name: nothing else is left beside it" \
    equals "$(files_in "$APP_DIR")" "$(printf '%s\n' brevilon.debug.log bv.dll "$expected" | sort | tr '\n' ' ' | sed 's/ $//')"
  check "save $name: the log tells a save that succeeded" \
    bash -c 'grep -qF "Worker-Thread: CloneToFile" "$1" && grep -qF "Worker-Thread: CLONE_OK" "$1"' _ "$APP_LOG"
  image="$APP_DIR/$expected"
  [ -f "$image" ] || return
  check "save $name: the header marks a compressed image" \
    equals "$(od -A n -t u1 -j 8 -N 1 "$image" | tr -d ' ')" 1
  console --lang en check "$(winpath "$image")"
  check "save $name: check finds every block sound" equals "$RC" 0
  check "save $name: check tells the size of P:" \
    contains "$OUT" "Device size:       $((4 * MiB)) bytes"
  if [ -n "$NATIVE" ]; then
    check "save $name: the image decodes to the bytes of P:" \
      decoded_equals "$image" "$SCRATCH/p.img" $((4 * MiB))
  fi
}

section "saves" &&
  for c in "de 1 saved saved.bvf progress" "en 2 saved2 saved2.vhd -" "de 1 image.dat image.dat -"; do
    save_image $c
  done

# --- Restoring an image onto a drive --------------------------------------------------

# An image of P:, made by the Linux build (or the console build): the
# restore does not rest on the save of the desktop program.
IMAGE="$SCRATCH/p.bvf"
make_image() {
  if [ -n "$NATIVE" ]; then
    "$NATIVE" --yes --device "E:=$SCRATCH/p.img" save E: "$IMAGE" >/dev/null 2>&1 </dev/null
  else
    console --yes save P: "$(winpath "$IMAGE")"
  fi
  [ -f "$IMAGE" ]
}


# CONFIRM: the selection dialog's confirmation (ok or cancel); ANSWER: the
# restore's own question (yes or no).
restore_image() {
  local language=$1 confirm=$2 answer=$3 expected question
  if [ "$language" = de ]; then
    question='ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden unwiderbringlich zerstört!\nSind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?'
  else
    question='WARNING: All Data on the Target-Drive get totaly destroyed!\nAre you sure, to proceed with the cloneprocess?'
  fi
  reset_target
  check "restore ($confirm, $answer): the selection dialog opens" open_selection "$language" || return
  check "restore ($confirm, $answer): \"From File\" as the source, R: as the target" \
    pick_rows file r
  click_control "$SEL_HWND" 1
  check "restore ($confirm, $answer): the file dialog takes the image" answer_file_dialog "$IMAGE"
  if [ "$confirm" = cancel ]; then
    check "restore (cancel): a confirmation" walk_boxes 20 cancel yes
    check "restore (cancel): the dialog stays open" selection_still_open
    check "restore (cancel): the log asked, and started nothing" \
      bash -c 'grep -qF "DLG_DISC_CLONE: QUESTION" "$1" && ! grep -qF "DLG_DISC_CLONE: START" "$1"' _ "$APP_LOG"
    abort_selection
    check "restore (cancel): exit code 0 after Abort" equals "$APP_RC" 0
  else
    check "restore ($answer): the boxes lead to a result" walk_boxes 120 ok "$answer"
    if [ "$answer" = yes ]; then
      if [ "$language" = de ]; then
        expected="Der Klonvorgang wurde erfolgreich durchgeführt [0]"
      else
        expected="The Cloneprocess was successful [0]"
      fi
    else
      expected="Der Klonvorgang wurde abgebrochen"
    fi
    check "restore ($answer): the result box says \"$expected\"" equals "$RESULT_TEXT" "$expected"
    check "restore ($answer): one question of the restore" equals "${#QUESTIONS[@]}" 1
    check "restore ($answer): the restore's question in its language" \
      equals "${QUESTIONS[0]:-}" "$question"
    dismiss_result
    check "restore ($answer): the program ends" wait_exit 30
    check "restore ($answer): exit code 0" equals "$APP_RC" 0
  fi
  check "restore ($confirm, $answer): one confirmation, in its language" \
    equals "${#CONFIRMS[@]}/${CONFIRMS[0]:-}" "1/$(confirmation_text "$language")"
  if [ "$confirm" = ok ] && [ "$answer" = yes ]; then
    check "restore: R: holds the bytes of P:" same_bytes "$SCRATCH/r.img" "$SCRATCH/p.img" $((4 * MiB))
    check "restore: R: past the image is untouched" zero_from "$SCRATCH/r.img" $((4 * MiB))
  else
    check "restore ($confirm, $answer): R: is untouched" zero_from "$SCRATCH/r.img" 0
  fi
}


# A file that is no image: the restore is refused before anything is asked,
# the dialog stays open, and R: stays as it was.
restore_not_an_image() {
  local language=$1 cause
  if [ "$language" = de ]; then
    cause='Die Datei ist kein Abbild'
  else
    cause='the file is no image'
  fi
  reset_target
  check "not an image ($language): the selection dialog opens" open_selection "$language" || return
  check "not an image ($language): \"From File\" and R:" pick_rows file r
  click_control "$SEL_HWND" 1
  check "not an image ($language): the file dialog takes the file" \
    answer_file_dialog "$SCRATCH/junk.bvf"
  check "not an image ($language): a box follows" walk_boxes 60 ok yes
  check "not an image ($language): nothing was asked first" \
    equals "${#CONFIRMS[@]}/${#QUESTIONS[@]}" "0/0"
  check "not an image ($language): the box tells why" contains "$RESULT_TEXT" "$cause"
  dismiss_result
  check "not an image ($language): the selection dialog stays open" selection_still_open
  check "not an image ($language): the log tells the refusal" log_has "DLG_DISC_CLONE: REFUSED"
  abort_selection
  check "not an image ($language): exit code 0 after Abort" equals "$APP_RC" 0
  check "not an image ($language): R: is untouched" zero_from "$SCRATCH/r.img" 0
}

if section "restores"; then
  if check "an image of P: to restore" make_image; then
    for c in "en ok yes" "de cancel yes" "de ok no"; do restore_image $c; done
  fi
  random_file "$SCRATCH/junk.bvf" $((1 * MiB))
  restore_not_an_image de
fi

# --- Copying a drive onto another -----------------------------------------------------

# SOURCE onto R:, every question of the copy answered ANSWER. The copy asks
# whether the geometries differ (they may, by the drives' sizes) and then
# warns; No to the first question ends it.
copy_drive() {
  local language=$1 source=$2 answer=$3 size expected warning mismatch last
  if [ "$language" = de ]; then
    warning='ACHTUNG: Alle Daten auf dem Ziel - Laufwerk / der Ziel - Partition werden unwiderbringlich zerstört!\nSoll der Klonvorgang fortgesetzt werden?Sind Sie sicher, dass der Klonvorgang fortgesetzt werden soll?'
    mismatch='Die Quell - Zielpartitionen passen nicht zueinander!'
  else
    warning='WARNING: All Data on the Target-Drive get totaly destroyed!\nStart the clone process?Are you sure, to proceed with the cloneprocess?'
    mismatch='The source and target device are to different!'
  fi
  size=$(stat -c %s "$SCRATCH/$source.img")
  reset_target
  check "copy $source: ($answer) the selection dialog opens" open_selection "$language" || return
  check "copy $source: $source: as the source, R: as the target" pick_rows "$source" r
  click_control "$SEL_HWND" 1
  check "copy $source: ($answer) the boxes lead to a result" walk_boxes 120 ok "$answer"
  check "copy $source: one confirmation, in its language" \
    equals "${#CONFIRMS[@]}/${CONFIRMS[0]:-}" "1/$(confirmation_text "$language")"
  check "copy $source: the copy asks at least once" test "${#QUESTIONS[@]}" -ge 1
  last=${QUESTIONS[${#QUESTIONS[@]} - 1]:-}
  if [ "$answer" = yes ]; then
    check "copy $source: the last question is the warning, in its language" \
      equals "$last" "$warning"
    if [ "${#QUESTIONS[@]}" -gt 1 ]; then
      check "copy $source: the question before it names the geometries" \
        contains "${QUESTIONS[0]}" "$mismatch"
    fi
  else
    check "copy $source: (no) the one question is the warning or the geometries'" \
      bash -c '[ "$1" = "$2" ] || [[ "$1" == "$3"* ]]' _ "$last" "$warning" "$mismatch"
    check "copy $source: (no) nothing is asked after it" equals "${#QUESTIONS[@]}" 1
  fi
  if [ "$answer" = yes ]; then
    if [ "$language" = de ]; then
      expected="Der Klonvorgang wurde erfolgreich durchgeführt [0]"
    else
      expected="The Cloneprocess was successful [0]"
    fi
  else
    expected="Der Klonvorgang wurde abgebrochen"
  fi
  check "copy $source: ($answer) the result box says \"$expected\"" equals "$RESULT_TEXT" "$expected"
  dismiss_result
  check "copy $source: the program ends" wait_exit 30
  check "copy $source: exit code 0" equals "$APP_RC" 0
  if [ "$answer" = yes ]; then
    check "copy $source: R: holds the bytes of $source:" \
      same_bytes "$SCRATCH/r.img" "$SCRATCH/$source.img" "$size"
    check "copy $source: the log tells a copy" log_has "Worker-Thread: Clone action"
  else
    check "copy $source: (no) R: is untouched" zero_from "$SCRATCH/r.img" 0
  fi
}

section "copies" &&
  for c in "de p yes" "en q no"; do copy_drive $c; done

# --- Cancelling a running job -------------------------------------------------------

# A save of S: (256 MiB of random bytes, on one processor so that it runs
# for a while): Abbrechen, No (the job goes on), Abbrechen, Yes: the result
# box tells the cancel, and the image never takes its name.
cancel_save() {
  local language=$1 progress waiting elapsed remaining expected question
  if [ "$language" = de ]; then
    waiting="Bitte warten" elapsed="Vergangene Zeit" remaining="Verbleibende Zeit"
    expected="Der Klonvorgang wurde vom Benutzer abgebrochen"
  else
    waiting="Please wait" elapsed="Elapsed time" remaining="Remaining time"
    expected="Cloneprocess aborted by user"
  fi
  check "cancel ($language): the selection dialog opens" \
    open_selection "$language" --one-cpu || return
  check "cancel ($language): S: as the source, \"To File\" as the target" pick_rows s file
  click_control "$SEL_HWND" 1
  check "cancel ($language): the file dialog takes the name" answer_file_dialog "$APP_DIR/big"
  check "cancel ($language): the progress window's title animates \"$waiting\"" \
    wait_window 30 --has 1003 --title "$waiting.*"
  progress=$WINDOW_HWND
  check "cancel ($language): the title is \"$waiting\" and dots" \
    grep -qE "^$waiting\.{1,13}\$" <<<"$(field title "$WINDOW")"
  title_samples "$progress" 8
  check "cancel ($language): every title is \"$waiting\" and 0 to $((24 - ${#waiting})) dots" \
    bash -c 'for t in "${@:2}"; do [[ "$t" =~ ^$1\.*$ ]] && [ ${#t} -le 24 ] || exit 1; done' \
    _ "$waiting" "${TITLES[@]}"
  check "cancel ($language): the title moves on" \
    test "$(printf '%s\n' "${TITLES[@]}" | sort -u | wc -l)" -ge 2
  check "cancel ($language): the main window stays hidden during the job" main_window_hidden
  controls "$progress"
  check "cancel ($language): the labels of the times" \
    equals "$(control_text 1101)/$(control_text 1107)" "$elapsed/$remaining"
  check "cancel ($language): the elapsed time in hours, minutes, seconds" \
    grep -qE '^[0-9]{2} h [0-9]{2} m [0-9]{2} s$' <<<"$(control_text 1108)"
  check "cancel ($language): the remaining time too" \
    grep -qE '^[0-9]{2} h [0-9]{2} m [0-9]{2} s$' <<<"$(control_text 1109)"
  check "cancel ($language): the group tells the status" test -n "$(control_text 1002)"
  check "cancel ($language): the progress bar runs from 0 to 100" \
    grep -q "^progress id=1003 position=[0-9]* range=0,100$" <<<"$CONTROLS"
  check "cancel ($language): the button reads \"Abbrechen\"" equals "$(control_text 2)" "Abbrechen"
  if have_ocr; then
    ocr_window "$progress" "progress-$language"
    check "cancel ($language): OCR reads the progress window" ocr_finds "$elapsed" "$remaining"
  fi

  # No: the job goes on.
  click_control "$progress" 2
  check "cancel ($language): Abbrechen asks first" wait_box 15
  question=$BOX_TEXT
  if [ "$language" = de ]; then
    check "de: the question is \"Soll der Klonvorgang abgebrochen werden?\"" \
      equals "$question" "Soll der Klonvorgang abgebrochen werden?"
  else
    check "en: the question has a text" test -n "$question"
  fi
  check "cancel ($language): the question offers Yes and No" \
    bash -c '[ -n "$1" ] && [ -n "$2" ]' _ "$(control_line 6)" "$(control_line 7)"
  answer_box 7
  check "cancel ($language): after No the progress window stays" window_up "$progress"
  check "cancel ($language): after No the job runs on" \
    bash -c '! grep -q "CLONE_ERROR_ABORTED_BY_USER\|CLONE_OK" "$1"' _ "$APP_LOG"

  # Yes: the job stops.
  click_control "$progress" 2
  check "cancel ($language): Abbrechen asks again" wait_box 15
  answer_box 6
  check "cancel ($language): the result box follows" walk_boxes 120 ok yes
  # A line may follow that names where the blocks done are kept.
  check "cancel ($language): it says \"$expected\"" equals "$(first_line "$RESULT_TEXT")" "$expected"
  dismiss_result
  check "cancel ($language): the program ends" wait_exit 60
  check "cancel ($language): exit code 0" equals "$APP_RC" 0
  check "cancel ($language): the log tells the cancel" log_has "CLONE_ERROR_ABORTED_BY_USER"
  check "cancel ($language): the image never took its name" test ! -e "$APP_DIR/big.bvf"
  check "cancel ($language): the blocks done are kept as big.bvf.incomplete" \
    test -f "$APP_DIR/big.bvf.incomplete"
}

if section "a cancel during a save"; then
  rm -f "$SCRATCH/s.img"
  random_file "$SCRATCH/s.img" $((256 * MiB))
  for c in de en; do cancel_save $c; done
  rm -f "$SCRATCH/s.img"; truncate -s 1M "$SCRATCH/s.img"
fi

# --- The keyboard alone ------------------------------------------------------------------

# With no window manager the X server hands a key to the window under the
# pointer, and Wine hands it on to its own active window. The pointer
# rests on the window that is expected to have the keyboard, without a
# click; which window takes the key is then the program's doing alone.
hover() {
  local center
  center=$(field center "$(spy list --all --hwnd "$1")")
  [ -n "$center" ] || { echo "  (no window $1 to rest on)"; return 1; }
  xdotool mousemove "${center%,*}" "${center#*,}"
  sleep 0.3
}
keys_to() { local hwnd=$1; shift; hover "$hwnd" && press "$@"; }

# keys_language de|en : the language dialog answered with keys.
keys_language() {
  wait_window 60 --title "$LANG_TITLE" || { echo "  (no language dialog)"; return 1; }
  if [ "$1" = en ]; then keys_to "$WINDOW_HWND" Down Return; else keys_to "$WINDOW_HWND" Return; fi
  wait_gone 10 --hwnd "$WINDOW_HWND"
}

# keys_rows SOURCE TARGET : from the source list (the dialog's first
# control), the rows chosen with Home and Down, Tab to the target list;
# then Tab to Info, Tab to Clone and Return. The rows are read back first.
keys_rows() {
  local source target i k=(Home)
  controls "$SEL_HWND"
  source=$(row_of 1219 "$1")
  target=$(row_of 1217 "$2")
  [ -n "$source" ] && [ -n "$target" ] || { echo "  (no row for $1 or $2)"; return 1; }
  for ((i = 0; i < source; i++)); do k+=(Down); done
  k+=(Tab Home)
  for ((i = 0; i < target; i++)); do k+=(Down); done
  keys_to "$SEL_HWND" "${k[@]}" || return 1
  controls "$SEL_HWND"
  [ "$(combo_selected 1219)/$(combo_selected 1217)" = "$source/$target" ] ||
    { echo "  (the keys chose rows $(combo_selected 1219)/$(combo_selected 1217))"; return 1; }
  press Tab Tab Return
}

# keys_file_dialog PATH : the name typed into "Choose Filename", Return.
keys_file_dialog() {
  wait_window 15 --title "Choose Filename" || { echo "  (no file dialog)"; return 1; }
  local hwnd=$WINDOW_HWND
  keys_to "$hwnd" End shift+Home || return 1
  type_text "$(winpath "$1")"
  press Return
  wait_gone 10 --hwnd "$hwnd"
}

# keys_walk SECONDS : Return on every box until the result box (OK alone),
# which is answered with Return too, once the progress window has had a
# few ticks in which it could take the keyboard back. KEY_BOXES collects
# the texts of the boxes before it, RESULT_TEXT the result's.
keys_walk() {
  local end=$((SECONDS + $1))
  KEY_BOXES=() RESULT_TEXT=""
  while [ "$SECONDS" -lt "$end" ]; do
    if ! kill -0 "$APP_PID" 2>/dev/null; then echo "  (the program ended)"; return 1; fi
    wait_box 2 || continue
    if control_line 6 >/dev/null || control_line 2 >/dev/null; then
      KEY_BOXES+=("$BOX_TEXT")
      keys_to "$BOX_HWND" Return
      wait_gone 10 --hwnd "$BOX_HWND" || { echo "  (Return left the box up: $BOX_TEXT)"; return 1; }
      continue
    fi
    RESULT_TEXT=$BOX_TEXT
    sleep 3
    keys_to "$BOX_HWND" Return
    wait_gone 10 --hwnd "$BOX_HWND" || { echo "  (Return did not close the result box)"; return 1; }
    return 0
  done
  echo "  (no result box within $1 s)"
  return 1
}

# keys_job save|restore|copy LANGUAGE : a whole job with keys alone.
keys_job() {
  local job=$1 language=$2 success source target image
  if [ "$language" = de ]; then success="Der Klonvorgang wurde erfolgreich durchgeführt [0]"
  else success="The Cloneprocess was successful [0]"; fi
  case "$job" in
    save) source=p target=file image=later ;;
    restore) source=file target=r image="$IMAGE" ;;
    copy) source=p target=r image="" ;;
  esac
  reset_target
  new_run
  [ "$job" = save ] && image="$APP_DIR/keys"
  start_brevilon
  check "keys, $job ($language): the language with Return" keys_language "$language" || return
  check "keys, $job ($language): the selection dialog opens" wait_window 30 --title "$SEL_TITLE" ||
    return
  SEL_HWND=$WINDOW_HWND
  check "keys, $job ($language): rows with the arrows, Clone with Tab and Return" \
    keys_rows "$source" "$target" || return
  if [ -n "$image" ]; then
    check "keys, $job ($language): the file dialog takes the name" keys_file_dialog "$image" || return
  fi
  check "keys, $job ($language): Return answers every box, the result box last" keys_walk 120 ||
    return
  check "keys, $job ($language): the result is the success" equals "$RESULT_TEXT" "$success"
  check "keys, $job ($language): no cancel question came up" \
    bash -c 'for t in "${@}"; do [[ "$t" != *abgebrochen\ werden* && "$t" != *"Cancel the"* ]] || exit 1; done' \
    _ "${KEY_BOXES[@]}"
  check "keys, $job ($language): the program ends after the result box" wait_exit 30
  check "keys, $job ($language): exit code 0" equals "$APP_RC" 0
  case "$job" in
    save) check "keys, save ($language): the image is there" test -f "$APP_DIR/keys.bvf" ;;
    *) check "keys, $job ($language): R: holds the bytes of P:" \
         same_bytes "$SCRATCH/r.img" "$SCRATCH/p.img" $((4 * MiB)) ;;
  esac
}

# Esc in the progress window of a save, its question left unanswered while
# the save ends: the question goes, the result box alone is left, and Return
# on it ends the program.
keys_cancel_left_open() {
  local question progress
  new_run
  start_brevilon --one-cpu
  check "left question: the language with Return" keys_language de || return
  check "left question: the selection dialog opens" wait_window 30 --title "$SEL_TITLE" || return
  SEL_HWND=$WINDOW_HWND
  check "left question: S: into a file, with keys" keys_rows s file || return
  check "left question: the file dialog takes the name" keys_file_dialog "$APP_DIR/left" || return
  check "left question: the progress window opens" wait_window 30 --has 1003 --has 1002 || return
  progress=$WINDOW_HWND
  check "left question: Esc in the progress window asks" keys_to "$progress" Escape
  check "left question: the cancel question is up" wait_box 15 || return
  question=$BOX_HWND
  check "left question: it is the cancel question" \
    equals "$BOX_TEXT" "Soll der Klonvorgang abgebrochen werden?"
  check "left question: the save ends with its result box" \
    wait_window 180 "${BOX[@]}" --lacks 6 --lacks 7 || return
  BOX_HWND=$WINDOW_HWND
  controls "$BOX_HWND"
  check "left question: the result is the success" \
    equals "$(control_text 65535)" "Der Klonvorgang wurde erfolgreich durchgeführt [0]"
  check "left question: the cancel question is gone" wait_gone 10 --hwnd "$question"
  sleep 2
  keys_to "$BOX_HWND" Return
  check "left question: Return on the result box ends the program" wait_exit 30
  check "left question: exit code 0" equals "$APP_RC" 0
  check "left question: the save was not cancelled" log_has "Worker-Thread: CLONE_OK"
  check "left question: the image took its name" test -f "$APP_DIR/left.bvf"
}

# A restore from a file that is not there is refused before the first
# question: the refusal names the file, no confirmation is asked, R: is
# untouched, and the selection dialog stays open for another choice.
keys_missing_image() {
  reset_target
  new_run
  start_brevilon
  check "missing image: the language with Return" keys_language en || return
  check "missing image: the selection dialog opens" wait_window 30 --title "$SEL_TITLE" || return
  SEL_HWND=$WINDOW_HWND
  check "missing image: \"From File\" onto R:, with keys" keys_rows file r || return
  check "missing image: the file dialog takes a name that is not there" \
    keys_file_dialog "$APP_DIR/gone.bvf" || return
  check "missing image: a box follows" wait_box 30 || return
  check "missing image: it is no question" \
    bash -c '[ -z "$1" ] && [ -z "$2" ]' _ "$(control_line 6)" "$(control_line 2)"
  check "missing image: it names the file" contains "$BOX_TEXT" "gone.bvf"
  keys_to "$BOX_HWND" Return
  check "missing image: Return closes it" wait_gone 10 --hwnd "$BOX_HWND"
  check "missing image: the selection dialog stays open" selection_still_open
  check "missing image: nothing was asked" bash -c '! grep -q "DLG_DISC_CLONE: QUESTION" "$1"' _ "$APP_LOG"
  check "missing image: R: is untouched" zero_from "$SCRATCH/r.img" 0
  keys_to "$SEL_HWND" Escape
  check "missing image: Esc then ends the program" wait_exit 30
}

# A box of the hidden main window closed with a key: Esc then reaches the
# selection dialog, which ends. HOW: about (Tab to Informations, Return;
# the box closed with Return), same (Clone on the two file rows, a name,
# the same-device box closed with Return), cancel (P: onto R:, the
# confirmation closed with Esc, its Cancel).
keys_focus_back() {
  local how=$1 key=Return
  new_run
  start_brevilon
  check "focus ($how): the language with Return" keys_language en || return
  check "focus ($how): the selection dialog opens" wait_window 30 --title "$SEL_TITLE" || return
  SEL_HWND=$WINDOW_HWND
  case "$how" in
    about) check "focus (about): Tab to Informations and Return" keys_to "$SEL_HWND" Tab Tab Return ;;
    same)
      check "focus (same): Clone on the file rows" keys_rows file file || return
      check "focus (same): the file dialog takes a name" keys_file_dialog "$APP_DIR/same" || return ;;
    cancel)
      check "focus (cancel): P: onto R:, Clone" keys_rows p r || return
      key=Escape ;;
  esac
  check "focus ($how): a box of the main window" wait_box 15 || return
  case "$how" in
    about) check "focus (about): it is the About box" contains "$BOX_TEXT" "Brevilon Version 2.0.0.0" ;;
    same) check "focus (same): it is the same-device box" contains "$BOX_TEXT" "Source and Target" ;;
    cancel) check "focus (cancel): it is the confirmation" \
      equals "$BOX_TEXT" "$(confirmation_text en)" ;;
  esac
  keys_to "$BOX_HWND" "$key"
  check "focus ($how): $key closes it" wait_gone 10 --hwnd "$BOX_HWND"
  # Without a click the keys must reach the dialog again.
  keys_to "$SEL_HWND" Escape
  check "focus ($how): Esc then ends the dialog and the program" wait_exit 30
  check "focus ($how): exit code 0" equals "$APP_RC" 0
}

# A disk whose enumeration text is long: its row, with the size at its end,
# is wider than the field, and the dropped list is as wide as that row.
DISK_ENUM='HKLM\SYSTEM\CurrentControlSet\Services\Disk\Enum'
dropped_width() {
  local line
  wine reg add "$DISK_ENUM" /v Count /t REG_DWORD /d 1 /f >/dev/null 2>&1
  wine reg add "$DISK_ENUM" /v 0 /t REG_SZ /f \
    /d 'SCSI\Disk&Ven_AVeryLongVendorNameForTheTest&Prod_AndAnEvenLongerProductNameThatGoesOnAndOn_Rev\4&1e3b&0&000000' \
    >/dev/null 2>&1
  check "dropped list: the selection dialog opens" open_selection en || return
  check "dropped list: a disk row is listed" test -n "$(combo_index 1219 'Komplette Disk (0)')"
  for id in 1219 1217; do
    line=$(grep "^combo id=$id " <<<"$CONTROLS")
    check "dropped list $id: its longest row is wider than the field" \
      test "$(field widest "$line")" -gt "$(field width "$line")"
    check "dropped list $id: the dropped list holds the longest row" \
      test "$(field dropped "$line")" -ge "$(field widest "$line")"
  done
  abort_selection
  wine reg delete "$DISK_ENUM" /f >/dev/null 2>&1
}

if section "the keyboard alone"; then
  [ -f "$IMAGE" ] || make_image
  for c in "save de" "restore en" "copy de"; do keys_job $c; done
  keys_missing_image
  for c in about same cancel; do keys_focus_back $c; done
  dropped_width
  rm -f "$SCRATCH/s.img"
  random_file "$SCRATCH/s.img" $((64 * MiB))
  keys_cancel_left_open
  rm -f "$SCRATCH/s.img"; truncate -s 1M "$SCRATCH/s.img"
fi

# --- A user who is no administrator ---------------------------------------------------

# Wine's user always holds the Administrators group; winspy starts the
# program with a token that keeps the group for denying only.
not_administrator() {
  local language=$1 expected
  if [ "$language" = de ]; then
    expected="Sie benötigen Administratorenrechte um Brevilon fehlerfrei auszuführen!"
  else
    expected="You need Administrator-Rights to run Brevilon without errors"
  fi
  new_run
  start_brevilon --limited
  check "no administrator ($language): the language dialog opens" choose_language "$language" || return
  check "no administrator ($language): a box" wait_box 30
  check "no administrator ($language): it says \"$expected\"" equals "$BOX_TEXT" "$expected"
  answer_box 1
  check "no administrator ($language): the program ends" wait_exit 30
  check "no administrator ($language): exit code 0" equals "$APP_RC" 0
  check "no administrator ($language): no selection dialog" \
    bash -c '! grep -q DLG_DISC_CLONE "$1"' _ "$APP_LOG"
}

section "no administrator" &&
  for c in de en; do not_administrator $c; done

# --- A working directory where the library cannot be written --------------------------

# bv.dll is a directory: the German start error, whatever the language.
start_error() {
  new_run
  mkdir "$APP_DIR/bv.dll"
  start_brevilon
  check "start error: a box before any dialog" wait_box 60
  check "start error: the German text" \
    equals "$BOX_TEXT" "Es wurde leider ein Fehler festgestellt. Das Programm kann nicht starten"
  answer_box 1
  check "start error: the program ends" wait_exit 30
  check "start error: exit code 0" equals "$APP_RC" 0
  check "start error: the log tells it" log_has "Extraction failed"
}
section "the start error" && start_error
E2E_ONLY="" E2E_PART="" section "done"

finish
