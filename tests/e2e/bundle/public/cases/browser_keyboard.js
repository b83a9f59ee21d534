// The full-screen browser driven from the keyboard (cases/browser_keyboard.py):
// once closed with Done reached by Tab, once with Escape. E2E.param is the
// base URL of the driver's page server.
(async function () {
  "use strict";
  const base = E2E.param;
  const finished = [];
  await window.bridge.addListener("Browser", "browserFinished", function () { finished.push(true); });
  const browser = window.bridge.services.Browser;

  await browser.open({ url: base + "/a" });
  console.log("E2E-STEP tab");
  await E2E.check("Tab reaches Done and Return closes the browser", async function () {
    await E2E.until(function () { return finished.length === 1; }, 60000, "browserFinished");
  });

  await browser.open({ url: base + "/d" });
  console.log("E2E-STEP escape");
  await E2E.check("Escape closes the full-screen browser", async function () {
    await E2E.until(function () { return finished.length === 2; }, 30000, "browserFinished");
  });
  E2E.done();
})();
