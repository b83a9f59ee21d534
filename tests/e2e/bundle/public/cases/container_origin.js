// Files in the container are data: an HTML and an SVG file written there
// and shown in an iframe run no script, get no bridge and cannot reach the
// application's page. Each file asks the test's server for /ran-<name> from
// a script (a synchronous request, so it happens before the parser goes on)
// and then for /seen-<name> from a plain element after it; the case file
// reads the order on the server. The param "html" or "svg" names the file
// that is then opened as the top page.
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
    return "<!doctype html><html><body><p>container page " + name + "</p><script>" + script(name) + "</script>" +
      "<iframe src='" + base + "/seen-" + name + "'></iframe></body></html>";
  }
  function svg(name) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' height='100'>" +
      "<script type='text/javascript'><![CDATA[" + script(name) + "]]></script>" +
      "<image xlink:href='" + base + "/seen-" + name + "' width='10' height='10'/></svg>";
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
  const topUrl = await write("top." + top, top === "svg" ? svg("top-svg") : html("top-html"));
  E2E.done();
  setTimeout(function () { location.href = topUrl; }, 100);
})();
