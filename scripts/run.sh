#!/usr/bin/env bash
# Installs what is needed, builds Brevilon and runs it with the given
# arguments (by default: list, which shows the devices it can work on).
#   scripts/run.sh                      # build, then: brevilon list
#   scripts/run.sh --lang en copy 1 2   # build, then run that job
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target brevilon >/dev/null
if [ $# -eq 0 ]; then set -- list; fi
exec build/brevilon "$@"
