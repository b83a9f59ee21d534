// readFileInChunks of the 256 MiB file the case wrote into Caches, in 1 MiB
// chunks; the page keeps only a count. The check's detail gives the times
// the read started and ended, which the case lines up with its memory samples.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;
  const size = 256 << 20;
  await E2E.check("read in 1 MiB chunks", async function () {
    await E2E.sleep(1000); // memory before the read
    const start = Date.now();
    const got = await new Promise(function (resolve) {
      let chars = 0;
      let chunks = 0;
      fs.readFileInChunks({ path: "chunk-memory.bin", directory: "CACHE", chunkSize: 1 << 20 }, function (result, error) {
        if (error) resolve({ error: error.message });
        else if (result.data === "") resolve({ chars: chars, chunks: chunks });
        else { chars += result.data.length; chunks += 1; }
      });
    });
    const end = Date.now();
    // 1 MiB asked for is 1048578 bytes (whole Base64 groups) read at a time.
    E2E.equal(got, { chars: Math.ceil(size / 3) * 4, chunks: Math.ceil(size / 1048578) }, "what arrived");
    await E2E.sleep(1000); // what stays after the read counts as well
    return { start: start, end: end };
  });
  E2E.done();
})();
