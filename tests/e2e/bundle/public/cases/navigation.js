// Links that leave the application: the main frame stays on the
// application's origin. Other http(s) origins, new windows and mailto: go
// to the desktop's default handler (the test's stand-in records them), a
// link to the bundle's own scheme arrives as "appUrlOpen", javascript: and
// data: main-frame navigations are refused. E2E.param is the test server.
(async function () {
  "use strict";
  const base = E2E.param;
  const start = location.href;
  const probe = window.bridge.services.E2EProbe;
  const appUrls = [];
  await window.bridge.services.App.addListener("appUrlOpen", function (e) { appUrls.push(e.url); });

  function link(href, target) {
    const a = document.createElement("a");
    a.href = href;
    a.textContent = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
  }
  async function reached(url) {
    for (let i = 0; i < 300; i++) {
      if ((await probe.opened({})).urls.indexOf(url) >= 0) return;
      await E2E.sleep(50);
    }
    throw new Error("the default handler never got " + url);
  }
  async function stayed(what) {
    E2E.equal(location.href, start, what + ": the page");
    E2E.equal((await probe.echo({ still: "here" })).still, "here", what + ": the bridge");
  }

  await E2E.check("an external link goes to the default browser, the page stays", async function () {
    link(base + "/external-link");
    await reached(base + "/external-link");
    await stayed("external link");
  });
  await E2E.check("a target=_blank link goes to the default browser", async function () {
    link(base + "/blank-link", "_blank");
    await reached(base + "/blank-link");
    await stayed("target=_blank");
  });
  await E2E.check("window.open goes to the default browser", async function () {
    // A page may open a window only from the user's click (WebKit's pop-up
    // rule); the case file clicks the button that covers the page.
    const button = document.createElement("button");
    button.textContent = "open";
    button.style.cssText = "position:fixed;inset:0;width:100%;height:100%;z-index:10";
    let opened;
    const clicked = new Promise(function (resolve) {
      button.onclick = function () { opened = window.open(base + "/window-open"); resolve(); };
    });
    document.body.appendChild(button);
    console.log("E2E-STEP click");
    await clicked;
    button.remove();
    E2E.equal(opened, null, "window.open's answer");
    await reached(base + "/window-open");
    await stayed("window.open");
  });
  await E2E.check("mailto: goes to its handler", async function () {
    link("mailto:someone@example.com?subject=Hi");
    await reached("mailto:someone@example.com?subject=Hi");
    await stayed("mailto");
  });
  await E2E.check("a link to the bundle's own scheme arrives as appUrlOpen", async function () {
    link("calvento-e2e://route/from-a-link");
    await E2E.until(function () { return appUrls.indexOf("calvento-e2e://route/from-a-link") >= 0; }, 10000, "appUrlOpen");
    await stayed("own scheme");
  });
  console.log("E2E-STEP refuse");
  window.__refusedRan = false;
  link("javascript:window.__refusedRan = true; void 0");
  link("data:text/html,<p>data page</p>");
  await E2E.check("javascript: and data: main-frame navigations are refused", async function () {
    // The case file waits for both refusal lines, then opens calvento-e2e://final.
    await E2E.until(function () { return appUrls.indexOf("calvento-e2e://final") >= 0; }, 30000, "the final URL");
    E2E.equal(window.__refusedRan, false, "the javascript: URL ran");
    await stayed("javascript: and data:");
  });
  await E2E.check("a confirm() dialog carries the display name and answers", async function () {
    console.log("E2E-STEP dialog");
    await E2E.sleep(200);
    E2E.equal(confirm("Carry on?"), true, "confirm's answer");
  });
  E2E.done();
})();
