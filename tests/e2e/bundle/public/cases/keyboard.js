// The shell's sheets and dialogs from the keyboard alone, with the driver
// (cases/keyboard.py) pressing the keys when the page says "E2E-STEP ...":
// Return on the permission dialog allows; on the share sheet Tab reaches
// Mail and Return activates it, Tab comes round from Cancel to Copy and
// Space activates it, Shift+Tab goes back round to Cancel.
(async function () {
  "use strict";
  const call = window.bridge.call;

  async function canceled(pending) {
    try {
      await pending;
    } catch (e) {
      E2E.equal([e.message, "code" in e], ["Share canceled", false], "rejection");
      return;
    }
    throw new Error("not rejected");
  }

  const asked = call("LocalNotifications", "requestPermissions", {});
  console.log("E2E-STEP dialog-return");
  await E2E.check("Return allows in the permission dialog", async function () {
    E2E.equal(await asked, { display: "granted" }, "answer");
  });

  const mail = call("Share", "share", { text: "keyboard text", title: "Keyboard subject" });
  console.log("E2E-STEP tab-return");
  await E2E.check("Tab reaches Mail and Return activates it", async function () {
    E2E.equal(await mail, { activityType: "com.apple.UIKit.activity.Mail" }, "result");
  });

  const copy = call("Share", "share", { text: "copied by keyboard" });
  console.log("E2E-STEP tab-round-space");
  await E2E.check("Tab comes round to Copy and Space activates it", async function () {
    E2E.equal(await copy, { activityType: "com.apple.UIKit.activity.CopyToPasteboard" }, "result");
  });

  const back = call("Share", "share", { text: "not shared" });
  console.log("E2E-STEP shift-tab-return");
  await E2E.check("Shift+Tab goes round to Cancel", async function () {
    await canceled(back);
  });
  E2E.done();
})();
