"""Downloads (public/cases/downloads.js). The application's page downloads
nothing: an <a download> link (of its own origin; a data: one is refused
as a navigation) and a frame's `Content-Disposition: attachment` are
refused with a log line and write no file (HOME is the
test's own, so that WebKit's default folder would be in the work folder).
The in-app browser shows the desktop's file chooser: Escape writes nothing,
a path typed there gets the file."""

import os
import time

from driver import check


def attachment(handler):
    """Every path answers with a file to save, named by its name= parameter."""
    name = handler.path.split("name=")[-1] if "name=" in handler.path else "file.txt"
    body = ("[Desktop Entry]\nExec=false\n# %s\n" % name).encode()
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def written(root, names):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.join(folder, f) for f in files if any(n in f for n in names)]
    return found


def run(s):
    base, _ = s.serve({}, fallback=attachment)
    home = os.path.join(s.work, "home")
    os.makedirs(home)
    app = s.start("run", s.bundle, "--container", s.work + "/container",
                  env={"CALVENTO_E2E_PARAM": base, "HOME": home})
    app.wait_line(r"E2E-STEP app-downloads", 60)
    app.wait_line(r"navigation: refused a link to data:text/plain,dropped", 10, after_cursor=False)
    app.wait_line(r"downloads: refused app://localhost/e2e\.js", 10, after_cursor=False)
    app.wait_line(r"downloads: refused %s/attachment\?name=frame-drop\.desktop" % base, 10, after_cursor=False)

    app.wait_line(r"E2E-STEP chooser 1", 30)
    chooser = s.window("Save File")
    s.xdo("windowactivate", "--sync", chooser)
    s.xdo("key", "Escape")
    s.poll(lambda: not s.xdo("search", "--onlyvisible", "--name", "^Save File$"), 15, "the chooser to close")
    code, out, err = s.run_cli("open", "calvento-e2e://next/1", s.bundle)
    check(code == 0, "calvento open: %d %s" % (code, err))

    target = os.path.join(s.work, "saved", "chosen.txt")
    os.makedirs(os.path.dirname(target))
    app.wait_line(r"E2E-STEP chooser 2", 30)
    chooser = s.window("Save File")
    s.xdo("windowactivate", "--sync", chooser)
    s.xdo("key", "ctrl+a")
    s.xdo("type", "--delay", "20", target)
    s.xdo("key", "Return")
    s.poll(lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20, "the chosen file")
    with open(target) as f:
        check("browser-save.txt" in f.read(), "what was saved")
    code, out, err = s.run_cli("open", "calvento-e2e://next/2", s.bundle)
    check(code == 0, "calvento open: %d %s" % (code, err))
    app.expect_checks(["the application's page downloads nothing",
                       "the browser asks where to save; cancelled, nothing is written",
                       "the browser saves where the user says"])
    time.sleep(0.5)
    stray = written(s.work, ("page-drop", "frame-drop", "browser-cancel"))
    check(not stray, "files written: %s" % stray)
