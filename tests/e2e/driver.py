#!/usr/bin/env python3
"""End-to-end driver: runs one case of tests/e2e/cases/ against the real
program on a desktop of its own (Xvfb, openbox and a session bus started
here, so cases can run in parallel), and fails with a readable message.

A case is a Python file with `run(s)`, where `s` is a Session (below). The
test bundle's page loads public/cases/<case>.js when it exists; its checks
report through console lines that the driver reads from standard error:
    E2E {"name": ..., "ok": true|false, "detail": ...}   one check
    E2E-READY                                          the page and bridge are up
    E2E-DONE                                           the case's script finished
Every wait is bounded and every process started here is stopped at the end.

CALVENTO_E2E_DISPLAY=wayland gives the case a headless sway instead (a
virtual keyboard on its seat, grim for pictures, swaymsg for focus, size and
the pointer); the X11 helpers that cases call through Session.xdo are
translated there. Run as root, CALVENTO_E2E_USER=NAME runs the case as that
unprivileged user, so that WebKit's web process keeps its sandbox.
"""

import argparse
import http.server
import json
import os
import pwd
import re
import runpy
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import types

# Waits last this many times longer: a program under ThreadSanitizer runs
# several times slower (run-tests.sh sets it for that run).
TIME_SCALE = float(os.environ.get("CALVENTO_E2E_TIME_SCALE", "1"))

COVER_RGB = (0x12, 0x3D, 0x56)

# Which desktop a case gets: "x11" (Xvfb and openbox) or "wayland" (sway).
DISPLAY_KIND = os.environ.get("CALVENTO_E2E_DISPLAY", "x11")

SWAY_CONFIG = """output HEADLESS-1 resolution 1280x800 position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
focus_on_window_activation focus
xwayland disable
# Windows float where a test can find them, as on a stacking desktop.
for_window [title=".*"] floating enable, move position 0 0
for_window [title="^another window$"] move position 1040 720
bindsym Mod1+F4 kill
"""

# The other window of a Wayland desktop (an X11 session uses xmessage).
OTHER_WINDOW_SCRIPT = """
import gi
gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk
app = Gtk.Application(application_id="app.calvento.e2e.other")
def activate(app):
    w = Gtk.ApplicationWindow(application=app, title="another window")
    w.set_default_size(220, 60)
    w.set_child(Gtk.Label(label="another window"))
    w.present()
app.connect("activate", activate)
app.run([])
"""


# The xdotool commands Session.xdo knows on Wayland (a key list ends at one).
XDO_COMMANDS = {"search", "windowactivate", "windowminimize", "windowsize", "key", "type", "mousemove", "click"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Output:
    """Lines of a process's standard error, collected by a thread."""

    def __init__(self, stream, log_path):
        self.lines = []
        self._cond = threading.Condition()
        self._log = open(log_path, "w", encoding="utf-8", errors="replace")
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self._log.write(line + "\n")
            self._log.flush()
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()

    def wait(self, predicate, timeout, what):
        timeout *= TIME_SCALE
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, line in enumerate(self.lines):
                    m = predicate(line, i)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("timed out after %.0fs waiting for %s" % (timeout, what))
                self._cond.wait(min(left, 0.2))

    def snapshot(self):
        with self._cond:
            return list(self.lines)


class App:
    def __init__(self, session, args, env, name):
        self.session = session
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, start_new_session=True)
        self.output = Output(self.proc.stderr, os.path.join(session.work, name + ".log"))
        self.cursor = 0

    def wait_line(self, pattern, timeout=30, after_cursor=True):
        """Waits for a stderr line matching the regex (after the cursor, which
        then moves past it). Returns the match."""
        regex = re.compile(pattern)
        start = self.cursor if after_cursor else 0

        def predicate(line, i):
            if i < start:
                return None
            m = regex.search(line)
            if m:
                self.cursor = i + 1
            return m

        return self.output.wait(predicate, timeout, "/%s/" % pattern)

    def has_line(self, pattern):
        regex = re.compile(pattern)
        return any(regex.search(l) for l in self.output.snapshot())

    def results(self):
        """The page's check reports, in order."""
        out = []
        for line in self.output.snapshot():
            i = line.find("E2E {")
            if i >= 0:
                out.append(json.loads(line[i + 4:]))
        return out

    def expect_checks(self, names, timeout=60):
        """Waits for E2E-DONE, then requires every named check and no failure."""
        self.wait_line(r"E2E-DONE", timeout, after_cursor=False)
        results = self.results()
        failed = [r for r in results if not r.get("ok")]
        check(not failed, "checks failed in the page: " + json.dumps(failed, indent=1))
        seen = {r["name"] for r in results}
        missing = [n for n in names if n not in seen]
        check(not missing, "checks never reported: %s" % missing)
        return results

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        return self.proc.returncode


class Image:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def fraction(self, rect, rgb, tolerance=6, step=4):
        """Share of sampled pixels in rect (x, y, w, h) that have the colour."""
        x0, y0, w, h = rect
        hits = total = 0
        for y in range(max(y0, 0), min(y0 + h, self.height), step):
            for x in range(max(x0, 0), min(x0 + w, self.width), step):
                p = self.pixel(x, y)
                total += 1
                if all(abs(p[k] - rgb[k]) <= tolerance for k in range(3)):
                    hits += 1
        return hits / total if total else 0.0

    def count_near(self, rect, rgb, tolerance=40, step=1):
        x0, y0, w, h = rect
        n = 0
        for y in range(max(y0, 0), min(y0 + h, self.height), step):
            for x in range(max(x0, 0), min(x0 + w, self.width), step):
                p = self.pixel(x, y)
                if all(abs(p[k] - rgb[k]) <= tolerance for k in range(3)):
                    n += 1
        return n


SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>%s</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    def __init__(self, args):
        self.host = args.host
        self.calvento = args.calvento
        self.bundle = args.bundle
        self.case = args.case
        self.work = tempfile.mkdtemp(prefix="calvento-e2e-%s-" % args.case, dir=args.work)
        self.apps = []
        self.children = []
        self.servers = []
        self.wayland = DISPLAY_KIND == "wayland"
        # Whether the desktop tells a window that it was minimised (xdg-shell has no such state).
        self.tells_minimised = not self.wayland
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "SWAYSOCK"):
            self.env.pop(key, None)
        if os.geteuid() != 0:
            # A normal user's web process runs in WebKit's sandbox, as users get it.
            self.env.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
        # A runtime folder of the session's own (the compositor's socket, the
        # sandbox's bus proxies), short enough for socket paths.
        self.runtime = tempfile.mkdtemp(prefix="calvento-rt-")
        self.env.update({
            "GDK_BACKEND": "wayland" if self.wayland else "x11",
            "XDG_RUNTIME_DIR": self.runtime,
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            "CALVENTO_E2E_CASE": args.case,
            # Settings stay in memory: the desktop's dconf is not the test's.
            "GSETTINGS_BACKEND": "memory",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        self._start_desktop()

    # The desktop ----------------------------------------------------------

    def _start_desktop(self):
        if self.wayland:
            self._start_sway()
        else:
            self._start_xvfb()
        self._start_bus()
        if not self.wayland:
            self._start_openbox()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        self.children.append(xvfb)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline, "Xvfb did not start")
            chunk = os.read(read_fd, 16)
            check(chunk, "Xvfb exited before it reported a display")
            number += chunk
        os.close(read_fd)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def _start_sway(self):
        config = os.path.join(self.work, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG)
        env = dict(self.env, WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        log = open(os.path.join(self.work, "sway.log"), "w")
        sway = subprocess.Popen(["sway", "--config", config], env=env, stdout=log, stderr=log, start_new_session=True)
        self.children.append(sway)

        def sockets():
            check(sway.poll() is None, "sway exited with %s (see %s)" % (sway.returncode, log.name))
            names = os.listdir(self.runtime)
            display = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.") and n.endswith(".sock")]
            return (display[0], ipc[0]) if display and ipc else None
        display, ipc = self.poll(sockets, 30, "sway to start")
        self.env["WAYLAND_DISPLAY"] = display
        self.env["SWAYSOCK"] = os.path.join(self.runtime, ipc)
        self.poll(lambda: self._sway("-t", "get_outputs").startswith("["), 20, "sway to answer")
        # Without a keyboard on the seat no window is ever active: wtype keeps one while it sleeps.
        keyboard = subprocess.Popen(["wtype", "-s", "600000", ""], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(keyboard)
        self.poll(lambda: '"type": "keyboard"' in self._sway("-t", "get_inputs"), 20, "the virtual keyboard")

    def _sway(self, *args, timeout=10):
        p = subprocess.run(["swaymsg"] + list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        return p.stdout

    def _start_bus(self):
        # A bus of the test's own: services are activated only from the test's
        # data folder, so a notification daemon installed on the machine never
        # answers in place of the stand-in server (or in place of none).
        services = os.path.join(self.env["XDG_DATA_HOME"], "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        config = os.path.join(self.work, "session-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG % services)
        dbus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(dbus)
        address = dbus.stdout.readline().decode().strip()
        check(address, "dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_openbox(self):
        # The window manager owns the screen once it has set its check window;
        # one that exits early (the display was still settling) is started again.
        def wm_ready():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                                 text=True, timeout=10).stdout
            return "window id" in out

        for attempt in range(3):
            log = open(os.path.join(self.work, "openbox-%d.log" % attempt), "w")
            openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=log, stderr=log,
                                       start_new_session=True)
            self.children.append(openbox)
            try:
                self.poll(lambda: openbox.poll() is not None or wm_ready(), 30, "openbox to start")
            except Failure:
                raise Failure("openbox did not take the screen (see %s)" % log.name)
            if openbox.poll() is None:
                break
        check(openbox.poll() is None, "openbox keeps exiting (see %s)" % log.name)

    # Programs -------------------------------------------------------------

    def start(self, *args, binary=None, env=None, name=None):
        """Starts the e2e host (or another binary) on the test bundle."""
        e = dict(self.env)
        if env:
            e.update(env)
        argv = [binary or self.host] + list(args)
        app = App(self, argv, e, name or "app%d" % len(self.apps))
        self.apps.append(app)
        return app

    def run_cli(self, *args, env=None, timeout=30, binary=None):
        """Runs the program to completion: (exit code, stdout, stderr)."""
        e = dict(self.env)
        if env is not None:
            e = env
        p = subprocess.run([binary or self.calvento] + list(args), env=e, capture_output=True, text=True,
                           timeout=timeout, stdin=subprocess.DEVNULL)
        return p.returncode, p.stdout, p.stderr

    def grant_notifications(self):
        """Allows the test bundle's notifications beforehand, as the user's
        `calvento permissions` would, so that no dialog asks."""
        code, out, err = self.run_cli("permissions", self.bundle, "notifications", "grant")
        check(code == 0, "calvento permissions failed: %s %s" % (out, err))

    def default_handler(self, schemes, name="e2e-handler"):
        """A program of the test's own as the desktop's default handler for
        the URL schemes (its .desktop file under XDG_DATA_HOME, mimeapps.list
        there and under XDG_CONFIG_HOME): it appends each URL it is given,
        one a line, to the file whose path it returns."""
        record = os.path.join(self.work, name + ".txt")
        script = os.path.join(self.work, name + ".sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % record)
        os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, name + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%u\nMimeType=%s\nNoDisplay=true\n"
                    % (name, script, "".join("x-scheme-handler/%s;" % scheme for scheme in schemes)))
        defaults = "[Default Applications]\n" + "".join(
            "x-scheme-handler/%s=%s.desktop\n" % (scheme, name) for scheme in schemes)
        for folder in (applications, self.env["XDG_CONFIG_HOME"]):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "mimeapps.list"), "w") as f:
                f.write(defaults)
        return record

    def xdo(self, *args, timeout=10):
        """xdotool with the arguments (on Wayland, the same steps through
        swaymsg and wtype); its standard output."""
        if self.wayland:
            return self._wayland_xdo(list(args), timeout)
        p = subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        return p.stdout.strip()

    def window(self, title, timeout=30):
        """The largest visible window with the title (GTK also maps a 1x1
        helper window with the same name)."""
        def probe():
            ids = self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)).split()
            sized = [(w * h, i) for i in ids for (_, _, w, h) in [self.geometry(i)] if w > 1 and h > 1]
            return max(sized)[1] if sized else None
        return self.poll(probe, timeout, "a window titled %r" % title)

    def dialog(self, title, timeout=30):
        """A dialog titled like its application's window: the smaller of
        two visible windows with that title."""
        def probe():
            ids = self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title)).split()
            sized = sorted((w * h, i) for i in ids for (_, _, w, h) in [self.geometry(i)] if w > 1 and h > 1)
            return sized[0][1] if len(sized) >= 2 else None
        return self.poll(probe, timeout, "a dialog titled %r" % title)

    def close_window(self, app, title="Calvento E2E", attempts=3):
        """Closes the program's window as a user does (Alt+F4 to the window
        manager) and waits for the program to exit. A busy desktop sometimes
        drops the key before the window has the focus: it is pressed again."""
        window = self.window(title)
        for attempt in range(attempts):
            if app.proc.poll() is not None:
                return
            try:
                self.xdo("windowactivate", "--sync", window)
            except subprocess.TimeoutExpired:
                pass  # the window went away meanwhile
            self.xdo("key", "--clearmodifiers", "alt+F4")
            try:
                self.poll(lambda: app.proc.poll() is not None, 10, "the program to exit after its window closed")
                return
            except Failure:
                if attempt == attempts - 1:
                    raise

    # Wayland ---------------------------------------------------------------

    def _sway_windows(self):
        """Every window of the sway session: {con id: node}, the hidden ones too."""
        try:
            tree = json.loads(self._sway("-t", "get_tree") or "{}")
        except ValueError:
            return {}
        found = {}

        def walk(node):
            if node.get("type") in ("con", "floating_con") and ("app_id" in node or "window" in node) \
                    and not node.get("nodes") and not node.get("floating_nodes"):
                found[str(node["id"])] = node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return found

    def _sway_cmd(self, command):
        out = self._sway(command)
        check('"success": true' in out, "swaymsg %r: %s" % (command, out.strip()))

    def _wayland_keys(self, combo):
        """wtype arguments for an xdotool key combination such as alt+F4 or ctrl+shift+i."""
        names = {"alt": "alt", "ctrl": "ctrl", "control": "ctrl", "shift": "shift", "super": "logo"}
        parts = combo.split("+")
        mods = [names[p.lower()] for p in parts[:-1]]
        args = []
        for m in mods:
            args += ["-M", m]
        args += ["-k", parts[-1]]
        for m in reversed(mods):
            args += ["-m", m]
        return args

    def _wayland_xdo(self, args, timeout):
        """The xdotool steps the cases use, done on sway: search, windowactivate,
        windowminimize, windowsize, key, type and mousemove (no click)."""
        out = []
        while args:
            command = args.pop(0)
            flags = []
            while args and args[0].startswith("--"):
                flags.append(args.pop(0))
                if flags[-1] in ("--name", "--delay", "--window"):
                    flags.append(args.pop(0))
            if command == "search":
                pattern = re.compile(flags[flags.index("--name") + 1])
                visible = "--onlyvisible" in flags
                out += [i for i, n in self._sway_windows().items()
                        if pattern.search(n.get("name") or "") and (n.get("visible") or not visible)]
                args = []
            elif command == "windowactivate":
                window = args.pop(0)
                node = self._sway_windows().get(window)
                check(node is not None, "no window %s to activate" % window)
                if not node.get("visible"):
                    self._sway_cmd("[con_id=%s] scratchpad show" % window)
                self._sway_cmd("[con_id=%s] focus" % window)
                if "--sync" in flags:
                    self.poll(lambda: self._sway_windows().get(window, {}).get("focused"), timeout, "the focus")
            elif command == "windowminimize":
                # A Wayland window cannot be minimised from outside; the scratchpad hides it.
                window = args.pop(0)
                self._sway_cmd("[con_id=%s] move scratchpad" % window)
                if "--sync" in flags:
                    self.poll(lambda: not self._sway_windows().get(window, {}).get("visible"), timeout, "the hiding")
            elif command == "windowsize":
                window, width, height = args.pop(0), args.pop(0), args.pop(0)
                self._sway_cmd("[con_id=%s] resize set width %s px height %s px" % (window, width, height))
            elif command == "key":
                if "--window" in flags:
                    self._sway_cmd("[con_id=%s] focus" % flags[flags.index("--window") + 1])
                while args and args[0] not in XDO_COMMANDS:
                    self._wtype(self._wayland_keys(args.pop(0)), timeout)
            elif command == "type":
                delay = flags[flags.index("--delay") + 1] if "--delay" in flags else "12"
                self._wtype(["-d", delay, args.pop(0)], timeout)
            elif command == "mousemove":
                x, y = args.pop(0), args.pop(0)
                self._sway_cmd("seat seat0 cursor set %s %s" % (x, y))
            elif command == "click":
                # sway's seat moves its cursor, but a headless seat has no pointer
                # device, so no window would ever get the click.
                raise Failure("a click needs a pointer, which headless sway does not have")
            else:
                raise Failure("xdotool %s has no Wayland counterpart in the driver" % command)
        return "\n".join(out)

    def _wtype(self, args, timeout):
        p = subprocess.run(["wtype"] + args, env=self.env, capture_output=True, text=True, timeout=timeout)
        check(p.returncode == 0, "wtype %s: %s" % (" ".join(args), p.stderr.strip()))

    def _ppm(self, data):
        """An Image from a binary PPM (P6, maximum 255)."""
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        check(fields[0] == b"P6" and fields[3] == b"255", "grim gave no 8-bit PPM")
        width, height = int(fields[1]), int(fields[2])
        return Image(width, height, data[pos + 1:pos + 1 + width * height * 3])

    # Windows ---------------------------------------------------------------

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        if self.wayland:
            node = self._sway_windows().get(window)
            if not node or not node.get("visible"):
                return (0, 0, 0, 0)
            r = node["rect"]
            return (r["x"], r["y"], r["width"], r["height"])
        out = subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True, timeout=10).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                    int(values["Height"]))
        except (KeyError, ValueError):
            return (0, 0, 0, 0)

    def other_window(self):
        """A small window of another program, to take the focus away."""
        if self.wayland:
            p = subprocess.Popen([sys.executable, "-c", OTHER_WINDOW_SCRIPT], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
            self.children.append(p)
            return self.window("another window")
        p = subprocess.Popen(["xmessage", "-geometry", "220x60+1040+720", "another window"], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(p)
        return self.window("xmessage")

    def screenshot(self):
        if self.wayland:
            p = subprocess.run(["grim", "-t", "ppm", "-"], env=self.env, capture_output=True, timeout=20)
            check(p.returncode == 0, "screenshot failed: %s" % p.stderr.decode(errors="replace"))
            return self._ppm(p.stdout)
        p = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env, capture_output=True,
                           timeout=20)
        check(p.returncode == 0, "screenshot failed: %s" % p.stderr.decode(errors="replace"))
        return Image(1280, 800, p.stdout)

    def save_screenshot(self, name):
        path = os.path.join(self.work, name + ".png")
        if self.wayland:
            subprocess.run(["grim", path], env=self.env, timeout=20)
            return path
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=20)
        return path

    def poll(self, probe, timeout, what, interval=0.1):
        timeout *= TIME_SCALE
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("timed out after %.0fs waiting for %s" % (timeout, what))
            time.sleep(interval)

    def dev_server_pages(self, case):
        """The test bundle's page as a dev server serves it: index.html (also at
        /), e2e.js and cases/<case>.js, for serve()."""
        public = os.path.join(self.bundle, "public")
        pages = {}
        for name in ("index.html", "e2e.js", "cases/%s.js" % case):
            with open(os.path.join(public, name), encoding="utf-8") as f:
                pages["/" + name] = f.read()
        pages["/"] = pages["/index.html"]
        return pages

    def serve(self, pages, port=0, fallback=None):
        """An HTTP server on 127.0.0.1 for pages {path: html or script, or a
        function that answers the request handler itself}; it records every
        request path and stops with the session. port: a given one (0: any).
        fallback: the function that answers a path without a page (default:
        204 No Content)."""
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = pages.get(self.path.split("?")[0], fallback)
                if callable(body):
                    body(self)
                    return
                if body is None:
                    self.send_response(204)
                    self.end_headers()
                    return
                data = body.encode() if isinstance(body, str) else body
                kind = "text/javascript" if self.path.split("?")[0].endswith(".js") else "text/html"
                self.send_response(200)
                self.send_header("Content-Type", kind + "; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        server.timeout = 1
        thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        thread.start()
        self.servers.append(server)
        return "http://127.0.0.1:%d" % server.server_address[1], requests

    def close(self):
        for app in self.apps:
            app.stop()
        for server in self.servers:
            server.shutdown()
            server.server_close()
        for child in reversed(self.children):
            if child.poll() is None:
                try:
                    os.killpg(child.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)


def become_user(args):
    """Run as root with CALVENTO_E2E_USER=NAME: the rest of the case runs as
    that user (its work folder owned by it), as a user's desktop would."""
    name = os.environ.get("CALVENTO_E2E_USER")
    if not name or os.geteuid() != 0:
        return
    try:
        user = pwd.getpwnam(name)
    except KeyError:
        raise Failure("CALVENTO_E2E_USER names no user: %r" % name)
    work = os.path.join(args.work or tempfile.gettempdir(), "user-" + name)
    os.makedirs(work, exist_ok=True)
    os.chown(work, user.pw_uid, user.pw_gid)
    os.initgroups(name, user.pw_gid)
    os.setgid(user.pw_gid)
    os.setuid(user.pw_uid)
    home = user.pw_dir if os.access(user.pw_dir, os.W_OK) else work
    os.environ.update({"HOME": home, "USER": name, "LOGNAME": name})
    os.environ.pop("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", None)
    args.work = work
    for path, mode in ((args.host, os.X_OK), (args.calvento, os.X_OK), (args.bundle, os.R_OK | os.X_OK),
                       (__file__, os.R_OK)):
        check(os.access(path, mode), "%s cannot use %s: every folder above it must be open to others" % (name, path))


def load_case(name):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases", name + ".py")
    return types.SimpleNamespace(**runpy.run_path(path, run_name="case_" + name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="the e2e host program")
    parser.add_argument("--calvento", required=True, help="the calvento program")
    parser.add_argument("--bundle", required=True, help="the test bundle")
    parser.add_argument("--case", required=True)
    parser.add_argument("--work", default=None, help="where logs and screenshots go")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.work:
        os.makedirs(args.work, exist_ok=True)

    case = load_case(args.case)
    # A hard stop for the whole case, whatever hangs.
    signal.signal(signal.SIGALRM, lambda *a: (_ for _ in ()).throw(Failure("case exceeded its time limit")))
    signal.alarm(int(getattr(case, "TIME_LIMIT", 120) * TIME_SCALE))
    session = None
    ok = False
    try:
        become_user(args)
        session = Session(args)
        case.run(session)
        ok = True
        print("e2e %s: passed" % args.case)
    except Failure as e:
        print("e2e %s: FAILED: %s" % (args.case, e))
        if session:
            try:
                print("screen at the failure: %s" % session.save_screenshot("failure"))
            except Exception:
                pass
    finally:
        signal.alarm(0)
        if session:
            session.close()
            if not ok:
                for app in session.apps:
                    lines = app.output.snapshot()
                    print("---- last lines of %s ----" % " ".join(app.proc.args[:2]))
                    for line in lines[-60:]:
                        print(line)
                print("work folder: %s" % session.work)
            elif not args.keep:
                shutil.rmtree(session.work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
