#!/usr/bin/python3
# A black 320x240 window at the top-left corner that turns white while a 1 kHz beep sounds, at
# 1.0 s and 3.0 s after it is shown, for 0.4 s each; it closes at 4.5 s. The sound goes to the
# default sink through pacat, fed 10 ms at a time by the same clock that flips the colour, so that
# picture and sound change together. Prints "shown" once the window is on the screen.
import math
import struct
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

RATE = 48000
CHUNK = RATE // 100
BEEPS = [(1.0, 1.4), (3.0, 3.4)]
END = 4.5

white = False
start = None


def beeping(t):
    return any(a <= t < b for a, b in BEEPS)


def feed(player):
    silence = bytes(CHUNK * 4)
    n = 0
    while True:
        t = n * CHUNK / RATE
        if t >= END:
            break
        delay = start + t - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if beeping(t):
            samples = []
            for i in range(CHUNK):
                v = int(16000 * math.sin(2 * math.pi * 1000 * (n * CHUNK + i) / RATE))
                samples.append(struct.pack("<hh", v, v))
            player.stdin.write(b"".join(samples))
        else:
            player.stdin.write(silence)
        player.stdin.flush()
        n += 1
    player.stdin.close()


def tick(area):
    global white
    t = time.monotonic() - start
    if t >= END:
        Gtk.main_quit()
        return False
    if beeping(t) != white:
        white = not white
        area.queue_draw()
    return True


def draw(_area, cr):
    v = 1.0 if white else 0.0
    cr.set_source_rgb(v, v, v)
    cr.paint()


def shown(window, area):
    global start
    start = time.monotonic()
    player = subprocess.Popen(
        ["pacat", "--playback", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2", "--latency-msec=10"],
        stdin=subprocess.PIPE,
    )
    threading.Thread(target=feed, args=(player,), daemon=True).start()
    GLib.timeout_add(2, tick, area)
    print("shown", flush=True)


window = Gtk.Window(type=Gtk.WindowType.POPUP)
window.move(0, 0)
window.set_default_size(320, 240)
area = Gtk.DrawingArea()
area.connect("draw", draw)
window.add(area)
window.connect("map-event", lambda w, e: shown(w, area))
window.show_all()
Gtk.main()
sys.exit(0)
