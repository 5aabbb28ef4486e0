#!/usr/bin/env bash
# Builds everything into build/ without running anything. HARLUM_WERROR=ON (as scripts/test.sh
# sets it) makes every compiler warning an error; any other build only prints warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in scripts/build.d/*.sh; do [ -e "$f" ] && bash "$f"; done
launcher=()
# ccache keeps rebuilds (and builds of other checkouts of this tree) short.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLUM_WERROR="${HARLUM_WERROR:-OFF}" "${launcher[@]}" >/dev/null
mkdir -p build
if ! cmake --build build -j"${HARLUM_JOBS:-$(nproc)}" >build/build.log 2>&1; then
  grep -E 'error|Error' -A5 build/build.log | head -n 80
  echo "build failed: see build/build.log" >&2
  exit 1
fi
