// The Share service: the share sheet, with a text, a link and a file that
// the Filesystem service writes first.
demo.build(function () {
  "use strict";
  const t = demo.t;
  const card = demo.card({ id: "card-share", title: t("Share"), service: "Share",
    hint: t("Shares a text and a link, or a file written to Documents, and reports the activity chosen.") });
  const text = card.input(t("Text to share"), t("Hello from Calvento"));
  const call = function (service, method, options) { return window.bridge.call(service, method, options); };
  card.run("canShare", function () { return call("Share", "canShare", {}); });
  card.run(t("share text and link"), function () {
    return call("Share", "share", { title: "Calvento", text: text.value, url: "https://example.com" });
  });
  card.run(t("share a file"), function () {
    return call("Filesystem", "writeFile", {
      path: "shared-note.txt", directory: "DOCUMENTS", data: text.value + "\n", encoding: "utf8",
    }).then(function (written) {
      return call("Share", "share", { title: t("A note from Calvento"), files: [written.uri] });
    });
  }, true);
});
