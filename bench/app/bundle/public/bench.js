// One page for both programs of the application benchmark: in the shell it
// talks through window.bridge, in the bare WebKit program through the "raw"
// message channel, with the same measuring code. It reports one
// "BENCH {...}" line per figure or time mark (marks carry Date.now(), which
// the harness lines up with its memory samples), then "BENCH-DONE".
(async function () {
  "use strict";
  const bridge = window.bridge;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const rawChannel = !bridge && handlers && handlers.raw;
  const rawPost = rawChannel ? rawChannel.postMessage.bind(rawChannel) : null;

  // The parts to run (the harness may name a few while one of them is being
  // worked on); null runs them all.
  const parts = /*@BENCH_PARTS@*/ null;
  function wanted(part) { return !parts || parts.indexOf(part) >= 0; }

  const pending = new Map();
  let nextId = 1;
  let onChunk = null;
  window.__rawBenchBridge = {
    receive: function (m) { const r = pending.get(m.id); pending.delete(m.id); if (r) r(); },
    chunk: function (m) { if (onChunk) onChunk(m, m.error); },
  };
  // The raw messages are as long as the bridge's both ways: ids of the same
  // form ("<16 hex digits>.<n>"), a call padded to the length of the
  // bridge's (its token and JSON), and an answer of the same shape as the
  // bridge's, so that neither side moves or parses fewer bytes.
  const rawKey = "0123456789abcdef";
  const rawPadding = "x".repeat(32 + JSON.stringify({ type: "call", id: "", service: "App", method: "getLaunchUrl",
    options: {} }).length - 1);
  function raw(kind) {
    const id = rawKey + "." + nextId++;
    return new Promise(function (resolve) { pending.set(id, resolve); rawPost(kind + id + "\t" + rawPadding); });
  }
  function noop() { return bridge.call("App", "getLaunchUrl"); }

  function line(text) { if (bridge) console.log(text); else rawPost("l" + text); }
  function report(o) { line("BENCH " + JSON.stringify(o)); }
  function mark(name) { report({ mark: name, at: Date.now() }); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
  function median(xs) { const s = xs.slice().sort(function (a, b) { return a - b; }); return s[Math.floor(s.length / 2)]; }

  // The first answer, as early as the page can ask.
  if (bridge) await noop(); else await raw("p");
  mark("first answer");
  await sleep(2000);
  mark("idle");
  await sleep(300);

  // localUrl: the harness dropped the file from the page cache before it
  // started the program, so the first fetch is cold.
  if (bridge && wanted("fetch")) {
    const uri = (await bridge.services.Filesystem.getUri({ path: "bench-64m.bin", directory: "CACHE" })).uri;
    const url = bridge.localUrl(uri);
    async function fetchSeconds() {
      const t0 = performance.now();
      const body = await (await fetch(url)).arrayBuffer();
      const seconds = (performance.now() - t0) / 1000;
      if (body.byteLength !== 64 << 20) throw new Error("short fetch: " + body.byteLength);
      return seconds;
    }
    report({ name: "fetch cold", value: await fetchSeconds() });
    const warm = [];
    for (let i = 0; i < 5; i++) warm.push(await fetchSeconds());
    report({ name: "fetch warm", value: median(warm) });
  }

  const kinds = bridge ? [["bridge", noop]]
    : [["per message", function () { return raw("p"); }], ["batched", function () { return raw("b"); }]];
  // The harness stops sampling memory while calls are timed; it reads the
  // mark as the page goes on, so the page gives it a moment.
  const timedCalls = wanted("sequence") || wanted("in flight");
  if (timedCalls) { mark("calls start"); await sleep(300); }
  for (let i = 0; i < 300; i++) for (const [, call] of kinds) await call();

  // Milliseconds per call, one after another.
  for (const [kind, call] of wanted("sequence") ? kinds : []) {
    const runs = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      for (let i = 0; i < 1000; i++) await call();
      runs.push((performance.now() - t0) / 1000);
    }
    report({ name: "sequence", kind: kind, value: median(runs) });
  }
  // Calls per second with n in flight at once. Each kind has one run of its
  // own first that is not counted (its code paths warmed at this n, as the
  // bare program's second kind would otherwise be by its first), and the
  // bare program's two kinds take turns, run by run.
  // The page's clock reads whole milliseconds, a twentieth of a wave of
  // 1,000 calls: a run at that size times five waves one after another.
  async function inFlight(n, call) {
    const waves = n < 10000 ? 5 : 1;
    const t0 = performance.now();
    for (let w = 0; w < waves; w++) {
      const all = [];
      for (let i = 0; i < n; i++) all.push(call());
      await Promise.all(all);
    }
    return waves * n / ((performance.now() - t0) / 1000);
  }
  for (const n of wanted("in flight") ? [1000, 10000] : []) {
    for (const [, call] of kinds) await inFlight(n, call);
    const rates = kinds.map(function () { return []; });
    for (let r = 0; r < (n === 1000 ? 9 : 5); r++)
      for (let k = 0; k < kinds.length; k++) rates[k].push(await inFlight(n, kinds[k][1]));
    for (let k = 0; k < kinds.length; k++) report({ name: "in flight " + n, kind: kinds[k][0], value: median(rates[k]) });
  }

  if (timedCalls) { mark("calls end"); await sleep(300); }

  // Small reads and large writes through the file service, against the bare
  // program doing the same work: reading the 1 KB file and answering with
  // its Base64 text; decoding the posted Base64 text, writing it to a new
  // file, flushing it to disk and renaming it over the old one.
  if (wanted("files")) {
    mark("calls start");
    await sleep(300);
    const rawFile = function (kind, tail) {
      const id = rawKey + "." + nextId++;
      return new Promise(function (resolve) { pending.set(id, resolve); rawPost(kind + id + "\t" + tail); });
    };
    const readSmall = bridge
      ? function () { return bridge.call("Filesystem", "readFile", { path: "bench-1k.bin", directory: "CACHE" }); }
      : function () { return rawFile("r", "bench-1k.bin"); };
    for (let i = 0; i < 300; i++) await readSmall();
    const reads = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      for (let i = 0; i < 500; i++) await readSmall();
      reads.push((performance.now() - t0) / 500);
    }
    report({ name: "readFile 1 KB", kind: bridge ? "bridge" : "raw", value: median(reads) });

    // Random bytes as Base64 text, built before anything is timed.
    function base64Of(size) {
      const bytes = new Uint8Array(size);
      for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
      const pieces = [];
      for (let at = 0; at < size; at += 3 * 16384)
        pieces.push(btoa(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(size, at + 3 * 16384)))));
      return pieces.join("");
    }
    // The bare program gets the text beside its message, as the bridge sends
    // a large option: neither copies it into the message.
    const write = bridge
      ? function (data) { return bridge.call("Filesystem", "writeFile", { path: "bench-out.bin", directory: "CACHE", data: data }); }
      : function (data) {
        const id = rawKey + "." + nextId++;
        return new Promise(function (resolve) { pending.set(id, resolve); rawPost(["w" + id, data]); });
      };
    for (const mib of [1, 16, 64]) {
      let data = base64Of(mib << 20);
      await write(data); // not counted
      // The page's clock reads whole milliseconds: a short write is timed
      // over several in a row, so that each run lasts about as long as one
      // of 16 MiB.
      const times = Math.max(1, Math.round(16 / mib));
      const runs = [];
      for (let r = 0; r < 3; r++) {
        const t0 = performance.now();
        for (let i = 0; i < times; i++) await write(data);
        runs.push((performance.now() - t0) / 1000 / times);
      }
      data = null;
      report({ name: "writeFile " + mib + " MiB", kind: bridge ? "bridge" : "raw", value: median(runs) });
      await sleep(200);
    }
    mark("calls end");
    await sleep(300);
  }

  // 1 GiB in 1 MiB chunks; the page keeps nothing but a count. The bare
  // program reads it twice: three chunks in flight at most (the baseline),
  // then with no bound at all.
  function readInChunks(name, window) {
    return new Promise(function (resolve) {
      let chars = 0;
      let t0 = 0;
      onChunk = function (result, error) {
        if (error) { resolve({ error: String(error.message || error) }); return; }
        if (result.data === "") { resolve({ chars: chars, seconds: (performance.now() - t0) / 1000 }); return; }
        chars += result.data.length;
      };
      mark(name + " start");
      t0 = performance.now();
      if (bridge) {
        bridge.call("Filesystem", "readFileInChunks", { path: "bench-1g.bin", directory: "CACHE", chunkSize: 1 << 20 },
          function (result, error) { onChunk(result, error); }).catch(function (e) { onChunk(null, e); });
      } else {
        rawPost("c" + window);
      }
    });
  }
  for (const [name, window] of !wanted("chunks") ? [] : bridge ? [["chunks", 0]] : [["chunks", 3], ["chunks unpaced", 0]]) {
    await sleep(500);
    const read = await readInChunks(name, window);
    mark(name + " end");
    report(Object.assign({ name: name }, read));
    await sleep(1000);
    mark(name + " tail");
  }
  // A whole 16 MiB file by readFile, the median of five after one untimed
  // (the shell only: the UI process's road is the same program started
  // without its web process module).
  if (wanted("reads") && bridge) {
    mark("calls start");
    await sleep(300);
    const readLarge = function () { return bridge.call("Filesystem", "readFile", { path: "bench-16m.bin", directory: "CACHE" }); };
    const first = await readLarge();
    if (first.data.length !== Math.ceil((16 << 20) / 3) * 4) throw new Error("readFile 16 MiB: " + first.data.length + " characters");
    const runs = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      await readLarge();
      runs.push((performance.now() - t0) / 1000);
    }
    report({ name: "readFile 16 MiB", kind: "bridge", value: median(runs) });
    mark("calls end");
    await sleep(300);
  }
  line("BENCH-DONE");
})().catch(function (e) {
  const text = "BENCH-FAILED " + (e && e.message ? e.message : String(e));
  if (window.bridge) console.error(text); else window.webkit.messageHandlers.raw.postMessage("l" + text);
});
