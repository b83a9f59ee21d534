// readFileInChunks end to end (the case runs it twice: with the web process
// module, which reads and encodes the chunks where the page runs, and
// without it). The param is the SHA-256 of random.bin, 20 MiB the case wrote
// into Documents, and the case's server, which replaces replaced.bin (a copy
// of it) when asked for /replace. Three documents follow each other:
//   1. order and bytes, edges, a file replaced mid-read, then a long read
//      and a reload in its middle;
//   2. (#reloaded) no chunk of the old read reaches the new page; then a
//      long read, and the case kills the web process in its middle;
//   3. (#killed) the new page's calls are answered.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;
  const MiB = 1 << 20;
  const digest = E2E.param.split(" ")[0];
  const server = E2E.param.split(" ")[1];

  // Every answer of one read, in the order they came, until the end or a failure.
  function readAll(options, onChunk) {
    return new Promise(function (resolve) {
      const got = { chunks: [], end: 0, error: null, after: 0 };
      let over = false;
      fs.readFileInChunks(options, function (result, error) {
        if (over) { got.after++; return; }
        if (error) { over = true; got.error = [error.code, error.message]; resolve(got); return; }
        if (result.data === "") { over = true; got.end++; setTimeout(function () { resolve(got); }, 50); return; }
        got.chunks.push(result.data);
        if (onChunk) onChunk(got.chunks.length);
      });
    });
  }
  function bytesOf(chunks) {
    const parts = chunks.map(function (c) { return Uint8Array.from(atob(c), function (ch) { return ch.charCodeAt(0); }); });
    let size = 0;
    for (const p of parts) size += p.length;
    const out = new Uint8Array(size);
    let at = 0;
    for (const p of parts) { out.set(p, at); at += p.length; }
    return out;
  }
  async function sha256(bytes) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return Array.prototype.map.call(digest, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  }
  function longRead(name, then) {
    let chunks = 0;
    let failed = null;
    fs.readFileInChunks({ path: name, directory: "TEMPORARY", chunkSize: 65536 }, function (result, error) {
      if (error) failed = error;
      else chunks++;
    });
    return E2E.until(function () { return chunks >= 20 || failed; }, 20000, "20 chunks of " + name).then(function () {
      if (failed) throw failed;
    });
  }

  if (location.hash === "#killed") {
    await E2E.check("calls are answered after the web process was killed mid-read", async function () {
      const answers = await Promise.all([1, 2, 3].map(function () { return window.bridge.services.App.getInfo(); }));
      E2E.ok(answers.every(function (a) { return typeof a.id === "string" && !("data" in a); }), JSON.stringify(answers));
      const small = await readAll({ path: "edge/ten.bin", directory: "DOCUMENTS", chunkSize: 3 });
      E2E.equal(small.chunks.length, 2, "chunks of a read in the new web process");
    });
    E2E.done();
    return;
  }
  if (location.hash === "#reloaded") {
    await E2E.check("no chunk of the reloaded page's read crossed", async function () {
      const calls = [];
      for (let i = 0; i < 300; i++) calls.push(window.bridge.services.App.getInfo());
      const answers = await Promise.all(calls);
      const wrong = answers.filter(function (a) { return !a || "data" in a || typeof a.id !== "string"; });
      E2E.equal(wrong.length, 0, "answers that are not App.getInfo's (" + JSON.stringify(wrong[0]) + ")");
    });
    await E2E.check("a read is in progress before the web process is killed", function () { return longRead("big2.bin"); });
    location.hash = "killed";
    console.log("E2E-PHASE kill");
    return;
  }

  await E2E.check("chunks arrive in file order, bytes exact", async function () {
    const got = await readAll({ path: "random.bin", directory: "DOCUMENTS", chunkSize: MiB });
    E2E.equal([got.error, got.end, got.after], [null, 1, 0], "one end result, then nothing");
    // 1 MiB asked for is 1048578 bytes (whole Base64 groups), 1398104 characters.
    E2E.equal(got.chunks.length, Math.ceil(20 * MiB / 1048578), "chunks");
    const sizes = got.chunks.slice(0, -1).filter(function (c) { return c.length !== 1398104 || c.endsWith("="); });
    E2E.equal(sizes.length, 0, "chunks before the last that are not whole 1048578-byte groups");
    const bytes = bytesOf(got.chunks);
    E2E.equal([bytes.length, await sha256(bytes)], [20 * MiB, digest], "the file's bytes, in order");
    window.randomBytes = bytes;
  });
  await E2E.check("a page that replaces the engine's Base64 still gets its bytes", async function () {
    // What the page changes after it started is not what reads call.
    const saved = { encode: Uint8Array.prototype.toBase64, apply: Reflect.apply };
    let touched = 0;
    Uint8Array.prototype.toBase64 = function () { touched++; return "AAAA"; };
    Reflect.apply = function () { touched++; throw new Error("the page's own Reflect.apply"); };
    Object.defineProperty(Uint8Array, Symbol.species, { configurable: true, get: function () { touched++; return Uint8Array; } });
    let got;
    try {
      got = await readAll({ path: "random.bin", directory: "DOCUMENTS", chunkSize: 3 * MiB + 1 });
    } finally {
      Uint8Array.prototype.toBase64 = saved.encode;
      Reflect.apply = saved.apply;
      delete Uint8Array[Symbol.species];
    }
    E2E.equal([got.error, got.end, touched], [null, 1, 0], "one end result, and nothing of the page's called");
    const bytes = bytesOf(got.chunks);
    E2E.equal([bytes.length, await sha256(bytes)], [20 * MiB, digest], "the file's bytes, in order");
  });
  await E2E.check("ranges, sizes and edges", async function () {
    const bytes = window.randomBytes;
    const part = await readAll({ path: "random.bin", directory: "DOCUMENTS", chunkSize: 1000, offset: 12345, length: 99999 });
    E2E.equal(part.chunks.length, Math.ceil(99999 / 1002), "chunks of the range");
    E2E.equal(await sha256(bytesOf(part.chunks)), await sha256(bytes.slice(12345, 12345 + 99999)), "the range's bytes");
    const ten = await readAll({ path: "edge/ten.bin", directory: "DOCUMENTS", chunkSize: 3 });
    E2E.equal([ten.chunks, ten.end], [["AAECAwQF", "BgcICQ=="], 1], "a 10-byte file in chunks of 3 (6 read)");
    const small = await readAll({ path: "edge/ten.bin", directory: "DOCUMENTS", chunkSize: 3, offset: 2, length: 4 });
    E2E.equal(small.chunks, ["AgMEBQ=="], "length 4 at offset 2");
    const empty = await readAll({ path: "edge/empty.bin", directory: "DOCUMENTS", chunkSize: 3 });
    E2E.equal([empty.chunks, empty.end], [[], 1], "an empty file");
    const past = await readAll({ path: "edge/ten.bin", directory: "DOCUMENTS", chunkSize: 3, offset: 50 });
    E2E.equal([past.chunks, past.end], [[], 1], "an offset past the end");
    const none = await readAll({ path: "edge/ten.bin", directory: "DOCUMENTS", chunkSize: -3 });
    E2E.equal([none.chunks, none.end], [[], 1], "chunk size -3 reads nothing");
    const missing = await readAll({ path: "edge/missing.bin", directory: "DOCUMENTS", chunkSize: 3 });
    E2E.equal([missing.chunks.length, missing.end, missing.error && missing.error[0]], [0, 0, "OS-PLUG-FILE-0008"], "a missing file");
    const text = await readAll({ path: "edge/text.txt", directory: "DOCUMENTS", chunkSize: 4, encoding: "utf8" });
    E2E.equal([text.chunks, text.end], [["hell", "o wo", "rld"], 1], "with a text encoding");
  });
  await E2E.check("a large readFile, whole, in parts and beyond the limit", async function () {
    const bytes = window.randomBytes;
    const reads = await Promise.all([
      fs.readFile({ path: "random.bin", directory: "DOCUMENTS" }),
      fs.readFile({ path: "random.bin", directory: "DOCUMENTS", offset: 1000001, length: 3 * MiB }),
      fs.readFile({ path: "random.bin", directory: "DOCUMENTS", offset: 20 * MiB - 1500000, length: 4 * MiB }),
    ]);
    E2E.equal(reads.map(function (r) { return Object.keys(r).join(); }), ["data", "data", "data"], "the answers' keys");
    const got = reads.map(function (r) { return bytesOf([r.data]); });
    E2E.equal([got[0].length, await sha256(got[0])], [20 * MiB, digest], "the whole file");
    E2E.equal(await sha256(got[1]), await sha256(bytes.slice(1000001, 1000001 + 3 * MiB)), "3 MiB at 1000001");
    E2E.equal([got[2].length, await sha256(got[2])], [1500000, await sha256(bytes.slice(20 * MiB - 1500000))],
      "a part that runs past the end");
    let refused = null;
    try { await fs.readFile({ path: "big.bin", directory: "TEMPORARY" }); } catch (e) { refused = [e.code, e.message]; }
    E2E.ok(refused && refused[0] === "OS-PLUG-FILE-0013" && /the limit of readFile/.test(refused[1]), JSON.stringify(refused));
  });
  await E2E.check("a file replaced mid-read is read as it was", async function () {
    // The case's server renames another file over it while the first
    // chunk's callback waits for the server's answer.
    const got = await readAll({ path: "replaced.bin", directory: "DOCUMENTS", chunkSize: 65536 }, function (n) {
      if (n !== 1) return;
      const x = new XMLHttpRequest();
      x.open("GET", server + "/replace", false);
      try { x.send(); } catch (e) { /* no CORS answer: only the request matters */ }
    });
    E2E.equal([got.error, got.end, got.chunks.length], [null, 1, 320], "the read ended");
    const bytes = bytesOf(got.chunks);
    E2E.equal([bytes.length, await sha256(bytes)], [20 * MiB, digest], "the bytes of the file that was replaced");
    const now = await fs.readFile({ path: "replaced.bin", directory: "DOCUMENTS", encoding: "utf8" });
    E2E.equal(now.data, "other", "the file now");
  });
  await E2E.check("a read is in progress before the reload", function () { return longRead("big.bin"); });
  location.hash = "reloaded";
  location.reload();
})();
