// Large writes through the real web view (cases/large_writes.py): random
// bytes read back exactly, as Base64 and as a data URL, text with a lone
// surrogate and a NUL, a large append; then a reload while a 48 MiB write
// is on its way. After the reload (the hash says so): the file holds the old
// content or the new one, and the new page writes as before.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;
  const at = { directory: "DOCUMENTS" };
  function options(extra) { return Object.assign({}, at, extra); }
  function same(actual, expected, what) {
    if (actual !== expected) {
      let i = 0;
      while (i < actual.length && actual[i] === expected[i]) i++;
      throw new Error(what + ": " + actual.length + " characters, expected " + expected.length + ", first difference at " + i);
    }
  }
  function base64Of(bytes) {
    const pieces = [];
    for (let i = 0; i < bytes.length; i += 3 * 16384)
      pieces.push(btoa(String.fromCharCode.apply(null, bytes.subarray(i, Math.min(bytes.length, i + 3 * 16384)))));
    return pieces.join("");
  }
  function randomBytes(size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    return bytes;
  }
  const cutOld = "the old content\n";

  if (location.hash === "#reloaded") {
    await E2E.check("a write cut by a reload leaves the old content or the new", async function () {
      const read = await fs.readFile(options({ path: "cut.bin" }));
      const isNew = read.data === btoa("\x07\x07\x07").repeat(16 << 20);
      E2E.ok(isNew || read.data === btoa(cutOld), read.data.length + " characters of Base64, neither content");
      console.log("E2E-STEP the file holds the " + (isNew ? "new" : "old") + " content");
    });
    await E2E.check("the next page writes as before", async function () {
      const data = base64Of(randomBytes(3 << 20));
      await fs.writeFile(options({ path: "next.bin", data: data }));
      same((await fs.readFile(options({ path: "next.bin" }))).data, data, "next.bin");
    });
    E2E.done();
    return;
  }

  const bytes = randomBytes(16 << 20);
  const data = base64Of(bytes);
  await E2E.check("16 MiB of random bytes are written exactly", async function () {
    await fs.writeFile(options({ path: "random.bin", data: data }));
    same((await fs.readFile(options({ path: "random.bin" }))).data, data, "random.bin");
  });
  await E2E.check("a data URL's bytes are written exactly", async function () {
    await fs.writeFile(options({ path: "url.bin", data: "data:application/octet-stream;base64," + data }));
    same((await fs.readFile(options({ path: "url.bin" }))).data, data, "url.bin");
  });
  await E2E.check("text with a lone surrogate and a NUL is written as UTF-8", async function () {
    const text = "x".repeat(1 << 20);
    await fs.writeFile(options({ path: "text.txt", data: text + "\ud800\u0000\u00e9", encoding: "utf8" }));
    same((await fs.readFile(options({ path: "text.txt", encoding: "utf8" }))).data, text + "\ufffd\u0000\u00e9", "text.txt");
  });
  await E2E.check("a large append extends the file", async function () {
    const more = randomBytes(3 << 20);
    await fs.appendFile(options({ path: "random.bin", data: base64Of(more) }));
    const both = new Uint8Array(bytes.length + more.length);
    both.set(bytes);
    both.set(more, bytes.length);
    same((await fs.readFile(options({ path: "random.bin" }))).data, base64Of(both), "random.bin");
  });
  await E2E.check("a malformed large payload is refused as a small one", async function () {
    async function code(payload) {
      try { await fs.writeFile(options({ path: "bad.bin", data: payload })); return "resolved"; } catch (e) { return e.code + " " + e.message; }
    }
    E2E.equal(await code(data.slice(0, 1000) + "*" + data.slice(1001)), await code("*AAA"), "not Base64");
  });
  await E2E.check("a large string reaches a method that reads its options", async function () {
    const probe = function (o) { return window.bridge.call("E2EProbe", "echo", o); };
    const ascii = "q".repeat(200000), accents = "\u00e9\u4e2d".repeat(50000);
    const echoed = await probe({ a: 1, s: ascii, b: [true], t: "small" });
    E2E.equal(Object.keys(echoed), ["a", "s", "b", "t"], "members and their order");
    same(echoed.s, ascii, "ASCII");
    E2E.equal([echoed.a, echoed.b, echoed.t], [1, [true], "small"], "the other members");
    same((await probe({ s: accents + "\ud800\u0000x" })).s, accents + "\ufffd\u0000x", "accents, a lone surrogate and a NUL");
    same((await probe({ s: accents + "\ud83d\ude00" })).s, accents + "\ud83d\ude00", "accents and a pair");
  });
  await fs.writeFile(options({ path: "cut.bin", data: btoa(cutOld) }));
  // Posted, then the document goes away while it is on its way.
  fs.writeFile(options({ path: "cut.bin", data: btoa("\x07\x07\x07").repeat(16 << 20) })).catch(function () { });
  location.hash = "reloaded";
  location.reload();
})();
