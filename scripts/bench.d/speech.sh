#!/usr/bin/env bash
# Speech synthesis throughput: audio seconds made per wall second by tts_to_file with the system
# voices (through harlum-call and trellick) against espeak-ng -w itself, same 2,000-word text and
# voice, run in turn, median of 3 each; and the time from read_aloud_start to the second "tts-part" on 20 paragraphs
# (playback starts once two parts are ready).
set -u
cd "$(dirname "$0")/../.."
. scripts/bench.d/lib/aim.sh
. scripts/bench.d/lib/alternate.sh
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
  XDG_CACHE_HOME=$home/cache XDG_RUNTIME_DIR=$home/run HARLUM_LOG=error
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
text=$(python3 -c '
words = "the quick brown fox jumps over a lazy dog while seven bright stars shine above".split()
print(" ".join(words[i % len(words)] + ("." if i % 12 == 11 else "") for i in range(2000)))')
seconds_of() { soxi -D "$1"; }
now() { date +%s.%N; }
best() { sort -n | sed -n 2p; }

args=$(python3 -c 'import json,sys; print(json.dumps({"text": sys.argv[1], "engine": "apple", "voice": "gmw/en"}))' "$text")
# Audio seconds per wall second of one synthesis of the text.
espeak_rate() {
  local t0 t1
  t0=$(now); espeak-ng -v en -w "$home/ref.wav" -- "$text"; t1=$(now)
  echo "$(seconds_of "$home/ref.wav") $t0 $t1" | awk '{ print $1 / ($3 - $2) }'
}
ours_rate() {
  local t0 t1 out wav
  t0=$(now); out=$(build/harlum-call tts_to_file "$args"); t1=$(now)
  wav=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["ok"])' "$out")
  echo "$(seconds_of "$wav") $t0 $t1" | awk '{ print $1 / ($3 - $2) }'
}
export -f espeak_rate ours_rate seconds_of now
export home text args
read -r ours ref < <(alternate_figure 3 ours_rate espeak_rate)
awk -v a="$ours" -v b="$ref" 'BEGIN {
  if (b > 0) printf "tts_to_file \"apple\", 2,000 words: %.1f audio s per wall s; espeak-ng -w: %.1f; ratio %.2f (median of 3, run in turn)\n", a, b, a / b
  else print "tts_to_file: not measured" }'
aim "tts_to_file / espeak-ng -w (audio seconds per wall second)" "$(ratio_of "$ours" "$ref")" ">=" 0.9

paragraphs=$(python3 -c 'import json; print(json.dumps({"requestId": "bench", "engine": "apple", "text": "\n\n".join(
  f"Paragraph {i} is a few sentences long. It has words to speak. And one more sentence ends it." for i in range(20))}))')
for i in 1 2 3; do
  python3 - "$paragraphs" <<'PY'
import subprocess, sys, time
start = time.monotonic(); parts = 0
child = subprocess.Popen(["build/harlum-call", "--until", "tts-done", "read_aloud_start", sys.argv[1]],
                         stdout=subprocess.PIPE, text=True)
for line in child.stdout:
    if '"tts-part"' in line:
        parts += 1
        if parts == 2:
            print((time.monotonic() - start) * 1000)
child.wait()
PY
done | best | awk '{ printf "read_aloud_start to the second \"tts-part\" (20 paragraphs, harlum-call start included): %.0f ms (median of 3)\n", $1 }'
