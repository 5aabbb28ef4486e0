#!/usr/bin/python3
"""Waits until another client holds both the pointer and the keyboard grab (as a region picker
does while it waits for a drag), then prints "grabbed". Exits 1 after the given seconds.

Each look tries a grab of its own and lets it go at once: "already grabbed" is the answer.
"""
import ctypes
import sys
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                           ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

ALREADY_GRABBED, GRAB_SUCCESS, ASYNC = 1, 0, 1
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
end = time.monotonic() + float(sys.argv[1] if len(sys.argv) > 1 else 10)


def held(grab, ungrab):
    r = grab()
    if r == GRAB_SUCCESS:
        ungrab(d, 0)
    x.XSync(d, 0)
    return r == ALREADY_GRABBED


while time.monotonic() < end:
    pointer = held(lambda: x.XGrabPointer(d, root, 0, 0, ASYNC, ASYNC, 0, 0, 0), x.XUngrabPointer)
    keyboard = held(lambda: x.XGrabKeyboard(d, root, 0, ASYNC, ASYNC, 0), x.XUngrabKeyboard)
    if pointer and keyboard:
        print("grabbed", flush=True)
        sys.exit(0)
    time.sleep(0.1)
sys.exit(1)
