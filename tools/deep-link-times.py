#!/usr/bin/env python3
"""How long a deep link takes: `xdg-open SCHEME://...` until the page's
"appUrlOpen" listener has the URL, cold (no instance running: the desktop
starts the application) and warm (the running instance is handed the URL),
for an application installed with `calvento install` and, run as root, for
the same application packaged with `calvento package --deb` and installed
with `dpkg -i` (removed again with `dpkg -r` at the end).

Each road runs on a desktop of its own (Xvfb, openbox and a session bus, as
the end-to-end cases get them) with a private HOME and XDG folders, so
nothing of the machine's user changes. After `dpkg -i` it also reports which
program the desktop entry, the notification agent's D-Bus activation file
and its autostart entry name, and where the running agent's program comes
from; after `dpkg -r`, which registrations still name a program that is gone.

    tools/deep-link-times.py --calvento build/ports/gtk/calvento [--rounds 5] [--road install|deb|both]

This is a measurement, not a test: it asserts no time. It fails only when a
step does not work at all (a link that never arrives, a package that does not
install).
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from driver import Failure, Session, check  # noqa: E402

APP_ID = "app.calvento.linktimes"
SCHEME = "calventolinktimes"
AGENT = "app.calvento.NotificationAgent"

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleDisplayName</key><string>Link Times</string>
<key>CFBundleIdentifier</key><string>%s</string>
<key>CFBundleIconFile</key><string>icon</string>
<key>CFBundleVersion</key><string>1</string>
<key>CFBundleShortVersionString</key><string>0.1.0</string>
<key>CalventoComment</key><string>Measures how long a deep link takes</string>
<key>CalventoKeywords</key><array><string>measure</string></array>
<key>CalventoMaintainer</key><string>Calvento Developers &lt;developers@calvento.invalid&gt;</string>
<key>CFBundleURLTypes</key><array><dict>
  <key>CFBundleURLName</key><string>%s</string>
  <key>CFBundleURLSchemes</key><array><string>%s</string></array>
</dict></array>
</dict></plist>
""" % (APP_ID, APP_ID, SCHEME)

# The page reports each URL with the wall clock of the moment its listener
# ran; a URL ending in /schedule also schedules a notification an hour ahead,
# which registers the notification agent.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Link Times</title></head><body>
<p>Link Times</p>
<script>
(async function () {
  "use strict";
  async function schedule() {
    try {
      const at = new Date(Date.now() + 3600 * 1000);
      const r = await window.bridge.call("LocalNotifications", "schedule",
        { notifications: [{ id: 1, title: "Later", body: "An hour ahead", schedule: { at: at } }] });
      console.log("LINK-TIMES-SCHEDULED " + JSON.stringify(r));
    } catch (e) {
      console.log("LINK-TIMES-SCHEDULED-ERROR " + e);
    }
  }
  await window.bridge.addListener("App", "appUrlOpen", function (data) {
    console.log("LINK-TIMES " + JSON.stringify({ url: data.url, at: Date.now() }));
    if (/\\/schedule$/.test(data.url)) schedule();
  });
})();
</script></body></html>
"""


def make_bundle(folder, icon):
    os.makedirs(os.path.join(folder, "public"))
    with open(os.path.join(folder, "Info.plist"), "w") as f:
        f.write(PLIST)
    with open(os.path.join(folder, "public", "index.html"), "w") as f:
        f.write(PAGE)
    shutil.copy2(icon, os.path.join(folder, "icon.png"))
    return folder


def load():
    return "%.2f %.2f %.2f" % os.getloadavg()


def summary(values):
    return "min %.2f  median %.2f  max %.2f s" % (min(values), statistics.median(values), max(values))


def name_owned(s, name):
    p = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name],
                       env=s.env, capture_output=True, text=True, timeout=10)
    return "true" in p.stdout


def owner_pid(s, name):
    p = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name],
                       env=s.env, capture_output=True, text=True, timeout=10)
    m = re.search(r"uint32 (\d+)", p.stdout)
    return int(m.group(1)) if m else None


def arrival(app, url, timeout):
    regex = re.compile(r"LINK-TIMES (\{.*\})$")

    def predicate(line, i):
        found = regex.search(line)
        if found:
            record = json.loads(found.group(1))
            if record["url"] == url:
                return record
        return None
    return app.output.wait(predicate, timeout, "the page to get %s" % url)["at"] / 1000.0


def measure(s, rounds, label):
    """Cold rounds (each instance stopped before the next), then warm rounds
    into the last cold instance. Returns (cold, warm) lists of seconds."""
    cold, warm = [], []
    instance = None
    for n in range(rounds):
        check(not name_owned(s, APP_ID), "an instance of %s still runs before a cold round" % APP_ID)
        url = "%s://cold/%s/%d" % (SCHEME, label, n)
        started = time.time()
        instance = s.start(url, binary="xdg-open", name="%s-cold-%d" % (label, n))
        cold.append(arrival(instance, url, 60) - started)
        if n + 1 < rounds:
            instance.stop()
            s.poll(lambda: not name_owned(s, APP_ID), 20, "the instance to go")
    # The window is up and the page idle before the first warm link.
    time.sleep(1)
    for n in range(rounds):
        url = "%s://warm/%s/%d" % (SCHEME, label, n)
        started = time.time()
        opener = s.start(url, binary="xdg-open", name="%s-warm-%d" % (label, n))
        warm.append(arrival(instance, url, 30) - started)
        s.poll(lambda: opener.proc.poll() is not None, 20, "xdg-open to hand over and return")
        check(opener.proc.returncode == 0, "xdg-open exited %s" % opener.proc.returncode)
    return cold, warm, instance


def session(work, calvento, name):
    args = types.SimpleNamespace(host=calvento, calvento=calvento, bundle=None, case=name, work=work)
    s = Session(args)
    home = os.path.join(s.work, "home")
    os.makedirs(home)
    s.env.update({"HOME": home, "XDG_DATA_DIRS": "/usr/local/share:/usr/share"})
    for key in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
        s.env.pop(key, None)
    for key in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
        os.makedirs(s.env[key], exist_ok=True)
    return s


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def exec_line(text, key="Exec"):
    if text is None:
        return None
    for line in text.splitlines():
        if line.startswith(key + "="):
            return line.split("=", 1)[1]
    return None


def registrations(s):
    """What the agent's registrations in this user's folders name."""
    service = os.path.join(s.env["XDG_DATA_HOME"], "dbus-1", "services", AGENT + ".service")
    autostart = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", AGENT + ".desktop")
    return {"dbus service Exec": exec_line(read(service)), "autostart Exec": exec_line(read(autostart)),
            "autostart TryExec": exec_line(read(autostart), "TryExec")}


def missing_programs(regs):
    out = []
    for key, value in regs.items():
        if value:
            program = value.split()[0]
            if not os.path.exists(program):
                out.append("%s names %s, which is gone" % (key, program))
    return out


def report(title, rows):
    print("\n== %s" % title)
    for key, value in rows:
        print("  %-28s %s" % (key, value))
    sys.stdout.flush()


def install_road(args, bundle, results):
    s = session(args.work, args.calvento, "links-install")
    try:
        code, out, err = s.run_cli("install", bundle, binary=args.calvento)
        check(code == 0, "install exited %d: %s %s" % (code, out, err))
        before = load()
        cold, warm, instance = measure(s, args.rounds, "install")
        after = load()
        instance.stop()
        results["install"] = (cold, warm, before, after)
        report("after `calvento install` (%s)" % args.calvento,
               [("cold", summary(cold)), ("warm", summary(warm)),
                ("cold rounds", " ".join("%.2f" % v for v in cold)), ("warm rounds", " ".join("%.2f" % v for v in warm)),
                ("load before / after", "%s / %s" % (before, after))])
        code, out, err = s.run_cli("uninstall", bundle, binary=args.calvento)
        check(code == 0, "uninstall exited %d: %s" % (code, err))
    finally:
        s.close()
        if not args.keep:
            shutil.rmtree(s.work, ignore_errors=True)


def deb_road(args, bundle, results):
    check(os.geteuid() == 0, "dpkg -i needs root")
    check(subprocess.run(["dpkg-query", "-W", APP_ID], capture_output=True).returncode != 0,
          "%s is installed already; remove it first (dpkg -r %s)" % (APP_ID, APP_ID))
    s = session(args.work, args.calvento, "links-deb")
    installed = False
    try:
        # This user tried the application from the build tree first: install
        # registered the agent with the build tree's program, and uninstall
        # left that registration (the agent serves every application).
        for command in ("install", "uninstall"):
            code, out, err = s.run_cli(command, bundle, binary=args.calvento)
            check(code == 0, "%s exited %d: %s %s" % (command, code, out, err))
        earlier = registrations(s)
        deb = os.path.join(s.work, "linktimes.deb")
        code, out, err = s.run_cli("package", bundle, "--deb", deb, binary=args.calvento, timeout=300)
        check(code == 0 and os.path.isfile(deb), "package exited %d: %s %s" % (code, out, err))
        p = subprocess.run(["dpkg", "-i", deb], capture_output=True, text=True, timeout=300)
        check(p.returncode == 0, "dpkg -i failed: %s %s" % (p.stdout, p.stderr))
        installed = True
        lib = "/usr/lib/" + APP_ID
        entry_path = "/usr/share/applications/%s.desktop" % APP_ID
        entry = read(entry_path)
        launcher = exec_line(entry).split()[0]
        launcher_path = shutil.which(launcher, path="/usr/bin") or launcher
        launcher_text = read(launcher_path) or ""
        execs = [l for l in launcher_text.splitlines() if l.strip().startswith("exec ")]
        handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/" + SCHEME], env=s.env,
                                 capture_output=True, text=True, timeout=20).stdout.strip()
        rows = [("desktop entry", entry_path), ("  Exec", exec_line(entry)), ("  TryExec", exec_line(entry, "TryExec")),
                ("  launcher %s" % launcher_path, execs[0].strip() if execs else repr(launcher_text)),
                ("xdg-mime default", handler or "(none)"),
                ("dbus service (system-wide)", " ".join(
                    p for p in ["/usr/share/dbus-1/services/%s.service" % AGENT] if os.path.exists(p)) or "(none)"),
                ("user registrations before", json.dumps(earlier)),
                ("user registrations now", json.dumps(registrations(s)))]
        report("after `dpkg -i` of `calvento package --deb`", rows)
        check(handler == APP_ID + ".desktop", "after dpkg -i, xdg-open does not know %s:// (%r)" % (SCHEME, handler))

        # Allowed beforehand, as the user would with `permissions`: no dialog asks at the schedule below.
        code, out, err = s.run_cli("permissions", "/usr/share/%s/bundle" % APP_ID, "notifications", "grant",
                                   binary=lib + "/calvento")
        check(code == 0, "permissions grant exited %d: %s %s" % (code, out, err))
        before = load()
        cold, warm, instance = measure(s, args.rounds, "deb")
        after = load()
        results["deb"] = (cold, warm, before, after)
        program = os.readlink("/proc/%d/exe" % owner_pid(s, APP_ID)) if owner_pid(s, APP_ID) else None
        report("deep links after `dpkg -i`",
               [("cold", summary(cold)), ("warm", summary(warm)),
                ("cold rounds", " ".join("%.2f" % v for v in cold)), ("warm rounds", " ".join("%.2f" % v for v in warm)),
                ("load before / after", "%s / %s" % (before, after)), ("the instance's program", program)])

        # A notification registers the agent for this user: which program it names.
        opener = s.start("%s://warm/schedule" % SCHEME, binary="xdg-open", name="deb-schedule")
        m = instance.wait_line(r"LINK-TIMES-SCHEDULED(-ERROR)? (.*)$", 30)
        check(m.group(1) is None, "schedule failed: %s" % m.group(2))
        s.poll(lambda: opener.proc.poll() is not None, 20, "xdg-open to return")
        s.poll(lambda: registrations(s)["dbus service Exec"], 20, "the agent's registration")
        regs = registrations(s)
        s.poll(lambda: name_owned(s, AGENT), 30, "the notification agent to run")
        agent_pid = owner_pid(s, AGENT)
        agent_exe = os.readlink("/proc/%d/exe" % agent_pid) if agent_pid else None
        instance.stop()
        report("the notification agent after a schedule", [
            ("dbus service Exec", regs["dbus service Exec"]), ("autostart Exec", regs["autostart Exec"]),
            ("autostart TryExec", regs["autostart TryExec"]),
            ("running agent's program", agent_exe),
            ("from the package", str(bool(agent_exe) and subprocess.run(
                ["dpkg", "-S", agent_exe], capture_output=True, text=True).stdout.strip() or "no"))])
        # The agent waits on the store while the hour-ahead notification is
        # pending; it must go before the package does.
        if agent_pid:
            os.kill(agent_pid, 15)
            s.poll(lambda: not name_owned(s, AGENT), 20, "the agent to go")
    finally:
        if installed:
            p = subprocess.run(["dpkg", "-r", APP_ID], capture_output=True, text=True, timeout=300)
            left = [path for path in ["/usr/lib/" + APP_ID, "/usr/share/" + APP_ID,
                                      "/usr/share/applications/%s.desktop" % APP_ID] if os.path.exists(path)]
            cache = read("/usr/share/applications/mimeinfo.cache") or ""
            handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/" + SCHEME], env=s.env,
                                     capture_output=True, text=True, timeout=20).stdout.strip()
            regs = registrations(s)
            report("after `dpkg -r`", [
                ("dpkg -r", "exit %d" % p.returncode), ("files left", left or "none"),
                ("mimeinfo.cache", "still lists %s" % SCHEME if SCHEME in cache else "no %s entry" % SCHEME),
                ("xdg-mime default", handler or "(none)"),
                ("user registrations", json.dumps(regs)),
                ("naming a missing program", missing_programs(regs) or "none")])
            if missing_programs(regs):
                # The next calvento that starts takes them over.
                app = s.start("run", bundle, "--container", os.path.join(s.work, "container"), binary=args.calvento,
                              name="adopting")
                try:
                    app.wait_line(r"registration named a program that is gone", 30)
                    adopted = "yes: " + json.dumps(registrations(s))
                except Failure:
                    adopted = "no"
                app.stop()
                report("the build tree's calvento started after that", [("took them over", adopted)])
        s.close()
        if not args.keep:
            shutil.rmtree(s.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calvento", required=True, help="the calvento program (a build tree's)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--road", choices=["install", "deb", "both"], default="both")
    parser.add_argument("--work", default=None, help="where the desktops' folders go")
    parser.add_argument("--keep", action="store_true", help="keep the work folders")
    args = parser.parse_args()
    args.calvento = os.path.abspath(args.calvento)
    if args.work:
        os.makedirs(args.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="calvento-links-")
    bundle = make_bundle(os.path.join(work, "linktimes"), os.path.join(HERE, "..", "bundle", "icon.png"))
    results = {}
    print("cores %d, load %s" % (os.cpu_count(), load()))
    try:
        if args.road in ("install", "both"):
            install_road(args, bundle, results)
        if args.road in ("deb", "both"):
            deb_road(args, bundle, results)
    except Failure as e:
        print("deep-link-times: FAILED: %s" % e)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report("summary (seconds from xdg-open to the page's appUrlOpen, %d rounds)" % args.rounds,
           [("%s %s" % (road, kind), "%s   load %s / %s" % (summary(values[i]), values[2], values[3]))
            for road, values in results.items() for i, kind in ((0, "cold"), (1, "warm"))])
    return 0


if __name__ == "__main__":
    sys.exit(main())
