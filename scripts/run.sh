#!/usr/bin/env bash
# Installs what is needed, builds Brevilon and runs it with the given
# arguments (by default: list, which shows the devices it can work on).
#   scripts/run.sh                      # build, then: brevilon list
#   scripts/run.sh --lang en copy 1 2   # build, then run that job
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building and running need; the tests install their own tools.
bash scripts/install-deps.sh --run >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVILON_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target brevilon >/dev/null
if [ $# -eq 0 ]; then set -- list; fi
exec build/brevilon "$@"
