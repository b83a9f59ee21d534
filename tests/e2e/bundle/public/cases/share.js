// The share sheet end to end, with the driver (cases/share.py) as the user:
// it chooses Copy on the first sheet and closes the second with Escape when
// the page says "E2E-STEP ...".
(async function () {
  "use strict";
  const call = window.bridge.call;

  async function refused(options, message) {
    try {
      await call("Share", "share", options);
    } catch (e) {
      E2E.equal([e.message, "code" in e], [message, false], JSON.stringify(options));
      return;
    }
    throw new Error(JSON.stringify(options) + " was not rejected");
  }

  await E2E.check("canShare", async function () {
    E2E.equal(await call("Share", "canShare", {}), { value: true }, "result");
  });
  await E2E.check("nothing to share is refused", async function () {
    await refused({ title: "Only a title", url: "not a url", files: [1, "not a url"] }, "Must provide at least url, text or files");
  });

  // The sheet's presentation step runs on the main queue before the second
  // call's, so the second always finds the first sheet.
  const copied = call("Share", "share", { text: "E2E clipboard text", title: "E2E subject" });
  await E2E.check("a second share is refused while the sheet shows", async function () {
    await refused({ text: "again" }, "Can't share while sharing is in progress");
  });
  console.log("E2E-STEP choose-copy");
  await E2E.check("copy resolves with its activity", async function () {
    E2E.equal(await copied, { activityType: "com.apple.UIKit.activity.CopyToPasteboard" }, "result");
  });
  console.log("E2E-STEP clipboard");

  const file = await call("Filesystem", "writeFile", { path: "e2e-share.txt", directory: "DOCUMENTS", data: "a file to share", encoding: "utf8" });
  const canceled = call("Share", "share", { text: "with a file", url: "https://example.com/e2e", files: [file.uri] });
  console.log("E2E-STEP press-escape");
  await E2E.check("closing the sheet rejects with Share canceled", async function () {
    try {
      await canceled;
    } catch (e) {
      E2E.equal([e.message, "code" in e], ["Share canceled", false], "rejection");
      return;
    }
    throw new Error("not rejected");
  });
  E2E.done();
})();
