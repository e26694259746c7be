#!/usr/bin/env bash
# Runs every test: the native unit tests and the black-box tests of the built
# program (those on loop devices need root and skip without it), the threaded
# tests under ThreadSanitizer, the 32-bit Windows build's unit tests under
# Wine, the desktop program driven under Wine on a virtual display (skipped
# without Xvfb and xdotool), and a bounded fuzz run of the image reader under
# AddressSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
jobs=$(nproc)

echo "== native build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVILON_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure

echo "== the threaded tests under ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVILON_SANITIZE=thread >/dev/null
cmake --build build-tsan -j"$jobs" --target brevilon_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/brevilon_tests \
  --gtest_filter='BlockPipeline*:ImagePipeline*:CopyDevice*:ImageSave*:ImageRestore*:Verify*:ImageStream*:ImageHostile*'

if [ -f scripts/build-windows.sh ]; then
  echo "== Windows build and tests under Wine"
  bash scripts/build-windows.sh
  echo "== the desktop program under Wine, driven on a virtual display"
  e2e=0
  bash tests/wine/desktop_e2e.sh build-win || e2e=$?
  # 77: a tool is missing; the script has said which.
  if [ "$e2e" -ne 0 ] && [ "$e2e" -ne 77 ]; then exit "$e2e"; fi
fi

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzzing the image reader"
  bash scripts/fuzz.sh
fi
echo "== all test stages passed"
