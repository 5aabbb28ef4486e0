#!/usr/bin/env bash
# Embeddings per second: Harlum's index update (one call per note of three chunks) against raw
# ONNX Runtime (ort_embed.cpp) over the same 1,000 chunk texts, on a model shaped like a small
# sentence encoder (6 layers of width 384, feed-forward 1,536) with random weights, made here
# with python3-onnx. Then an incremental index update over 10,000 unchanged notes. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
cache=${HARLUM_SETUP_CACHE:-/var/cache/harlum-setup}
CALL=$root/build/harlum-call
work=$(mktemp -d /tmp/harlum-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run HARLUM_LOG=warn
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
. scripts/bench.d/lib/embed_pack.sh
pack=$(embed_pack_dir)
packs=$XDG_DATA_HOME/Harlum/packs

# The words of the vocabulary, 1,000 paragraphs of about 800 bytes in 334 notes (three each).
/usr/bin/python3 - "$work/words.json" "$work/texts.json" "$HOME/Harlum Vault" <<'PY'
import json, os, random, sys
rng = random.Random(3)
letters = "abcdefghijklmnopqrstuvwxyz"
words = sorted({"".join(rng.choice(letters) for _ in range(rng.randint(2, 8))) for _ in range(6000)})
json.dump(words, open(sys.argv[1], "w"))
texts = []
for _ in range(1000):
    p = []
    while sum(len(w) + 1 for w in p) < 780:
        p.append(rng.choice(words))
    texts.append(" ".join(p) + ".")
json.dump(texts, open(sys.argv[2], "w"))
vault = sys.argv[3]
os.makedirs(os.path.join(vault, "Inbox"), exist_ok=True)
for n in range(0, 1000, 3):
    with open(os.path.join(vault, "Inbox", f"note {n:04d}.md"), "w") as f:
        f.write("\n\n".join(texts[n:n + 3]) + "\n")
PY
vocab=$(/usr/bin/python3 scripts/bench.d/lib/bench_tokenizer.py "$work/words.json" "$pack/tokenizer.json")
/usr/bin/python3 tests/support/make_embed_model.py minilm "$pack/model.onnx" "$vocab"

# Raw ONNX Runtime on the same texts, tokenised by the reference tokenizer.
node -e '
const { createRequire } = require("module");
const r = createRequire(process.argv[1] + "/tokenizers-npm/");
const { Tokenizer } = r("@anush008/tokenizers");
const fs = require("fs");
(async () => {
  const t = Tokenizer.fromFile(process.argv[2]);
  t.setTruncation(512);
  const out = [];
  for (const text of JSON.parse(fs.readFileSync(process.argv[3], "utf8"))) out.push((await t.encode(text)).getIds());
  fs.writeFileSync(process.argv[4], JSON.stringify(out));
})();' "$cache" "$pack/tokenizer.json" "$work/texts.json" "$work/ids.json"
g++ -O2 -std=c++17 -I"$cache/onnxruntime/include" scripts/bench.d/ort_embed.cpp -o "$work/ort_embed" -ldl
read -r n raw_s < <("$work/ort_embed" "$packs/engine.sherpa/lib/libonnxruntime.so.1" "$pack/model.onnx" "$work/ids.json")

start=$(date +%s.%N)
answer=$($CALL notes_index '{}' 2>/dev/null)
end=$(date +%s.%N)
chunks=$(grep -o '"chunks":[0-9]*' <<<"$answer" | cut -d: -f2)
awk -v n="$n" -v raw="$raw_s" -v c="$chunks" -v s="$start" -v e="$end" 'BEGIN {
  h = e - s; printf "raw ONNX Runtime: %d texts in %.2f s, %.1f per s\n", n, raw, n / raw;
  printf "Harlum notes_index: %d chunks in %.2f s (whole process), %.1f per s\n", c, h, c / h;
  printf "ratio Harlum / raw: %.2f\n", (c / h) / (n / raw) }'

# 10,000 unchanged notes: the second update reads every note and embeds none.
rm -rf "$HOME/Harlum Vault"
/usr/bin/python3 - "$HOME/Harlum Vault" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(10000):
    d = os.path.join(root, ["Inbox", "Daily", "Projects/Alpha"][i % 3])
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"note {i:05d}.md"), "w") as f:
        f.write(f"---\ntags: [bench]\n---\n# Note {i}\n\nshort text of note {i}\n")
PY
/usr/bin/python3 tests/support/make_embed_model.py first-token "$pack/model.onnx" "$vocab"
$CALL notes_index '{}' >/dev/null 2>&1
TIMEFORMAT='%R %U %S'
for i in 1 2 3; do { time $CALL notes_index '{}' >/dev/null 2>&1; } 2>>"$work/inc"; done
sort -n "$work/inc" | sed -n 2p | awk '{ printf "incremental notes_index, 10,000 unchanged notes: %.0f ms wall, %.0f ms cpu (median of 3)\n", $1 * 1000, ($2 + $3) * 1000 }'
