#!/usr/bin/env bash
# The privacy report's size walk over a generated tree of 100,000 files beside `du -sb` on the
# same tree, and the folder watcher's latency. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"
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

# Median of five runs after a warm-up, in milliseconds.
median_ms() {
  "$@" >/dev/null 2>&1
  local runs=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N); "$@" >/dev/null 2>&1; end=$(date +%s%N)
    runs+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}
walk=$(median_ms build/harlum-call privacy_report '{}')
# The same command with the tree moved away: what starting the program and the report cost.
mv "$TREE" "$SCRATCH/away"
base=$(median_ms build/harlum-call privacy_report '{}')
mv "$SCRATCH/away" "$TREE"
du=$(median_ms du -sb "$TREE")
echo "privacy_report: ${walk} ms with the tree, ${base} ms without; du -sb on the tree: ${du} ms"
echo "size walk / du -sb: $(python3 -c "print(round(($walk - $base) / max($du, 1), 2))") (whole command: $(python3 -c "print(round($walk / max($du, 1), 2))"))"
bytes=$(build/harlum-call privacy_report '{}' | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"]["areas"][0]["bytes"])')
echo "bytes of the tree: walk $bytes, file contents $(find "$TREE" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"

# The watcher's own figure comes from its test suite (a disabled test, run only here).
latency=$(build/test_automations --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_BenchWatcherLatency' 2>&1) || true
grep 'watcher latency' <<<"$latency" ||
  { echo "watcher latency: not measured; build/test_automations said:"; tail -n 15 <<<"$latency" | sed 's/^/  /'; }
