#!/usr/bin/env python3
"""Prints every include that runs from a lower layer up to a higher one and
fails if there is one. The floors, lowest first:

    base -> platform -> bridge -> services -> App -> ports

A file may include its own floor and the floors below it. tests/, bench/ and
fuzz/ sit on top and may include anything, and no floor includes them. Below
ports no file includes GTK, GLib or WebKit headers: they belong to the GTK
port alone.

Usage: tools/check-layers.py [source root]   (default: the checkout this file is in)
"""

import os
import re
import sys

FLOORS = ["base", "platform", "bridge", "services", "App", "ports"]
ON_TOP = {"tests", "bench", "fuzz"}
TOOLKIT = re.compile(r"^(gtk|gdk|gio|glib|gobject|webkit|jsc|libsoup)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc")


def floor_of(relative):
    top = relative.split("/", 1)[0]
    return FLOORS.index(top) if top in FLOORS else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    checked = 0
    for top in FLOORS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                own = floor_of(relative)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        quote, target = match.groups()
                        where = f"{relative}:{number}: {line.strip()}"
                        if quote == "<":
                            if own < FLOORS.index("ports") and TOOLKIT.match(target):
                                problems.append(f"{where}  ({top} may not include the GUI toolkit)")
                            continue
                        # A quoted include is relative to the including file
                        # first, then to the source root.
                        beside = os.path.normpath(os.path.join(os.path.dirname(relative), target))
                        resolved = beside if os.path.exists(os.path.join(root, beside)) else os.path.normpath(target)
                        floor = floor_of(resolved)
                        if floor is None:
                            if resolved.split("/", 1)[0] in ON_TOP:
                                problems.append(f"{where}  ({top} may not include {resolved.split('/', 1)[0]}/)")
                            continue
                        if floor > own:
                            problems.append(f"{where}  ({top} may not include {FLOORS[floor]})")
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) run from a lower layer to a higher one", file=sys.stderr)
        return 1
    print(f"check-layers: {checked} files, no include runs up ({' -> '.join(FLOORS)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
