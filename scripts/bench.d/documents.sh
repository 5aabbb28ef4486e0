#!/usr/bin/env bash
# Reading office files as markdown: convert_document of a generated 300-page DOCX and a
# 100,000-row XLSX, wall time and peak memory of the whole harlum-call process, beside the
# file's size and the same process reading a tiny text file. Figures only, never pass/fail.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"

/usr/bin/python3 - "$SCRATCH" <<'PY'
import random, sys
import docx, openpyxl
from docx.enum.text import WD_BREAK
d = sys.argv[1]
random.seed(7)
words = "river stone market lantern harbour garden window copper meadow silver thunder orchard".split()
line = lambda n: " ".join(random.choice(words) for _ in range(n))
doc = docx.Document()
for page in range(300):
    doc.add_heading(f"Chapter {page + 1}", 1)
    for _ in range(8):
        doc.add_paragraph(line(40))
    if page % 10 == 0:
        t = doc.add_table(rows=4, cols=3)
        for r in range(4):
            for c in range(3):
                t.cell(r, c).text = line(2)
    doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
doc.save(f"{d}/long.docx")
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("Data")
ws.append(["id", "name", "city", "amount", "paid"])
for i in range(100000):
    ws.append([i, line(2), random.choice(words), round(random.random() * 1000, 2), i % 2 == 0])
wb.save(f"{d}/big.xlsx")
PY
printf 'short note\n' > "$SCRATCH/tiny.txt"

run() {
  local file=$1 out=$SCRATCH/out.json
  /usr/bin/time -f '%e %M' -o "$SCRATCH/time" build/harlum-call convert_document "{\"path\":\"$file\"}" >"$out"
  read -r secs kib <"$SCRATCH/time"
  local info
  info=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["ok"]; print(len(r["markdown"].encode()), r["pages"])' "$out")
  read -r md pages <<<"$info"
  printf '%-10s file %7.1f MB  markdown %7.1f MB  pages %6s  %6.2f s  peak %6.1f MB\n' "$(basename "$file")" \
    "$(python3 -c "print($(stat -c %s "$file") / 1e6)")" "$(python3 -c "print($md / 1e6)")" "$pages" "$secs" \
    "$(python3 -c "print($kib / 1024)")"
}
run "$SCRATCH/tiny.txt"
run "$SCRATCH/long.docx"
run "$SCRATCH/big.xlsx"
for f in long.docx big.xlsx; do
  part=$(python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(max(i.file_size for i in z.infolist()) / 1e6)' "$SCRATCH/$f")
  echo "$f: largest inflated part ${part} MB"
done
