"""Large writes through the real web view (page side:
public/cases/large_writes.js): 16 MiB of random bytes and the same as a data
URL read back exactly, text with a lone surrogate and a NUL written as UTF-8,
a large append, a malformed large payload refused as a small one, large
strings (ASCII, accents, a lone surrogate, a NUL) echoed whole; then a
reload while a 48 MiB write is on its way leaves the old content or the new,
nothing beside it, and the next page writes as before."""

import os

from __main__ import check  # noqa: E402  (the driver runs as the main module)

CHECKS = ["16 MiB of random bytes are written exactly", "a data URL's bytes are written exactly",
          "text with a lone surrogate and a NUL is written as UTF-8", "a large append extends the file",
          "a malformed large payload is refused as a small one", "a large string reaches a method that reads its options",
          "a write cut by a reload leaves the old content or the new", "the next page writes as before"]


def run(s):
    container = os.path.join(s.work, "container")
    app = s.start("run", s.bundle, "--container", container)
    app.expect_checks(CHECKS, timeout=120)
    documents = os.path.join(container, "Documents")
    with open(os.path.join(documents, "random.bin"), "rb") as f:
        size = len(f.read())
    check(size == (19 << 20), "random.bin holds %d bytes" % size)
    # The cut write's temporary file is gone either way.
    left = sorted(os.listdir(documents))
    check(left == ["cut.bin", "next.bin", "random.bin", "text.txt", "url.bin"], "left in Documents: %r" % left)
