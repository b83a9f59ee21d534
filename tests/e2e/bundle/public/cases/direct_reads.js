// Eight container files fetched at once, with a direct-read budget (set by
// the driver) that holds one of them: the reads past it wait for budget and
// are read by descriptor too, never through the URL loader. Each body is
// checked as it arrives and then dropped, as a page that shows files one by
// one would; the check's detail gives the times the fetches started and
// ended, which the case lines up with its memory samples.
(async function () {
  "use strict";
  await E2E.check("reads past the budget wait for it", async function () {
    const size = (48 << 20) + 5;
    const urls = [];
    for (let i = 0; i < 8; i++) {
      const file = await window.bridge.call("E2EProbe", "writeFile", { name: "parallel" + i + ".bin", size: size });
      urls.push(window.bridge.localUrl(file.path));
    }
    await E2E.sleep(1000); // memory before the reads
    const start = Date.now();
    const kinds = await Promise.all(urls.map(async function (url, i) {
      const response = await fetch(url);
      const bytes = new Uint8Array(await response.arrayBuffer());
      const right = bytes.length === size && bytes[size - 1] === (size - 1) % 251 && bytes[1000] === 1000 % 251;
      // "default": read by descriptor; "cors": the URL loader's, for the container's origin.
      return (right ? "" : "wrong body of " + i + ": ") + response.type;
    }));
    const end = Date.now();
    E2E.equal(kinds, ["default", "default", "default", "default", "default", "default", "default", "default"],
      "how each body arrived");
    await E2E.sleep(1000);
    return { start: start, end: end };
  });
  E2E.done();
})();
