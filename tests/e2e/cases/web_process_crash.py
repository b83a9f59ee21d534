"""A web process that dies (kill -9) is noticed: one log line says so, the
application's page is loaded again in a new web process and its bridge
calls are answered (public/cases/web_process_crash.js). A page that keeps
crashing is not reloaded without end: after the fourth crash in a minute the
window shows the shell's own page ("Calvento E2E stopped working", in the
brand colour, no bridge) whose Reload button loads the application again."""

import os
import signal

from driver import COVER_RGB, check
from memory import webkit_processes


def kill_web_process(s, app):
    pids = []

    def found():
        pids[:] = webkit_processes(app.proc.pid)["web"]
        return pids

    s.poll(found, 20, "the web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return set(pids)


def run(s):
    app = s.start("run", s.bundle, "--container", s.work + "/container")
    app.wait_line(r"E2E-DOCUMENT ", 60)
    killed = set()
    for attempt in range(3):
        killed |= kill_web_process(s, app)
        app.wait_line(r"web view: the web process crashed; loading app://localhost/\S* again", 20)
        app.wait_line(r"E2E-DOCUMENT ", 60)
        check(not killed & set(webkit_processes(app.proc.pid)["web"]), "a new web process serves the page")
    results = [r for r in app.results() if r["name"] == "a bridge call is answered"]
    check(len(results) == 4 and all(r["ok"] for r in results),
          "every document's call answered: %r" % results)

    # A fourth crash within the minute is not followed by another load.
    kill_web_process(s, app)
    app.wait_line(r"web view: the web process crashed 4 times within a minute; the page is not loaded again; "
                  r"showing \"Calvento E2E stopped working\"", 20)
    check(app.proc.poll() is None, "the program keeps running")
    window = s.window("Calvento E2E")
    s.xdo("windowactivate", "--sync", window)
    rect = s.geometry(window)
    # Active, so no cover: the brand colour is the shell's page.
    s.poll(lambda: s.screenshot().fraction(rect, COVER_RGB) > 0.6, 20, "the shell's page")
    check(not app.has_line(r"E2E-DOCUMENT .*\n.*E2E-DOCUMENT") and len(
        [r for r in app.results() if r["name"] == "a bridge call is answered"]) == 4, "the shell's page has no bridge")
    # Its Reload button (focused) loads the application again.
    s.xdo("windowactivate", "--sync", window)
    s.xdo("key", "Return")
    app.wait_line(r"E2E-DOCUMENT ", 30)
    results = [r for r in app.results() if r["name"] == "a bridge call is answered"]
    check(len(results) == 5 and all(r["ok"] for r in results), "the reloaded page's call answered: %r" % results)
