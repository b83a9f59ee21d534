// Links that leave the application: the main frame stays on the
// application's origin. Other http(s) origins, new windows and mailto: go
// to the desktop's default handler (the test's stand-in records them), a
// link to the bundle's own scheme arrives as "appUrlOpen", javascript: and
// data: main-frame navigations are refused. Each hand-over takes a click of
// its own (the case file clicks a button that covers the page at each
// "E2E-STEP click N"); one click hands over once, and frames start no
// handler. E2E.param is the test server.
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
  let clicks = 0;
  // Resolves with what run(event) returns once the user clicked the page.
  function userClick(run) {
    const button = document.createElement("button");
    button.textContent = "click";
    button.style.cssText = "position:fixed;inset:0;width:100%;height:100%;z-index:10";
    const clicked = new Promise(function (resolve) {
      button.onclick = function (event) { resolve(run(event)); };
    });
    document.body.appendChild(button);
    console.log("E2E-STEP click " + (++clicks));
    return clicked.finally(function () { button.remove(); });
  }
  async function opened(part) {
    return (await probe.opened({})).urls.filter(function (u) { return u.indexOf(part) >= 0; });
  }
  async function stayed(what) {
    E2E.equal(location.href, start, what + ": the page");
    E2E.equal((await probe.echo({ still: "here" })).still, "here", what + ": the bridge");
  }

  // First, before any click: WebKit counts a navigation as the user's for a
  // while after a click.
  await E2E.check("a script's location change to another site goes to the browser", async function () {
    location.href = base + "/script-nav";
    await reached(base + "/script-nav");
    await stayed("a script's location change");
  });
  await E2E.check("frames start no handler without a click", async function () {
    // Hidden frames of the page, and a frame of another origin whose
    // document asks for handlers on its own.
    for (let i = 0; i < 20; i++) {
      for (const url of ["mailto:frame-" + i + "@example.com", "calvento-e2e://frame-" + i]) {
        const frame = document.createElement("iframe");
        frame.style.display = "none";
        frame.src = url;
        document.body.appendChild(frame);
      }
    }
    const asked = new Promise(function (resolve, reject) {
      window.addEventListener("message", function (e) { if (e.origin === base && e.data === "asked") resolve(); });
      setTimeout(function () { reject(new Error("the other origin's frame never asked")); }, 15000);
    });
    const other = document.createElement("iframe");
    other.src = base + "/handlers.html";
    document.body.appendChild(other);
    await asked;
    await E2E.sleep(1500);
    E2E.equal(await opened("frame-"), [], "what the handler got");
    E2E.equal(appUrls.filter(function (u) { return u.indexOf("frame-") >= 0; }), [], "appUrlOpen");
    await stayed("frames");
  });
  await E2E.check("an external link goes to the default browser, the page stays", async function () {
    await userClick(function () { link(base + "/external-link"); });
    await reached(base + "/external-link");
    await stayed("external link");
  });
  await E2E.check("a target=_blank link goes to the default browser", async function () {
    await userClick(function () { link(base + "/blank-link", "_blank"); });
    await reached(base + "/blank-link");
    await stayed("target=_blank");
  });
  await E2E.check("window.open goes to the default browser", async function () {
    // A page may open a window only from the user's click (WebKit's pop-up
    // rule).
    const opened = await userClick(function () { return window.open(base + "/window-open"); });
    E2E.equal(opened, null, "window.open's answer");
    await reached(base + "/window-open");
    await stayed("window.open");
  });
  await E2E.check("mailto: goes to its handler", async function () {
    await userClick(function () { link("mailto:someone@example.com?subject=Hi"); });
    await reached("mailto:someone@example.com?subject=Hi");
    await stayed("mailto");
  });
  await E2E.check("a link to the bundle's own scheme arrives as appUrlOpen", async function () {
    await userClick(function () { link("calvento-e2e://route/from-a-link"); });
    await E2E.until(function () { return appUrls.indexOf("calvento-e2e://route/from-a-link") >= 0; }, 10000, "appUrlOpen");
    await stayed("own scheme");
  });
  await E2E.check("one click opening 50 windows hands over once", async function () {
    await userClick(function () {
      for (let i = 0; i < 50; i++) window.open(base + "/storm-" + i);
    });
    await reached(base + "/storm-0");
    await E2E.sleep(1500);
    E2E.equal(await opened("/storm-"), [base + "/storm-0"], "what the handler got");
    await stayed("a window storm");
  });
  await E2E.check("a frame of another origin follows its own links", async function () {
    const inner = new Promise(function (resolve, reject) {
      window.addEventListener("message", function (e) { if (e.origin === base && e.data === "inner") resolve(); });
      setTimeout(function () { reject(new Error("the frame's link never loaded in it")); }, 15000);
    });
    const frame = document.createElement("iframe");
    frame.src = base + "/links.html";
    document.body.appendChild(frame);
    await inner;
    E2E.equal(await opened("/inner.html"), [], "what the handler got");
    await stayed("a frame's own link");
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
