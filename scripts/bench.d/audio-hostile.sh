#!/usr/bin/env bash
# Long and lying sound files through the application's own reader and the helpers: a 3-hour
# 48 kHz stereo FLAC (silence, about 2 MB), a 2-hour 44.1 kHz stereo VBR MP3 (LAME -q:a 4, 28 MB)
# with a 1 kHz tone at 6012-6300 s, FLAC and MP3 headers that declare far more than the files hold,
# a WAV at 1 Hz and one of 65,535 channels. Wall time and peak memory of the whole process
# (harlum-call with its helpers, or trellick), and the answer. Figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
scratch_home "$SCRATCH"
. scripts/bench.d/lib/aim.sh

ff() { ffmpeg -y -nostdin -loglevel error "$@"; }
ff -f lavfi -i "anullsrc=r=48000:cl=stereo:d=10800" "$SCRATCH/three-hours.flac"
ff -f lavfi -i "sine=frequency=1000:sample_rate=44100:duration=7200" -af "volume='if(between(t,6012,6300),1,0)':eval=frame" \
  -ac 2 -c:a libmp3lame -q:a 4 "$SCRATCH/two-hours-vbr.mp3"
ff -f lavfi -i "sine=frequency=440:duration=0.5:sample_rate=48000" -ac 2 "$SCRATCH/short.flac"
ff -f lavfi -i "sine=frequency=440:duration=3:sample_rate=16000" -ac 1 -b:a 32k "$SCRATCH/short.mp3"
python3 - "$SCRATCH" <<'PY'
import struct, sys
d = sys.argv[1]
flac = bytearray(open(f"{d}/short.flac", "rb").read())
flac[21] &= 0xF0                        # STREAMINFO's 36-bit total of samples: 125 million
flac[22:26] = struct.pack(">I", 125_000_000)
for name in ("lying.flac", "lying-flac.wav"):
    open(f"{d}/{name}", "wb").write(flac)
mp3 = bytearray(open(f"{d}/short.mp3", "rb").read())
tag = max(mp3.find(b"Info"), mp3.find(b"Xing"))
mp3[tag + 7] |= 1                                               # the frame count is there,
mp3[tag + 8:tag + 12] = struct.pack(">I", 1_000_000_000)        # and a billion
open(f"{d}/lying.mp3", "wb").write(mp3)
def wav(name, rate, channels, data):
    head = b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate,
           rate * channels * 2, channels * 2 & 0xFFFF, 16) + b"data" + struct.pack("<I", data)
    open(f"{d}/{name}", "wb").write(head + bytes(data))
wav("one-hertz.wav", 1, 1, 80_000)
wav("channels.wav", 8000, 65535, 65535 * 8)
PY
echo "fixtures: three-hours.flac $(du -k "$SCRATCH/three-hours.flac" | cut -f1) KB, lying.flac $(du -b "$SCRATCH/lying.flac" | cut -f1) B," \
  "lying.mp3 $(du -b "$SCRATCH/lying.mp3" | cut -f1) B, one-hertz.wav $(du -b "$SCRATCH/one-hertz.wav" | cut -f1) B"

worst_mb=""
# Runs the command under /usr/bin/time; prints its wall time, peak memory and answer.
measure() {
  local label=$1; shift
  /usr/bin/time -f '%e %M' -o "$SCRATCH/time" timeout 600 "$@" >"$SCRATCH/out" 2>/dev/null || true
  read -r wall kib < <(tail -n 1 "$SCRATCH/time")
  local answer
  answer=$(python3 -c '
import json, sys
body = open(sys.argv[1]).read()
lines = [l for l in body.splitlines() if l.startswith("{")]
r = json.loads(lines[-1]) if lines else {}
r = r.get("ok", r) if isinstance(r, dict) else r
if isinstance(r, dict) and "error" in r:
    e = r["error"]
    print("refused:", (e.get("message", e) if isinstance(e, dict) else e)[:80])
elif isinstance(r, dict) and "peaks" in r: print("peaks: %d values, %.1f s" % (len(r["peaks"]), r["seconds"] or 0))
elif isinstance(r, dict) and "text" in r: print("transcript: %d characters" % len(r["text"]))
else: print("answer:", body.strip()[:80])' "$SCRATCH/out")
  printf '%-34s %7.2f s wall  peak %7.1f MB  %s\n' "$label" "$wall" "$(python3 -c "print($kib / 1024)")" "$answer"
  last_mb=$(python3 -c "print(round($kib / 1024, 1))")
  last_s=$wall
}

for f in three-hours.flac two-hours-vbr.mp3 lying.flac lying-flac.wav lying.mp3 one-hertz.wav channels.wav; do
  measure "audio_peaks $f" build/harlum-call audio_peaks "{\"path\":\"$SCRATCH/$f\"}"
  if [ "$f" = three-hours.flac ]; then peaks_mb=$last_mb peaks_s=$last_s; fi
  if [ "$f" = two-hours-vbr.mp3 ]; then
    mp3_mb=$last_mb mp3_s=$last_s
    # The weakest of the slices wholly inside the tone (0.02 is drawn as silence).
    mp3_tone=$(python3 -c '
import json, sys
lines = [l for l in open(sys.argv[1]).read().splitlines() if l.startswith("{")]
r = json.loads(lines[-1]) if lines else {}
r = r.get("ok", r)
p, total = r.get("peaks", []), r.get("seconds") or 0
inside = [v for k, v in enumerate(p) if total and 6012 <= total * k / len(p) and total * (k + 1) / len(p) <= 6300]
print(min(inside) if inside else "")' "$SCRATCH/out")
  fi
done
for f in lying.flac lying.mp3 one-hertz.wav channels.wav; do
  measure "trellick stt $f" build/trellick stt "$SCRATCH/$f" --locale en-US
done
for f in lying.flac one-hertz.wav channels.wav; do
  measure "transcribe_file $f" build/harlum-call transcribe_file "{\"path\":\"$SCRATCH/$f\",\"engine\":\"apple\"}"
done
aim "audio_peaks of a 3-hour 48 kHz stereo FLAC, peak memory" "${peaks_mb:-}" "<=" 400 " MB"
aim "audio_peaks of a 3-hour 48 kHz stereo FLAC, wall time" "${peaks_s:-}" "<=" 2 " s"
aim "audio_peaks of a 2-hour VBR MP3 (read through), peak memory" "${mp3_mb:-}" "<=" 400 " MB"
aim "audio_peaks of a 2-hour VBR MP3 (read through), wall time" "${mp3_s:-}" "<=" 30 " s"
aim "audio_peaks of a 2-hour VBR MP3, the tone at 6012-6300 s drawn" "${mp3_tone:-}" ">=" 0.5
