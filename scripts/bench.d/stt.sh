#!/usr/bin/env bash
# Real-time factor of `trellick stt` on a 30 s flite recording (processing time / audio length).
set -u
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
text="The committee met on Tuesday to review the budget for the coming year. After a long discussion about
travel costs, the members agreed to reduce spending on printing and to invest in better equipment for the
workshop. The chair asked everyone to send their comments by the end of the week, and the next meeting will
take place in the main hall at ten in the morning. Several people raised questions about the timetable for the
new building, which is now expected to open in the spring. Finally the treasurer thanked the volunteers for
their help with the summer fair, which raised more money than in any previous year."
flite -voice slt -t "$text" -o "$dir/raw.wav"
sox "$dir/raw.wav" -r 16000 -c 1 -b 16 "$dir/speech.wav" trim 0 30
audio=$(soxi -D "$dir/speech.wav")
start=$(date +%s.%N)
build/trellick stt "$dir/speech.wav" --locale en-US >"$dir/out.json"
end=$(date +%s.%N)
python3 - "$audio" "$start" "$end" "$dir/out.json" <<'PY'
import json, sys
audio, start, end = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
words = len(json.load(open(sys.argv[4])).get("segments", []))
took = end - start
print(f"stt: {audio:.1f} s of audio in {took:.2f} s, real-time factor {took / audio:.3f}, {words} words")
PY
