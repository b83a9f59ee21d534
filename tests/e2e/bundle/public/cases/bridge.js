// The bridge end to end: calls and answers, rejections, dates, kept-alive
// calls, events with and without retention, listener removal, localUrl and
// the console. Each check reports its own line.
(async function () {
  "use strict";
  const call = window.bridge.call;
  const probe = window.bridge.services.E2EProbe;

  await E2E.check("call and answer", async function () {
    const options = { text: "grüße \u2028 \"quoted\" </script>", n: 42, f: 1.5, yes: true, none: null, list: [1, "two", { three: 3 }] };
    E2E.equal(await call("E2EProbe", "echo", options), options, "echo");
    // A large answer travels as text for JSON.parse: quotes and backslashes survive.
    const large = { text: (options.text + " back\\slash 'single' \u2029 \ud83d\ude00").repeat(400),
      list: Array.from({ length: 2000 }, function (_, i) { return { i: i, s: "'\\\"\\'" }; }) };
    E2E.equal(await call("E2EProbe", "echo", large), large, "echo of a large answer");
  });
  await E2E.check("calls in flight answer in order", async function () {
    // Small answers travel together; a large one in the middle must not
    // overtake the small ones before it.
    const order = [];
    const all = [];
    for (let i = 0; i < 300; i++) {
      const request = i === 150 ? call("E2EProbe", "payload", { size: 200000 }) : call("E2EProbe", "echo", { i: i });
      all.push(request.then(function (r) { order.push(i === 150 ? (r.data.length === 200000 ? 150 : -1) : r.i); }));
    }
    await Promise.all(all);
    E2E.equal(order, Array.from({ length: 300 }, function (_, i) { return i; }), "every answer, in call order");
  });
  await E2E.check("services convenience", async function () {
    E2E.equal(await probe.echo({ a: 1 }), { a: 1 }, "services.E2EProbe.echo");
    E2E.ok(typeof probe.count === "function" && typeof probe.addListener === "function", "method table");
  });
  await E2E.check("resolved without data", async function () {
    E2E.equal(await call("E2EProbe", "noop", {}) === undefined, true, "undefined result");
  });
  await E2E.check("rejection with code and data", async function () {
    try {
      await call("E2EProbe", "fail", { message: "it broke", code: "E_PROBE", data: { why: "testing" } });
    } catch (e) {
      E2E.ok(e instanceof Error, "an Error");
      E2E.equal([e.message, e.code, e.data], ["it broke", "E_PROBE", { why: "testing" }], "error fields");
      return;
    }
    throw new Error("not rejected");
  });
  await E2E.check("rejection without code", async function () {
    try {
      await call("E2EProbe", "fail", { message: "plain" });
    } catch (e) {
      E2E.equal([e.message, "code" in e], ["plain", false], "no code");
      return;
    }
    throw new Error("not rejected");
  });
  await E2E.check("unknown service and method", async function () {
    const codes = [];
    for (const [s, m] of [["NoSuchService", "x"], ["E2EProbe", "noSuchMethod"]]) {
      try { await call(s, m, {}); codes.push("resolved"); } catch (e) { codes.push(e.code); }
    }
    E2E.equal(codes, ["UNAVAILABLE", "UNIMPLEMENTED"], "codes");
  });
  await E2E.check("dates travel tagged", async function () {
    const at = new Date(Date.UTC(2027, 0, 2, 3, 4, 5, 678));
    const types = await call("E2EProbe", "types", { at: at, nested: { when: at }, text: "x" });
    E2E.equal([types.at, types.atMillis, types.nested, types.text], ["date", at.getTime(), "object", "string"], "types");
    const echoed = await call("E2EProbe", "echo", { at: at });
    E2E.equal(echoed.at, "2027-01-02T03:04:05.678Z", "native dates come back as ISO text");
    // Wherever a date sits, it is tagged; options without one take the
    // plain path and arrive the same.
    const shared = { n: 1 };
    class Reminder { constructor() { this.when = at; } }
    const holey = [];
    holey[1] = at;
    const cases = [
      [{ deep: [1, [2, { when: at }]] }, { deep: ["number", ["number", { when: "date" }]] }],
      [{ get when() { return at; }, n: 1 }, { when: "date", n: "number" }],
      [{ list: [at, "t", null] }, { list: ["date", "string", "null"] }],
      [{ plain: { a: [1, "b", true], c: null } }, { plain: { a: ["number", "string", "boolean"], c: "null" } }],
      // Only what holds a date is copied; the rest goes as it is.
      [{ list: [1, "t", at, { when: at }], a: shared, b: shared, c: 2 }, { list: ["number", "string", "date", { when: "date" }], a: { n: "number" }, b: { n: "number" }, c: "number" }],
      [{ reminder: new Reminder(), n: 1 }, { reminder: { when: "date" }, n: "number" }],
      [{ custom: { toJSON: function () { return { when: at }; } } }, { custom: { when: "date" } }],
      [{ list: holey, invalid: new Date(NaN), empty: [], none: {} }, { list: ["null", "date"], invalid: { $date: "null" }, empty: [], none: {} }],
    ];
    for (const [options, expected] of cases) E2E.equal(await call("E2EProbe", "shape", options), expected, JSON.stringify(expected));
    E2E.ok(cases[4][0].list[2] === at && cases[4][0].list[3].when === at, "the page's objects keep their dates");
  });
  await E2E.check("what a call's options are written as", async function () {
    // The envelope is written by hand and only the options go through
    // JSON.stringify: they must read as the "options" member of the message.
    const keyed = { toJSON: function (key) { return { key: key }; } };
    E2E.equal(await call("E2EProbe", "echo", keyed), { key: "options" }, "a toJSON sees the member's key");
    E2E.equal(await call("E2EProbe", "echo"), {}, "no options");
    E2E.equal(await call("E2EProbe", "echo", function () {}), {}, "options that write nothing");
    E2E.equal(await call("E2EProbe", "echo", { toJSON: function () { return undefined; } }), {}, "a toJSON that writes nothing");
    let failed = null;
    try { await call("No\"Such\\Service", "x", {}); } catch (e) { failed = [e.code, e.message]; }
    E2E.equal(failed, ["UNAVAILABLE", "\"No\"Such\\Service\" is not available on this platform."], "a name with a quote");
  });
  await E2E.check("kept-alive call", async function () {
    const answers = [];
    let finished;
    const done = new Promise(function (r) { finished = r; });
    await call("E2EProbe", "count", { times: 3 }, function (result, error) {
      answers.push(error ? "error" : result);
      if (result && result.done) finished();
    });
    await Promise.race([done, E2E.sleep(5000)]);
    E2E.equal(answers, [{ i: 0 }, { i: 1 }, { i: 2 }, { done: true }], "answers");
  });
  await E2E.check("kept-alive call rejected", async function () {
    const answers = [];
    let finished;
    const done = new Promise(function (r) { finished = r; });
    probe.count({ times: 1, fail: true }, function (result, error) {
      if (error) { answers.push([result, error.message, error.code]); finished(); } else answers.push(result);
    });
    await Promise.race([done, E2E.sleep(5000)]);
    E2E.equal(answers, [{ i: 0 }, [undefined, "count failed", "COUNT_FAILED"]], "answers");
  });
  await E2E.check("event to a listener", async function () {
    const got = [];
    const handle = await window.bridge.addListener("E2EProbe", "tick", function (data) { got.push(data); });
    await call("E2EProbe", "emit", { event: "tick", data: { n: 1 } });
    await call("E2EProbe", "emit", { event: "tick" });
    await E2E.until(function () { return got.length >= 2; }, 3000, "two events");
    E2E.equal(got, [{ n: 1 }, undefined], "event data");
    await handle.remove();
    await call("E2EProbe", "emit", { event: "tick", data: { n: 2 } });
    await E2E.sleep(200);
    E2E.equal(got.length, 2, "no event after remove()");
  });
  await E2E.check("event retained until a listener", async function () {
    await call("E2EProbe", "emit", { event: "held", data: { n: 7 }, retain: true });
    await call("E2EProbe", "emit", { event: "dropped", data: { n: 8 } });
    const held = [], dropped = [];
    await probe.addListener("held", function (d) { held.push(d); });
    await probe.addListener("dropped", function (d) { dropped.push(d); });
    await E2E.until(function () { return held.length === 1; }, 3000, "the held event");
    await E2E.sleep(200);
    E2E.equal([held, dropped], [[{ n: 7 }], []], "retained and not retained");
  });
  await E2E.check("localUrl fetch with ranges", async function () {
    const file = await call("E2EProbe", "writeFile", { name: "range test.bin", size: 100000 });
    const url = window.bridge.localUrl("file://" + encodeURI(file.path));
    E2E.equal(url, window.bridge.localUrl(file.path), "path and file URL agree");
    E2E.ok(url.startsWith("app://files/"), "url " + url);
    const whole = new Uint8Array(await (await fetch(url)).arrayBuffer());
    E2E.equal([whole.length, whole[0], whole[250], whole[251], whole[99999]], [100000, 0, 250, 0, 99999 % 251], "whole file");
    const part = await fetch(url, { headers: { Range: "bytes=1000-1009" } });
    const bytes = Array.from(new Uint8Array(await part.arrayBuffer()));
    E2E.equal([part.status, part.headers.get("Content-Range"), bytes], [206, "bytes 1000-1009/100000",
      [1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009].map(function (i) { return i % 251; })], "range");
    const past = await fetch(url, { headers: { Range: "bytes=99990-200000" } });
    E2E.equal([past.status, past.headers.get("Content-Range"), past.headers.get("Content-Length"),
      (await past.arrayBuffer()).byteLength], [206, "bytes 99990-99999/100000", "10", 10], "an end past the file is clamped");
    const beyond = await fetch(url, { headers: { Range: "bytes=100000-" } });
    E2E.equal([beyond.status, beyond.headers.get("Content-Range")], [416, "bytes */100000"], "a start at the end is unsatisfiable");
    const huge = await fetch(url, { headers: { Range: "bytes=99999999999999999999-" } });
    E2E.equal([huge.status, huge.headers.get("Content-Range")], [416, "bytes */100000"], "a start past 64 bits is unsatisfiable");
    let refused = false;
    try { window.bridge.localUrl(file.outside); } catch (e) { refused = true; }
    E2E.ok(refused, "a file outside the container gets no URL");
    const escape = await fetch("app://files/tmp/..%2F..%2F..%2Foutside.bin").catch(function () { return { status: "error" }; });
    E2E.ok(escape.status === 404 || escape.status === "error", "escape refused: " + escape.status);
  });
  await E2E.check("localUrl fetch reads the file directly", async function () {
    // Large enough to be read in several slices, and not a multiple of any.
    const size = (20 << 20) + 7;
    const file = await call("E2EProbe", "writeFile", { name: "direct.bin", size: size });
    const url = window.bridge.localUrl(file.path);
    // Where the body first differs from the file written (byte i is i % 251); -1 when it does not.
    const firstWrong = function (bytes) {
      let at = bytes.length === size ? -1 : bytes.length;
      for (let i = 0; at < 0 && i < bytes.length; i++) if (bytes[i] !== i % 251) at = i;
      return at;
    };
    const response = await fetch(url);
    const wrong = firstWrong(new Uint8Array(await response.arrayBuffer()));
    // "default" is a response the page's side made; the URL loader's, for this other origin, is "cors".
    E2E.equal([response.type, response.status, response.url, response.headers.get("Content-Type"),
      response.headers.get("Content-Length"), wrong], ["default", 200, url, "application/octet-stream", String(size), -1],
      "read by descriptor, every byte in place");
    E2E.equal(typeof window.__calventoFiles, "undefined", "the file channel is not left on the page");
    // From the disk, with none, the start or the middle of the file in the page cache.
    const cold = [];
    for (const cached of [[0, 0], [0, 4 << 20], [9 << 20, 12 << 20]]) {
      const f = await call("E2EProbe", "writeFile", { name: "cold.bin", size: size, cold: true,
        cachedFrom: cached[0], cachedTo: cached[1] });
      cold.push(firstWrong(new Uint8Array(await (await fetch(window.bridge.localUrl(f.path))).arrayBuffer())));
    }
    E2E.equal(cold, [-1, -1, -1], "read from the disk, every byte in place");
    // The body behaves as a standard one whichever way it is read.
    let second = "";
    try { await response.arrayBuffer(); } catch (e) { second = e.name; }
    E2E.equal([response instanceof Response, response.bodyUsed, second], [true, true, "TypeError"], "read once only");
    const small = await call("E2EProbe", "writeFile", { name: "small.bin", size: 300 });
    const smallUrl = window.bridge.localUrl(small.path);
    const expected = Array.from({ length: 300 }, function (_, i) { return i % 251; });
    const a = await fetch(smallUrl);
    const b = a.clone();
    const viaBlob = new Uint8Array(await (await a.blob()).arrayBuffer());
    const reader = b.body.getReader();
    const streamed = [];
    for (;;) { const step = await reader.read(); if (step.done) break; streamed.push.apply(streamed, Array.from(step.value)); }
    const text = await (await fetch(smallUrl)).text();
    E2E.equal([Array.from(viaBlob), streamed, text], [expected, expected, new TextDecoder().decode(new Uint8Array(expected))],
      "blob, clone and stream, text");
    const empty = await call("E2EProbe", "writeFile", { name: "empty.bin", size: 0 });
    E2E.equal((await (await fetch(window.bridge.localUrl(empty.path))).arrayBuffer()).byteLength, 0, "an empty file");
    const missing = await fetch(window.bridge.localUrl(file.path + ".missing"));
    E2E.equal(missing.status, 404, "a missing file gets the scheme's 404");
    const link = await call("E2EProbe", "linkOutside", { name: "out-link.bin" });
    const viaLink = await fetch(window.bridge.localUrl(link.path)).catch(function () { return { status: "error" }; });
    E2E.ok(viaLink.status === 404 || viaLink.status === "error", "a link out of the container is refused: " + viaLink.status);
    const head = await fetch(url, { method: "HEAD" });
    E2E.equal([head.type, head.status, head.headers.get("Content-Type"), head.headers.get("Content-Length")],
      ["cors", 200, "application/octet-stream", String(size)], "a HEAD request goes to the URL loader, same headers");
    const controller = new AbortController();
    const pending = fetch(url, { signal: controller.signal });
    controller.abort();
    let aborted = "";
    try { await pending; } catch (e) { aborted = e.name; }
    E2E.equal(aborted, "AbortError", "an aborted fetch rejects");
  });
  await E2E.check("console reaches the log", async function () {
    console.warn("e2e warn line", { k: 1 });
    console.error("e2e error line\nsecond part");
    return "logged";
  });
  E2E.done();
})();
