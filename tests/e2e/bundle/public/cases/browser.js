// The in-app browser end to end, with the driver (cases/browser.py) as the
// user: it presses Done and clicks outside the popover when the page says
// "E2E-STEP ...". E2E.param is the base URL of the driver's page server.
(async function () {
  "use strict";
  const call = window.bridge.call;
  const base = E2E.param;
  const loaded = [], finished = [];
  await window.bridge.addListener("Browser", "browserPageLoaded", function (d) { loaded.push(d); });
  await window.bridge.addListener("Browser", "browserFinished", function (d) { finished.push(d); });

  async function refused(method, options, message) {
    try {
      await call("Browser", method, options);
    } catch (e) {
      E2E.equal([e.message, "code" in e], [message, false], JSON.stringify(options));
      return;
    }
    throw new Error(JSON.stringify(options) + " was not rejected");
  }

  await E2E.check("ftp and mailto are refused", async function () {
    await refused("open", { url: "ftp://127.0.0.1/file.txt" }, "Unable to display URL");
    await refused("open", { url: "mailto:someone@example.com" }, "Unable to display URL");
  });
  await E2E.check("an invalid url is refused", async function () {
    await refused("open", { url: "not a url" }, "Must provide a valid URL to open");
    await refused("open", {}, "Must provide a valid URL to open");
  });
  await E2E.check("close without a browser is refused", async function () {
    await refused("close", {}, "No active window to close!");
  });
  await E2E.check("open resolves once presented", async function () {
    E2E.equal(await call("Browser", "open", { url: base + "/page", toolbarColor: "#C0392B" }), undefined, "result");
  });
  await E2E.check("a second open is refused", async function () {
    await refused("open", { url: base + "/page?second" }, "Unable to display URL");
  });
  await E2E.check("browserPageLoaded after the first load", async function () {
    await E2E.until(function () { return loaded.length === 1; }, 15000, "browserPageLoaded");
    E2E.equal(loaded, [undefined], "no data");
  });

  console.log("E2E-STEP press-done");
  await E2E.check("Done fires browserFinished", async function () {
    await E2E.until(function () { return finished.length === 1; }, 20000, "browserFinished");
    E2E.equal(finished, [undefined], "no data");
  });

  await E2E.check("a popover of a given size", async function () {
    await call("Browser", "open", { url: base + "/page", presentationStyle: "popover", width: 480, height: 320 });
    await E2E.until(function () { return loaded.length === 2; }, 15000, "the popover's load");
  });
  console.log("E2E-STEP dismiss-popover");
  await E2E.check("dismissing the popover fires browserFinished", async function () {
    await E2E.until(function () { return finished.length === 2; }, 20000, "browserFinished");
  });

  await E2E.check("a failed first load still fires browserPageLoaded", async function () {
    // Nothing listens on port 9 of the loopback interface.
    await call("Browser", "open", { url: "http://127.0.0.1:9/" });
    await E2E.until(function () { return loaded.length === 3; }, 15000, "browserPageLoaded after the failure");
  });
  await E2E.check("close resolves without browserFinished", async function () {
    E2E.equal(await call("Browser", "close", {}), undefined, "result");
    await E2E.sleep(500);
    E2E.equal(finished.length, 2, "browserFinished count");
    await refused("close", {}, "No active window to close!");
  });
  E2E.done();
})();
