// The Share service: the share sheet, with a text, a link and a file that
// the Filesystem service writes first.
(function () {
  "use strict";
  const card = demo.card({ id: "card-share", title: "Share", service: "Share",
    hint: "Shares a text and a link, or a file written to Documents, and reports the activity chosen." });
  const text = card.input("Text to share", "Hello from Calvento");
  const call = function (service, method, options) { return window.bridge.call(service, method, options); };
  card.run("canShare", function () { return call("Share", "canShare", {}); });
  card.run("share text and link", function () {
    return call("Share", "share", { title: "Calvento", text: text.value, url: "https://example.com" });
  });
  card.run("share a file", function () {
    return call("Filesystem", "writeFile", {
      path: "shared-note.txt", directory: "DOCUMENTS", data: text.value + "\n", encoding: "utf8",
    }).then(function (written) {
      return call("Share", "share", { title: "A note from Calvento", files: [written.uri] });
    });
  }, true);
})();
