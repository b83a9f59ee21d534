// The in-app browser's toolbar on a dark tint (cases/browser_contrast.py
// measures it): the first page goes on to a second, so Back is enabled and
// Forward is not. E2E.param is the base URL of the driver's page server.
(async function () {
  "use strict";
  const loaded = [];
  await window.bridge.addListener("Browser", "browserPageLoaded", function () { loaded.push(1); });
  await window.bridge.call("Browser", "open", { url: E2E.param + "/first", toolbarColor: "#1B2A3A" });
  await E2E.until(function () { return loaded.length; }, 20000, "browserPageLoaded");
  console.log("E2E-STEP look");
})();
