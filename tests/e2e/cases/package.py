"""`calvento package` of the demo bundle: a Debian package with the program,
its web process extension and translations beside it, the bundle, a
launcher named after the application, the desktop entry, the icon and a
manual page, whose Depends are the libraries the program loads; lintian
finds no error in it; unpacked, the program runs the packaged bundle with
the extension beside it."""

import os
import subprocess

from driver import check

TIME_LIMIT = 170

PACKAGE = "app.calvento.demo"
MAINTAINER = "Calvento Developers <developers@calvento.invalid>"


def run(s):
    demo = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(s.bundle)), "..", "..", "bundle"))
    deb = os.path.join(s.work, "demo.deb")
    env = {k: v for k, v in s.env.items() if k not in ("DEBEMAIL", "DEBFULLNAME")}

    code, out, err = s.run_cli("package", demo, "--deb", deb, env=env)
    check(code == 2 and "maintainer" in err and not os.path.exists(deb), "no maintainer: %d %r" % (code, err))
    code, out, err = s.run_cli("package", demo, "--deb", deb, "--maintainer", MAINTAINER, env=env, timeout=120)
    check(code == 0 and os.path.isfile(deb), "package exited %d: %s %s" % (code, out, err))

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True, timeout=30).stdout.strip()

    check(field("Package") == PACKAGE and field("Version") == "0.1.0+1", "control %r %r" % (field("Package"), field("Version")))
    depends = [d.strip().split(" ")[0] for d in field("Depends").split(",")]
    for library in ["libgtk-4-1", "libwebkitgtk-6.0-4", "libglib2.0-0", "libc6"]:
        check(library in depends, "Depends lacks %s: %r" % (library, depends))

    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, timeout=30).stdout
    files = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    lib = "/usr/lib/" + PACKAGE
    for path in ["/usr/bin/calvento", lib + "/calvento", lib + "/webprocess-extensions/libcalvento-webprocess.so",
                 lib + "/locale/de/LC_MESSAGES/calvento.mo", "/usr/share/%s/bundle/public/index.html" % PACKAGE,
                 "/usr/share/applications/%s.desktop" % PACKAGE, "/usr/share/icons/hicolor/256x256/apps/%s.png" % PACKAGE,
                 "/usr/share/man/man1/calvento.1.gz", "/usr/share/doc/%s/copyright" % PACKAGE]:
        check(path in files, "the package lacks %s:\n%s" % (path, listing))

    p = subprocess.run(["lintian", "--fail-on", "error", deb], capture_output=True, text=True, timeout=150)
    errors = [line for line in p.stdout.splitlines() if line.startswith("E:")]
    check(p.returncode == 0 and not errors, "lintian: %s %s" % (p.stdout, p.stderr[-500:]))

    root = os.path.join(s.work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
    entry = os.path.join(root, "usr", "share", "applications", PACKAGE + ".desktop")
    p = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=20)
    check(p.returncode == 0 and not p.stdout.strip(), "desktop-file-validate: %s" % p.stdout)
    with open(entry) as f:
        keys = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    check(keys.get("Exec") == "calvento %u" and keys.get("MimeType") == "x-scheme-handler/calvento;"
          and keys.get("Icon") == PACKAGE and keys.get("StartupWMClass") == PACKAGE, "the entry: %r" % keys)
    with open(os.path.join(root, "usr", "bin", "calvento")) as f:
        launcher = f.read()
    check("exec %s/calvento open \"$1\" /usr/share/%s/bundle" % (lib, PACKAGE) in launcher, "launcher %r" % launcher)

    program = os.path.join(root, lib.lstrip("/"), "calvento")
    extension = os.path.join(root, lib.lstrip("/"), "webprocess-extensions")
    app = s.start("run", os.path.join(root, "usr", "share", PACKAGE, "bundle"), "--container",
                  os.path.join(s.work, "container"), binary=program, name="packaged")
    app.wait_line(r"web view: web process extension from " + extension + "$", 30)
    s.window("Calvento", timeout=60)
    app.stop()
