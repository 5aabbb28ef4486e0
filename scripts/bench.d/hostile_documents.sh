#!/usr/bin/env bash
# Small files that pile up work, each answered with its result or one sentence: a 200-page PDF
# whose pages each draw a form of 10^4 lines twice, a picture written in place that declares
# 30,000 × 30,000 pixels, 500 pages whose /Parent leads into a chain of 100,000 nodes, 100,000
# empty pages, 3,000 to 30,000 words drawn over one another on one line and 30,000 drawn back and
# forth along one (beside the text of that page), one letter under 0.5 to 5 million accents,
# twenty PNG frames of 15,000 × 15,000. Wall time, processor time and peak memory of the whole
# process with its helpers, and the answer. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"

/usr/bin/python3 - "$SCRATCH" <<'PY'
import sys, zlib
sys.path.insert(0, "tests/support")
from raw_pdf import write_pdf
d = sys.argv[1]
def stream(head, body, flate=False):
    if flate:
        body = zlib.compress(body, 9)
        head += b" /Filter /FlateDecode"
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (head, len(body), body)
font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
def pages_of(objects, page, n):
    kids = []
    for _ in range(n):
        kids.append(b"%d 0 R" % (len(objects) + 1))
        objects.append(page)
    return b" ".join(kids)
# 200 pages, each drawing a form of 10^4 lines twice.
form = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]"
o = [b"<< /Type /Catalog /Pages 2 0 R >>", None, font, stream(b"", b"/X1 Do\n/X1 Do\n")]
for level in range(1, 5):
    o.append(stream(form + b" /Resources << /XObject << /X%d %d 0 R >> >>" % (level + 1, 5 + level), b"/X%d Do\n" % (level + 1) * 10))
o.append(stream(form + b" /Resources << /Font << /F1 3 0 R >> >>", b"BT /F1 20 Tf 72 700 Td (Hello from the innermost form) Tj ET"))
kids = pages_of(o, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X1 5 0 R >> >> /Contents 4 0 R >>", 200)
o[1] = b"<< /Type /Pages /Kids [%s] /Count 200 >>" % kids
write_pdf(f"{d}/slow.pdf", o)
def one_page(path, contents, flate=False):
    write_pdf(path, [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
                     stream(b"", contents, flate), font])
one_page(f"{d}/inline.pdf", b"q 30000 0 0 30000 0 0 cm BI /W 30000 /H 30000 /CS /G /BPC 8 ID " + b"\0" * 16 + b" EI Q")
for n in (3000, 10000, 30000):
    one_page(f"{d}/overlap-{n}.pdf", b"".join(b"BT /F1 12 Tf %.1f 700 Td (w%d) Tj ET\n" % (100 + (i % 1000) / 10, i) for i in range(n)), True)
# 30,000 words drawn back and forth along one line, 300 points apart (some 1.7 KB).
one_page(f"{d}/back-and-forth.pdf", b"BT /F1 12 Tf 10 700 Td\n" + b"(word) Tj 300 0 Td\n(word) Tj -299.995 0 Td\n" * 15000 + b"ET", True)
# 500 pages whose /Parent leads into a chain of 100,000 nodes beside the tree.
text = stream(b"", b"BT /F1 20 Tf 72 700 Td (Hello page, a line of text on every page) Tj ET")
o = [b"<< /Type /Catalog /Pages 2 0 R >>", None, font, text]
for i in range(100000):
    o.append(b"<< /Type /Pages " + (b"/Parent %d 0 R" % (6 + i) if i + 1 < 100000 else b"/MediaBox [0 0 300 300]") + b" /Kids [] /Count 0 >>")
kids = pages_of(o, b"<< /Type /Page /Parent 5 0 R /Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>", 500)
o[1] = b"<< /Type /Pages /MediaBox [0 0 612 792] /Kids [%s] /Count 500 >>" % kids
write_pdf(f"{d}/chain.pdf", o)
o = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = pages_of(o, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>", 100000)
o[1] = b"<< /Type /Pages /Kids [%s] /Count 100000 >>" % kids
write_pdf(f"{d}/empty.pdf", o)
for mb in (1, 10):
    with open(f"{d}/accents-{mb}.txt", "w") as f:
        f.write("a" + "\u0301" * (mb * 500000))
PY
/usr/bin/python3 tests/support/big_frames.py "$SCRATCH/frames.png" 15000 20

measure() {
  local label=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$SCRATCH/time" "$@" >"$SCRATCH/out" 2>/dev/null || true
  read -r wall user sys kib < <(tail -n 1 "$SCRATCH/time")
  local answer
  answer=$(python3 -c '
import json, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if l.startswith("{")]
r = json.loads(lines[-1]) if lines else {}
if "ok" in r: r = r["ok"]
if isinstance(r, list): r = r[0] if r else {}
if "error" in r: print("refused:", r["error"][:80])
elif "pageCount" in r: print("read: %d pages" % r["pageCount"])
elif "pages" in r: print("answered: %s pages" % r["pages"])
else: print("answered:", json.dumps(r)[:80])' "$SCRATCH/out")
  printf '%-34s %6.2f s wall  %6.2f s cpu  peak %7.1f MB  %s\n' "$label" "$wall" \
    "$(python3 -c "print($user + $sys)")" "$(python3 -c "print($kib / 1024)")" "$answer"
}

S=$SCRATCH
mkdir -p "$S/made"
measure "pdf-text slow 200 pages" build/trellick pdf-text "$S/slow.pdf"
measure "convert_document slow 200 pages" build/harlum-call convert_document "{\"path\":\"$S/slow.pdf\"}"
measure "pdf-render inline 30000^2" build/trellick pdf-render "$S/inline.pdf" --out "$S/made/inline.png"
measure "file_preview inline 30000^2" build/harlum-call file_preview "{\"paths\":[\"$S/inline.pdf\"]}"
measure "pdf-compress side chain" build/trellick pdf-compress "$S/chain.pdf" --out "$S/made/chain.pdf"
measure "pdf-text 100,000 empty pages" build/trellick pdf-text "$S/empty.pdf"
measure "convert_document 100,000 empty" build/harlum-call convert_document "{\"path\":\"$S/empty.pdf\"}"
measure "extract_data 100,000 empty" build/harlum-call extract_data "{\"inputs\":[\"$S/empty.pdf\"],\"mode\":\"table\",\"outDir\":\"$S/made\"}"
measure "pdf-compress 100,000 empty" build/trellick pdf-compress "$S/empty.pdf" --out "$S/made/empty.pdf"
for n in 3000 10000 30000; do
  measure "pdf-words $n overlapping words" build/trellick pdf-words "$S/overlap-$n.pdf"
done
measure "extract_data 30000 overlapping" build/harlum-call extract_data "{\"inputs\":[\"$S/overlap-30000.pdf\"],\"mode\":\"table\",\"outDir\":\"$S/made\"}"
measure "pdf-text back and forth 30000" build/trellick pdf-text "$S/back-and-forth.pdf"
measure "pdf-words back and forth 30000" build/trellick pdf-words "$S/back-and-forth.pdf"
measure "convert_document back and forth" build/harlum-call convert_document "{\"path\":\"$S/back-and-forth.pdf\"}"
for mode in table fields; do
  measure "extract_data $mode back and forth" build/harlum-call extract_data "{\"inputs\":[\"$S/back-and-forth.pdf\"],\"mode\":\"$mode\",\"outDir\":\"$S/made\"}"
done
for mb in 1 10; do
  measure "text-to-pdf $mb MB of accents" build/trellick text-to-pdf --file "$S/accents-$mb.txt" --out "$S/made/accents.pdf"
done
measure "convert-media 20 frames 15000^2" build/trellick convert-media "$S/frames.png" --out "$S/made/frames.mp4"
