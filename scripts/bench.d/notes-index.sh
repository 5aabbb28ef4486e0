#!/usr/bin/env bash
# The notes embedding index as the vault grows: a full `notes_index` and the update after 10 notes
# changed, at 10,000 and at 40,000 notes (notes of about 3 KB, four chunks each, in folders of
# 100), with the small embedding model of the tests (four numbers per chunk), so the figures are
# the index's own work rather than the model's. Wall time and peak memory of the whole process,
# and the size of index.json. Then searches over the same notes with 384 numbers a chunk (below).
# Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
CALL=$root/build/harlum-call
work=$(mktemp -d /tmp/harlum-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
source scripts/scratch_home.sh
scratch_home "$work/home"
. scripts/bench.d/lib/embed_pack.sh
pack=$(embed_pack_dir)
vault="$HOME/Harlum Vault"

# notes.py COUNT: notes 0 … COUNT-1 (those already there are kept); notes.py touch N COUNT: rewrites
# N of the COUNT notes, spread over the vault, with new text and a later modification time.
cat >"$work/notes.py" <<'PY'
import json, os, random, sys
vault, what = sys.argv[1], sys.argv[2]
rng = random.Random(11)
letters = "abcdefghijklmnopqrstuvwxyz"
words = sorted({"".join(rng.choice(letters) for _ in range(rng.randint(3, 9))) for _ in range(3000)})
if what == "words":
    json.dump(words, open(sys.argv[3], "w"))
    sys.exit()

def note(i, seed):
    r = random.Random(i * 7919 + seed)
    paragraphs = []
    for _ in range(8):  # two paragraphs a chunk
        p = []
        while sum(len(w) + 1 for w in p) < 360:
            p.append(r.choice(words))
        paragraphs.append(" ".join(p) + ".")
    return f"---\ntags: [bench]\n---\n# Note {i}\n\n" + "\n\n".join(paragraphs) + "\n"

def path(i):
    return os.path.join(vault, f"Folder {i // 100:03d}", f"note {i:05d}.md")

if what == "touch":
    n, count = int(sys.argv[3]), int(sys.argv[4])
    for k in range(n):
        i = k * (count // n)
        with open(path(i), "w") as f:
            f.write(note(i, 1))
        t = os.stat(path(i)).st_mtime + 5
        os.utime(path(i), (t, t))
else:
    for i in range(int(what)):
        if os.path.exists(path(i)):
            continue
        os.makedirs(os.path.dirname(path(i)), exist_ok=True)
        with open(path(i), "w") as f:
            f.write(note(i, 0))
PY
/usr/bin/python3 "$work/notes.py" "$vault" words "$work/words.json"
vocab=$(/usr/bin/python3 scripts/bench.d/lib/bench_tokenizer.py "$work/words.json" "$pack/tokenizer.json")
/usr/bin/python3 tests/support/make_embed_model.py first-token "$pack/model.onnx" "$vocab"

# One run: "seconds peak-MB chunks reindexed".
run() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$CALL" notes_index '{}' >"$work/answer" 2>"$work/err" ||
    { echo "notes_index failed: $(tail -n 3 "$work/err")" >&2; return 1; }
  local chunks reindexed
  chunks=$(grep -o '"chunks":[0-9]*' "$work/answer" | cut -d: -f2)
  reindexed=$(grep -o '"reindexed":[0-9]*' "$work/answer" | cut -d: -f2)
  awk -v c="$chunks" -v r="$reindexed" '{ printf "%.2f s, %d MB (%s chunks, %s embedded again)", $1, $2 / 1024, c, r }' "$work/time"
}

for notes in 10000 40000; do
  /usr/bin/python3 "$work/notes.py" "$vault" "$notes"
  rm -f "$vault/.harlum/index.json"
  full=$(run)
  size=$(du -m "$vault/.harlum/index.json" | cut -f1)
  /usr/bin/python3 "$work/notes.py" "$vault" touch 10 "$notes"
  update=$(run)
  echo "notes_index, $notes notes: full $full; after 10 changed: $update; index.json $size MB"
done

# Searches in a running application over the 40,000 notes with 384 numbers a chunk (the width of
# the offered embedding packs): two queries through one dispatcher (`--then`), the first reading
# index.json, the second answered from the index it keeps. Each answer's time is taken as its line
# arrives; peak memory of the whole process.
/usr/bin/python3 tests/support/make_embed_model.py wide-384 "$pack/model.onnx" "$vocab"
rm -f "$vault/.harlum/index.json"
full=$(run)
size=$(du -m "$vault/.harlum/index.json" | cut -f1)
echo "notes_index, 40000 notes of 384 numbers a chunk: full $full; index.json $size MB"
query=$(/usr/bin/python3 -c 'import json, sys; w = json.load(open(sys.argv[1])); print(json.dumps({"query": " ".join(w[100:140])}))' "$work/words.json")
/usr/bin/python3 - "$CALL" "$query" "$work/time" <<'PY'
import subprocess, sys, time
call, query, timing = sys.argv[1:4]
start = time.monotonic()
p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", timing, call, "notes_semantic_search", query,
                      "--then", "notes_semantic_search", query], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
answers = []
for line in p.stdout:
    if line.startswith('{"ok"') or line.startswith('{"error"'):
        answers.append(time.monotonic())
        if not line.startswith('{"ok"'):
            sys.exit("notes_semantic_search failed: " + line.strip()[:300])
p.wait()
if len(answers) != 2:
    sys.exit("notes_semantic_search: %d answers" % len(answers))
peak = int(open(timing).read().split()[-1]) // 1024
print("notes_semantic_search, 40000 notes of 384 numbers a chunk: first query %.2f s (with the start of the process), "
      "second %.3f s, peak %d MB" % (answers[0] - start, answers[1] - answers[0], peak))
PY
