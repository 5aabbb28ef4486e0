#!/usr/bin/env bash
# Text recognition of one 300-dpi page: `trellick ocr` and the command `ocr_image` beside
# `tesseract page.png stdout` on the same picture, same language and thread limit (figures, lower
# is better; never pass/fail).
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/alternate.sh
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

# ours and tesseract in turn, five rounds, the median of each
read -r ours ref < <(alternate_time 5 "$T ocr $page --lang en" "tesseract $page stdout -l eng")
echo "ocr of a 300-dpi page (OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT), trellick ocr: $(ratio_line "$ours" "$ref") (tesseract page.png stdout; median of 5, run in turn)"
read -r call ref < <(alternate_time 5 "build/harlum-call ocr_image '{\"path\": \"$page\", \"lang\": \"en\"}'" "tesseract $page stdout -l eng")
echo "ocr of a 300-dpi page, harlum-call ocr_image: $(ratio_line "$call" "$ref") (tesseract page.png stdout; median of 5, run in turn)"
