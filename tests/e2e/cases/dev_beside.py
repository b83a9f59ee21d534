"""calvento dev --url on a bundle that holds only Info.plist (a project
whose public/ a build has not written yet), started while the same
application already runs: the developer session comes up as a window of its
own, with the bridge, and the running instance stays. A folder without
Info.plist is still refused."""

import os
import shutil

from driver import check

TITLE = "Calvento E2E"
DEV_TITLE = "Calvento E2E (developer session)"


def run(s):
    pages = s.dev_server_pages("dev_beside")
    base, _ = s.serve(pages)

    empty = os.path.join(s.work, "empty")
    os.makedirs(empty)
    code, _, err = s.run_cli("dev", empty, "--url", base + "/")
    check(code == 1 and "has no Info.plist" in err, "dev on a folder without Info.plist: %d %r" % (code, err))

    bundle = os.path.join(s.work, "bundle")
    os.makedirs(bundle)
    shutil.copy(os.path.join(s.bundle, "Info.plist"), bundle)

    running = s.start("run", s.bundle, "--container", s.work + "/container", name="running")
    running.wait_line(r"E2E-STEP running", 60)
    s.window(TITLE)

    dev = s.start("dev", bundle, "--container", s.work + "/dev-container", "--url", base + "/", name="dev")
    dev.wait_line(r"Calvento E2E is already running \(pid \d+\); this developer session runs as an instance of its own",
                  30, after_cursor=False)
    dev.expect_checks(["the developer session has the bridge"])
    s.window(DEV_TITLE)
    check(running.proc.poll() is None, "the running instance exited")
    check(dev.proc.poll() is None, "the developer session exited: %s" % dev.proc.returncode)
