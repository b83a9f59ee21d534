// Diagnostics: every console level, an uncaught error and an unhandled
// rejection reach standard error with their source locations. The case
// file knows the lines below by their text; keep the calls where they are.
(function () {
  "use strict";
  console.log("diag log", { n: 1 });
  console.info("diag info");
  console.debug("diag debug");
  console.warn("diag warn");
  console.error("diag error");
  setTimeout(function () { throw new TypeError("diag uncaught"); }, 0);
  Promise.reject(new RangeError("diag rejected"));
  setTimeout(function () { E2E.done(); }, 200);
})();
