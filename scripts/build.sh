#!/usr/bin/env bash
# Builds everything into build/ without running anything.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in scripts/build.d/*.sh; do [ -e "$f" ] && bash "$f"; done
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
mkdir -p build
if ! cmake --build build -j"${HARLUM_JOBS:-$(nproc)}" >build/build.log 2>&1; then
  grep -E 'error|Error' -A5 build/build.log | head -n 80
  echo "build failed: see build/build.log" >&2
  exit 1
fi
