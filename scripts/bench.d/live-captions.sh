#!/usr/bin/env bash
# live-captions' CPU per audio second on a 30 s phrase recording played into a private
# microphone, beside pocketsphinx_continuous on the same WAV; end of playback of one sentence to its
# final line; and
# audio_peaks on a one-hour 16 kHz WAV beside `sox <wav> -n stat`. Prints figures only.
set -euo pipefail
cd "$(dirname "$0")/../.."
SCRATCH=$(mktemp -d)
PA_PID=""
trap '[ -n "$PA_PID" ] && kill "$PA_PID" 2>/dev/null; rm -rf "$SCRATCH"' EXIT
source scripts/scratch_home.sh
. scripts/bench.d/lib/alternate.sh
scratch_home "$SCRATCH"
mkdir -p "$SCRATCH/pa/home"
XDG_RUNTIME_DIR="$SCRATCH/pa" HOME="$SCRATCH/pa/home" pulseaudio --daemonize=no -n --exit-idle-time=-1 \
  --disable-shm=yes --use-pid-file=no -L "module-native-protocol-unix socket=$SCRATCH/pa/native auth-anonymous=1" \
  -L "module-null-sink sink_name=harlum_out" -L "module-remap-source source_name=harlum_mic master=harlum_out.monitor" \
  >/dev/null 2>&1 &
PA_PID=$!
export PULSE_SERVER="unix:$SCRATCH/pa/native"
for _ in $(seq 50); do pactl set-default-source harlum_mic 2>/dev/null && break; sleep 0.1; done
pactl set-default-sink harlum_out

cd "$SCRATCH"
flite -voice slt -t "The quick brown fox jumps over the lazy dog. Meet me at the station at nine thirty tomorrow morning. Please remember to send the contract on Friday and call the office when you arrive. We will discuss the budget for next year and the plans for the new building." -o raw.wav
sox raw.wav -r 16000 -c 1 -b 16 speech.wav
flite -voice slt -t "Meet me at the station at nine thirty tomorrow morning." -o one-raw.wav
sox one-raw.wav -r 16000 -c 1 -b 16 one.wav
sox speech.wav long30.wav pad 0 "$(python3 -c "import subprocess; print(max(0, 30 - float(subprocess.check_output(['soxi', '-D', 'speech.wav']))))")"
TRELLICK="$OLDPWD/build/trellick"
/usr/bin/time -f "%U %S" -o live.time "$TRELLICK" live-captions --stop-file "$SCRATCH/b.stop" >live.out &
LIVE_PID=$!
sleep 1
paplay --device harlum_out long30.wav
touch b.stop
wait "$LIVE_PID"
live=$(awk '{print $1 + $2}' live.time)
/usr/bin/time -f "%U %S" -o ps.time pocketsphinx_continuous -infile long30.wav -logfn /dev/null >/dev/null
ps=$(awk '{print $1 + $2}' ps.time)
python3 -c "print(f'live-captions: {$live / 30:.3f} CPU s per audio s; pocketsphinx_continuous: {$ps / 30:.3f}; ratio {$live / max($ps, 0.001):.2f}')"

python3 - "$TRELLICK" "$SCRATCH" <<'PY'
import json, subprocess, sys, threading, time
trellick, scratch = sys.argv[1], sys.argv[2]
p = subprocess.Popen([trellick, "live-captions", "--stop-file", scratch + "/c.stop"], stdout=subprocess.PIPE, text=True)
finals = []
def read():
    for line in p.stdout:
        if "final" in json.loads(line): finals.append(time.monotonic())
t = threading.Thread(target=read); t.start()
time.sleep(1.5)
waits = []
for _ in range(3):
    subprocess.run(["paplay", "--device", "harlum_out", scratch + "/one.wav"])
    end = time.monotonic()
    # One sentence, so one final line, which needs the silence after the sentence: the first final
    # line once the playback has ended. A busy machine delays it by seconds.
    while not any(f > end for f in finals) and time.monotonic() - end < 30: time.sleep(0.01)
    after = [f for f in finals if f > end]
    waits.append(f"{after[0] - end:.2f} s" if after else "none within 30 s")
    time.sleep(1)
open(scratch + "/c.stop", "w").write("stop")
t.join()
print("end of playback of one sentence to its final line:", ", ".join(waits))
PY

sox -n -r 16000 -c 1 -b 16 hour.wav synth 3600 sine 440 vol 0.3
read -r ours ref < <(alternate_time 3 "$OLDPWD/build/harlum-call audio_peaks '{\"path\":\"$SCRATCH/hour.wav\"}'" "sox hour.wav -n stat")
echo "audio_peaks, one hour at 16 kHz: $(ratio_line "$ours" "$ref") (sox stat on the same file; the program's start included; median of 3, run in turn)"
