#!/usr/bin/env bash
# The privacy report's size walk over a generated tree of 100,000 files beside `du -sb` on the
# same tree, and the folder watcher's latency. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"
export -f scratch_home
TREE="$SCRATCH/Harlum Vault"

python3 - "$TREE" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(100000):
    folder = os.path.join(root, f"d{i // 1000:03d}", f"e{(i // 100) % 10}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i:06d}.bin"), "wb") as f:
        f.write(b"x" * (i % 4096))
print("tree: 100000 files in 1,100 folders")
PY

. scripts/bench.d/lib/alternate.sh
# Seconds → whole milliseconds.
ms() { python3 -c "import sys; print(round(float(sys.argv[1]) * 1000) if sys.argv[1] else '')" "${1:-}"; }
# Our walk and du in turn, five rounds each after a warm-up, the median of each side.
read -r walk du < <(alternate_time 5 "build/harlum-call privacy_report '{}'" "du -sb '$TREE'")
# The same command for a home without the tree, in turn with the one with it: what starting the
# program and the report cost.
mkdir -p "$SCRATCH/empty"
read -r base _ < <(alternate_time 5 "(scratch_home '$SCRATCH/empty'; build/harlum-call privacy_report '{}')" \
  "build/harlum-call privacy_report '{}'")
walk=$(ms "$walk") base=$(ms "$base") du=$(ms "$du")
if [ -z "$walk" ] || [ -z "$base" ] || [ -z "$du" ]; then
  echo "privacy_report beside du -sb: not measured (the reason is above)"
else
  echo "privacy_report: ${walk} ms with the tree, ${base} ms without; du -sb on the tree: ${du} ms (medians of 5, run in turn)"
  echo "size walk / du -sb: $(python3 -c "print(round(($walk - $base) / max($du, 1), 2))") (whole command: $(python3 -c "print(round($walk / max($du, 1), 2))"))"
fi
bytes=$(build/harlum-call privacy_report '{}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"]["areas"][0]["bytes"])')
echo "bytes of the tree: walk $bytes, file contents $(find "$TREE" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"

# The watcher's own figure comes from its test suite (a disabled test, run only here).
latency=$(build/test_automations --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchWatcherLatency' 2>&1) || true
grep 'watcher latency' <<<"$latency" ||
  { echo "watcher latency: not measured; build/test_automations said:"; tail -n 15 <<<"$latency" | sed 's/^/  /'; }
