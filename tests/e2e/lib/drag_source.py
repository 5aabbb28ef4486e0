#!/usr/bin/python3
"""A small window whose label can be dragged as a file (text/uri-list) onto another window.

Usage: drag_source.py FILE [FILE…] — every file is dragged at once; the window is titled "Harlum drag source" and fills 160 by 120 pixels.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib  # noqa: E402
from gi.repository import Gdk, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(f, None) for f in sys.argv[1:]]
win = Gtk.Window(title="Harlum drag source")
win.set_default_size(160, 120)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.move(0, 0)
win.show_all()
Gtk.main()
