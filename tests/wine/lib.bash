# Shared helpers of the end-to-end tests of the Windows desktop program. Each
# test runs the built brevilon.exe under Wine on a virtual X display (Xvfb),
# clicks and types into its windows with xdotool, reads the windows back
# with winspy (tests/tools/winspy.c, a Win32 console program in the same
# Wine prefix), and checks the exit code, the debug log, the files it wrote
# and the bytes on the drive letters the test mapped to files of its own.
#
# Source it with the build directory of the Windows build:
#   . tests/wine/lib.bash BUILD_DIR
# It skips the whole test (exit 77) when Wine, Xvfb or xdotool is missing.
set -uo pipefail

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_BUILD=$(readlink -f "${1:?usage: desktop_e2e.sh BUILD_DIR}")
E2E_EXE="$E2E_BUILD/brevilon.exe"
# The console build runs the command line (check, save, restore) with its
# output and exit code on this side.
E2E_CONSOLE="$E2E_BUILD/brevilon.com"
# E2E_PART=I/N runs every N-th group from group I on (0 <= I < N), so that N
# runs share the groups out; each part has a prefix and a folder for what a
# failed run saw of its own, and needs no other part.
E2E_PART=${E2E_PART:-}
E2E_SUFFIX=${E2E_PART:+-${E2E_PART%/*}}
E2E_WINEPREFIX="$E2E_BUILD/wineprefix-e2e$E2E_SUFFIX"
failures=0
E2E_XVFB_PID=""
E2E_LETTERS=()
E2E_KEEP=""

skip() { echo "SKIP: $*"; exit 77; }

need_tools() {
  local tool
  for tool in wine wineserver wineboot Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (install xvfb, xdotool and wine)"
  done
  [ -f "$E2E_EXE" ] || skip "$E2E_EXE was not built"
  [ -f "$E2E_CONSOLE" ] || skip "$E2E_CONSOLE was not built"
  if ! command -v import >/dev/null 2>&1; then
    echo "note: imagemagick is missing: no screenshots, no OCR checks"
  fi
  if ! command -v tesseract >/dev/null 2>&1; then
    echo "note: tesseract is missing: no OCR checks"
  fi
}

# The scratch directory must be reachable through Wine's Z: (the host's /).
SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/brevilon-e2e.XXXXXX")
SCRATCH=$(readlink -f "$SCRATCH")
mkdir -p "$SCRATCH/shots" "$SCRATCH/roots"

# winpath UNIXPATH : the path as the Windows program sees it (Z: is /).
winpath() {
  local p
  p=$(readlink -f "$1" 2>/dev/null || echo "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# --- The virtual display -----------------------------------------------------

# Xvfb picks a free display itself and tells its number.
start_xvfb() {
  local i
  : > "$SCRATCH/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$SCRATCH/display" >"$SCRATCH/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  for i in $(seq 100); do
    if [ -s "$SCRATCH/display" ]; then
      export DISPLAY=":$(tr -dc '0-9' < "$SCRATCH/display")"
      return 0
    fi
    kill -0 "$E2E_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL - Xvfb did not start:"; cat "$SCRATCH/xvfb.log"; exit 1
}

# --- The Wine prefix and its drive letters -----------------------------------

# A prefix of its own inside the build directory, created once and kept:
# the unit tests' prefix stays untouched, and two runs of this test never
# share one at the same time (the lock).
start_prefix() {
  export WINEPREFIX="$E2E_WINEPREFIX" WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine takes the command-line arguments and the environment in the host's
  # character set: UTF-8 keeps "Datenträger" one word.
  export LC_ALL=C.UTF-8
  mkdir -p "$E2E_BUILD"
  exec 9>"$E2E_WINEPREFIX.lock"
  if ! flock -w 600 9; then echo "FAIL - the Wine prefix stays locked"; exit 1; fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    DISPLAY= wineboot --init >"$SCRATCH/wineboot.log" 2>&1 ||
      { echo "FAIL - wineboot --init"; cat "$SCRATCH/wineboot.log"; exit 1; }
  fi
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  guard_prefix
  # One server for the whole test: every program of it sees the others'
  # windows, and no start waits for a new server.
  wineserver -p
}

# Under Wine "\\.\X:" opens what "x::" names, and when it names nothing,
# the host's own disk that holds the folder of "x:". C: and Z: therefore get
# a device of their own, a small file, so that no mistake of a test can
# reach the host's disks; letters left by an earlier run that stopped
# half-way are taken away.
guard_prefix() {
  local d="$WINEPREFIX/dosdevices" entry name letter
  mkdir -p "$d"
  for entry in "$d"/*; do
    [ -L "$entry" ] || continue
    name=$(basename "$entry")
    case "$name" in
      c:|z:|c::|z::|com*|lpt*) ;;
      [a-y]:|[a-y]::) rm -f "$entry" ;;
    esac
  done
  for letter in c z; do
    [ -f "$WINEPREFIX/guard-$letter.img" ] || truncate -s 1M "$WINEPREFIX/guard-$letter.img"
    ln -sfn "$WINEPREFIX/guard-$letter.img" "$d/$letter::"
  done
  [ -e "$d/c:" ] || ln -sfn ../drive_c "$d/c:"
  [ -e "$d/z:" ] || ln -sfn / "$d/z:"
}

# map_letter LETTER FILE : the drive LETTER: stands for FILE, a file the test
# made. Both names are set: "x:" (a folder, for the volume queries) and
# "x::" (the device that "\\.\X:" opens). Wine's mount manager takes the
# letters in when its service starts, so every letter is mapped before the
# first program runs (wine_ready).
map_letter() {
  local letter=${1,,} file
  file=$(readlink -f "$2")
  case "$letter" in
    c|z) echo "FAIL - map_letter: $letter: is kept for Wine"; exit 1 ;;
  esac
  [ -f "$file" ] || { echo "FAIL - map_letter: $file is no plain file"; exit 1; }
  mkdir -p "$SCRATCH/roots/$letter"
  ln -sfn "$SCRATCH/roots/$letter" "$WINEPREFIX/dosdevices/$letter:"
  ln -sfn "$file" "$WINEPREFIX/dosdevices/$letter::"
  E2E_LETTERS+=("$letter")
}

unmap_letters() {
  local letter
  for letter in "${E2E_LETTERS[@]}"; do
    rm -f "$WINEPREFIX/dosdevices/$letter:" "$WINEPREFIX/dosdevices/$letter::"
  done
  E2E_LETTERS=()
}

# --- winspy ------------------------------------------------------------------

# The build's winspy.exe, or one compiled here when the build has none.
find_winspy() {
  WINSPY="$E2E_BUILD/winspy.exe"
  if [ -f "$WINSPY" ]; then return 0; fi
  WINSPY="$SCRATCH/winspy.exe"
  command -v i686-w64-mingw32-gcc-posix >/dev/null 2>&1 ||
    skip "no winspy.exe in $E2E_BUILD and no i686-w64-mingw32-gcc-posix to build it"
  i686-w64-mingw32-gcc-posix -O2 -Wall -o "$WINSPY" "$E2E_ROOT/tests/tools/winspy.c" \
    -lshell32 -static || { echo "FAIL - winspy does not build"; exit 1; }
}

spy() { wine "$WINSPY" "$@" 2>>"$SCRATCH/winspy.err"; }

# The first program of a fresh server starts Wine's services, which keep
# the output they were given: they get a file here, never the pipe of a
# test's $(...), which would then not end.
wine_ready() { wine "$WINSPY" list --all >"$SCRATCH/services.out" 2>&1 </dev/null; }

# wait_window SECONDS FILTER... : waits for a visible window; WINDOW holds
# its line, WINDOW_HWND its handle. False on timeout.
wait_window() {
  local timeout=$1; shift
  WINDOW=$(spy wait --timeout "$timeout" "$@" | head -1)
  WINDOW_HWND=$(field hwnd "$WINDOW")
  [ -n "$WINDOW" ]
}

# wait_gone SECONDS FILTER... : waits until no visible window matches.
wait_gone() { local timeout=$1; shift; spy gone --timeout "$timeout" "$@"; }

# field NAME LINE : the value of NAME=... in a winspy line (text and title
# run to the end of the line).
field() {
  local name=$1 line=$2
  case "$name" in
    text|title) sed -n "s/.* $name=//p" <<<"$line" | head -1 ;;
    *) sed -n "s/.* $name=\([^ ]*\).*/\1/p" <<<"$line" | head -1 ;;
  esac
}

# controls HWND : CONTROLS holds the window's controls.
controls() { CONTROLS=$(spy controls --all --hwnd "$1"); }

# control_line ID : the line of control ID in CONTROLS.
control_line() { grep -m1 "^control .* id=$1 " <<<"$CONTROLS"; }
control_text() { field text "$(control_line "$1")"; }

# combo_items ID : the items of combo box ID in CONTROLS, one a line.
combo_items() { grep "^item id=$1 " <<<"$CONTROLS" | sed 's/.* text=//'; }
combo_selected() { grep "^item id=$1 .* selected=1 " <<<"$CONTROLS" | sed 's/.* index=\([0-9]*\) .*/\1/'; }
# combo_index ID PATTERN : the first item of ID whose text holds PATTERN (fixed).
combo_index() {
  grep "^item id=$1 " <<<"$CONTROLS" | grep -F -- "$2" | head -1 |
    sed 's/.* index=\([0-9]*\) .*/\1/'
}

# --- Input ---------------------------------------------------------------------

click_at() { xdotool mousemove "$1" "$2" click 1; sleep 0.2; }

# click_control HWND ID : a real mouse click in the middle of control ID.
click_control() {
  local center
  controls "$1"
  center=$(field center "$(control_line "$2")")
  [ -n "$center" ] || { echo "  (window $1 has no control $2)"; return 1; }
  click_at "${center%,*}" "${center#*,}"
}

# select_combo HWND ID INDEX : opens the drop-down list with a click and
# picks row INDEX with the keyboard, then reads back what the list shows.
select_combo() {
  local hwnd=$1 id=$2 index=$3 keys=(Home) i
  for ((i = 0; i < index; i++)); do keys+=(Down); done
  click_control "$hwnd" "$id" || return 1
  xdotool key "${keys[@]}" Return
  sleep 0.2
  controls "$hwnd"
  [ "$(combo_selected "$id")" = "$index" ]
}

type_text() { xdotool type --delay 20 -- "$1"; sleep 0.2; }
press() { xdotool key "$@"; sleep 0.2; }

# press_in HWND KEY... : keys for the window HWND. With no window manager
# the X server sends keys to the window under the pointer, and Wine to the
# active window, so the window is clicked first, as a user would, in a
# corner of its client area where no control is (a box that closed may
# have left the activation with its hidden owner).
press_in() {
  local hwnd=$1 rect l t r b; shift
  rect=$(field client "$(spy list --all --hwnd "$hwnd")")
  IFS=, read -r l t r b <<<"$rect"
  [ -n "$b" ] || { echo "  (no window $hwnd for the keys)"; return 1; }
  click_at $((l + 2)) $((b - 2))
  press "$@"
}

# --- Message boxes ---------------------------------------------------------------

# A message box of the program: caption "Brevilon" and a static text 65535.
BOX=(--class "#32770" --title Brevilon --has 65535)

# wait_box SECONDS : BOX_HWND and BOX_TEXT of the message box that is up.
wait_box() {
  BOX_TEXT=""
  BOX_HWND=""
  wait_window "$1" "${BOX[@]}" || return 1
  BOX_HWND=$WINDOW_HWND
  controls "$BOX_HWND"
  BOX_TEXT=$(control_text 65535)
}

# answer_box BUTTON_ID : clicks the button of the box that is up. Should
# the click not reach it (another window over it), the button is pressed
# through winspy, and the miss is told at the end of the test.
E2E_MISSED_CLICKS=0
answer_box() {
  click_control "$BOX_HWND" "$1" || return 1
  wait_gone 5 --hwnd "$BOX_HWND" && return 0
  echo "  (the click on button $1 of box $BOX_HWND did not reach it; pressing it through winspy)"
  E2E_MISSED_CLICKS=$((E2E_MISSED_CLICKS + 1))
  screenshot "missed$E2E_MISSED_CLICKS"
  spy click --hwnd "$BOX_HWND" "$1"
  wait_gone 10 --hwnd "$BOX_HWND"
}

# --- Screenshots and OCR -----------------------------------------------------------

# screenshot NAME : the whole screen into shots/NAME.png.
screenshot() {
  command -v import >/dev/null 2>&1 || return 0
  import -window root "$SCRATCH/shots/$1.png" 2>/dev/null
}

# ocr_window HWND NAME : OCR of the window's area (screenshot NAME), in
# lower case with everything but letters and digits dropped, so that the
# check does not depend on how OCR spaces words. Empty without the tools.
ocr_window() {
  local rect l t r b
  OCR=""
  command -v import >/dev/null 2>&1 && command -v tesseract >/dev/null 2>&1 || return 0
  rect=$(field rect "$(spy list --all --hwnd "$1")")
  IFS=, read -r l t r b <<<"$rect"
  [ -n "$b" ] || return 0
  # Let the window finish painting.
  sleep 0.5
  screenshot "$2"
  # Enlarged and grey: OCR reads dialog fonts at 96 dpi poorly as they are.
  convert "$SCRATCH/shots/$2.png" -crop "$((r - l))x$((b - t))+$l+$t" +repage \
    -resize 300% -colorspace Gray "$SCRATCH/shots/$2.ocr.png" 2>/dev/null || return 0
  # Read twice: as a page with blocks, and as one block of text; a box
  # reads best the second way, a dialog the first.
  OCR=$( { tesseract "$SCRATCH/shots/$2.ocr.png" - -l deu+eng 2>/dev/null
           tesseract "$SCRATCH/shots/$2.ocr.png" - -l deu+eng --psm 6 2>/dev/null; } |
        tr '[:upper:]ÄÖÜ' '[:lower:]äöü' | tr -cd '[:alnum:]äöüß\n')
  printf '%s\n' "$OCR" > "$SCRATCH/shots/$2.txt"
}

have_ocr() { command -v import >/dev/null 2>&1 && command -v tesseract >/dev/null 2>&1; }

# ocr_finds WORD... : every word (normalised as in ocr_window) is in OCR.
ocr_finds() {
  local flat word
  flat=$(tr -d '\n' <<<"$OCR")
  for word in "$@"; do
    word=$(tr '[:upper:]ÄÖÜ' '[:lower:]äöü' <<<"$word" | tr -cd '[:alnum:]äöüß')
    [[ "$flat" == *"$word"* ]] || { echo "  (OCR did not find \"$word\" in: $flat)"; return 1; }
  done
}

# --- The program -------------------------------------------------------------------

# new_run : a fresh working directory APP_DIR for the next start, with the
# debug log at APP_LOG inside it.
E2E_RUNS=0
APP_PID=""
new_run() {
  # A scenario that stopped half-way may have left its program up, whose
  # windows would stand in for the next one's.
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then
    echo "  (the last program is still running; ending it)"
    stop_programs
    wait "$APP_PID" 2>/dev/null
  fi
  E2E_RUNS=$((E2E_RUNS + 1))
  APP_DIR="$SCRATCH/run$E2E_RUNS"
  mkdir -p "$APP_DIR"
  APP_LOG="$APP_DIR/brevilon.debug.log"
  APP_OUT="$SCRATCH/run$E2E_RUNS.out"
  APP_RC=""
}

# start_brevilon [--limited] [--one-cpu] [--default-log] : starts
# brevilon.exe in the background in APP_DIR (see new_run). --limited runs it
# with a token that is not an administrator's; --one-cpu keeps it on one
# processor, so that a long job stays long enough to be cancelled;
# --default-log leaves the log where the program puts it by default,
# c:\brevilon.debug.log.
start_brevilon() {
  local launcher=() prefix=() defaultLog=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --limited) launcher=("$WINSPY" limited) ;;
      --one-cpu) prefix=(taskset -c 0) ;;
      --default-log) defaultLog=1; APP_LOG="$WINEPREFIX/drive_c/brevilon.debug.log" ;;
      *) break ;;
    esac
    shift
  done
  (
    cd "$APP_DIR" || exit 1
    if [ -n "$defaultLog" ]; then
      unset BREVILON_LOG
    else
      export BREVILON_LOG="$(winpath "$APP_DIR")\\brevilon.debug.log"
    fi
    exec "${prefix[@]}" wine "${launcher[@]}" "$(winpath "$E2E_EXE")" "$@" >"$APP_OUT" 2>&1
  ) &
  APP_PID=$!
}

# wait_exit SECONDS : APP_RC is the program's exit code; false (and the
# program is ended) when it runs longer than SECONDS.
wait_exit() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$APP_PID" 2>/dev/null; then
      wait "$APP_PID"; APP_RC=$?
      return 0
    fi
    sleep 0.1
  done
  echo "  (the program did not end within $1 s; ending it)"
  stop_programs
  wait "$APP_PID" 2>/dev/null
  APP_RC=timeout
  return 1
}

# Ends every program of the prefix (a test that went wrong may leave
# windows up); the next wine command starts a fresh server.
stop_programs() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  wineserver -p
  wine_ready
}

# log_has TEXT : the debug log of the run holds TEXT (fixed string).
log_has() { [ -f "$APP_LOG" ] && tr -d '\r' < "$APP_LOG" | grep -qF -- "$1"; }

# console ARGS... : runs the console build; OUT, RC. Its output goes through
# a file: a pipe could be held open by a Wine service that it started.
console() {
  (cd "$SCRATCH" && wine "$(winpath "$E2E_CONSOLE")" "$@" >"$SCRATCH/console.out" 2>&1 </dev/null)
  RC=$?
  OUT=$(tr -d '\r' < "$SCRATCH/console.out")
}

# --- Results ---------------------------------------------------------------------

# section NAME : starts a group of scenarios; false when E2E_ONLY is set
# and not part of NAME, to run some groups alone while working on them, and
# for the groups of other parts (E2E_PART).
E2E_START=$SECONDS
E2E_GROUP=0
section() {
  local group=$E2E_GROUP
  E2E_GROUP=$((E2E_GROUP + 1))
  if [ -n "${E2E_ONLY:-}" ] && [[ "$*" != *"$E2E_ONLY"* ]]; then return 1; fi
  if [ -n "$E2E_PART" ] && [ $((group % ${E2E_PART#*/})) -ne "${E2E_PART%/*}" ]; then return 1; fi
  echo "# $* (at $((SECONDS - E2E_START)) s)"
}

# check DESCRIPTION COMMAND... : runs the check and tells its result; false
# when it failed, so that a scenario can stop where nothing further can
# work ("check ... || return").
check() {
  local what=$1; shift
  if "$@"; then
    echo "ok   - $what"
    return 0
  fi
  echo "FAIL - $what"
  failures=$((failures + 1))
  screenshot "fail$failures"
  E2E_KEEP=1
  return 1
}

contains() {
  [[ "$1" == *"$2"* ]] && return 0
  echo "  (\"$2\" is not in: $1)"; return 1
}
equals() {
  [ "$1" = "$2" ] && return 0
  echo "  (expected: $2)"; echo "  (got:      $1)"; return 1
}
# first_line TEXT : TEXT (as winspy writes it) up to its first line break.
first_line() { printf '%s' "${1%%\\n*}"; }

# random_file NAME BYTES
random_file() { head -c "$2" /dev/urandom > "$1"; }

cleanup() {
  local kept
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    unmap_letters
  fi
  [ -n "$E2E_XVFB_PID" ] && kill "$E2E_XVFB_PID" 2>/dev/null && wait "$E2E_XVFB_PID" 2>/dev/null
  if [ -n "$E2E_KEEP" ]; then
    # What a failed run saw stays for a look: screenshots, logs, winspy.
    kept="$E2E_BUILD/desktop-e2e-failed$E2E_SUFFIX"
    rm -rf "$kept"
    mkdir -p "$kept"
    cp -r "$SCRATCH/shots" "$kept/" 2>/dev/null
    (cd "$SCRATCH" && find . -maxdepth 2 \( -name '*.log' -o -name '*.out' -o -name '*.err' \) \
      -exec cp --parents {} "$kept/" \; 2>/dev/null)
    echo "screenshots and logs of the failed run: $kept"
  fi
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

finish() {
  if [ "$E2E_MISSED_CLICKS" -ne 0 ]; then
    echo "note: $E2E_MISSED_CLICKS click(s) on a box missed and were sent through winspy"
  fi
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  exit 0
}
