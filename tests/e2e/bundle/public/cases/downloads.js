// Downloads (cases/downloads.py): the application's page writes no file of
// its own accord (an <a download> link, a frame's attachment); the in-app
// browser asks where to save, and writes nothing when the user cancels.
// E2E.param is the test server; "calvento-e2e://next" from the case file
// says the user has answered the browser's chooser.
(async function () {
  "use strict";
  const base = E2E.param;
  const Browser = window.bridge.services.Browser;
  const next = [];
  await window.bridge.services.App.addListener("appUrlOpen", function (e) { next.push(e.url); });
  async function answered(n) {
    await E2E.until(function () { return next.length >= n; }, 60000, "the case file's answer " + n);
  }
  await E2E.check("the application's page downloads nothing", async function () {
    for (const href of ["data:text/plain,dropped", "/e2e.js"]) {
      const a = document.createElement("a");
      a.href = href;
      a.download = "page-drop.txt";
      document.body.appendChild(a);
      a.click();
    }
    const frame = document.createElement("iframe");
    frame.src = base + "/attachment?name=frame-drop.desktop";
    document.body.appendChild(frame);
    await E2E.sleep(1500);
    E2E.equal(location.href, "app://localhost/", "the page");
  });
  console.log("E2E-STEP app-downloads");
  await E2E.check("the browser asks where to save; cancelled, nothing is written", async function () {
    await Browser.open({ url: base + "/attachment?name=browser-cancel.txt" });
    console.log("E2E-STEP chooser 1");
    await answered(1);
    await Browser.close({});
  });
  await E2E.check("the browser saves where the user says", async function () {
    await Browser.open({ url: base + "/attachment?name=browser-save.txt" });
    console.log("E2E-STEP chooser 2");
    await answered(2);
    await Browser.close({});
  });
  E2E.done();
})();
