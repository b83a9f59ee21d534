// The bridge from a web process in WebKit's sandbox (cases/sandbox.py checks
// the confinement itself): calls answer, and a container file reads back.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;
  await E2E.check("a call answers", async function () {
    const info = await window.bridge.services.App.getInfo({});
    E2E.ok(info && info.id, "getInfo has an id: " + JSON.stringify(info));
  });
  await E2E.check("a file written and read back", async function () {
    await fs.writeFile({ path: "sandbox.txt", data: "confined", directory: "DOCUMENTS", encoding: "utf8" });
    const read = await fs.readFile({ path: "sandbox.txt", directory: "DOCUMENTS", encoding: "utf8" });
    E2E.equal(read.data, "confined", "the file's text");
  });
  E2E.done();
})();
