#!/usr/bin/env bash
# Text recognition beside `tesseract page.png stdout` on the same picture, same language and thread
# limit (figures, lower is better; never pass/fail). Every figure is processor time: the machine
# is shared, and the clock would count the other work on it. A run that fails gives no figure
# ("not measured"), never the few seconds it took to fail.
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/alternate.sh
. scripts/bench.d/lib/aim.sh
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

# CPU seconds of a command and the children it waited for (harlum-call's helpers among them); a
# command that fails fails here too, so that alternate_figure reports it instead of a figure.
cpu() { /usr/bin/time -f '%U %S' -o "$CPU_FILE" "$@" >/dev/null 2>&1 || return 1; awk '{print $1 + $2}' "$CPU_FILE"; }
export -f cpu
export CPU_FILE="$dir/cpu"

# ours and tesseract in turn, five rounds, the median of each
read -r ours ref < <(alternate_figure 5 "cpu $T ocr $page --lang en" "cpu tesseract $page stdout -l eng")
echo "ocr of a 300-dpi page (OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT), trellick ocr: $(ratio_line "$ours" "$ref" " s CPU") (tesseract page.png stdout; median of 5, run in turn)"
read -r call ref < <(alternate_figure 5 "cpu build/harlum-call ocr_image '{\"path\": \"$page\", \"lang\": \"en\"}'" "cpu tesseract $page stdout -l eng")
echo "ocr of a 300-dpi page, harlum-call ocr_image: $(ratio_line "$call" "$ref" " s CPU") (tesseract page.png stdout; median of 5, run in turn)"

# An upright receipt photo and the same turned a quarter either way: CPU seconds of `trellick ocr` and
# `ocr --words` beside tesseract's on the same picture (median of 3, run in turn), and what the
# turn costs us. Tesseract reads the turned page as it comes, without standing it upright.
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
echo "a quarter-turned receipt costs $(ratio_of "${mine[turned]}" "${mine[upright]}") times an upright one through trellick ocr, $(ratio_of "${mine[turned--words]}" "${mine[upright--words]}") through ocr --words (aim: within 1.5)"
echo "turned counter-clockwise (16-bit grey): $(ratio_of "${mine[turned-back-16bit]}" "${mine[upright]}") times through trellick ocr, $(ratio_of "${mine[turned-back-16bit--words]}" "${mine[upright--words]}") through ocr --words"
aim "a receipt turned a quarter clockwise ÷ upright through trellick ocr (CPU)" "$(ratio_of "${mine[turned]}" "${mine[upright]}")" "<=" 1.5
aim "a receipt turned a quarter counter-clockwise (16-bit) ÷ upright through ocr --words (CPU)" "$(ratio_of "${mine[turned-back-16bit--words]}" "${mine[upright--words]}")" "<=" 1.5
# The same receipt upside down: found so from a few of its lines, without the orientation detection.
convert "$dir/upright.png" -rotate 180 "$dir/upside-down.png"
read -r down up < <(alternate_figure 3 "cpu $T ocr $dir/upside-down.png --lang en" "cpu $T ocr $dir/upright.png --lang en")
echo "an upside-down receipt costs $(ratio_of "$down" "$up") times an upright one through trellick ocr (aim: within 1.5)"
aim "a receipt upside down ÷ upright through trellick ocr (CPU)" "$(ratio_of "$down" "$up")" "<=" 1.5
# The receipt on its side as a one-page scan, through the searchable copy, against the upright scan.
$T images-to-pdf --inputs "$dir/upright.png" --out "$dir/upright-scan.pdf" >/dev/null
$T images-to-pdf --inputs "$dir/turned.png" --out "$dir/turned-scan.pdf" >/dev/null
read -r side up < <(alternate_figure 3 "cpu $T pdf-ocr $dir/turned-scan.pdf --out $dir/turned-searchable.pdf --lang en" \
  "cpu $T pdf-ocr $dir/upright-scan.pdf --out $dir/upright-searchable.pdf --lang en")
aim "a receipt turned a quarter ÷ upright through the searchable copy (CPU)" "$(ratio_of "$side" "$up")" "<=" 1.5

# A real 300-dpi page (page 11 of a manual Debian installs, else the page made above) through every
# recognition path, CPU seconds of each beside one tesseract reading of it (median of 3, run in
# turn): `ocr`, `ocr --words`, `ocr_image`, the searchable copy of it as a scan, `convert_document`
# of that scan and `extract_data` of the picture. Aim: each within 2.5 times tesseract. Then the
# page turned a quarter each way against the upright one (aim: within 1.5).
manual=""
# the largest first: a manual rather than a sample sheet
for f in $(find /usr/share/doc -name '*.pdf' -printf '%s %p\n' 2>/dev/null | sort -rn | awk '{print $2}'); do
  [ "$(pdfinfo "$f" 2>/dev/null | awk '/^Pages:/ {print $2}')" -ge 11 ] 2>/dev/null && { manual=$f; break; }
done
real="$page"
if [ -n "$manual" ] && pdftoppm -r 300 -f 11 -l 11 -png "$manual" "$dir/manual" 2>/dev/null; then
  real=$(ls "$dir"/manual*.png | head -1)
  echo "the 300-dpi page: page 11 of $manual"
fi
$T images-to-pdf --inputs "$real" --out "$dir/real-scan.pdf" >/dev/null
export T
declare -A paths=(
  [ocr]="cpu $T ocr $real --lang en"
  [ocr-words]="cpu $T ocr $real --words --lang en"
  [ocr_image]="cpu build/harlum-call ocr_image '{\"path\": \"$real\", \"lang\": \"en\"}'"
  [searchable]="cpu $T pdf-ocr $dir/real-scan.pdf --out $dir/real-searchable.pdf --lang en"
  [convert_document]="cpu build/harlum-call convert_document '{\"path\": \"$dir/real-scan.pdf\"}'"
  [extract_data]="cpu build/harlum-call extract_data '{\"inputs\": [\"$real\"], \"mode\": \"table\", \"outDir\": \"$dir\"}'"
)
for path in ocr ocr-words ocr_image searchable convert_document extract_data; do
  read -r ours ref < <(alternate_figure 3 "${paths[$path]}" "cpu tesseract $real stdout -l eng")
  echo "a 300-dpi page through $path: $(ratio_line "$ours" "$ref" " s CPU") (one tesseract reading; aim: ratio within 2.5)"
  aim "a 300-dpi page through $path ÷ one tesseract reading (CPU)" "$(ratio_of "$ours" "$ref")" "<=" 2.5
done
convert "$real" -rotate 90 "$dir/real-cw.png"
convert "$real" -rotate -90 "$dir/real-ccw.png"
up=$(alternate_figure 3 "cpu $T ocr $real --lang en" "cpu $T ocr $real --lang en" | awk '{print $1}')
convert "$real" -rotate 180 "$dir/real-180.png"
for pose in cw ccw 180; do
  read -r turned _ < <(alternate_figure 3 "cpu $T ocr $dir/real-$pose.png --lang en" "cpu $T ocr $real --lang en")
  echo "the 300-dpi page turned $pose: $(ratio_of "$turned" "$up") times the upright reading through trellick ocr (aim: within 1.5)"
  aim "the 300-dpi page turned $pose ÷ upright through trellick ocr (CPU)" "$(ratio_of "$turned" "$up")" "<=" 1.5
done
# The same page upside down as a one-page scan, through the searchable copy, against the upright scan.
$T images-to-pdf --inputs "$dir/real-180.png" --out "$dir/real-180-scan.pdf" >/dev/null
read -r turned upright < <(alternate_figure 3 "cpu $T pdf-ocr $dir/real-180-scan.pdf --out $dir/real-180-searchable.pdf --lang en" \
  "cpu $T pdf-ocr $dir/real-scan.pdf --out $dir/real-searchable.pdf --lang en")
aim "the 300-dpi page upside down ÷ upright through the searchable copy (CPU)" "$(ratio_of "$turned" "$upright")" "<=" 1.5

# A 12-megapixel photo of gravel, no text in it: what saying so costs beside the command's reading.
convert -size 4000x3000 xc:'rgb(128,120,110)' -seed 5 +noise Random -blur 0x3 -auto-level -modulate 100,25 -quality 88 "$dir/gravel.jpg"
read -r ours ref < <(alternate_figure 3 "cpu $T ocr $dir/gravel.jpg --lang en" "cpu tesseract $dir/gravel.jpg stdout -l eng")
echo "a 12-megapixel photo without text through trellick ocr: $(ratio_line "$ours" "$ref" " s CPU") (tesseract on the same picture; median of 3)"
aim "a 12-megapixel photo without text ÷ the command's reading (CPU)" "$(ratio_of "$ours" "$ref")" "<=" 3

# Sixteen million pixels of noise, no text in them: the same against the command.
convert -size 4600x3500 xc:gray50 -seed 9 +noise Random -depth 8 "$dir/noise.png"
read -r ours ref < <(alternate_figure 3 "cpu $T ocr $dir/noise.png --lang en" "cpu tesseract $dir/noise.png stdout -l eng")
echo "a 16-megapixel picture of noise through trellick ocr: $(ratio_line "$ours" "$ref" " s CPU") (tesseract on the same picture; median of 3)"
aim "a 16-megapixel picture of noise ÷ the command's reading (CPU)" "$(ratio_of "$ours" "$ref")" "<=" 3
rm -f "$dir/noise.png"

# Sixteen million pixels of salt-and-pepper noise: the command's layout finding spends minutes on
# its specks (376 s of CPU, answering nothing), so ours is held to seconds of its own, once.
convert -size 4600x3500 xc:gray50 -seed 9 +noise Impulse -depth 8 "$dir/specks.png"
specks=$(cpu $T ocr "$dir/specks.png" --lang en)
echo "a 16-megapixel picture of salt-and-pepper noise through trellick ocr: $specks s CPU"
aim "a 16-megapixel picture of salt-and-pepper noise through trellick ocr (CPU)" "$specks" "<=" 10 " s"
rm -f "$dir/specks.png"

# A table of contents at 300 dpi, dotted leaders running to the page numbers (page 10 of the
# Valgrind manual when it is installed): ours against the command.
toc=$(find /usr/share/doc -name valgrind_manual.pdf.gz 2>/dev/null | head -1)
if [ -n "$toc" ] && zcat "$toc" >"$dir/toc.pdf" && pdftoppm -r 300 -f 10 -l 10 -singlefile -png "$dir/toc.pdf" "$dir/toc"; then
  read -r ours ref < <(alternate_figure 3 "cpu $T ocr $dir/toc.png --lang en" "cpu tesseract $dir/toc.png stdout -l eng")
  echo "a 300-dpi table of contents through trellick ocr: $(ratio_line "$ours" "$ref" " s CPU") (tesseract on the same picture; median of 3)"
  aim "a 300-dpi table of contents ÷ one tesseract reading (CPU)" "$(ratio_of "$ours" "$ref")" "<=" 2.5
fi

# The whole spread of real pages (the first and every tenth page of every manual under
# /usr/share/doc, at 150 and 300 dpi, upright and turned) through `ocr` and the searchable copy
# against the command, in four shards side by side; each row's line, then the rows that held.
table="$dir/real-pages.txt"
if [ -x build/test_documents ]; then
  for shard in 0 1 2 3; do
    RECOGNITION_PAGES=all RECOGNITION_TABLE="$table" GTEST_TOTAL_SHARDS=4 GTEST_SHARD_INDEX=$shard \
      build/test_documents --gtest_filter='Manuals/RecognitionRealPages.*' >/dev/null 2>&1 &
  done
  wait
  sort "$table"
  held=$(grep -c '| pass' "$table"); all=$(wc -l <"$table")
  echo "real pages: $held of $all readings hold the command's words and sentences within 3 of its time"
  aim "real pages read as the command reads them (share of readings)" "$(ratio_of "$held" "$all")" ">=" 1
fi
