// Reports the launch URL and every "appUrlOpen" event (one line each).
(async function () {
  "use strict";
  let launch;
  await E2E.check("launch url", async function () {
    launch = await window.bridge.call("App", "getLaunchUrl", {});
    E2E.ok(launch && typeof launch.url === "string", "a launch URL: " + JSON.stringify(launch));
    return launch;
  });
  await window.bridge.addListener("App", "appUrlOpen", function (data) { console.log("E2E-URL " + data.url); });
  E2E.done();
})();
