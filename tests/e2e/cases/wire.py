"""Every message the page sends under an id gets an answer (page side:
public/cases/wire.js): numbers beyond 64-bit integers and lone surrogates,
which JSON.stringify writes, are served; nesting past the native reader's
limit is rejected under the call's id instead of being dropped; large answers
arrive whole whatever their strings hold."""

import os

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["huge integers arrive as numbers", "lone surrogates arrive replaced", "too deep is rejected with its id",
          "schedule with a huge number in extra", "large messages arrive whole",
          "a member named __proto__ arrives as a member", "every service and method name arrives as written"]


def run(s):
    s.grant_notifications()
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"))
    app.expect_checks(CHECKS)
    check(app.has_line(r"bridge: rejected call \S+: it cannot be read"), "the unreadable call is logged")
