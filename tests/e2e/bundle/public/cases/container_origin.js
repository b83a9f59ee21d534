// Files in the container are data: an HTML and an SVG file written there
// and shown in an iframe run no script, get no bridge and cannot reach the
// application's page. Each file asks the test's server for /ran-<name> from
// a script (a synchronous request, so it happens before the parser goes on)
// and then for the container file seen-<name>.svg from a plain element after
// it, which the scheme handler logs; elements that would load from the
// test's server (/beacon-...) must not. The case file reads both. A frame of
// the test's server (another origin) cannot include container files as a
// script or an image. The param "html" or "svg" names the file that is then
// opened as the top page.
(async function () {
  "use strict";
  const base = E2E.param.split(" ")[0];
  const top = E2E.param.split(" ")[1];
  const fs = window.bridge.services.Filesystem;

  function script(name) {
    return "var x = new XMLHttpRequest(); var p = 'none';" +
      "try { p = typeof parent.bridge; } catch (e) { p = 'denied'; }" +
      "x.open('GET', '" + base + "/ran-" + name + "?bridge=' + typeof window.bridge + '&parent=' + p, false);" +
      "try { x.send(); } catch (e) {}";
  }
  function html(name) {
    return "<!doctype html><html><head><link rel='stylesheet' href='" + base + "/beacon-style-" + name + "'></head>" +
      "<body><p>container page " + name + "</p><script>" + script(name) + "</script>" +
      "<img src='seen-" + name + ".svg'><img src='" + base + "/beacon-img-" + name + "'>" +
      "<iframe src='" + base + "/beacon-frame-" + name + "'></iframe></body></html>";
  }
  function svg(name) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='100'>" +
      "<script type='text/javascript'><![CDATA[" + script(name) + "]]></script>" +
      "<image xlink:href='seen-" + name + ".svg' width='10' height='10'/>" +
      "<image xlink:href='" + base + "/beacon-img-" + name + "' width='10' height='10'/></svg>";
  }
  function image(url) {
    return new Promise(function (resolve) {
      const img = new Image();
      img.onload = function () { resolve("loaded"); };
      img.onerror = function () { resolve("failed"); };
      img.src = url;
    });
  }
  async function write(name, data) {
    const written = await fs.writeFile({ path: "shown/" + name, directory: "DOCUMENTS", data: data, encoding: "utf8", recursive: true });
    return window.bridge.localUrl(written.uri);
  }
  function frame(url) {
    return new Promise(function (resolve, reject) {
      const f = document.createElement("iframe");
      f.onload = function () { resolve(f); };
      f.onerror = function () { reject(new Error("the iframe did not load")); };
      f.src = url;
      document.body.appendChild(f);
    });
  }

  await E2E.check("container files are served from their own origin, sandboxed", async function () {
    const url = await write("frame.html", html("frame-html"));
    E2E.ok(url.startsWith("app://files/Documents/shown/"), "localUrl " + url);
    const response = await fetch(url, { headers: { Range: "bytes=0-14" } });
    E2E.equal([response.status, await response.text()], [206, "<!doctype html>"], "the application's page may fetch it");
    E2E.ok(/(^|;\s*)sandbox(;|$)/.test(response.headers.get("Content-Security-Policy") || ""),
      "CSP: " + response.headers.get("Content-Security-Policy"));
    E2E.equal(response.headers.get("X-Content-Type-Options"), "nosniff", "nosniff");
    E2E.equal(response.headers.get("Cross-Origin-Resource-Policy"), "same-origin", "only the application's documents include it");
    const policy = response.headers.get("Content-Security-Policy") || "";
    for (const limit of ["default-src 'none'", "img-src app://files data: blob:", "frame-src app://files", "connect-src 'none'"])
      E2E.ok(policy.indexOf(limit) >= 0, "CSP has " + limit + ": " + policy);
    const old = await fetch("app://localhost/_container/Documents/shown/frame.html");
    E2E.equal(old.status, 404, "the application's origin serves no container file");
  });
  for (const [name, make] of [["frame.html", html("frame-html")], ["frame.svg", svg("frame-svg")]]) {
    await E2E.check("a container " + name + " in an iframe cannot reach the page", async function () {
      const f = await frame(await write(name, make));
      let reached = "no";
      try { reached = typeof f.contentWindow.bridge + "/" + String(f.contentDocument); } catch (e) { reached = "no"; }
      E2E.ok(reached === "no" || reached === "undefined/null", "the page reaches into the frame: " + reached);
      await fetch(base + "/after-" + name, { mode: "no-cors" });
    });
  }
  await E2E.check("a frame of another origin cannot include container files", async function () {
    const pic = await write("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>");
    const code = await write("x.js", "window.containerScriptRan = true;");
    const text = await fetch(code);
    E2E.equal([text.status, await text.text()], [200, "window.containerScriptRan = true;"], "the page reads a container script as text");
    const own = await new Promise(function (resolve) {
      const s = document.createElement("script");
      s.onload = function () { resolve("ran: " + String(window.containerScriptRan)); };
      s.onerror = function () { resolve("refused"); };
      s.src = code;
      document.head.appendChild(s);
    });
    E2E.equal(own, "refused", "a container script in the application's page");
    const seen = await new Promise(function (resolve, reject) {
      window.addEventListener("message", function (event) {
        if (event.origin === base) resolve(event.data);
      });
      const f = document.createElement("iframe");
      f.onerror = function () { reject(new Error("the foreign frame did not load")); };
      f.src = base + "/foreign.html#" + encodeURIComponent(code) + "|" + encodeURIComponent(pic);
      document.body.appendChild(f);
    });
    E2E.equal(seen, { script: "not run", image: "failed", fetch: "failed" }, "what the foreign frame got");
    E2E.equal(await image(pic), "loaded", "the application's page shows a container image");
  });
  const topUrl = await write("top." + top, top === "svg" ? svg("top-svg") : html("top-html"));
  E2E.done();
  setTimeout(function () { location.href = topUrl; }, 100);
})();
