#!/usr/bin/env python3
"""Prints every include that runs from a lower layer up to a higher one and
fails if there is one. The floors, lowest first:

    base -> platform -> bridge -> services -> App -> ports

A file may include its own floor and the floors below it. tests/, bench/ and
fuzz/ sit on top and may include anything, and no floor includes them. Below
ports no file includes GTK, GLib or WebKit headers. Inside ports/ only
ports/gtk includes GTK, GDK, WebKit or JavaScriptCore, directly or through a
header of ports/gtk: the other port folders (distribution, glib, gstreamer,
testing) build without the toolkit.

It also fails on include cycles among the project's own files. A header and
the source of the same name are one unit (Foo.h and Foo.cpp); a unit depends
on another when either of its files includes the other's header. A cycle is
a group of units each of which reaches all the others, printed with the
includes that close it.

Usage: tools/check-layers.py [source root]   (default: the checkout this file is in)
"""

import collections
import os
import re
import sys

FLOORS = ["base", "platform", "bridge", "services", "App", "ports"]
ON_TOP = {"tests", "bench", "fuzz"}
TOOLKIT = re.compile(r"^(gtk|gdk|gio|glib|gobject|webkit|jsc|libsoup)")
# The GUI toolkit and its web view, which only the GTK port may include.
GUI = re.compile(r"^(gtk|gdk|webkit\d*|jsc|JavaScriptCore)/")
GUI_PORT = "ports/gtk"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCES = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".inc")


def needs_no_gui(relative):
    """A file of a port folder other than the GTK port's."""
    return relative.startswith("ports/") and not (relative + "/").startswith(GUI_PORT + "/")


def port_of(relative):
    return "/".join(relative.split("/", 2)[:2])


def floor_of(relative):
    top = relative.split("/", 1)[0]
    return FLOORS.index(top) if top in FLOORS else None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    checked = 0
    # unit -> {unit it depends on: [the includes that make it so]}
    depends = collections.defaultdict(lambda: collections.defaultdict(list))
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
                            elif needs_no_gui(relative) and GUI.match(target):
                                problems.append(f"{where}  (only {GUI_PORT} may include GTK, GDK, WebKit or "
                                                f"JavaScriptCore; {port_of(relative)} builds without them)")
                            continue
                        # A quoted include is relative to the including file
                        # first, then to the source root.
                        beside = os.path.normpath(os.path.join(os.path.dirname(relative), target))
                        resolved = beside if os.path.exists(os.path.join(root, beside)) else os.path.normpath(target)
                        if os.path.isfile(os.path.join(root, resolved)):
                            unit, other = os.path.splitext(relative)[0], os.path.splitext(resolved)[0]
                            if unit != other:
                                depends[unit][other].append(f"{relative}:{number} includes {resolved}")
                        if needs_no_gui(relative) and (resolved + "/").startswith(GUI_PORT + "/"):
                            problems.append(f"{where}  ({port_of(relative)} may not include {GUI_PORT}, "
                                            f"which brings GTK and WebKit with it)")
                        floor = floor_of(resolved)
                        if floor is None:
                            if resolved.split("/", 1)[0] in ON_TOP:
                                problems.append(f"{where}  ({top} may not include {resolved.split('/', 1)[0]}/)")
                            continue
                        if floor > own:
                            problems.append(f"{where}  ({top} may not include {FLOORS[floor]})")
    for problem in problems:
        print(problem)
    cycles = include_cycles(depends)
    for units in cycles:
        print(f"include cycle among {', '.join(units)}:")
        for unit in units:
            for other in sorted(depends[unit]):
                if other in units:
                    for include in depends[unit][other]:
                        print(f"    {include}")
    if problems:
        print(f"check-layers: {len(problems)} include(s) run from a lower layer to a higher one", file=sys.stderr)
    if cycles:
        print(f"check-layers: {len(cycles)} include cycle(s)", file=sys.stderr)
    if problems or cycles:
        return 1
    print(f"check-layers: {checked} files, no include runs up ({' -> '.join(FLOORS)}), no include cycle")
    return 0


def include_cycles(depends):
    """The strongly connected groups of more than one unit (Tarjan), each
    sorted, in the order of their first unit."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    units = sorted(set(depends) | {other for targets in depends.values() for other in targets})

    for start in units:
        if start in index:
            continue
        # Iterative, so that a long chain of includes needs no deep recursion.
        work = [(start, iter(sorted(depends.get(start, {}))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            advanced = False
            for other in targets:
                if other not in index:
                    index[other] = low[other] = len(index)
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(depends.get(other, {})))))
                    advanced = True
                    break
                if other in on_stack:
                    low[unit] = min(low[unit], index[other])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[unit])
            if low[unit] == index[unit]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == unit:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


if __name__ == "__main__":
    sys.exit(main())
