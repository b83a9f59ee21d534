// Valid JSON that the native reader used to refuse, and text it cannot read.
(async function () {
  "use strict";
  const probe = function (method, options) { return window.bridge.call("E2EProbe", method, options); };
  await E2E.check("huge integers arrive as numbers", async function () {
    const sent = { n: 1e20, m: -1.7e20, edge: 18446744073709551616 };
    E2E.ok(JSON.stringify(sent).indexOf("100000000000000000000") >= 0, "written in plain digits");
    E2E.equal(await probe("echo", sent), sent, "echo");
    E2E.equal(await probe("types", sent), { n: "number", m: "number", edge: "number" }, "types");
  });
  await E2E.check("lone surrogates arrive replaced", async function () {
    const face = "\ud83d\ude00";
    E2E.equal(await probe("echo", { s: face.slice(0, 1), t: "a" + face.slice(1) + "b", whole: face }),
      { s: "\ufffd", t: "a\ufffdb", whole: face }, "echo");
  });
  await E2E.check("too deep is rejected with its id", async function () {
    let deep = [];
    for (let i = 0; i < 700; i++) deep = [deep];
    let error = null;
    try {
      await probe("echo", { deep: deep });
    } catch (e) {
      error = e;
    }
    E2E.ok(error, "rejected");
    E2E.equal(error.code, "INVALID_CALL", "code");
    // And the bridge carries on.
    E2E.equal(await probe("echo", { after: 1 }), { after: 1 }, "after");
  });
  await E2E.check("schedule with a huge number in extra", async function () {
    const LN = "LocalNotifications";
    const at = new Date(Date.now() + 3600 * 1000);
    E2E.equal(await window.bridge.call(LN, "schedule", { notifications: [{ id: 41, title: "Nanos", body: "big",
      schedule: { at: at }, extra: { nanos: 1.7e20 } }] }), { notifications: [{ id: 41 }] }, "schedule");
    const pending = (await window.bridge.call(LN, "getPending", {})).notifications;
    E2E.equal(pending.map(function (n) { return [n.id, n.extra]; }), [[41, { nanos: 1.7e20 }]], "pending");
    await window.bridge.call(LN, "cancel", { notifications: [{ id: 41 }] });
  });
  await E2E.check("large messages arrive whole", async function () {
    // Past 16 KiB an answer goes to the page as arguments, and its one large
    // string, if most of it is one, apart from the rest.
    const plain = "QUJD".repeat(100000);
    const cases = {
      "one plain string": { data: plain },
      "nested in a list": { list: [1, { deep: plain }, "after"], n: 2 },
      "beside a hex string": { data: plain, other: "0123456789abcdef0123456789abcdef" },
      "not ASCII": { data: "\u00e9\u4e2d\ud83d\ude00".repeat(40000) },
      "with escapes": { data: ("a'b\"c\\d\u2028e\u0000f\n").repeat(30000) },
      "a large key": { [plain]: "value" },
      "two halves": { a: plain.slice(0, 200000), b: plain.slice(200000) },
      "the same string twice": { a: plain, b: plain },
    };
    for (const [name, sent] of Object.entries(cases)) E2E.equal(await probe("echo", sent), sent, name);
  });
  await E2E.check("a member named __proto__ arrives as a member", async function () {
    // JSON.parse makes it an own member; an object literal would set the prototype.
    const sent = JSON.parse('{"__proto__": {"polluted": true}, "n": 1}');
    const alone = await probe("echo", sent);
    const burst = (await Promise.all([probe("echo", { a: 1 }), probe("echo", sent), probe("echo", { b: 2 })]))[1];
    for (const [name, got] of [["a lone answer", alone], ["an answer in a burst", burst]]) {
      E2E.ok(Object.prototype.hasOwnProperty.call(got, "__proto__"), name + ": an own member");
      E2E.ok(Object.getPrototypeOf(got) === Object.prototype, name + ": the prototype");
      E2E.equal(got["__proto__"], { polluted: true }, name + ": its value");
      E2E.ok(got.polluted === undefined, name + ": nothing inherited");
    }
  });
  await E2E.check("every service and method name arrives as written", async function () {
    // The page writes each service/method pair's part of a call once and
    // keeps a bounded number of them: past that, and for names that need
    // escapes, the names must still arrive as they were.
    E2E.equal(await probe("echo"), {}, "no options");
    E2E.equal(await probe("echo", undefined), {}, "undefined options");
    const names = [];
    for (let i = 0; i < 600; i++) names.push("m" + i);
    names.push('q"uote', "back\\slash", "\u00e9\u4e2d", "line\nbreak");
    for (let round = 0; round < 2; round++) {
      const errors = await Promise.all(names.map(function (name) {
        return probe(name, { round: round }).then(function () { return null; }, function (e) { return e; });
      }));
      errors.forEach(function (e, i) {
        E2E.equal(e && e.message, '"E2EProbe.' + names[i] + '()" is not implemented on this platform.',
          "round " + round + ": " + names[i]);
      });
    }
    E2E.equal(await probe("echo", { after: 2 }), { after: 2 }, "echo after");
  });
  E2E.done();
})();
