#!/usr/bin/env bash
# record-system-audio's CPU per recorded minute beside parecord on the same monitor, both
# recording the same 60 s of sound played into a private PulseAudio's default sink at once.
# Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
TRELLICK="$PWD/build/trellick"
SCRATCH=$(mktemp -d)
PA_PID=""
trap '[ -n "$PA_PID" ] && kill "$PA_PID" 2>/dev/null; rm -rf "$SCRATCH"' EXIT
mkdir -p "$SCRATCH/pa/home"
XDG_RUNTIME_DIR="$SCRATCH/pa" HOME="$SCRATCH/pa/home" pulseaudio --daemonize=no -n --exit-idle-time=-1 \
  --disable-shm=yes --use-pid-file=no -L "module-native-protocol-unix socket=$SCRATCH/pa/native auth-anonymous=1" \
  -L "module-null-sink sink_name=harlum_out" >/dev/null 2>&1 &
PA_PID=$!
export PULSE_SERVER="unix:$SCRATCH/pa/native"
for _ in $(seq 50); do pactl set-default-sink harlum_out 2>/dev/null && break; sleep 0.1; done

cd "$SCRATCH"
sox -n -r 48000 -c 2 -b 16 minute.wav synth 60 sine 440 vol 0.5
/usr/bin/time -f "%U %S" -o ours.time "$TRELLICK" record-system-audio --out ours.wav --stop-file ours.stop >ours.out &
OURS=$!
/usr/bin/time -f "%U %S" -o theirs.time parecord --device=harlum_out.monitor --rate=48000 --channels=2 \
  --format=s16le --file-format=wav theirs.wav &
THEIRS=$!
sleep 1
paplay --device harlum_out minute.wav
touch ours.stop
kill -INT "$(pgrep -P "$THEIRS" parecord || echo "$THEIRS")" 2>/dev/null || true
wait "$OURS" || true
wait "$THEIRS" || true
ours=$(awk '{print $1 + $2}' ours.time)
theirs=$(awk 'NF == 2 {print $1 + $2}' theirs.time | tail -1)
secs=$(python3 -c "import json; print(json.loads(open('ours.out').read().splitlines()[-1])['duration'])")
python3 -c "
ours, theirs, secs = $ours, ${theirs:-0}, $secs
print(f'record-system-audio: {ours * 60 / secs:.3f} CPU s per recorded minute ({secs:.1f} s recorded)')
print(f'parecord: {theirs * 60 / secs:.3f} CPU s per recorded minute; ratio {ours / max(theirs, 0.001):.2f}')
"
