#!/usr/bin/env bash
# Start-up of one command through harlum-call and of `trellick caps`, each beside /bin/true in the
# same hyperfine run, and how many shared libraries each maps (every one is mapped and relocated
# at each start; counted by the dynamic loader, LD_DEBUG=files, per process: trellick's front
# hands the subcommand to one of its parts). Figures only.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_DATA_HOME=$scratch/.local/share \
  XDG_STATE_HOME=$scratch/.local/state XDG_CACHE_HOME=$scratch/.cache HARLUM_LOG=warn
runs=${HARLUM_BENCH_RUNS:-50}
call_over="" caps_over=""
if command -v hyperfine >/dev/null; then
  hyperfine -N -i -w 5 -r "$runs" --export-json "$scratch/h.json" "build/harlum-call get_hotkey {}" "build/trellick caps" \
    "build/trellick" /bin/true >/dev/null 2>&1
  python3 - "$scratch/h.json" >"$scratch/summary" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
median = {}
for r in results:
    times = sorted(r["times"])
    median[r["command"]] = times[len(times) // 2] * 1000
    print(f"{r['command']}: median {median[r['command']]:.1f} ms, mean {r['mean'] * 1000:.1f} ms "
          f"(user {r['user'] * 1000:.1f} ms, system {r['system'] * 1000:.1f} ms)")
true = median["/bin/true"]
print(f"OVER call {median['build/harlum-call get_hotkey {}'] - true:.1f}")
print(f"OVER caps {median['build/trellick caps'] - true:.1f}")
PY
  grep -v '^OVER' "$scratch/summary" | sed 's/^build\/trellick:/build\/trellick (a usage failure):/'
  call_over=$(awk '/^OVER call/ {print $3}' "$scratch/summary")
  caps_over=$(awk '/^OVER caps/ {print $3}' "$scratch/summary")
fi
# Objects the loader maps, per program run (the program itself and the vDSO not counted; an exec
# keeps the process id, so each "transferring control" ends one program's count).
libraries() {
  LD_DEBUG=files "$@" 2>&1 >/dev/null |
    awk '/file=.*generating link map/ {n++} /transferring control/ {printf "%d ", n; n = 0}'
}
call_libs=$(libraries build/harlum-call get_hotkey '{}')
caps_libs=$(libraries build/trellick caps)
echo "libraries mapped: harlum-call get_hotkey: $call_libs; trellick caps (the front answers it): $caps_libs"
for p in harlum harlum-app build/trellick-*; do
  p=${p#build/}
  [ -x "build/$p" ] && echo "$p: $(ldd "build/$p" | wc -l) shared libraries loaded at start"
done
aim "harlum-call get_hotkey {} over /bin/true (median)" "$call_over" "<=" 5 " ms"
aim "trellick caps over /bin/true (median)" "$caps_over" "<=" 5 " ms"
aim "libraries mapped by harlum-call get_hotkey {}" "$(echo $call_libs | tr ' ' '\n' | sort -n | tail -n1)" "<=" 30
aim "libraries mapped by trellick caps (its largest process)" "$(echo $caps_libs | tr ' ' '\n' | sort -n | tail -n1)" "<=" 20
