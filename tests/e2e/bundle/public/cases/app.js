// The App service in the real program: the launch URL reaches the first
// "appUrlOpen" listener, registered late, and is what "getLaunchUrl" gives;
// URLs opened while running arrive with their payload; minimising, restoring
// and a brief loss of focus produce the lifecycle events in order. The
// driver (cases/app.py) moves the window; E2E.param is the launch URL.
(async function () {
  "use strict";
  const app = window.bridge.services.App;
  const launch = E2E.param;
  const urlOpen = function (url) { return { url: url, iosSourceApplication: "", iosOpenInPlace: "" }; };

  // Let the launch URL's event wait in the bridge for a while first.
  await E2E.sleep(1000);

  await E2E.check("getLaunchUrl is the launch URL", async function () {
    E2E.equal(await app.getLaunchUrl({}), { url: launch }, "getLaunchUrl");
  });

  const opened = [];
  await app.addListener("appUrlOpen", function (data) { opened.push(data); });
  await E2E.check("launch URL reaches the first listener once", async function () {
    await E2E.until(function () { return opened.length >= 1; }, 5000, "the launch URL event");
    await E2E.sleep(300);
    E2E.equal(opened, [urlOpen(launch)], "appUrlOpen events");
  });
  // A second listener finds nothing held any more.
  const second = [];
  await app.addListener("appUrlOpen", function (data) { second.push(data); });

  await E2E.check("getInfo from the bundle", async function () {
    E2E.equal(await app.getInfo({}), { name: "Calvento E2E", id: "app.calvento.e2e", build: "7", version: "1.2.3" }, "getInfo");
  });
  await E2E.check("not implemented here", async function () {
    const codes = [];
    for (const method of ["exitApp", "minimizeApp", "toggleBackButtonHandler"]) {
      try { await app[method]({}); codes.push("resolved"); } catch (e) { codes.push(e.code); }
    }
    E2E.equal(codes, ["UNIMPLEMENTED", "UNIMPLEMENTED", "UNIMPLEMENTED"], "codes");
  });

  // Lifecycle listeners go in once the window is active, so that the
  // driver's moves are all they see.
  await E2E.check("active before the moves", async function () {
    const start = Date.now();
    while (!(await app.getState({})).isActive) {
      if (Date.now() - start > 20000) throw new Error("the window never became active");
      await E2E.sleep(50);
    }
  });
  const events = [];
  const states = [];
  const record = function (name) {
    return function (data) {
      events.push(data === undefined ? name : name + " " + JSON.stringify(data));
      console.log("E2E-APP-EVENT " + name + (data === undefined ? "" : " " + JSON.stringify(data)));
      if (name !== "appStateChange") return;
      // What getState answers right after the change.
      app.getState({}).then(function (r) {
        states.push([data.isActive, r.isActive]);
        console.log("E2E-APP-GETSTATE " + r.isActive);
      });
    };
  };
  for (const name of ["appStateChange", "pause", "resume"]) await app.addListener(name, record(name));
  console.log("E2E-APP-LISTENING");

  await E2E.check("opened URL and universal link while running", async function () {
    await E2E.until(function () { return opened.length >= 3; }, 30000, "two opened URLs");
    await E2E.sleep(300);
    E2E.equal(opened.slice(1), [urlOpen("myscheme://x?y=1"), urlOpen("https://calvento.example/universal?q=1")], "appUrlOpen events");
    E2E.equal(second, opened.slice(1), "the second listener");
  });

  await E2E.check("lifecycle events in order", async function () {
    const expected = [
      // minimised
      'appStateChange {"isActive":false}', "pause",
      // restored
      "resume", 'appStateChange {"isActive":true}',
      // another window takes the focus for a moment
      'appStateChange {"isActive":false}', 'appStateChange {"isActive":true}',
    ];
    await E2E.until(function () { return states.length >= 4; }, 60000, "four state changes");
    await E2E.sleep(500);
    E2E.equal(events, expected, "events");
    E2E.equal(states, [[false, false], [true, true], [false, false], [true, true]], "getState after each change");
  });
  E2E.done();
})();
