// Files that are not what they seem (cases/filesystem_files.py): a FIFO and
// /dev/zero, /proc, a final ".", directory options of other types; with
// E2E.param "write-big-N", one large write for the case to kill.
(async function () {
  "use strict";
  const fs = window.bridge.services.Filesystem;

  async function answer(promise) {
    try { return ["resolved", await promise]; } catch (e) { return [e.code, e.message]; }
  }
  function within(ms, promise) {
    return Promise.race([promise, E2E.sleep(ms).then(function () { return "no answer within " + ms + " ms"; })]);
  }

  const big = /^write-big-(\d+)$/.exec(E2E.param || "");
  if (big) {
    // 48 MiB of one byte value (its Base64 is one group repeated).
    const n = Number(big[1]);
    const data = btoa(String.fromCharCode(n, n, n)).repeat(16 << 20);
    console.log("E2E-STEP writing");
    await fs.writeFile({ path: "big.bin", directory: "DOCUMENTS", data: data });
    console.log("E2E-STEP written");
    return;
  }

  const refused = function (name) {
    return ["OS-PLUG-FILE-0013", "'%m' failed with: The file \u201C" + name + "\u201D couldn\u2019t be opened because it isn\u2019t a regular file."];
  };
  await E2E.check("fifos and devices are refused", async function () {
    const cases = [
      ["writeFile", { path: E2E.param, data: "x", encoding: "utf8" }, "pipe"],
      ["appendFile", { path: E2E.param, data: "x", encoding: "utf8" }, "pipe"],
      ["readFile", { path: E2E.param }, "pipe"],
      ["readFile", { path: "/dev/zero" }, "zero"],
    ];
    for (const [method, options, name] of cases) {
      const expected = refused(name);
      expected[1] = expected[1].replace("%m", method);
      E2E.equal(await within(5000, answer(fs[method](options))), expected, method + " " + options.path);
    }
  });
  await E2E.check("the service still answers", async function () {
    await fs.writeFile({ path: "after.txt", directory: "DOCUMENTS", data: "still here", encoding: "utf8" });
    E2E.equal((await within(5000, fs.readFile({ path: "after.txt", directory: "DOCUMENTS", encoding: "utf8" }))).data, "still here");
  });
  await E2E.check("proc reads to the end", async function () {
    const status = (await fs.readFile({ path: "/proc/self/status", encoding: "utf8" })).data;
    E2E.ok(status.indexOf("Name:") === 0 && status.length > 100, "status: " + JSON.stringify(status.slice(0, 40)));
  });
  await E2E.check("a final dot names the directory", async function () {
    await fs.writeFile({ path: "sub/inner/a.txt", directory: "DOCUMENTS", data: "a", encoding: "utf8", recursive: true });
    E2E.equal(await answer(fs.deleteFile({ path: "sub/.", directory: "DOCUMENTS" })), ["resolved", undefined], "deleteFile sub/.");
    E2E.equal((await answer(fs.stat({ path: "sub", directory: "DOCUMENTS" })))[0], "OS-PLUG-FILE-0008", "sub is gone");
    E2E.equal((await fs.stat({ path: "", directory: "DOCUMENTS" })).type, "directory", "Documents stays");
  });
  await E2E.check("a directory option of another type is absent", async function () {
    const absent = await answer(fs.getUri({ path: "plain.txt" }));
    for (const directory of [null, 12, true, {}, ["DOCUMENTS"]]) {
      E2E.equal(await answer(fs.getUri({ path: "plain.txt", directory: directory })), absent, JSON.stringify(directory));
    }
  });
  E2E.done();
})();
