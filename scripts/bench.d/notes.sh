#!/usr/bin/env bash
# Word search and the note listing on a generated vault of 10,000 notes (about 30 MB), beside
# `grep -ril` over the same files. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
CALL=build/harlum-call
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
[ -n "${KEEP_VAULT:-}" ] && trap - EXIT && echo "scratch: $SCRATCH"
source scripts/scratch_home.sh
scratch_home "$SCRATCH"
VAULT="$SCRATCH/Harlum Vault"

python3 - "$VAULT" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(5)
words = ("note plan budget meeting project review draft idea team week report notes summary action "
         "follow decision customer design market quarter goal risk owner schedule launch résumé café").split()
folders = ["Inbox", "Daily", "Meetings", "Projects/Alpha", "Projects/Beta/Specs", "Archive/2024/Q1"]
total = 0
for i in range(10000):
    folder = os.path.join(root, folders[i % len(folders)])
    os.makedirs(folder, exist_ok=True)
    lines = ["---", f"title: Note {i}", f"tags: [t{i % 50}, bench]", "---", f"# Heading {i}", ""]
    while sum(len(l) + 1 for l in lines) < 3000:
        tag = f" #tag{rng.randrange(40)}" if rng.random() < 0.1 else ""
        lines.append(" ".join(rng.choice(words) for _ in range(12)) + tag)
    text = "\n".join(lines) + "\n"
    total += len(text.encode())
    with open(os.path.join(folder, f"note {i:05d}.md"), "w") as f:
        f.write(text)
print(f"vault: 10000 notes, {total / 1e6:.1f} MB")
PY

# Median of three runs (after one warm-up run), in milliseconds: "wall cpu", cpu = user + system.
# Other work on the machine inflates wall time; cpu time is the steadier comparison.
ms() {
  "$@" >/dev/null 2>&1 || true
  local runs=() TIMEFORMAT='%R %U %S' t
  for _ in 1 2 3; do
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1 || true)
    runs+=("$(awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' <<<"$t")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

show() { echo "$1: $(cut -d' ' -f1 <<<"$2") ms wall, $(cut -d' ' -f2 <<<"$2") ms cpu"; }
base=$(ms $CALL notes_search '{"query":""}')
list=$(ms $CALL notes_list '{"folder":"","recursive":true}')
search=$(ms $CALL notes_search '{"query":"plan budget"}')
search1=$(ms $CALL notes_search '{"query":"plan"}')
grep_ms=$(ms grep -ril plan "$VAULT")
show "harlum-call start-up (empty query)" "$base"
show "notes_list (whole vault)" "$list"
show "notes_search \"plan budget\"" "$search"
show "notes_search \"plan\"" "$search1"
show "grep -ril plan" "$grep_ms"
# The ratio comes from runs of the two in turn, round by round (one warm-up of each first, so both
# read from a warm cache; the side that goes first swaps every round, as in lib/alternate.py): a
# busy stretch of the machine then slows both alike. Wall and cpu time (user + system, threads
# included) of every run; printed are the medians, their ratio, and the spread of the ratios of
# the single rounds. The load average shows how busy the machine was.
report=$(python3 - "$CALL" "$VAULT" 15 <<'PY'
import os, resource, statistics, subprocess, sys, time

call, vault, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
sides = ([call, "notes_search", '{"query":"plan budget"}'], ["grep", "-ril", "plan", vault])

def run(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit(f"exit status {done.returncode}: {' '.join(command)}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall * 1000, cpu * 1000

load = os.getloadavg()
for command in sides:
    run(command)
times = ([], [])
for i in range(rounds):
    for side in ((0, 1) if i % 2 == 0 else (1, 0)):
        times[side].append(run(sides[side]))

def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return f"quartiles {q[0]:.2f}-{q[2]:.2f}, range {min(values):.2f}-{max(values):.2f}"

print(f"notes_search \"plan budget\" vs grep -ril plan, {rounds} rounds in turn "
      f"(load average {load[0]:.1f} before, {os.getloadavg()[0]:.1f} after):")
figures = {}
for k, what in enumerate(("wall", "cpu")):
    ours = statistics.median(t[k] for t in times[0])
    peer = statistics.median(t[k] for t in times[1])
    per_round = [a[k] / b[k] for a, b in zip(times[0], times[1]) if b[k] > 0]
    figures[what] = ours / peer
    print(f"  {what}: {ours:.0f} ms vs {peer:.0f} ms (medians), ratio {ours / peer:.2f}; "
          f"ratio per round: median {statistics.median(per_round):.2f}, {quartiles(per_round)}")
print(f"{figures['wall']:.2f} {figures['cpu']:.2f}")
PY
) || true
[ -n "$report" ] && sed '$d' <<<"$report"
read -r wall_ratio cpu_ratio < <(tail -n1 <<<"$report")
aim "notes_search over 10,000 notes / grep -ril" "${wall_ratio:-}" "<=" 1.5
# Not an aim, but what decides the wall ratio once every core is busy.
echo "cpu ratio notes_search/grep: ${cpu_ratio:-not measured}"
