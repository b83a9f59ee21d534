// The Browser service: an in-app browser over the web view, in a session of
// its own (it sees none of the app's cookies or storage).
demo.build(function () {
  "use strict";
  const t = demo.t;
  const card = demo.card({ id: "card-browser", title: t("In-app browser"), service: "Browser",
    hint: t("Opens an http or https page over the app, full screen or as a popover, and closes it. Done closes it too.") });
  const url = card.input("https://example.com", "https://example.com");
  const tint = card.input(t("Toolbar colour, e.g. #123D56"), "#123D56");
  const open = function (extra) {
    return function () {
      const options = Object.assign({ url: url.value }, extra);
      if (tint.value) options.toolbarColor = tint.value;
      return window.bridge.call("Browser", "open", options);
    };
  };
  card.run("open", open({}));
  card.run(t("open as popover"), open({ presentationStyle: "popover", width: 720, height: 480 }), true);
  card.run("close", function () { return window.bridge.call("Browser", "close", {}); }, true);
  // Only http and https pages are shown: this one is refused.
  card.run(t("open ftp (refused)"), function () {
    return window.bridge.call("Browser", "open", { url: "ftp://example.com/readme.txt" });
  }, true);
  ["browserPageLoaded", "browserFinished"].forEach(card.listen);
});
