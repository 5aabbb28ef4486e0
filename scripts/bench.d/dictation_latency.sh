#!/usr/bin/env bash
# Release-to-paste latency of a dictation, without the recogniser's own time: a 5 s take spoken
# into a private PulseAudio daemon, the dictation hotkey as the settings have it (harlum-call
# get_hotkey) held and released with xdotool under Xvfb, recognised by the default engine (the
# helper's on-device recogniser), the real build/harlum pasting into a GTK text window. Prints
# figures only.
set -u
cd "$(dirname "$0")/../.."
root=$(pwd)
work=$(mktemp -d /tmp/harlum-bench-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; sleep 0.5; rm -rf "$work"; }
trap cleanup EXIT

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR/pulse" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

exec 3> >(head -n1 >"$work/display")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
printf '<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc"><keyboard></keyboard></openbox_config>\n' >"$work/rc.xml"
openbox --sm-disable --config-file "$work/rc.xml" >/dev/null 2>&1 & pids+=($!)

pulseaudio --daemonize=no -n --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
  -L "module-native-protocol-unix socket=$work/native auth-anonymous=1" \
  -L "module-null-sink sink_name=bench_out" -L "module-remap-source source_name=bench_mic master=bench_out.monitor" \
  >/dev/null 2>&1 & pids+=($!)
export PULSE_SERVER=unix:$work/native
for _ in $(seq 50); do pactl set-default-source bench_mic 2>/dev/null && break; sleep 0.1; done

flite -voice slt -t "the quick brown fox jumps over the lazy dog and then it runs far away into the green forest" -o "$work/raw.wav"
sox "$work/raw.wav" "$work/take.wav" pad 0 "$(soxi -D "$work/raw.wav" | awk '{d = 5 - $1; print (d > 0) ? d : 0}')"
echo "take: $(soxi -D "$work/take.wav") s of audio"

/usr/bin/python3 tests/speech/text_window.py "$work/typed.txt" & pids+=($!)
xdotool search --sync --onlyvisible --name "Harlum test entry" >/dev/null
HARLUM_LOG=info,dictation=debug "$root/build/harlum" >/dev/null 2>"$work/harlum.log" & pids+=($!)
for _ in $(seq 300); do grep -q "global shortcuts registered" "$work/harlum.log" && break; sleep 0.1; done

# "Ctrl+Alt+Space" → "ctrl+alt+space", as xdotool names the keys
hotkey=$("$root/build/harlum-call" get_hotkey '{}' | python3 -c 'import json, sys; print(json.load(sys.stdin)["ok"].lower())')
echo "hotkey: $hotkey"

for round in 1 2 3; do
  xdotool search --onlyvisible --name "Harlum test entry" windowactivate --sync
  before=$(pactl list short source-outputs | wc -l)
  xdotool keydown "$hotkey"
  for _ in $(seq 100); do [ "$(pactl list short source-outputs | wc -l)" -gt "$before" ] && break; sleep 0.05; done
  paplay --device bench_out "$work/take.wav"
  xdotool keyup "$hotkey"
  for _ in $(seq 600); do [ "$(grep -c 'paste sent' "$work/harlum.log")" -ge "$round" ] && break; sleep 0.1; done
  sleep 1
done
grep -o 'paste sent.*' "$work/harlum.log" | sed 's/^/  /'
grep -o 'paste sent.*' "$work/harlum.log" | sed -E 's/.*everything else ([0-9]+) ms/\1/' |
  awk '{s+=$1; n++} END {if (n) printf "release-to-paste overhead (without the recogniser): mean %.0f ms over %d takes, of which 80 ms is the paste delay\n", s/n, n}'
if grep -q 'paste sent' "$work/harlum.log"; then
  echo "typed: $(cat "$work/typed.txt" 2>/dev/null)"
else
  # No take reached the paste: say what Harlum said instead of an empty figure.
  why=$(grep -oE '(dictation failed|on-device speech recognition failed|the dictation was not delivered).*' "$work/harlum.log" | sort -u | head -n 3)
  echo "release-to-paste overhead: not measured; ${why:-no take was pasted, and the log names no failure (see HARLUM_LOG=dictation=debug)}"
fi
