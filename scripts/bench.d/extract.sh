#!/usr/bin/env bash
# Data extraction (figures, never pass/fail): table mode on a generated 50-page table PDF beside
# `pdftotext -bbox` of the same file (the floor for reading its words), as a ratio; and the time
# per page of the scan path (render, recognise) on a 3-page scan of the same table.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
. scripts/bench.d/lib/alternate.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share" \
  XDG_STATE_HOME="$dir/home/.local/state" XDG_CACHE_HOME="$dir/home/.cache" XDG_RUNTIME_DIR="$dir/run" HARLUM_LOG=warn
mkdir -p "$HOME" && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
T=build/trellick

python3 - "$dir" <<'PY'
import random, sys
d = sys.argv[1]
random.seed(5)
items = "apples pears plums cherries lemons oranges melons grapes figs dates olives almonds".split()
units = "kg box bag crate jar pack".split()

def page_stream(rows):
    out = ["BT /F1 11 Tf"]
    for i, (item, unit, qty, price) in enumerate(rows):
        y = 740 - i * 17
        for x, text in ((60, item), (250, unit), (360, qty), (460, price)):
            out.append("1 0 0 1 %d %d Tm (%s) Tj" % (x, y, text))
    out.append("ET")
    return "\n".join(out).encode()

pages = []
for p in range(50):
    rows = [("Item", "Unit", "Qty", "Price")] if p == 0 else []
    while len(rows) < 42:
        rows.append(("%s %d" % (random.choice(items), random.randint(1, 99)), random.choice(units),
                     str(random.randint(1, 500)), "%d.%02d" % (random.randint(0, 999), random.randint(0, 99))))
    pages.append(page_stream(rows))

sys.path.insert(0, "tests/support")
from raw_pdf import write_text_pages
write_text_pages(d + "/table.pdf", pages)
PY

extract() { build/harlum-call extract_data "{\"inputs\":[\"$1\"],\"mode\":\"$2\",\"outDir\":\"$dir/out\"}"; }
export -f extract
export dir

extract "$dir/table.pdf" table | tail -n 1 | python3 -c 'import json,sys; print("table mode:", json.load(sys.stdin)["ok"]["note"])'
# ours and pdftotext in turn, five rounds, the median of each
read -r ours floor < <(alternate_time 5 "extract $dir/table.pdf table" "pdftotext -bbox $dir/table.pdf $dir/words.html")
echo "50-page table: extract_data $(ratio_line "$ours" "$floor") (harlum-call start included; pdftotext -bbox; median of 5, run in turn)"
aim "extract_data of a 50-page table / pdftotext -bbox" "$(ratio_of "$ours" "$floor")" "<=" 1.5

# The scan path: three pages rendered to pictures and joined, then extracted (render + recognise a page).
pictures=()
for i in 0 1 2; do
  $T pdf-render "$dir/table.pdf" --out "$dir/p$i.png" --page $i --scale 2 >/dev/null
  pictures+=("$dir/p$i.png")
done
$T images-to-pdf --inputs "$(IFS=,; echo "${pictures[*]}")" --out "$dir/scan.pdf" >/dev/null
start=$(date +%s%N)
extract "$dir/scan.pdf" table | tail -n 1 | python3 -c 'import json,sys; print("scan:", json.load(sys.stdin)["ok"]["note"])'
end=$(date +%s%N)
echo "scan path: $(((end - start) / 3000000)) ms per page (3 pages, OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT)"
