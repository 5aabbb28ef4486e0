#!/usr/bin/env bash
# Compile time without ccache: one small feature file (src/notes/pins.cpp, its command from
# build/compile_commands.json) and the whole C++ build in a scratch folder. Wall time depends on
# what else runs on the machine; CPU time (user + system) is the steadier comparison.
# HARLUM_BENCH_FULL_BUILD=0 skips the whole build (several CPU-minutes).
set -u
cd "$(dirname "$0")/../.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmd=$(python3 - "$out/pins.o" <<'PY'
import json, shlex, sys
for e in json.load(open("build/compile_commands.json")):
    if e["file"].endswith("src/notes/pins.cpp"):
        argv = shlex.split(e["command"])
        argv[argv.index("-o") + 1] = sys.argv[1]
        print(e["directory"] + "\n" + shlex.join(argv))
PY
)
dir=$(head -n1 <<<"$cmd")
for i in 1 2 3; do
  (cd "$dir" && /usr/bin/time -f "%e %U %S %M" -o "$out/t$i" bash -c "$(tail -n1 <<<"$cmd")")
done
sort -n -k2 "$out"/t? | sed -n 2p | awk '{ printf "src/notes/pins.cpp: %.2f s wall, %.2f s cpu, %d MB peak (median of 3)\n", $1, $2 + $3, $4 / 1024 }'

[ "${HARLUM_BENCH_FULL_BUILD:-1}" = 0 ] && exit 0
jobs=${HARLUM_JOBS:-$(nproc)}
cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
CCACHE_DISABLE=1 /usr/bin/time -f "%e %U %S %M" -o "$out/full" cmake --build "$out/build" -j"$jobs" >"$out/build.log" 2>&1 ||
  { echo "full build failed: $(tail -n 3 "$out/build.log")"; exit 0; }
awk -v j="$jobs" '{ printf "full C++ build (-j%s): %.0f s wall, %.0f s cpu, %d MB largest process\n", j, $1, $2 + $3, $4 / 1024 }' "$out/full"
