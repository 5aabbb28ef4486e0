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

# An upright receipt photo and the same turned a quarter either way: CPU seconds of `trellick ocr` and
# `ocr --words` beside tesseract's on the same picture (median of 3, run in turn), and what the
# turn costs us. Tesseract reads the turned page as it comes, without standing it upright.
cpu() { /usr/bin/time -f '%U %S' -o "$CPU_FILE" "$@" >/dev/null 2>&1; awk '{print $1 + $2}' "$CPU_FILE"; }
export -f cpu
export CPU_FILE="$dir/cpu"
lines="HILLCREST HARDWARE\n48 Quarry Lane\nInvoice 77104\nDate 09.11.2025\nHinges brass        6.40\nWood screws box     3.15\nSubtotal            9.55\nVAT 19%             1.81\nTotal EUR          11.36"
convert -size 1000x1100 xc:white -font DejaVu-Sans-Mono -pointsize 34 -fill black -annotate +60+90 "$(printf %b "$lines")" "$dir/upright.png"
convert "$dir/upright.png" -rotate 90 "$dir/turned.png"
convert "$dir/upright.png" -rotate -90 -colorspace gray -depth 16 -define png:color-type=0 -define png:bit-depth=16 "$dir/turned-back-16bit.png"
declare -A mine
for pose in upright turned turned-back-16bit; do
  for how in "" "--words"; do
    read -r ours ref < <(alternate_figure 3 "cpu $T ocr $dir/$pose.png $how --lang en" "cpu tesseract $dir/$pose.png stdout -l eng")
    mine[$pose$how]=$ours
    echo "ocr of a receipt photo, $pose, trellick ocr $how: $(ratio_line "$ours" "$ref" " s CPU") (tesseract on the same picture; median of 3, run in turn)"
  done
done
echo "a quarter-turned receipt costs $(ratio_of "${mine[turned]}" "${mine[upright]}") times an upright one through trellick ocr, $(ratio_of "${mine[turned--words]}" "${mine[upright--words]}") through ocr --words (aim: within 2)"
echo "turned counter-clockwise (16-bit grey): $(ratio_of "${mine[turned-back-16bit]}" "${mine[upright]}") times through trellick ocr, $(ratio_of "${mine[turned-back-16bit--words]}" "${mine[upright--words]}") through ocr --words"
