#!/usr/bin/env bash
# The notes embedding index as the vault grows: a full `notes_index` and the update after 10 notes
# changed, at 10,000 and at 40,000 notes (notes of about 3 KB, four chunks each, in folders of
# 100), with the small embedding model of the tests (four numbers per chunk), so the figures are
# the index's own work rather than the model's. Wall time and peak memory of the whole process,
# and the size of index.json. Figures only.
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
