// The Filesystem service: files in the application's directories.
(function () {
  "use strict";
  const card = demo.card({ id: "card-filesystem", title: "Files", service: "Filesystem",
    hint: "Writes, reads, lists and removes a note in Documents." });
  const text = card.input("Note text", "A note written at " + new Date().toLocaleTimeString());
  const fs = function (method, options) {
    return function () { return window.bridge.call("Filesystem", method, Object.assign({ directory: "DOCUMENTS" }, options)); };
  };
  card.run("writeFile", function () {
    return window.bridge.call("Filesystem", "writeFile", { path: "note.txt", directory: "DOCUMENTS", data: text.value, encoding: "utf8" });
  });
  card.run("readFile", fs("readFile", { path: "note.txt", encoding: "utf8" }));
  card.run("readdir", fs("readdir", { path: "" }));
  card.run("stat", fs("stat", { path: "note.txt" }));
  card.run("getUri", fs("getUri", { path: "note.txt" }));
  card.run("deleteFile", fs("deleteFile", { path: "note.txt" }), true);
  card.listen("progress");
})();
