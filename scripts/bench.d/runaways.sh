#!/usr/bin/env bash
# Documents that run away in their readers, each refused by the helper's limits: a PDF whose forms
# draw each other tenfold, 3 to 5 levels deep (pdf-text and convert_document), and Office files
# whose markdown would be many times a note (convert_document). Wall time, processor time and peak
# memory of the whole harlum-call process with its helpers, and the answer. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"

/usr/bin/python3 - "$SCRATCH" <<'PY'
import sys
sys.path.insert(0, "tests/support")
from raw_pdf import write_pdf
d = sys.argv[1]
def stream(head, body):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(body), body)
form = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]"
for levels in (3, 4, 5):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 6 0 R >> >> /Contents 5 0 R >>",
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", stream(b"", b"/X1 Do\n" * 10)]
    for level in range(1, levels):
        objects.append(stream(form + b" /Resources << /XObject << /X%d %d 0 R >> >>" % (level + 1, 6 + level),
                              b"/X%d Do\n" % (level + 1) * 10))
    objects.append(stream(form + b" /Resources << /Font << /F1 4 0 R >> >>", b"BT /F1 20 Tf 72 700 Td (Hello from the innermost form) Tj ET"))
    write_pdf(f"{d}/forms-{levels}.pdf", objects)
PY
/usr/bin/python3 tests/support/runaway_office.py "$SCRATCH"

measure() {
  local label=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$SCRATCH/time" "$@" >"$SCRATCH/out" 2>/dev/null || true
  # A failed run puts "Command exited with non-zero status" before the figures.
  read -r wall user sys kib < <(tail -n 1 "$SCRATCH/time")
  local answer
  answer=$(python3 -c '
import json, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if l.startswith("{")]
r = json.loads(lines[-1]) if lines else {}
if "error" in r: print("refused:", r["error"][:70])
elif "ok" in r: print("read: %d bytes of markdown" % len(r["ok"].get("markdown", "")))
else: print("read: %d pages" % len(r.get("pages", [])))' "$SCRATCH/out")
  printf '%-28s %6.2f s wall  %6.2f s cpu  peak %7.1f MB  %s\n' "$label" "$wall" \
    "$(python3 -c "print($user + $sys)")" "$(python3 -c "print($kib / 1024)")" "$answer"
}
for levels in 3 4 5; do
  measure "pdf-text forms $levels" build/trellick pdf-text "$SCRATCH/forms-$levels.pdf"
  measure "convert_document forms $levels" build/harlum-call convert_document "{\"path\":\"$SCRATCH/forms-$levels.pdf\"}"
done
for f in runs.docx table.docx cells.xlsx wide.xlsx slides.pptx; do
  measure "convert_document $f" build/harlum-call convert_document "{\"path\":\"$SCRATCH/$f\"}"
done
