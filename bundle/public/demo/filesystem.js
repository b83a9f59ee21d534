// The Filesystem service: files in the application's directories.
demo.build(function () {
  "use strict";
  const t = demo.t;
  const card = demo.card({ id: "card-filesystem", title: t("Files"), service: "Filesystem",
    hint: t("Writes, appends, reads (whole and in chunks), lists and removes a note in Documents; a path that leaves Documents is refused. ") +
      t("Downloads a URL into Documents with progress events, then fetches the file back through bridge.localUrl.") });
  const text = card.input(t("Note text"), t("A note written at ") + new Date().toLocaleTimeString(document.documentElement.lang));
  const fs = function (method, options) {
    return function () { return window.bridge.call("Filesystem", method, Object.assign({ directory: "DOCUMENTS" }, options)); };
  };
  card.run("writeFile", function () {
    return window.bridge.call("Filesystem", "writeFile", { path: "notes/note.txt", directory: "DOCUMENTS", data: text.value, encoding: "utf8", recursive: true });
  });
  card.run("appendFile", function () {
    return window.bridge.call("Filesystem", "appendFile", { path: "notes/note.txt", directory: "DOCUMENTS", data: "\n" + text.value, encoding: "utf8", recursive: true });
  });
  card.run("readFile", fs("readFile", { path: "notes/note.txt", encoding: "utf8" }));
  card.button("readFileInChunks", function () {
    // One kept-alive call: a chunk per answer, then { data: "" }.
    const chunks = [];
    window.bridge.call("Filesystem", "readFileInChunks", { path: "notes/note.txt", directory: "DOCUMENTS", encoding: "utf8", chunkSize: 16 },
      function (result, error) {
        if (error) { card.log("fail", "readFileInChunks", error); return; }
        if (result.data === "") card.log("ok", "readFileInChunks", chunks.length + t(" chunks: ") + JSON.stringify(chunks));
        else chunks.push(result.data);
      });
  });
  card.run("readdir", fs("readdir", { path: "notes" }));
  card.run("stat", fs("stat", { path: "notes/note.txt" }));
  card.run("getUri", fs("getUri", { path: "notes/note.txt" }));
  const source = card.input(t("URL to download"), "https://www.debian.org/");
  card.run("downloadFile", function () {
    return window.bridge.call("Filesystem", "downloadFile", { url: source.value, path: "downloads/download.bin", directory: "DOCUMENTS",
      progress: true, recursive: true });
  });
  card.run(t("fetch the download"), async function () {
    // No Base64 on the way: the file comes back as bytes through its app:// URL.
    const found = await window.bridge.call("Filesystem", "getUri", { path: "downloads/download.bin", directory: "DOCUMENTS" });
    const url = window.bridge.localUrl(found.uri);
    const t0 = performance.now();
    const response = await fetch(url);
    const bytes = (await response.arrayBuffer()).byteLength;
    return { url: url, status: response.status, bytes: bytes, ms: Math.round(performance.now() - t0) };
  });
  card.run(t("outside Documents"), fs("readFile", { path: "../../etc/passwd", encoding: "utf8" }), true);
  card.run("rmdir notes", fs("rmdir", { path: "notes", recursive: true }), true);
  card.listen("progress");
});
