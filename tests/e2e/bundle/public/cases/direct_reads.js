// Eight container files fetched at once, with a direct-read budget (set by
// the driver) that holds one of them: the reads past it go through the URL
// loader, and every body arrives whole.
(async function () {
  "use strict";
  await E2E.check("reads past the budget go through the loader", async function () {
    const size = (48 << 20) + 5;
    const urls = [];
    for (let i = 0; i < 8; i++) {
      const file = await window.bridge.call("E2EProbe", "writeFile", { name: "parallel" + i + ".bin", size: size });
      urls.push(window.bridge.localUrl(file.path));
    }
    const responses = await Promise.all(urls.map(function (url) { return fetch(url); }));
    const bodies = await Promise.all(responses.map(function (r) { return r.arrayBuffer(); }));
    const wrong = [];
    bodies.forEach(function (body, i) {
      const bytes = new Uint8Array(body);
      if (bytes.length !== size || bytes[size - 1] !== (size - 1) % 251 || bytes[1000] !== 1000 % 251) wrong.push(i);
    });
    E2E.equal(wrong, [], "bodies that are not their file");
    // "default": read by descriptor; "cors": the URL loader's, for the container's origin.
    const direct = responses.filter(function (r) { return r.type === "default"; }).length;
    const loader = responses.filter(function (r) { return r.type === "cors"; }).length;
    E2E.equal(direct + loader, 8, "every response is one or the other");
    E2E.ok(direct >= 1, "some read directly");
    E2E.ok(loader >= 1, "some through the loader (" + direct + " direct)");
  });
  E2E.done();
})();
