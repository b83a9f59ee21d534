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
"""

import argparse
import http.server
import json
import os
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
        self.env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            self.env.pop(key, None)
        self.env.update({
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_STATE_HOME": os.path.join(self.work, "state"),
            "CALVENTO_E2E_CASE": args.case,
            "LIBGL_ALWAYS_SOFTWARE": "1",
        })
        self._start_desktop()

    # The desktop ----------------------------------------------------------

    def _start_desktop(self):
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

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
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
        p = subprocess.Popen(["xmessage", "-geometry", "220x60+1040+720", "another window"], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.children.append(p)
        return self.window("xmessage")

    def screenshot(self):
        p = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env, capture_output=True,
                           timeout=20)
        check(p.returncode == 0, "screenshot failed: %s" % p.stderr.decode(errors="replace"))
        return Image(1280, 800, p.stdout)

    def save_screenshot(self, name):
        path = os.path.join(self.work, name + ".png")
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

    def serve(self, pages):
        """An HTTP server on 127.0.0.1 for pages {path: html or script}; it records
        every request path and stops with the session."""
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = pages.get(self.path.split("?")[0])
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

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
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
