"""Installing an application for the desktop: `install` under a temporary
XDG_DATA_HOME writes a desktop entry that handles the bundle's URL scheme;
`xdg-open` of such a URL starts the application with it as its launch URL
and hands the next one to the running instance; the window carries the
application's own WM_CLASS and icon; `uninstall` leaves nothing behind and
puts the user's mimeapps.list back as it was, byte for byte. A scheme that
is not one (a line break that would add an https handler) is refused before
anything is written. The demo bundle installs and uninstalls the same way;
the notification agent's registrations stay, unless their program is gone."""

import os
import re
import shutil
import stat
import subprocess

from driver import check

TIME_LIMIT = 150


def tree(root):
    out = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.add(os.path.relpath(os.path.join(folder, name), root))
    return out


def desktop_keys(path):
    keys = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.rstrip("\n").partition("=")
            if sep:
                keys[key] = value
    return keys


def urls(app):
    return [l.split("E2E-URL ", 1)[1] for l in app.output.snapshot() if "E2E-URL " in l]


# The notification agent serves every application of the user: install
# registers it, uninstall leaves it.
AGENT = "app.calvento.NotificationAgent"
AGENT_FILES = {"dbus-1", "dbus-1/services", "dbus-1/services/%s.service" % AGENT,
               "autostart", "autostart/%s.desktop" % AGENT}


def leftovers(tree_now, tree_before):
    return {p for p in tree_now - tree_before
            if not p.startswith("calvento/containers") and p != "calvento" and p not in AGENT_FILES}


def agent_of(s):
    """The notification agent's program, calvento-agent, beside calvento (the
    e2e host, built elsewhere, finds the same one)."""
    return os.path.join(os.path.dirname(os.path.abspath(s.calvento)), "calvento-agent")


def check_installed(s, out, app_id, scheme, program, bundle_copy):
    data = s.env["XDG_DATA_HOME"]
    entry = os.path.join(data, "applications", app_id + ".desktop")
    check(os.path.isfile(entry), "no desktop entry at %s; install said %r" % (entry, out))
    check(os.stat(entry).st_mode & stat.S_IXUSR, "the desktop entry is not executable")
    keys = desktop_keys(entry)
    check(keys.get("Exec") == "%s open %%u %s" % (program, bundle_copy), "Exec %r" % keys.get("Exec"))
    check(keys.get("MimeType") == "x-scheme-handler/%s;" % scheme, "MimeType %r" % keys.get("MimeType"))
    check(keys.get("StartupWMClass") == app_id and keys.get("Icon") == app_id, "keys %r" % keys)
    check(keys.get("TryExec") == program and keys.get("Categories"), "TryExec or Categories: %r" % keys)
    check("NoDisplay" not in keys and "Hidden" not in keys, "the entry hides itself: %r" % keys)
    check(os.path.isfile(os.path.join(bundle_copy, "public", "index.html")), "no bundle copy at %s" % bundle_copy)
    icon = os.path.join(data, "icons", "hicolor", "256x256", "apps", app_id + ".png")
    check(os.path.isfile(icon), "no icon at %s" % icon)
    check(re.search(r"^  %s://  opens with %s\.desktop$" % (re.escape(scheme), re.escape(app_id)), out, re.M),
          "install did not report the handler: %r" % out)
    if shutil.which("desktop-file-validate"):
        p = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=20)
        check(p.returncode == 0 and not p.stdout.strip(), "desktop-file-validate: %s" % p.stdout)
    p = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/" + scheme], env=s.env,
                       capture_output=True, text=True, timeout=20)
    check(p.stdout.strip() == app_id + ".desktop", "xdg-mime answers %r" % p.stdout)
    # The agent's registrations start its own program, not `calvento agent`.
    service = os.path.join(data, "dbus-1", "services", AGENT + ".service")
    check(os.path.isfile(service) and "  notification agent %s" % service in out, "no agent registration: %r" % out)
    check(desktop_keys(service).get("Exec") == agent_of(s), "the agent's service file: %r" % desktop_keys(service))
    autostart = desktop_keys(os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", AGENT + ".desktop"))
    check(autostart.get("Exec") == agent_of(s) and autostart.get("TryExec") == agent_of(s),
          "the agent's autostart entry: %r" % autostart)


# The user's own defaults, one of them for a scheme the application takes:
# install replaces that one, and uninstall puts it back.
USER_DEFAULTS = ("# chosen by the user\n"
                 "[Default Applications]\n"
                 "text/html=firefox.desktop\n"
                 "x-scheme-handler/calvento-test=earlier.desktop\n"
                 "\n"
                 "[Added Associations]\n"
                 "text/plain=gedit.desktop;\n")


def read(path):
    with open(path) as f:
        return f.read()


def run(s):
    data, config = s.env["XDG_DATA_HOME"], s.env["XDG_CONFIG_HOME"]
    os.makedirs(data, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    mimeapps = os.path.join(config, "mimeapps.list")
    with open(mimeapps, "w") as f:
        f.write(USER_DEFAULTS)
    before = (tree(data), tree(config))

    # A scheme with a line break would add a handler for https: refused,
    # and nothing is written.
    hostile = os.path.join(s.work, "hostile-bundle")
    shutil.copytree(s.bundle, hostile)
    with open(os.path.join(hostile, "Info.plist")) as f:
        text = f.read()
    with open(os.path.join(hostile, "Info.plist"), "w") as f:
        f.write(text.replace("<string>calvento-e2e</string>", "<string>zz&#10;x-scheme-handler/https</string>"))
    code, out, err = s.run_cli("install", hostile, binary=s.host)
    check(code == 1 and "is not a scheme" in err, "a scheme with a line break: exit %d, %r" % (code, err))
    check((tree(data), tree(config)) == before and read(mimeapps) == USER_DEFAULTS,
          "a refused install wrote files: %r" % read(mimeapps))
    p = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/https"], env=s.env, capture_output=True,
                       text=True, timeout=20)
    check(p.stdout.strip() == "", "https opens with %r" % p.stdout)

    # A reserved scheme is refused, and nothing is written.
    bad = os.path.join(s.work, "bad-bundle")
    shutil.copytree(s.bundle, bad)
    plist = os.path.join(bad, "Info.plist")
    with open(plist) as f:
        text = f.read()
    with open(plist, "w") as f:
        f.write(text.replace("<string>calvento-e2e</string>", "<string>HTTPS</string>"))
    code, out, err = s.run_cli("install", bad, binary=s.host)
    check(code == 1 and "URL scheme \"HTTPS\"" in err, "a reserved scheme: exit %d, %r" % (code, err))
    check((tree(data), tree(config)) == before, "a refused install wrote files")

    # xdg-open (xdg-utils 1.1) takes a URL whose scheme has a digit for a
    # file name, so this copy of the test bundle uses a scheme without one;
    # install warns about such schemes.
    code, out, err = s.run_cli("install", s.bundle, binary=s.host)
    check(code == 0 and "calvento-e2e" in err and "digit" in err, "no warning about the digit: %d %r" % (code, err))
    code, out, err = s.run_cli("uninstall", s.bundle, binary=s.host)
    check(code == 0, "uninstall exited %d: %s" % (code, err))
    bundle = os.path.join(s.work, "bundle")
    shutil.copytree(s.bundle, bundle)
    with open(os.path.join(bundle, "Info.plist"), "w") as f:
        f.write(text.replace("<string>calvento-e2e</string>", "<string>calvento-test</string>"))

    app_id = "app.calvento.e2e"
    copy = os.path.join(data, "calvento", "apps", app_id)
    # Installed twice: the second install keeps what the first replaced.
    for attempt in range(2):
        code, out, err = s.run_cli("install", bundle, binary=s.host)
        check(code == 0 and not err, "install exited %d: %s %s" % (code, out, err))
    check_installed(s, out, app_id, "calvento-test", os.path.abspath(s.host), copy)

    # A cold start through the desktop's URL handler, then a warm one.
    env = {"CALVENTO_E2E_CASE": "launch"}
    cold = s.start("calvento-test://cold/start?q=1", binary="xdg-open", env=env, name="cold")
    cold.expect_checks(["launch url"])
    results = [r for r in cold.results() if r["name"] == "launch url"]
    check(results and results[0]["detail"] == {"url": "calvento-test://cold/start?q=1"},
          "getLaunchUrl gave %r" % results)
    s.poll(lambda: urls(cold) == ["calvento-test://cold/start?q=1"], 15, "the launch URL as appUrlOpen")
    warm = s.start("calvento-test://warm/second", binary="xdg-open", env=env, name="warm")
    s.poll(lambda: warm.proc.poll() is not None, 20, "the second xdg-open to hand over and return")
    check(warm.proc.returncode == 0, "the second xdg-open exited %s" % warm.proc.returncode)
    s.poll(lambda: urls(cold) == ["calvento-test://cold/start?q=1", "calvento-test://warm/second"], 15,
           "the second URL in the running instance")

    # The window is this application's to the desktop: its class and icon.
    window = s.window("Calvento E2E")
    props = subprocess.run(["xprop", "-id", window, "WM_CLASS", "_NET_WM_ICON"], env=s.env, capture_output=True,
                           text=True, timeout=10).stdout
    check('"%s"' % app_id in props.split("WM_CLASS", 1)[1].splitlines()[0], "WM_CLASS: %r" % props[:200])
    check("_NET_WM_ICON(CARDINAL)" in props and "not found" not in props.split("_NET_WM_ICON", 1)[1][:40],
          "no window icon: %r" % props[:300])
    cold.stop()

    code, out, err = s.run_cli("uninstall", copy, binary=s.host)
    check(code == 0, "uninstall exited %d: %s" % (code, err))
    check(read(mimeapps) == USER_DEFAULTS, "uninstall left mimeapps.list as %r" % read(mimeapps))
    # The application's own files (its container) are the user's data and stay.
    left = leftovers(tree(data), before[0])
    check(not left, "uninstall left %s" % sorted(left))
    left = leftovers(tree(config), before[1])
    check(not left, "uninstall left %s in the configuration" % sorted(left))

    # The demo bundle, with the real calvento program.
    demo = os.path.join(os.path.dirname(os.path.abspath(s.bundle)), "..", "..", "bundle")
    demo = os.path.normpath(demo)
    demo_copy = os.path.join(data, "calvento", "apps", "app.calvento.demo")
    code, out, err = s.run_cli("install", demo)
    check(code == 0, "install of the demo exited %d: %s %s" % (code, out, err))
    check_installed(s, out, "app.calvento.demo", "calvento", os.path.abspath(s.calvento), demo_copy)
    code, out, err = s.run_cli("uninstall", demo)
    check(code == 0, "uninstall of the demo exited %d: %s" % (code, err))
    left = leftovers(tree(data), before[0]) | leftovers(tree(config), before[1])
    check(not left, "the demo's uninstall left %s" % sorted(left))

    # Registrations of a program that has gone since (a build tree removed)
    # are taken over by the next program that runs, and go with the next
    # uninstall; the desktop already skips their entries.
    service = os.path.join(data, "dbus-1", "services", AGENT + ".service")
    autostart = os.path.join(config, "autostart", AGENT + ".desktop")

    def install_with_a_program_that_goes():
        gone = os.path.join(s.work, "gone", "calvento")
        os.makedirs(os.path.dirname(gone))
        shutil.copy2(s.calvento, gone)
        shutil.copy2(agent_of(s), os.path.join(os.path.dirname(gone), "calvento-agent"))
        code, out, err = s.run_cli("install", demo, binary=gone)
        check(code == 0, "install with a copy of the program exited %d: %s %s" % (code, out, err))
        check(desktop_keys(service).get("Exec") == gone + "-agent",
              "the agent's service names another program: %r" % read(service))
        shutil.rmtree(os.path.dirname(gone))

    def write_earlier_registration(calvento):
        """The registrations as earlier versions wrote them: `<calvento> agent`."""
        with open(service, "w") as f:
            f.write("[D-BUS Service]\nName=%s\nExec=%s agent\n" % (AGENT, calvento))
        with open(autostart, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Calvento notifications\nExec=%s agent\nTryExec=%s\n"
                    "NoDisplay=true\nTerminal=false\nX-GNOME-Autostart-enabled=true\n" % (calvento, calvento))

    def start_and_see(line):
        app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"), name="adopting")
        app.wait_line(line, 30)
        app.stop()
        keys = desktop_keys(service), desktop_keys(autostart)
        check(keys[0].get("Exec") == agent_of(s) and keys[1].get("Exec") == agent_of(s)
              and keys[1].get("TryExec") == agent_of(s), "the agent's registrations: %r" % (keys,))

    install_with_a_program_that_goes()
    start_and_see(r"registration named a program that is gone; it names %s now" % re.escape(agent_of(s)))
    # Those of an earlier version: of a program that is gone, taken over the same way;
    # of one that is there, they start the agent that `calvento agent` runs, directly.
    write_earlier_registration(os.path.join(s.work, "gone", "calvento"))
    start_and_see(r"registration named a program that is gone; it names %s now" % re.escape(agent_of(s)))
    write_earlier_registration(os.path.abspath(s.calvento))
    start_and_see(r"registration ran it through `calvento agent`; it names %s now" % re.escape(agent_of(s)))
    for earlier in [False, True]:
        install_with_a_program_that_goes()
        if earlier:
            write_earlier_registration(os.path.join(s.work, "gone", "calvento"))
        code, out, err = s.run_cli("uninstall", demo)
        check(code == 0 and "its program is gone" in out, "uninstall after the program went: %d %r" % (code, out))
        left = (tree(data) - before[0]) | (tree(config) - before[1])
        check(not {p for p in left if not p.startswith("calvento")}, "left after the program went: %s" % sorted(left))

    # A mimeapps.list kept with the user's dotfiles is a link: it stays one.
    dots = os.path.join(s.work, "dotfiles", "mimeapps.list")
    os.makedirs(os.path.dirname(dots))
    shutil.move(mimeapps, dots)
    os.symlink(dots, mimeapps)
    code, out, err = s.run_cli("install", demo)
    check(code == 0 and os.path.islink(mimeapps), "install with a linked mimeapps.list: %d %s" % (code, err))
    check("x-scheme-handler/calvento=app.calvento.demo.desktop;" in read(dots), "the link's target: %r" % read(dots))
    code, out, err = s.run_cli("uninstall", demo)
    check(code == 0 and os.path.islink(mimeapps) and read(dots) == USER_DEFAULTS,
          "uninstall with a linked mimeapps.list: %r" % read(dots))
