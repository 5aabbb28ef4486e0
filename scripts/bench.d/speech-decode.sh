#!/usr/bin/env bash
# decode_to_wav on a 10-minute mp3 against the ffmpeg command line doing the same conversion,
# and the number normaliser's throughput on a long transcript.
set -u
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ffmpeg -y -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=600" -f lavfi -i "anoisesrc=d=600:a=0.05" \
  -filter_complex amix=inputs=2 -ac 2 -ar 44100 -b:a 128k "$work/talk.mp3"
best=999
for i in 1 2 3; do
  s=$(date +%s.%N)
  ffmpeg -y -nostdin -loglevel error -i "$work/talk.mp3" -ar 16000 -ac 1 -c:a pcm_s16le "$work/cli.wav"
  e=$(date +%s.%N)
  best=$(echo "$s $e $best" | awk '{d=$2-$1; print (d<$3)?d:$3}')
done
echo "ffmpeg_cli_seconds $best"
out=$(BENCH_MP3="$work/talk.mp3" build/test_speech --gtest_also_run_disabled_tests \
  --gtest_filter='SpeechBench.DISABLED_*' 2>/dev/null | grep -E '^(decode_to_wav|normalize_numbers)')
echo "$out"
ours=$(echo "$out" | awk '/^decode_to_wav_seconds/ {print $2}')
[ -n "$ours" ] && echo "$ours $best" | awk '{printf "decode_ratio_vs_ffmpeg %.2fx\n", $1/$2}'
