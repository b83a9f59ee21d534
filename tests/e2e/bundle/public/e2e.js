// The page side of the e2e driver: checks report through console lines that
// the driver reads from the bridge log; the case's own script is
// cases/<case>.js, loaded when it exists.
(function () {
  "use strict";
  function report(name, ok, detail) {
    console.log("E2E " + JSON.stringify({ name: name, ok: !!ok, detail: detail === undefined ? null : detail }));
  }
  function describe(e) {
    if (e && typeof e === "object" && "message" in e) return e.message + (e.code ? " [" + e.code + "]" : "");
    return String(e);
  }
  const E2E = {
    report: report,
    // Runs one check; a thrown error or rejection is a failure.
    check: async function (name, fn) {
      try {
        const detail = await fn();
        report(name, true, detail);
      } catch (e) {
        report(name, false, describe(e));
      }
    },
    equal: function (actual, expected, what) {
      const a = JSON.stringify(actual), b = JSON.stringify(expected);
      if (a !== b) throw new Error((what || "value") + ": expected " + b + ", got " + a);
    },
    ok: function (condition, what) {
      if (!condition) throw new Error(what || "condition failed");
    },
    // Resolves when fn() is truthy, polling; rejects after ms.
    until: function (fn, ms, what) {
      return new Promise(function (resolve, reject) {
        const start = Date.now();
        (function poll() {
          const v = fn();
          if (v) return resolve(v);
          if (Date.now() - start > ms) return reject(new Error("timed out: " + (what || "condition")));
          setTimeout(poll, 20);
        })();
      });
    },
    sleep: function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); },
    done: function () { console.log("E2E-DONE"); },
    param: null,
  };
  window.E2E = E2E;

  if (!window.bridge) {
    report("bridge present", false, "window.bridge is missing");
    E2E.done();
    return;
  }
  window.bridge.call("E2EProbe", "getCase", {}).then(function (info) {
    E2E.param = info.param || null;
    document.getElementById("status").textContent = "case " + info.name;
    console.log("E2E-READY");
    const script = document.createElement("script");
    script.src = "cases/" + info.name + ".js";
    script.onerror = function () { console.log("E2E-NOSCRIPT"); };
    document.body.appendChild(script);
  }, function (e) {
    report("getCase", false, describe(e));
    E2E.done();
  });
})();
