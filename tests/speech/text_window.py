#!/usr/bin/python3
# A window with one GTK text entry, to type or paste into; every change of its text is written
# to the file named by the first argument.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

out = sys.argv[1]
window = Gtk.Window(title="Harlum test entry")
window.set_default_size(500, 80)
entry = Gtk.Entry()


def changed(widget):
    with open(out + ".part", "w") as f:
        f.write(widget.get_text())
    os.replace(out + ".part", out)


entry.connect("changed", changed)
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
