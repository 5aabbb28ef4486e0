#!/usr/bin/python3
# A black 320x240 window at the top-left corner that turns white while a 1 kHz beep sounds, at
# 1.0 s and 3.0 s after it is shown, for 0.4 s each; it closes at 4.5 s. The sound goes to the
# default sink through libpulse-simple, 10 ms at a time, each piece written when the stream's latency
# says it will play at its moment on the clock that flips the colour, so that picture and sound
# change together even on a busy machine: a piece that would play late is left out. Prints "shown"
# once the window is on the screen.
import ctypes
import math
import struct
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


class Spec(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class Attr(ctypes.Structure):
    _fields_ = [(name, ctypes.c_uint32) for name in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


def open_player():
    pulse = ctypes.CDLL("libpulse-simple.so.0")
    error_p = ctypes.POINTER(ctypes.c_int)
    pulse.pa_simple_new.restype = ctypes.c_void_p
    pulse.pa_simple_get_latency.restype = ctypes.c_uint64
    pulse.pa_simple_get_latency.argtypes = [ctypes.c_void_p, error_p]
    pulse.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, error_p]
    pulse.pa_simple_drain.argtypes = [ctypes.c_void_p, error_p]
    pulse.pa_simple_free.argtypes = [ctypes.c_void_p]
    spec = Spec(3, RATE, 2)  # PA_SAMPLE_S16LE
    unset = 0xFFFFFFFF
    attr = Attr(unset, CHUNK * 4, unset, unset, unset)
    error = ctypes.c_int(0)
    handle = pulse.pa_simple_new(None, b"flash_beep", 1, None, b"beep", ctypes.byref(spec), None, ctypes.byref(attr),
                                 ctypes.byref(error))
    if not handle:
        sys.exit("no sound server: error %d" % error.value)
    return pulse, handle


def feed(pulse, handle):
    silence = bytes(CHUNK * 4)
    error = ctypes.c_int(0)
    n = 0
    while True:
        t = n * CHUNK / RATE
        if t >= END:
            break
        latency = pulse.pa_simple_get_latency(handle, ctypes.byref(error)) / 1e6
        delay = start + t - latency - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        elif delay < -CHUNK / RATE:
            n += 1
            continue
        if beeping(t):
            samples = []
            for i in range(CHUNK):
                v = int(16000 * math.sin(2 * math.pi * 1000 * (n * CHUNK + i) / RATE))
                samples.append(struct.pack("<hh", v, v))
            data = b"".join(samples)
        else:
            data = silence
        pulse.pa_simple_write(handle, data, len(data), ctypes.byref(error))
        n += 1
    pulse.pa_simple_drain(handle, ctypes.byref(error))
    pulse.pa_simple_free(handle)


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
    pulse, handle = open_player()
    start = time.monotonic()
    threading.Thread(target=feed, args=(pulse, handle), daemon=True).start()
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
