// Measures the bridge against raw WebKit messages in the same page and
// reports one "BENCH {...}" console line per measure, then "BENCH-DONE".
(async function () {
  "use strict";
  const rawChannel = window.webkit.messageHandlers.raw;
  const rawPost = rawChannel.postMessage.bind(rawChannel);
  const pending = new Map();
  let nextId = 1;
  window.__raw = { receive: function (m) { const r = pending.get(m.id); pending.delete(m.id); if (r) r(m); } };
  function raw(kind, payload) {
    const id = String(nextId++);
    return new Promise(function (resolve) {
      pending.set(id, resolve);
      rawPost(kind + id + (payload === undefined ? "" : ":" + payload));
    });
  }
  const call = window.bridge.call;
  function report(o) { console.log("BENCH " + JSON.stringify(o)); }
  function median(xs) { const s = xs.slice().sort(function (a, b) { return a - b; }); return s[Math.floor(s.length / 2)]; }

  // Milliseconds per operation, operations run one after another.
  async function perOp(fn, n) {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await fn();
    return (performance.now() - t0) / n;
  }
  // Operations per second with n in flight at once.
  async function throughput(fn, n) {
    const t0 = performance.now();
    const all = [];
    for (let i = 0; i < n; i++) all.push(fn());
    await Promise.all(all);
    return n / ((performance.now() - t0) / 1000);
  }
  // Alternates raw and bridge rounds so that both see the same conditions.
  async function compare(name, unit, goal, rounds, rawRound, bridgeRound) {
    const r = [], b = [];
    for (let i = 0; i < rounds; i++) {
      r.push(await rawRound());
      b.push(await bridgeRound());
    }
    report({ name: name, unit: unit, goal: goal, raw: median(r), bridge: median(b) });
  }

  // Warm-up.
  for (let i = 0; i < 300; i++) { await raw("p"); await call("Bench", "noop", {}); }

  await compare("no-op call, in sequence", "ms", "<= 1.3x", 7,
    function () { return perOp(function () { return raw("p"); }, 1000); },
    function () { return perOp(function () { return call("Bench", "noop", {}); }, 1000); });
  await compare("no-op calls, 1000 in flight", "k/s", ">= 0.8x", 7,
    async function () { return (await throughput(function () { return raw("p"); }, 1000)) / 1000; },
    async function () { return (await throughput(function () { return call("Bench", "noop", {}); }, 1000)) / 1000; });

  const sizes = [[1024, "1 KB", 300, 5], [1 << 20, "1 MB", 10, 5], [16 << 20, "16 MB", 1, 5]];
  for (const [size, label, n, rounds] of sizes) {
    const text = "y".repeat(size);
    const goal = size === 16 << 20 ? "<= 1.5x" : "";
    await compare("payload " + label + " web to native", "ms", goal, rounds,
      function () { return perOp(function () { return raw("r", text); }, n); },
      function () { return perOp(function () { return call("Bench", "receive", { data: text }); }, n); });
    await compare("payload " + label + " native to web", "ms", goal, rounds,
      function () { return perOp(function () { return raw("s", size); }, n); },
      function () { return perOp(function () { return call("Bench", "send", { size: size }); }, n); });
  }

  // The raw side is WebKit's URL loader reading the same URL (an
  // XMLHttpRequest, which the bridge leaves alone).
  const file = await call("Bench", "makeFile", { megabytes: 64 });
  const url = window.bridge.localUrl(file.path);
  function loaderRead() {
    return new Promise(function (resolve, reject) {
      const x = new XMLHttpRequest();
      x.open("GET", url);
      x.responseType = "arraybuffer";
      x.onload = function () { resolve(x.response); };
      x.onerror = function () { reject(new Error("loader read failed")); };
      x.send();
    });
  }
  async function rate(read) {
    const t0 = performance.now();
    const buffer = await read();
    const seconds = (performance.now() - t0) / 1000;
    if (buffer.byteLength !== 64 << 20) throw new Error("short read: " + buffer.byteLength);
    return buffer.byteLength / seconds / 1e9;
  }
  await compare("64 MB through bridge.localUrl", "GB/s", ">= 1 GB/s", 5,
    function () { return rate(loaderRead); },
    function () { return rate(async function () { return (await fetch(url)).arrayBuffer(); }); });
  console.log("BENCH-DONE");
})().catch(function (e) { console.error("bench failed: " + e.message); });
