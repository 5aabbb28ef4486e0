#!/usr/bin/env bash
# Benchmarks (figures for the record, never pass/fail): scripts/bench.d/*.sh.
set -u
cd "$(dirname "$0")/.."
for f in scripts/bench.d/*.sh; do
  [ -e "$f" ] || continue
  echo "== $(basename "$f" .sh)"
  bash "$f"
done
