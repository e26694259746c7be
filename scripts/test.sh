#!/usr/bin/env bash
# Runs every test: the native unit tests and the black-box tests of the built
# program (those on loop devices need root and skip without it), the threaded
# tests under ThreadSanitizer, the 32-bit Windows build's unit tests under
# Wine, the desktop program driven under Wine on a virtual display (skipped
# without Xvfb and xdotool), and a bounded fuzz run of the image reader under
# AddressSanitizer.
#
# The stages build directories of their own and share nothing else, so on a
# machine of 4 cores or more they run side by side, each into its own log in
# build-logs/, which is printed when the stage ends. Their builds draw on one
# make jobserver, so that together they run no more compile jobs than there
# are cores, as a single build would. With fewer cores the stages run one
# after another. Exits non-zero when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cores=$(nproc)
logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"

# --- The stages -----------------------------------------------------------------

stage_native() {
  echo "== native build and tests"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVILON_TESTS=ON >/dev/null
  cmake --build build "${buildJobs[@]}"
  # The desktop's end-to-end tests decode their images with this program.
  touch "$logs/native.built"
  # The unit tests side by side; those on loop devices one at a time beside
  # them, with the black-box tests (cmake/Tests.cmake).
  ctest --test-dir build --output-on-failure -j"$cores"
}

stage_tsan() {
  echo "== the threaded tests under ThreadSanitizer"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVILON_SANITIZE=thread >/dev/null
  cmake --build build-tsan "${buildJobs[@]}" --target brevilon_tests
  # Half as many at once as there are cores: a process under ThreadSanitizer
  # takes several times the memory and runs threads of its own.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j"$(((cores + 1) / 2))" -L unit \
    -R '^unit\.(BlockPipeline|ImagePipeline|CopyDevice|ImageSave|ImageRestore|RawRestore|Verify|ImageStream|ImageHostile)[^.]*\.'
}

stage_windows() {
  echo "== Windows build and tests under Wine"
  bash scripts/build-windows.sh --build-only
  # The unit tests' Wine prefix is not the end-to-end tests' one
  # (build-win/wineprefix, build-win/wineprefix-e2e), so both run at once.
  bash scripts/build-windows.sh --test-only >"$logs/windows-tests.log" 2>&1 &
  local tests=$!
  echo "== the desktop program under Wine, driven on a virtual display"
  # It decodes the images it saved with the native build: wait for that.
  while [ ! -e "$logs/native.built" ] && [ ! -e "$logs/native.done" ]; do sleep 1; done
  local e2e=0 unit=0 part rc pids=()
  if [ "$e2eParts" -eq 1 ]; then
    bash tests/wine/desktop_e2e.sh build-win || e2e=$?
  else
    # Its groups shared out among parts, each with its own prefix and display.
    for ((part = 0; part < e2eParts; part++)); do
      E2E_PART=$part/$e2eParts bash tests/wine/desktop_e2e.sh build-win \
        >"$logs/e2e-$part.log" 2>&1 &
      pids+=($!)
    done
    e2e=77
    for ((part = 0; part < e2eParts; part++)); do
      rc=0
      wait "${pids[$part]}" || rc=$?
      echo "-- part $part/$e2eParts (exit code $rc)"
      cat "$logs/e2e-$part.log"
      # Skipped only when every part skipped; a failure wins.
      if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then e2e=$rc
      elif [ "$rc" -eq 0 ] && [ "$e2e" -eq 77 ]; then e2e=0; fi
    done
  fi
  wait "$tests" || unit=$?
  echo "== Windows unit tests and pipe test under Wine"
  cat "$logs/windows-tests.log"
  [ "$unit" -eq 0 ] || exit "$unit"
  # 77: a tool is missing; the script has said which.
  if [ "$e2e" -ne 0 ] && [ "$e2e" -ne 77 ]; then exit "$e2e"; fi
}

stage_fuzz() {
  echo "== fuzzing the image reader"
  bash scripts/fuzz.sh
}

stages=(native tsan)
[ -f scripts/build-windows.sh ] && stages+=(windows)
[ -f scripts/fuzz.sh ] && stages+=(fuzz)

# --- Running them -----------------------------------------------------------------

buildJobs=(-j"$cores")
together=1
e2eParts=1
if [ "$cores" -ge 4 ]; then
  # The desktop's end-to-end tests are the longest stage; on a large machine
  # their groups run in three parts at once.
  [ "$cores" -ge 8 ] && e2eParts=3
  together=${#stages[@]}
  # The jobserver: a pipe holding one token for every compile job beyond the
  # one each build's own make may always run. The builds find it in MAKEFLAGS
  # and are then given no -j of their own.
  jobserver=$(mktemp -u "${TMPDIR:-/tmp}/brevilon-jobs.XXXXXX")
  mkfifo -m 600 "$jobserver"
  exec {tokens}<>"$jobserver"
  rm -f "$jobserver"
  if [ "$cores" -gt "$together" ]; then
    head -c $((cores - together)) /dev/zero | tr '\0' + >&"$tokens"
  fi
  export MAKEFLAGS=" -j$cores --jobserver-auth=$tokens,$tokens"
  buildJobs=()
fi

declare -A stageOf=() startOf=()
failed=()
start_stage() {
  local name=$1
  (
    set -euo pipefail
    "stage_$name"
  ) >"$logs/$name.log" 2>&1 </dev/null &
  stageOf[$!]=$name
  startOf[$name]=$SECONDS
}
# Waits for the next stage to end and prints its log.
end_stage() {
  local pid rc=0 name
  wait -n -p pid "${!stageOf[@]}" || rc=$?
  name=${stageOf[$pid]}
  unset "stageOf[$pid]"
  [ "$name" = native ] && touch "$logs/native.done"
  cat "$logs/$name.log"
  if [ "$rc" -eq 0 ]; then
    echo "== stage $name passed in $((SECONDS - ${startOf[$name]})) s"
  else
    echo "== stage $name FAILED (exit code $rc) after $((SECONDS - ${startOf[$name]})) s;" \
      "its log: $logs/$name.log"
    failed+=("$name")
  fi
}

if [ "$together" -gt 1 ]; then
  echo "== running ${stages[*]} side by side ($cores cores), each into build-logs/"
fi
for name in "${stages[@]}"; do
  while [ "${#stageOf[@]}" -ge "$together" ]; do end_stage; done
  start_stage "$name"
done
while [ "${#stageOf[@]}" -gt 0 ]; do end_stage; done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "== failed stages: ${failed[*]}"
  exit 1
fi
echo "== all test stages passed"
