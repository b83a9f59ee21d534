// The Browser service: an in-app browser over the web view.
(function () {
  "use strict";
  const card = demo.card({ id: "card-browser", title: "In-app browser", service: "Browser",
    hint: "Opens an http or https page over the app, and closes it." });
  const url = card.input("https://example.com", "https://example.com");
  card.run("open", function () { return window.bridge.call("Browser", "open", { url: url.value }); });
  card.run("open as popover", function () {
    return window.bridge.call("Browser", "open", { url: url.value, presentationStyle: "popover" });
  }, true);
  card.run("close", function () { return window.bridge.call("Browser", "close", {}); }, true);
  ["browserPageLoaded", "browserFinished"].forEach(card.listen);
})();
