#!/usr/bin/python3
"""A small window that takes files dropped on it and appends their paths to a file, one a line.

Usage: drop_target.py OUT — the window is titled "Harlum drop target" and fills 200 by 150 pixels.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib  # noqa: E402
from gi.repository import Gdk, Gtk  # noqa: E402

out = sys.argv[1]


def received(_w, ctx, _x, _y, data, _info, time):
    with open(out, "a", encoding="utf-8") as f:
        for uri in data.get_uris() or []:
            f.write(GLib.filename_from_uri(uri)[0] + "\n")
    Gtk.drag_finish(ctx, True, False, time)


win = Gtk.Window(title="Harlum drop target")
win.set_default_size(200, 150)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drop here"))
box.drag_dest_set(Gtk.DestDefaults.ALL, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-received", received)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.move(0, 600)
win.show_all()
Gtk.main()
