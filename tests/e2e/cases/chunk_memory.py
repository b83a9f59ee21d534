"""Flow control of readFileInChunks in the real program (page side:
public/cases/chunk_memory.js): the page reads a 256 MiB file in 1 MiB chunks
and keeps nothing; the UI and web processes are sampled every 50 ms.

The UI process grows by at most 32 chunk sizes: it reads a chunk only when
the page has taken an earlier one. (When it read ahead, the chunks waited in
WebKit's queues: about 80 chunk sizes in the UI process and more than the
file in the web process.)

The web process grows by at most 32 chunk sizes as well. What stays there is
the page's garbage, the chunks' strings: JavaScriptCore collects on its own
about every 48 MiB of them, and a dead string's memory goes back only once it
is swept, so the UI process asks for a collection of the page's heap every
few MiB of large messages taken (88-123 chunk sizes without it, 326-458
when chunks went as script text)."""

import json
import os

from driver import check
from memory import sampled_check

MiB = 1 << 20
SIZE = 256 * MiB
LIMIT = 32  # chunk sizes
TIME_LIMIT = 150


def run(s):
    container = s.work + "/container"
    caches = os.path.join(container, "Library", "Caches")
    os.makedirs(caches)
    block = os.urandom(MiB)
    with open(os.path.join(caches, "chunk-memory.bin"), "wb") as f:
        for _ in range(SIZE // MiB):
            f.write(block)
    app = s.start("run", s.bundle, "--container", container)
    sampler, times = sampled_check(app, "read in 1 MiB chunks", timeout=120)
    start, end = times["start"] / 1000.0, times["end"] / 1000.0
    growth = {kind: sampler.growth(kind, start, end + 1.0) for kind in ("web", "ui")}
    print("growth during the read in chunk sizes: " + json.dumps({k: v and round(v / MiB, 1) for k, v in growth.items()}))
    check(growth["web"] is not None and growth["ui"] is not None, "no memory samples of both processes during the read")
    check(growth["ui"] <= LIMIT * MiB, "the UI process grew by %.0f chunk sizes during the read (at most %d)"
          % (growth["ui"] / MiB, LIMIT))
    check(growth["web"] <= LIMIT * MiB, "the web process grew by %.0f chunk sizes during the read (at most %d)"
          % (growth["web"] / MiB, LIMIT))
