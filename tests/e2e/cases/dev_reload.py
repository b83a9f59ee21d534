"""calvento dev without --url serves the bundle as run does and reloads the
page when a file under public/ changes (public/cases/dev_reload.js): a new
file in a new folder and a change to an existing file each reload it once."""

import os
import shutil

from driver import check


def run(s):
    bundle = os.path.join(s.work, "bundle")
    shutil.copytree(s.bundle, bundle)
    app = s.start("dev", bundle, "--container", s.work + "/container")
    app.wait_line(r"E2E-STEP load 1", 60)
    os.makedirs(os.path.join(bundle, "public", "added"))
    with open(os.path.join(bundle, "public", "added", "style.css"), "w") as f:
        f.write("body { color: black; }\n")
    app.wait_line(r"E2E-STEP load 2", 30)
    with open(os.path.join(bundle, "public", "added", "style.css"), "a") as f:
        f.write("p { color: red; }\n")
    app.expect_checks(["each change under public/ reloads the page once"])
    reloads = [l for l in app.output.snapshot() if "public/ changed, reloading" in l]
    check(len(reloads) == 2, "reloads: %s" % reloads)
