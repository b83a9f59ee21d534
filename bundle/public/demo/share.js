// The Share service: the system share sheet.
(function () {
  "use strict";
  const card = demo.card({ id: "card-share", title: "Share", service: "Share",
    hint: "Shares a text and a link, and reports the activity chosen." });
  const text = card.input("Text to share", "Hello from Calvento");
  card.run("canShare", function () { return window.bridge.call("Share", "canShare", {}); });
  card.run("share", function () {
    return window.bridge.call("Share", "share", { title: "Calvento", text: text.value, url: "https://example.com" });
  });
})();
