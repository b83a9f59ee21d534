"""README's "Make your own app with Vite", followed as written: the bundle's
Info.plist and calvento.config.json and src/main.ts are the README's own
blocks, the typings are copied as it says, tsc --strict compiles main.ts, and
a loopback static server stands in for Vite's dev server (no network in
tests). `calvento dev app --url` with no app/public yet, then the build into
app/public and `calvento run app`, `install` and `package`. main.ts writes
hello.txt into Documents with the page's origin, which shows that the
bridge answered each time."""

import os
import re
import shutil
import subprocess

from driver import check

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
INDEX = """<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>My App</title></head>
<body><div id="app"></div><script type="module" src="/src/main.js"></script></body></html>
"""


def recipe():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Make your own app with Vite", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"\n( *)```(\w+)\n(.*?)\n\1```", section, re.S)
    found = {}
    for indent, kind, body in blocks:
        found.setdefault(kind, []).append("\n".join(line[len(indent):] for line in body.split("\n")))
    return section, found


def run(s):
    section, blocks = recipe()
    plist = blocks["xml"][0]
    config = blocks["json"][0]
    vite_config = next(b for b in blocks["ts"] if "defineConfig" in b)
    main = next(b for b in blocks["ts"] if "window.bridge" in b)
    check("strictPort: true" in vite_config and 'outDir: "app/public"' in vite_config,
          "vite.config.ts: %s" % vite_config)
    check("calvento dev app --url http://127.0.0.1:5173/" in section, "the dev command is not in the recipe")

    project = os.path.join(s.work, "my-app")
    app = os.path.join(project, "app")
    os.makedirs(os.path.join(project, "src"))
    os.makedirs(app)
    with open(os.path.join(app, "Info.plist"), "w") as f:
        f.write(plist)
    with open(os.path.join(app, "calvento.config.json"), "w") as f:
        f.write(config)
    with open(os.path.join(project, "src", "main.ts"), "w") as f:
        f.write(main)
    shutil.copy(os.path.join(ROOT, "bridge", "js", "calvento-bridge.d.ts"), os.path.join(project, "src"))
    out = os.path.join(project, "out")
    tsc = subprocess.run(["tsc", "--strict", "--target", "ES2020", "--module", "ES2020", "--moduleResolution", "node",
                          "--lib", "ES2020,DOM", "--outDir", out, os.path.join(project, "src", "main.ts")],
                         capture_output=True, text=True, timeout=120)
    check(tsc.returncode == 0, "tsc --strict on the recipe's main.ts: %s" % tsc.stdout)
    with open(os.path.join(out, "main.js"), encoding="utf-8") as f:
        main_js = f.read()

    def hello():
        containers = os.path.join(s.env["XDG_DATA_HOME"], "calvento", "containers")
        for folder, _, files in os.walk(containers):
            if "hello.txt" in files:
                with open(os.path.join(folder, "hello.txt")) as f:
                    return f.read()
        return None

    # The dev server's page, with no app/public at all.
    base, requests = s.serve({"/": INDEX, "/index.html": INDEX, "/src/main.js": main_js})
    dev = s.start("dev", app, "--url", base + "/", binary=s.calvento, name="dev")
    s.poll(lambda: hello() == "hello from " + base, 60, "main.ts to write hello.txt from the dev server's page")
    check(not dev.has_line(r"calvento\[warn\].*calvento\.config\.json"), "the recipe's configuration draws a warning")
    s.window("My App (developer session)")
    dev.stop()

    # What `vite build` leaves in app/public.
    public = os.path.join(app, "public")
    os.makedirs(os.path.join(public, "src"))
    with open(os.path.join(public, "index.html"), "w") as f:
        f.write(INDEX)
    with open(os.path.join(public, "src", "main.js"), "w") as f:
        f.write(main_js)
    run_app = s.start("run", app, binary=s.calvento, name="run")
    s.poll(lambda: hello() == "hello from app://localhost", 60, "main.ts to write hello.txt from app://localhost")
    s.window("My App")
    run_app.stop()

    code, out_text, err = s.run_cli("install", app)
    check(code == 0, "calvento install app: %d %s %s" % (code, out_text, err))
    entry = os.path.join(s.env["XDG_DATA_HOME"], "applications", "org.example.myapp.desktop")
    check(os.path.exists(entry), "no desktop entry at %s" % entry)

    env = dict(s.env)
    env["DEBEMAIL"] = "Recipe Tester <tester@example.org>"
    deb = os.path.join(s.work, "my-app.deb")
    code, out_text, err = s.run_cli("package", app, "--deb", deb, env=env, timeout=120)
    check(code == 0 and os.path.exists(deb), "calvento package app: %d %s %s" % (code, out_text, err))
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version"], capture_output=True, text=True).stdout
    check("Version: 0.1.0+1" in fields, "the package's fields: %s" % fields)
