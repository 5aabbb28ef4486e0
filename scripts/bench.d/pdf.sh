#!/usr/bin/env bash
# The PDF toolbox of `trellick` beside the reference tools, as ratios (lower is better; figures,
# never pass/fail): merge of 20 × 50 pages and split of 200 pages against qpdf, a searchable copy
# of a 5-page scan against pdftoppm + tesseract per page (same language, same thread limit), and
# the compressed size of a photo page against qpdf's image optimisation.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
. scripts/bench.d/lib/alternate.sh
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
T=build/trellick
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}

python3 - "$dir" <<'PY'
import random, sys, zlib
d = sys.argv[1]
words = "river stone market lantern harbour garden window copper meadow silver thunder orchard".split()
random.seed(3)
def text(lines):
    return "\n".join(" ".join(random.choice(words) for _ in range(12)) for _ in range(lines))
open(f"{d}/50.txt", "w").write(text(50 * 62))
open(f"{d}/200.txt", "w").write(text(200 * 62))
open(f"{d}/scan.txt", "w").write(text(5 * 62 - 20))

sys.path.insert(0, "tests/support")
from raw_pdf import write_pdf

# A photo page: a noisy 1200 x 1600 colour picture, stored losslessly.
w, h = 1200, 1600
rows = bytearray()
for y in range(h):
    for x in range(w):
        n = random.getrandbits(5)
        rows += bytes(((x * 200 // w + n) & 255, (y * 200 // h + n) & 255, ((x + y) * 100 // (w + h) + n) & 255))
image = zlib.compress(bytes(rows), 6)
content = b"q 612 0 0 792 0 0 cm /Im0 Do Q"
write_pdf(f"{d}/photo.pdf", [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (w, h, len(image)) + image + b"\nendstream",
    b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
])
PY

# Fixtures: 20 files of 50 pages, one of 200 pages, and a 5-page scan (JPEG pictures of text pages).
$T text-to-pdf --file "$dir/50.txt" --out "$dir/50.pdf" >/dev/null
$T text-to-pdf --file "$dir/200.txt" --out "$dir/200.pdf" >/dev/null
inputs=()
for i in $(seq 1 20); do cp "$dir/50.pdf" "$dir/in-$i.pdf"; inputs+=("$dir/in-$i.pdf"); done
printf '%s\0' "${inputs[@]}" >"$dir/inputs"
$T text-to-pdf --file "$dir/scan.txt" --out "$dir/scan-text.pdf" >/dev/null
pdftoppm -r 150 -jpeg "$dir/scan-text.pdf" "$dir/scanpage"
python3 - "$dir" <<'PY'
import glob, struct, sys
sys.path.insert(0, "tests/support")
from raw_pdf import write_pdf
d = sys.argv[1]
pages = sorted(glob.glob(f"{d}/scanpage-*.jpg"))
def jpeg_size(data):
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for p in pages:
    data = open(p, "rb").read()
    w, h = jpeg_size(data)
    n = len(objects) + 1
    content = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 %d 0 R >> >> /Contents %d 0 R >>" % (n + 1, n + 2))
    objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (w, h, len(data)) + data + b"\nendstream")
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    kids.append(b"%d 0 R" % n)
objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
write_pdf(f"{d}/scan.pdf", objects)
PY

# Median wall time of a command (seven runs, or RUNS), in seconds.
timed() {
  RUNS=${RUNS:-7} python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = []
for _ in range(int(os.environ["RUNS"])):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", sys.argv[1]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs.append(time.perf_counter() - start)
print(f"{statistics.median(runs):.3f}")
PY
}

start=$(timed "$T pdf-merge >/dev/null 2>&1 || true")
echo "trellick start (a usage failure): $start s; qpdf itself starts in a few milliseconds"
# ours and qpdf in turn, eleven rounds, the median of each
read -r ours ref < <(alternate_time 11 "$T pdf-merge --inputs-file $dir/inputs --out $dir/merged.pdf" \
  "qpdf --empty --pages ${inputs[*]} -- $dir/merged-ref.pdf")
echo "pdf-merge 20 x 50 pages: $(ratio_line "$ours" "$ref") (qpdf --empty --pages; median of 11, run in turn)"
aim "trellick pdf-merge / qpdf" "$(ratio_of "$ours" "$ref")" "<=" 1.1

read -r ours ref < <(alternate_time 11 "rm -rf $dir/s1 && mkdir $dir/s1 && $T pdf-split $dir/200.pdf --out-dir $dir/s1" \
  "rm -rf $dir/s2 && mkdir $dir/s2 && qpdf --split-pages $dir/200.pdf $dir/s2/out-%d.pdf")
echo "pdf-split 200 pages: $(ratio_line "$ours" "$ref") (qpdf --split-pages; median of 11, run in turn)"
aim "trellick pdf-split / qpdf" "$(ratio_of "$ours" "$ref")" "<=" 1.1

test "$(qpdf --show-npages "$dir/scan.pdf")" = 5 || echo "the scan fixture does not have 5 pages"
read -r ours ref < <(alternate_time --cold 3 "$T pdf-ocr $dir/scan.pdf --out $dir/searchable.pdf --lang en" \
  "cd $dir && for p in 1 2 3 4 5; do pdftoppm -r 180 -f \$p -l \$p -png -singlefile scan.pdf page && tesseract page.png out-\$p -l eng pdf; done")
echo "pdf-ocr 5-page scan (OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT): $(ratio_line "$ours" "$ref") (pdftoppm -r 180 + tesseract per page; median of 3, run in turn)"

$T pdf-compress "$dir/photo.pdf" --out "$dir/photo-small.pdf" --quality 0.5 --scale 0.9 >"$dir/compress.json"
qpdf --optimize-images --object-streams=generate "$dir/photo.pdf" "$dir/photo-ref.pdf"
python3 - "$dir" <<'PY'
import json, os, sys
d = sys.argv[1]
# progress lines come first; the answer is the object that carries the sizes
answer = None
for line in open(f"{d}/compress.json"):
    try:
        value = json.loads(line)
    except ValueError:
        continue
    if isinstance(value, dict) and "before" in value:
        answer = value
if answer is None:
    sys.exit("pdf-compress photo page: no answer among " + repr(open(f"{d}/compress.json").read()[-300:]))
ref = os.path.getsize(f"{d}/photo-ref.pdf")
print(f"pdf-compress photo page: {answer['before']} -> {answer['after']} bytes ({answer['method']}), "
      f"qpdf --optimize-images: {ref} bytes, size ratio {answer['after'] / ref:.2f}")
PY
