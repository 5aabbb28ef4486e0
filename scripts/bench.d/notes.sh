#!/usr/bin/env bash
# Word search and the note listing on a generated vault of 10,000 notes (about 30 MB), beside
# `grep -ril` over the same files. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
. scripts/bench.d/lib/alternate.sh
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
awk -v s="$search" -v g="$grep_ms" 'BEGIN { split(s, a, " "); split(g, b, " ");
  if (b[1] > 0 && b[2] > 0) printf "ratio notes_search/grep: %.2f wall, %.2f cpu\n", a[1] / b[1], a[2] / b[2] }'
# The two in turn, round by round, so a busy stretch of the machine slows both alike.
read -r ours peer < <(alternate_time 9 "$CALL notes_search '{\"query\":\"plan budget\"}' >/dev/null" \
  "grep -ril plan '$VAULT' >/dev/null")
echo "notes_search \"plan budget\" vs grep -ril plan, alternated: $(ratio_line "$ours" "$peer")"
aim "notes_search over 10,000 notes / grep -ril" "$(ratio_of "$ours" "$peer")" "<=" 1.5
