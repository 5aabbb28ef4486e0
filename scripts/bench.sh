#!/usr/bin/env bash
# Benchmarks (figures for the record, never pass/fail): scripts/bench.d/*.sh, then every figure
# that has an aim, with the aim and whether it is met.
set -u
cd "$(dirname "$0")/.."
export HARLUM_BENCH_AIMS
HARLUM_BENCH_AIMS=$(mktemp)
trap 'rm -f "$HARLUM_BENCH_AIMS"' EXIT
for f in scripts/bench.d/*.sh; do
  [ -e "$f" ] || continue
  echo "== $(basename "$f" .sh)"
  bash "$f"
done
echo "== aims"
cat "$HARLUM_BENCH_AIMS"
