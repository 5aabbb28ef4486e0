#!/usr/bin/python3
"""Checks the include lines of src/ and helper/ against the folder layering:

  base      nothing but itself (no application state)
  app       base (the dispatcher, settings and state know no feature)
  media     base
  platform  base, media (one seam per operating-system service)
  features  (FEATURES below) the layers above and other features, with no circle between
            feature folders
  api       the local HTTP server: the layers above and the features; only main may use it
            (features register their routes and automation actions with the app's registry)
  shell     anything but main; the only folder that may use GTK, GLib or WebKit
  main      anything
  helper/   base only (it is a program of its own)

A folder of src/ without a rule here is reported: a new folder is given its place first.

Usage: check_layers.py [SOURCE_DIR]. Prints each violation; exits 1 when there is one.
"""
import pathlib
import re
import sys

LOWER = {"base": set(), "app": {"base"}, "media": {"base"}, "platform": {"base", "media"}}
FEATURES = {"automations", "documents", "engines", "meetings", "notes", "privacy", "reminders", "screen", "speech",
            "voice"}
SERVER = "api"
TOP = {"shell", "main"}
DESKTOP = re.compile(r"#\s*include\s*<(gtk|gdk|glib|gio|webkit2|jsc|libayatana-appindicator|libnotify)[/.-]")
QUOTED = re.compile(r'#\s*include\s*"([^"/]+)/[^"]*"')


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.suffix in (".cpp", ".hpp", ".h"))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    src = root / "src"
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    features = [f for f in folders if f in FEATURES]
    problems = [f"src/{f}: a folder without a rule in scripts/check_layers.py"
                for f in folders if f not in LOWER and f not in FEATURES and f not in TOP and f != SERVER]
    edges = {f: {} for f in features}  # feature -> {used feature: first include line}
    files = 0

    for folder in folders:
        for path in sources(src / folder):
            files += 1
            rel = path.relative_to(root)
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                where = f"{rel}:{number}"
                if folder != "shell" and DESKTOP.search(line):
                    problems.append(f"{where}: only src/shell may use the desktop libraries: {line.strip()}")
                m = QUOTED.search(line)
                if not m or m.group(1) == folder:
                    continue
                used = m.group(1)
                if used == SERVER and folder != "main":
                    problems.append(f"{where}: only main may use api; register with the app's registry: {line.strip()}")
                    continue
                if folder in LOWER:
                    if used not in LOWER[folder]:
                        allowed = ", ".join(sorted(LOWER[folder])) or "nothing outside itself"
                        problems.append(f"{where}: {folder} may use {allowed}, not {used}: {line.strip()}")
                elif folder in features:
                    if used in TOP:
                        problems.append(f"{where}: a feature may not use {used}: {line.strip()}")
                    elif used in edges:
                        edges[folder].setdefault(used, where)
                elif folder == SERVER:
                    if used in TOP:
                        problems.append(f"{where}: {SERVER} may not use {used}: {line.strip()}")
                elif folder == "shell" and used == "main":
                    problems.append(f"{where}: shell may not use main: {line.strip()}")

    # Circles between feature folders, each reported once with one include line per step.
    seen_cycles = set()

    def visit(node, trail):
        for nxt in sorted(edges[node]):
            if nxt in trail:
                cycle = trail[trail.index(nxt):] + [nxt]
                key = frozenset(cycle)
                if key not in seen_cycles:
                    seen_cycles.add(key)
                    steps = "; ".join(f"{a} -> {b} at {edges[a][b]}" for a, b in zip(cycle, cycle[1:]))
                    problems.append(f"feature folders in a circle: {steps}")
            else:
                visit(nxt, trail + [nxt])

    for f in features:
        visit(f, [f])

    helper = root / "helper"
    for path in sources(helper) if helper.is_dir() else []:
        files += 1
        rel = path.relative_to(root)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = QUOTED.search(line)
            if m and m.group(1) != "base":
                problems.append(f"{rel}:{number}: the helper may use base only: {line.strip()}")

    for p in problems:
        print(p)
    print(f"layers: {files} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
