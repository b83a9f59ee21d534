// A store that cannot be read: every call rejects, none asks the user.
(async function () {
  "use strict";
  const LN = "LocalNotifications";
  const call = function (method, options) { return window.bridge.call(LN, method, options || {}); };
  await E2E.check("every call is refused with the reason", async function () {
    const calls = [
      ["schedule", { notifications: [{ id: 1, title: "T", body: "B", schedule: { at: new Date(Date.now() + 3600000) } }] }],
      ["getPending", {}],
      ["checkPermissions", {}],
      ["requestPermissions", {}],
      ["cancelAll", {}],
    ];
    for (const [method, options] of calls) {
      let error = null;
      try {
        await call(method, options);
      } catch (e) {
        error = e;
      }
      E2E.ok(error !== null, method + " rejects");
      E2E.equal([error.code, error.message], ["OS-PLUG-LNOT-0014", "Notifications are unavailable: their store cannot be read."], method);
      E2E.ok(/is a folder/.test(JSON.stringify(error.data || error.cause || error)), method + " carries the reason: " + JSON.stringify(error));
    }
  });
  E2E.done();
})();
