#!/usr/bin/env python3
"""How long the desktop waits for the notification agent: from the D-Bus
activation request (StartServiceByName, what the bus does when an application
calls the agent and none runs) until the agent owns its name on the bus, with
the registration exactly as a `calvento` program writes it.

For each program (the build's `calvento` and, with --baseline, another one,
such as an older build), `PROGRAM install` of the demo bundle writes the
agent's D-Bus service file into a private XDG_DATA_HOME; a private
dbus-daemon reads it from there. Each round then starts the agent through
the bus, times the answer, and stops the agent again (by its pid, waiting
until its name is gone). The programs take turns round by round, after one
warm-up round each that is not counted, so that both run with warm page
caches and the same load. It prints the Exec line of each registration,
min/median/max per program, the ratio per round, and the load before and
after.

  python3 bench/agent/activationbench.py --build build [--baseline /path/to/old/calvento] [--rounds 5]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "app.calvento.NotificationAgent"

try:
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
except (ImportError, ValueError):
    # The system's Python has GObject introspection (as the e2e driver uses).
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

# The e2e sessions' bus: a private session bus that activates from one folder.
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from driver import SESSION_BUS_CONFIG  # noqa: E402


class Setup:
    """A private home with the registration `program install` writes, and
    a bus that activates from it."""

    def __init__(self, name, program):
        self.name = name
        self.work = tempfile.mkdtemp(prefix="calvento-activationbench-")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_"))}
        self.env.update(HOME=os.path.join(self.work, "home"), XDG_DATA_HOME=os.path.join(self.work, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                        XDG_STATE_HOME=os.path.join(self.work, "state"),
                        XDG_RUNTIME_DIR=os.path.join(self.work, "runtime"))
        for key in ("HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700)
        # install also asks the desktop which handler it chose; only the agent's registration matters here.
        subprocess.run([program, "install", os.path.join(TOP, "bundle")], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        services = os.path.join(self.env["XDG_DATA_HOME"], "dbus-1", "services")
        service = os.path.join(services, NAME + ".service")
        if not os.path.isfile(service):
            raise RuntimeError("%s install wrote no %s" % (program, service))
        with open(service) as f:
            self.exec_line = next((l.strip() for l in f if l.startswith("Exec=")), "(no Exec)")
        config = os.path.join(self.work, "bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG % services)
        self.daemon = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config],
                                       env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        address = self.daemon.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the bus did not start")
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def call(self, method, parameters, reply):
        return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 20000, None).unpack()

    def start(self):
        """Seconds from the activation request until the agent owns its name."""
        if self.call("NameHasOwner", GLib.Variant("(s)", (NAME,)), "(b)")[0]:
            raise RuntimeError("the agent is already running")
        begin = time.perf_counter()
        (answer,) = self.call("StartServiceByName", GLib.Variant("(su)", (NAME, 0)), "(u)")
        took = time.perf_counter() - begin
        if answer != 1:  # DBUS_START_REPLY_SUCCESS
            raise RuntimeError("StartServiceByName answered %d" % answer)
        return took

    def stop(self):
        (pid,) = self.call("GetConnectionUnixProcessID", GLib.Variant("(s)", (NAME,)), "(u)")
        os.kill(pid, signal.SIGTERM)
        deadline = time.time() + 10
        while self.call("NameHasOwner", GLib.Variant("(s)", (NAME,)), "(b)")[0] or os.path.exists("/proc/%d" % pid):
            if time.time() > deadline:
                raise RuntimeError("the agent (pid %d) did not stop" % pid)
            time.sleep(0.01)

    def close(self):
        self.bus.close_sync(None)
        self.daemon.terminate()
        self.daemon.wait(10)
        self.daemon.stdout.close()
        shutil.rmtree(self.work, ignore_errors=True)


def row(label, values, unit, scale, digits=1):
    shown = ["%8.*f" % (digits, v * scale) for v in (min(values), statistics.median(values), max(values))]
    print("  %-40s %s %s" % (label, " ".join(shown), unit))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(TOP, "build"))
    parser.add_argument("--baseline", help="another calvento program whose registration is measured the same way")
    parser.add_argument("--rounds", type=int, default=int(os.environ.get("ROUNDS", 5)))
    args = parser.parse_args()
    programs = [("this build", os.path.join(os.path.abspath(args.build), "ports", "gtk", "calvento"))]
    if args.baseline:
        programs.append(("baseline", os.path.abspath(args.baseline)))
    print("load before: %.2f %.2f %.2f (%d cores)" % (os.getloadavg() + (os.cpu_count(),)))
    setups = [Setup(name, program) for name, program in programs]
    try:
        for s in setups:
            print("%s: %s" % (s.name, s.exec_line))
        times = {s.name: [] for s in setups}
        for r in range(args.rounds + 1):
            for s in (setups if r % 2 == 0 else list(reversed(setups))):
                took = s.start()
                s.stop()
                if r > 0:  # the first round warms the page cache
                    times[s.name].append(took)
        print("-- activation to the name on the bus (%d rounds): min / median / max" % args.rounds)
        for s in setups:
            row(s.name, times[s.name], "ms", 1000.0)
        if args.baseline:
            ratios = [a / b for a, b in zip(times[setups[0].name], times[setups[1].name])]
            row("this build / baseline, per round", ratios, "", 1.0, 3)
    finally:
        for s in setups:
            s.close()
    print("load after: %.2f %.2f %.2f" % os.getloadavg())


if __name__ == "__main__":
    main()
