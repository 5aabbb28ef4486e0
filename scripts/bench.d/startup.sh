#!/usr/bin/env bash
# Start-up of one command through harlum-call beside /bin/true in the same run, and how many
# shared libraries each program loads (every one is mapped and relocated at each start).
# Figures only.
set -u
cd "$(dirname "$0")/../.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_DATA_HOME=$scratch/.local/share \
  XDG_STATE_HOME=$scratch/.local/state XDG_CACHE_HOME=$scratch/.cache HARLUM_LOG=warn
runs=${HARLUM_BENCH_RUNS:-50}
if command -v hyperfine >/dev/null; then
  hyperfine -N -w 5 -r "$runs" --export-json "$scratch/h.json" "build/harlum-call get_hotkey {}" /bin/true >/dev/null 2>&1
  python3 - "$scratch/h.json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    times = sorted(r["times"])
    print(f"{r['command']}: median {times[len(times) // 2] * 1000:.1f} ms, mean {r['mean'] * 1000:.1f} ms "
          f"(user {r['user'] * 1000:.1f} ms, system {r['system'] * 1000:.1f} ms)")
PY
else
  median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
  run() { for _ in $(seq "$runs"); do s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000)); done | median; }
  echo "build/harlum-call get_hotkey {}: median $(run build/harlum-call get_hotkey '{}') µs"
  echo "/bin/true: median $(run /bin/true) µs"
fi
for p in harlum-call harlum trellick; do
  [ -x "build/$p" ] && echo "$p: $(ldd "build/$p" | wc -l) shared libraries loaded at start"
done
