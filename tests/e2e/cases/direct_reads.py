"""Direct reads of container files in flight are bounded in memory (page
side: public/cases/direct_reads.js): past the budget, further fetches go
through the URL loader instead of being held whole in the web process."""

import os

CHECKS = ["reads past the budget go through the loader"]


def run(s):
    # Room for one 48 MB body at a time; the default budget is 1 GiB.
    app = s.start("run", s.bundle, "--container", os.path.join(s.work, "container"),
                  env={"CALVENTO_DIRECT_READ_BUDGET_MB": "64"})
    app.expect_checks(CHECKS, 120)
