#!/usr/bin/python3
"""A window with known pixels to capture: black words on white and a pure red block.

Usage: screen_target.py X Y — the undecorated window "Harlum screen target" stands at X, Y, keeps
above the others and fills 520 by 220 pixels: the words "INVOICE 4217" in large type from
about (24, 40) to (460, 110), and the red block at (400, 130) to (480, 190).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

W, H = 520, 220
CSS = b"""
window, .paper { background: #ffffff; }
.words { font: bold 56px "DejaVu Sans"; color: #000000; }
.block { background: #ff0000; }
"""

provider = Gtk.CssProvider()
provider.load_from_data(CSS)
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), provider, Gtk.STYLE_PROVIDER_PRIORITY_USER)

win = Gtk.Window(title="Harlum screen target")
win.set_decorated(False)
win.set_keep_above(True)
win.set_default_size(W, H)
win.set_resizable(False)
paper = Gtk.Fixed()
paper.get_style_context().add_class("paper")
paper.set_size_request(W, H)
words = Gtk.Label(label="INVOICE 4217")
words.get_style_context().add_class("words")
paper.put(words, 24, 40)
block = Gtk.EventBox()
block.get_style_context().add_class("block")
block.set_size_request(80, 60)
paper.put(block, 400, 130)
win.add(paper)
win.connect("destroy", Gtk.main_quit)
win.move(int(sys.argv[1]), int(sys.argv[2]))
win.show_all()
Gtk.main()
