// The App service: identity, launch URL, state, language and its events.
(function () {
  "use strict";
  const card = demo.card({ id: "card-app", title: "Application", service: "App",
    hint: "Who the app is, how it was opened, and its state changes. Minimise the window to see pause and resume." });
  const call = function (method) { return function () { return window.bridge.call("App", method, {}); }; };
  card.run("getInfo", call("getInfo"));
  card.run("getState", call("getState"));
  card.run("getLaunchUrl", call("getLaunchUrl"));
  card.run("getAppLanguage", call("getAppLanguage"));
  card.run("exitApp", call("exitApp"), true);
  ["appStateChange", "pause", "resume", "appUrlOpen"].forEach(card.listen);
})();
