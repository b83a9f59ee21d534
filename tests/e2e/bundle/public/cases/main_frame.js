// The main frame does not leave the application for about:, view-source:
// or file: documents (cases/main_frame.py): view-source:, about:config and
// file: are refused before anything loads, and a script's about:blank (where
// WebKit does not say which frame goes) brings the application back, three
// times in a minute; the fourth time the shell shows its own page. Frames
// still show about:srcdoc documents. The steps run across the documents
// that come back, counted in sessionStorage.
(async function () {
  "use strict";
  const probe = window.bridge.services.E2EProbe;
  const step = Number(sessionStorage.getItem("step") || 0) + 1;
  sessionStorage.setItem("step", String(step));
  const start = location.href;
  async function stayed(what) {
    await E2E.sleep(700);
    E2E.equal(location.href, start, what + ": the page");
    E2E.equal((await probe.echo({ still: "here" })).still, "here", what + ": the bridge");
  }
  if (step === 1) {
    await E2E.check("view-source: and about:config are refused, the page stays", async function () {
      location.href = "view-source:app://localhost/";
      await stayed("view-source:");
      location.href = "VIEW-SOURCE:app://localhost/#x";
      await stayed("VIEW-SOURCE:");
      location.href = "about:config";
      await stayed("about:config");
    });
    await E2E.check("a file: link is refused, the page stays", async function () {
      const a = document.createElement("a");
      a.href = "file:///etc/hostname";
      document.body.appendChild(a);
      a.click();
      await stayed("file:");
    });
    await E2E.check("a srcdoc frame still shows", async function () {
      const said = new Promise(function (resolve, reject) {
        window.addEventListener("message", function (e) { if (e.data === "srcdoc") resolve(); });
        setTimeout(function () { reject(new Error("the srcdoc frame never spoke")); }, 10000);
      });
      const frame = document.createElement("iframe");
      frame.srcdoc = "<script>parent.postMessage('srcdoc', '*')<\/script>";
      document.body.appendChild(frame);
      await said;
    });
    location.href = "about:blank";
    return;
  }
  if (step === 2) {
    await E2E.check("the application comes back after about:blank", async function () {
      E2E.equal((await probe.echo({ back: 2 })).back, 2, "the bridge");
    });
    location.href = "ABOUT:blank#x";
    return;
  }
  if (step === 3) {
    await E2E.check("the application comes back after ABOUT:blank#x", async function () {
      E2E.equal((await probe.echo({ back: 3 })).back, 3, "the bridge");
    });
    location.href = "about:blank";
    return;
  }
  // A page that keeps leaving is not loaded again without end.
  E2E.done();
  location.href = "about:blank";
})();
