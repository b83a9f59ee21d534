// First load: a long chunked read, and a reload in its middle. After the
// reload (the hash says so): many calls, whose answers must all be theirs.
(async function () {
  "use strict";
  if (location.hash !== "#after") {
    await E2E.check("read in progress", async function () {
      const fs = window.bridge.services.Filesystem;
      let chunks = 0;
      let failed = null;
      await fs.readFileInChunks({ path: "big.bin", directory: "TEMPORARY", chunkSize: 65536 }, function (result, error) {
        if (error) failed = error;
        else chunks++;
      });
      await E2E.until(function () { return chunks >= 20 || failed; }, 20000, "20 chunks");
      if (failed) throw failed;
    });
    location.hash = "after";
    location.reload();
    return;
  }
  await E2E.check("no answer of the old page crossed", async function () {
    const calls = [];
    for (let i = 0; i < 300; i++) calls.push(window.bridge.services.App.getInfo());
    const answers = await Promise.all(calls);
    const wrong = answers.filter(function (a) { return !a || "data" in a || typeof a.id !== "string" || typeof a.name !== "string"; });
    E2E.equal(wrong.length, 0, "answers that are not App.getInfo's (" + JSON.stringify(wrong[0]) + ")");
  });
  E2E.done();
})();
