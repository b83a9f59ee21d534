"""A notification store that cannot be read (its path is a folder) is not
replaced by an empty one in memory: one log line says why, every call of
"LocalNotifications" rejects with the reason, and nobody is asked for a
permission that could not be kept (cases/notification_store.js)."""

import os

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["every call is refused with the reason"]


def run(s):
    store = os.path.join(s.work, "state", "calvento", "app.calvento.e2e", "notifications.sqlite")
    os.makedirs(os.path.join(store, "inside"))
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"))
    app.expect_checks(CHECKS, 60)
    lines = [l for l in app.output.snapshot() if "Notifications are unavailable" in l]
    check(len(lines) == 1, "one log line about the store: %r" % lines)
    check(store + " is a folder" in lines[0], "the reason: %r" % lines[0])
    check(os.path.isdir(os.path.join(store, "inside")), "the folder is left as it was")
    check(not any("kept in memory" in l for l in app.output.snapshot()), "no store in memory")
