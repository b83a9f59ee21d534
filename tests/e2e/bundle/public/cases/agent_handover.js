// The page of the agent case; Documents/phase ("handover" or "handover-tap") says what it does.
(function () {
  "use strict";
  const script = document.createElement("script");
  script.src = "cases/agent.js";
  document.head.appendChild(script);
})();
