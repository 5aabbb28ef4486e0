#!/usr/bin/env bash
# Text recognition of one 300-dpi page: `trellick ocr` and the command `ocr_image` beside
# `tesseract page.png stdout` on the same picture, same language and thread limit (figures, lower
# is better; never pass/fail).
set -u
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
T=build/trellick
export OMP_THREAD_LIMIT=${OMP_THREAD_LIMIT:-1}
export HOME="$dir/home"
mkdir -p "$HOME"

python3 - "$dir" <<'PY'
import random, sys
random.seed(5)
words = "river stone market lantern harbour garden window copper meadow silver thunder orchard".split()
open(f"{sys.argv[1]}/page.txt", "w").write("\n".join(" ".join(random.choice(words) for _ in range(10)) for _ in range(45)))
PY
$T text-to-pdf --file "$dir/page.txt" --out "$dir/page.pdf" >/dev/null
$T pdf-to-images "$dir/page.pdf" --out-dir "$dir" --scale 4.1666667 >/dev/null
page="$dir/page-001.png"

timed() {
  RUNS=${RUNS:-5} python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs = []
for _ in range(int(os.environ["RUNS"])):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", sys.argv[1]], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs.append(time.perf_counter() - start)
print(f"{statistics.median(runs):.3f}")
PY
}
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a:.3f} s vs {b:.3f} s, ratio {a / b:.2f}')" "$1" "$2"; }

ref=$(timed "tesseract $page stdout -l eng")
ours=$(timed "$T ocr $page --lang en")
call=$(timed "build/harlum-call ocr_image '{\"path\": \"$page\", \"lang\": \"en\"}'")
echo "ocr of a 300-dpi page (OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT), trellick ocr: $(ratio "$ours" "$ref") (tesseract page.png stdout)"
echo "ocr of a 300-dpi page, harlum-call ocr_image: $(ratio "$call" "$ref") (tesseract page.png stdout)"
