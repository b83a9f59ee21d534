// The App service: identity, launch URL, state, language and its events.
// The facts show at load; the state line and the event log follow the
// lifecycle live (minimise and restore the window, or run
// `calvento open calvento://demo?x=1` while the app runs).
demo.build(function () {
  "use strict";
  const t = demo.t;
  const card = demo.card({ id: "card-app", title: t("Application"), service: "App",
    hint: t("Who the app is, how it was opened, and its state changes. Minimise the window to see pause and resume.") });
  const app = window.bridge ? window.bridge.services.App : null;

  const facts = document.createElement("dl");
  facts.style.cssText = "display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:0;font-size:13px";
  card.element.insertBefore(facts, card.element.querySelector(".buttons"));
  const fact = function (label) {
    const dt = document.createElement("dt");
    dt.textContent = t(label);
    dt.style.color = "var(--muted)";
    const dd = document.createElement("dd");
    dd.style.cssText = "margin:0;word-break:break-all";
    dd.textContent = "…";
    facts.append(dt, dd);
    return dd;
  };
  const nameEl = fact("Name"), idEl = fact("Identifier"), versionEl = fact("Version"), languageEl = fact("Language"),
    launchEl = fact("Launch URL"), stateEl = fact("State"), lastUrlEl = fact("Last opened URL");
  lastUrlEl.textContent = "—";

  const time = function () { return new Date().toLocaleTimeString(document.documentElement.lang); };
  const showState = function (isActive) {
    stateEl.textContent = t(isActive ? "active" : "not active") + " (" + time() + ")";
    stateEl.style.color = isActive ? "var(--ok)" : "var(--fail)";
  };
  const failed = function (el) { return function (error) { el.textContent = demo.describe(error); }; };

  const call = function (method) { return function () { return window.bridge.call("App", method, {}); }; };
  card.run("getInfo", call("getInfo"));
  card.run("getState", call("getState"));
  card.run("getLaunchUrl", call("getLaunchUrl"));
  card.run("getAppLanguage", call("getAppLanguage"));
  card.run("exitApp", call("exitApp"), true);
  card.run("minimizeApp", call("minimizeApp"), true);

  if (!app) return;
  app.getInfo({}).then(function (info) {
    nameEl.textContent = info.name || t("(no display name)");
    idEl.textContent = info.id;
    versionEl.textContent = info.version + " (" + t("build") + " " + info.build + ")";
  }, failed(nameEl));
  app.getAppLanguage({}).then(function (r) { languageEl.textContent = r.value === null ? t("(none)") : r.value; }, failed(languageEl));
  app.getLaunchUrl({}).then(function (r) { launchEl.textContent = r && r.url ? r.url : t("(none)"); }, failed(launchEl));
  app.getState({}).then(function (r) { showState(r.isActive); }, failed(stateEl));

  app.addListener("appStateChange", function (data) {
    showState(data.isActive);
    card.log("event", time() + " appStateChange", data);
  });
  app.addListener("pause", function () { card.log("event", time() + " pause", t("(no data)")); });
  app.addListener("resume", function () { card.log("event", time() + " resume", t("(no data)")); });
  // Registering this listener also takes a URL that opened the app before the page listened.
  app.addListener("appUrlOpen", function (data) {
    lastUrlEl.textContent = data && data.url ? data.url : t("(no usable URL)");
    card.log("event", time() + " appUrlOpen", data);
  });
});
