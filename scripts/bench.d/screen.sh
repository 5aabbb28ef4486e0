#!/usr/bin/env bash
# Screen recording: 10 s of a 1280x720 region with a moving pattern (Xvfb), `trellick
# record-screen` against the ffmpeg command line with the same grabber, rate and encoder preset.
# Figures: CPU seconds (user + system) and frames delivered, as ratios ours / ffmpeg.
set -u
cd "$(dirname "$0")/../.."
dir=$(mktemp -d)
cleanup() { kill "$pattern" "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$dir"; }
trap cleanup EXIT
T=$PWD/build/trellick
SECONDS_RECORDED=${SECONDS_RECORDED:-10}

exec 5<> <(:)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 15 number <&5 || { echo "screen: Xvfb did not start"; exit 0; }
export DISPLAY=":$number"
export PULSE_SERVER="unix:$dir/no-sound"  # video only in both

cat > "$dir/pattern.py" <<'PY'
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
t = [0]
def draw(area, cr):
    cr.set_source_rgb(0.1, 0.1, 0.2); cr.paint()
    for i in range(24):
        x = (t[0] * (3 + i) + i * 53) % 1280
        cr.set_source_rgb((i * 37 % 255) / 255, (i * 91 % 255) / 255, (i * 53 % 255) / 255)
        cr.rectangle(x, i * 30, 120, 28); cr.fill()
def tick():
    t[0] += 4; area.queue_draw(); return True
w = Gtk.Window(); w.set_decorated(False); w.move(0, 0); w.set_default_size(1280, 720)
area = Gtk.DrawingArea(); area.connect("draw", draw); w.add(area); w.show_all()
GLib.timeout_add(16, tick)
Gtk.main()
PY
/usr/bin/python3 "$dir/pattern.py" >/dev/null 2>&1 &
pattern=$!
sleep 2

cpu() { awk '{print $1 + $2}' "$1"; }
frames() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

/usr/bin/time -f "%U %S" -o "$dir/ref.time" ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1280x720 \
  -i "$DISPLAY+0,0" -t "$SECONDS_RECORDED" -c:v libx264 -preset veryfast -pix_fmt yuv420p "$dir/ref.mp4"

( sleep "$SECONDS_RECORDED"; touch "$dir/ours.stop" ) &
stopper=$!
/usr/bin/time -f "%U %S" -o "$dir/ours.time" "$T" record-screen --out "$dir/ours.mp4" --stop-file "$dir/ours.stop" \
  --region 0,0,1280,720 >/dev/null
wait "$stopper"

ref_cpu=$(cpu "$dir/ref.time"); ours_cpu=$(cpu "$dir/ours.time")
ref_frames=$(frames "$dir/ref.mp4"); ours_frames=$(frames "$dir/ours.mp4")
python3 - "$ours_cpu" "$ref_cpu" "$ours_frames" "$ref_frames" "$SECONDS_RECORDED" <<'PY'
import sys
oc, rc, of, rf, s = map(float, sys.argv[1:])
print(f"record-screen {int(s)} s of 1280x720 at 30 fps: CPU {oc:.2f} s vs ffmpeg {rc:.2f} s, ratio {oc / rc:.2f} (aim <= 1.1)")
print(f"record-screen frames delivered: {int(of)} vs ffmpeg {int(rf)}, ratio {of / rf:.2f} (aim >= 0.95)")
PY
