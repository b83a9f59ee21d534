"""`calvento package` of the demo bundle: a Debian package with the program,
its web process extension and translations beside it, the bundle, a
launcher named after the application, the desktop entry, the icon and a
manual page, whose Depends are the libraries the program loads; lintian
finds no error in it (nor a desktop entry without keywords); unpacked, the
program runs the packaged bundle with the extension beside it, and points
the agent's registrations of an earlier version at the packaged agent. The
maintainer falls back to git's user; a display name with line breaks adds
no control field, and a maintainer with one is refused."""

import os
import re
import shutil
import subprocess

from driver import check

TIME_LIMIT = 170

PACKAGE = "app.calvento.demo"
MAINTAINER = "Calvento Developers <developers@calvento.invalid>"


def run(s):
    demo = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(s.bundle)), "..", "..", "bundle"))
    deb = os.path.join(s.work, "demo.deb")
    # No maintainer anywhere: not in the environment, not in git's configuration.
    env = {k: v for k, v in s.env.items() if k not in ("DEBEMAIL", "DEBFULLNAME")}
    env.update({"HOME": s.work, "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.path.join(s.work, "gitconfig")})

    code, out, err = s.run_cli("package", demo, "--deb", deb, env=env)
    check(code == 2 and "maintainer" in err and not os.path.exists(deb), "no maintainer: %d %r" % (code, err))
    code, out, err = s.run_cli("package", demo, "--deb", deb, "--maintainer", "A <a@example.com>\nConflicts: x", env=env)
    check(code == 2 and "line break" in err and not os.path.exists(deb), "a maintainer's line break: %d %r" % (code, err))
    with open(env["GIT_CONFIG_GLOBAL"], "w") as f:
        f.write("[user]\n\tname = Calvento Developers\n\temail = developers@calvento.invalid\n")
    code, out, err = s.run_cli("package", demo, "--deb", deb, env=env, timeout=120)
    check(code == 0 and os.path.isfile(deb), "package exited %d: %s %s" % (code, out, err))

    def field(name, package=deb):
        return subprocess.run(["dpkg-deb", "-f", package, name], capture_output=True, text=True, timeout=30).stdout.strip()

    check(field("Package") == PACKAGE and field("Version") == "0.1.0+1", "control %r %r" % (field("Package"), field("Version")))
    check(field("Maintainer") == MAINTAINER, "the maintainer from git: %r" % field("Maintainer"))
    depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
    for library in ["libgtk-4-1", "libwebkitgtk-6.0-4", "libglib2.0-0", "libc6"]:
        check(library in depends, "Depends lacks %s: %r" % (library, depends))

    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, timeout=30).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    lib = "/usr/lib/" + PACKAGE
    # The demo is called Calvento: its launcher takes the package's name, not
    # the shell's own /usr/bin/calvento.
    check("/usr/bin/calvento" not in files, "the package would replace the shell's /usr/bin/calvento")
    for path in ["/usr/bin/" + PACKAGE, lib + "/calvento", lib + "/calvento-agent",
                 lib + "/webprocess-extensions/libcalvento-webprocess.so",
                 lib + "/locale/de/LC_MESSAGES/calvento.mo", "/usr/share/%s/bundle/public/index.html" % PACKAGE,
                 "/usr/share/applications/%s.desktop" % PACKAGE, "/usr/share/icons/hicolor/256x256/apps/%s.png" % PACKAGE,
                 "/usr/share/man/man1/%s.1.gz" % PACKAGE, "/usr/share/doc/%s/copyright" % PACKAGE]:
        check(path in files, "the package lacks %s:\n%s" % (path, listing))

    p = subprocess.run(["lintian", "--fail-on", "error", "--display-info", deb], capture_output=True, text=True,
                       timeout=150)
    errors = [line for line in p.stdout.splitlines() if line.startswith("E:")]
    check(p.returncode == 0 and not errors, "lintian: %s %s" % (p.stdout, p.stderr[-500:]))
    check("desktop-entry-lacks-keywords-entry" not in p.stdout, "lintian: %s" % p.stdout)

    # A display name with line breaks: the package builds, with no field of the name's.
    hostile = os.path.join(s.work, "hostile-bundle")
    shutil.copytree(demo, hostile)
    plist = os.path.join(hostile, "Info.plist")
    with open(plist) as f:
        text = f.read()
    with open(plist, "w") as f:
        f.write(text.replace("<string>Calvento</string>",
                             "<string>Calvento&#10;Conflicts: openssh-server&#10;Provides: x-www-browser</string>", 1))
    hostile_deb = os.path.join(s.work, "hostile.deb")
    code, out, err = s.run_cli("package", hostile, "--deb", hostile_deb, "--maintainer", MAINTAINER, env=env,
                               timeout=120)
    check(code == 0, "package of the hostile name exited %d: %s %s" % (code, out, err))
    info = subprocess.run(["dpkg-deb", "--info", hostile_deb], capture_output=True, text=True, timeout=30).stdout
    fields = [line.split(":", 1)[0].strip() for line in info.splitlines() if line.startswith(" ") and not line.startswith("  ")
              and ":" in line]
    check("Conflicts" not in fields and "Provides" not in fields, "the name added fields: %s" % info)
    check(field("Conflicts", hostile_deb) == "" and field("Provides", hostile_deb) == "", "dpkg-deb -f: %s" % info)
    hostile_root = os.path.join(s.work, "hostile-root")
    subprocess.run(["dpkg-deb", "-x", hostile_deb, hostile_root], check=True, timeout=60)
    launchers = os.listdir(os.path.join(hostile_root, "usr", "bin"))
    check(len(launchers) == 1, "launchers %r" % launchers)
    with open(os.path.join(hostile_root, "usr", "bin", launchers[0])) as f:
        launcher = f.read()
    check(not any(line.startswith(("Conflicts", "Provides")) for line in launcher.splitlines()),
          "the launcher script: %r" % launcher)

    root = os.path.join(s.work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
    entry = os.path.join(root, "usr", "share", "applications", PACKAGE + ".desktop")
    p = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=20)
    check(p.returncode == 0 and not p.stdout.strip(), "desktop-file-validate: %s" % p.stdout)
    with open(entry) as f:
        keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    check(keys.get("Exec") == PACKAGE + " %u" and keys.get("MimeType") == "x-scheme-handler/calvento;"
          and keys.get("Icon") == PACKAGE and keys.get("StartupWMClass") == PACKAGE, "the entry: %r" % keys)
    with open(os.path.join(root, "usr", "bin", PACKAGE)) as f:
        launcher = f.read()
    check("exec %s/calvento open \"$1\" /usr/share/%s/bundle" % (lib, PACKAGE) in launcher, "launcher %r" % launcher)

    program = os.path.join(root, lib.lstrip("/"), "calvento")
    agent = os.path.join(root, lib.lstrip("/"), "calvento-agent")
    extension = os.path.join(root, lib.lstrip("/"), "webprocess-extensions")
    # The agent's registrations as an earlier version of the package left
    # them in the user's home (`<lib>/calvento agent`): once the new version
    # runs, they start the packaged agent itself.
    service = os.path.join(s.env["XDG_DATA_HOME"], "dbus-1", "services", "app.calvento.NotificationAgent.service")
    autostart = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "app.calvento.NotificationAgent.desktop")
    for path in (service, autostart):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(service, "w") as f:
        f.write("[D-BUS Service]\nName=app.calvento.NotificationAgent\nExec=%s agent\n" % program)
    with open(autostart, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Calvento notifications\nExec=%s agent\nTryExec=%s\n"
                "NoDisplay=true\n" % (program, program))
    app = s.start("run", os.path.join(root, "usr", "share", PACKAGE, "bundle"), "--container",
                  os.path.join(s.work, "container"), binary=program, name="packaged")
    app.wait_line(r"web view: web process extension from " + extension + "$", 30)
    app.wait_line(r"registration ran it through `calvento agent`; it names %s now" % re.escape(agent), 30,
                  after_cursor=False)
    s.window("Calvento", timeout=60)
    app.stop()
    with open(service) as f, open(autostart) as g:
        registrations = f.read(), g.read()
    check("\nExec=%s\n" % agent in registrations[0] and "\nExec=%s\n" % agent in registrations[1]
          and "\nTryExec=%s\n" % agent in registrations[1], "the agent's registrations: %r" % (registrations,))
