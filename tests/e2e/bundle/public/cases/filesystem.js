// The Filesystem service in the real program: the page writes a file, reads
// it back as text, as Base64 and in chunks, lists and inspects it, and meets
// the coded rejections. The case file checks the file on disk afterwards.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;
  const text = "h\u00e9llo from the web layer\n";
  const utf8Base64 = btoa(unescape(encodeURIComponent(text)));

  async function code(promise) {
    try { await promise; return "resolved"; } catch (e) { return [e.code, e.message]; }
  }

  await E2E.check("write and read back", async function () {
    const written = await fs.writeFile({ path: "e2e/hello.txt", directory: "DOCUMENTS", data: text, encoding: "utf8", recursive: true });
    E2E.ok(/^file:\/\/\/.*\/Documents\/e2e\/hello\.txt$/.test(written.uri), "uri " + written.uri);
    E2E.equal((await fs.readFile({ path: "e2e/hello.txt", directory: "DOCUMENTS", encoding: "utf8" })).data, text, "as text");
    E2E.equal((await fs.readFile({ path: "e2e/hello.txt", directory: "DOCUMENTS" })).data, utf8Base64, "as Base64");
    await fs.appendFile({ path: "e2e/hello.txt", directory: "DOCUMENTS", data: btoa("more"), });
    E2E.equal((await fs.readFile({ path: written.uri, encoding: "utf8" })).data, text + "more", "appended, read by its URL");
  });
  await E2E.check("list and stat", async function () {
    const listing = await fs.readdir({ path: "e2e", directory: "DOCUMENTS" });
    E2E.equal(listing.files.map(function (f) { return [f.name, f.type, f.size]; }), [["hello.txt", "file", 30]], "listing");
    const item = await fs.stat({ path: "e2e/hello.txt", directory: "DOCUMENTS" });
    E2E.ok(item.mtime > Date.now() - 600000 && item.ctime > 0, "times in milliseconds");
    E2E.equal((await fs.stat({ path: "", directory: "CACHE" })).type, "directory", "Caches");
  });
  await E2E.check("read in chunks", async function () {
    const chunks = [];
    let finished;
    const done = new Promise(function (r) { finished = r; });
    await fs.readFileInChunks({ path: "e2e/hello.txt", directory: "DOCUMENTS", chunkSize: 4 }, function (result, error) {
      if (error) { chunks.push("error " + error.code); finished(); return; }
      chunks.push(result.data);
      if (result.data === "") finished();
    });
    await Promise.race([done, E2E.sleep(5000)]);
    E2E.equal(chunks[chunks.length - 1], "", "the end result");
    E2E.equal(atob(chunks.join("")), unescape(encodeURIComponent(text)) + "more", "chunks joined");
    E2E.ok(chunks.slice(0, -2).every(function (c) { return c.indexOf("=") < 0; }), "no padding before the last chunk");
  });
  await E2E.check("coded rejections", async function () {
    E2E.equal(await code(fs.readFile({ path: "nope.txt", directory: "DOCUMENTS" })),
      ["OS-PLUG-FILE-0008", "'readFile' failed because file at '" + (await fs.getUri({ path: "nope.txt", directory: "DOCUMENTS" })).uri + "' does not exist."], "not found");
    E2E.equal(await code(fs.writeFile({ path: "../escape.txt", directory: "DOCUMENTS", data: "x", encoding: "utf8" })),
      ["OS-PLUG-FILE-0006", "Invalid '../escape.txt' path."], "escape refused");
    const refused = await new Promise(function (resolve) {
      fs.readFileInChunks({ path: "e2e/hello.txt", directory: "DOCUMENTS" }, function (result, error) {
        resolve(error ? [error.code, error.message] : "resolved");
      });
      E2E.sleep(5000).then(function () { resolve("no answer"); });
    });
    E2E.equal(refused, ["OS-PLUG-FILE-0005", "The 'readFileInChunks' input parameters aren't valid."], "chunk size required");
    E2E.equal(await fs.checkPermissions(), { publicStorage: "granted" }, "permissions");
  });
  E2E.done();
})();
