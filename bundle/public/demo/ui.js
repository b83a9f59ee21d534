// Small helpers shared by the demo cards: each service script builds its own
// card with buttons and a log of results, once the page knows the user's
// language (demo.build).
(function () {
  "use strict";
  const t = demoText.t;

  function describe(value) {
    if (value === undefined) return t("(no data)");
    if (value instanceof Error) {
      return value.message + (value.code ? " [" + value.code + "]" : "");
    }
    try { return JSON.stringify(value, null, 1); } catch (e) { return String(value); }
  }

  // demo.card({ id, title, service, hint }) -> { log(kind, text), button(label, fn, secondary), input(placeholder, value), run(label, promiseFn) }
  function card(def) {
    const el = document.createElement("section");
    el.className = "card";
    el.id = def.id;
    el.innerHTML = "<h2></h2><p class='hint'></p><div class='fields'></div><div class='buttons'></div><pre class='log'></pre>";
    el.querySelector("h2").textContent = def.title;
    const tag = document.createElement("span");
    tag.className = "tag";
    tag.textContent = def.service;
    el.querySelector("h2").appendChild(tag);
    el.querySelector(".hint").textContent = def.hint || "";
    document.getElementById("cards").appendChild(el);
    const logEl = el.querySelector(".log");
    const buttons = el.querySelector(".buttons");
    const fields = el.querySelector(".fields");

    const api = {
      element: el,
      log: function (kind, label, value) {
        const line = document.createElement("div");
        line.className = kind;
        line.textContent = (label ? label + ": " : "") + (typeof value === "string" ? value : describe(value));
        logEl.prepend(line);
      },
      button: function (label, fn, secondary) {
        const b = document.createElement("button");
        b.textContent = label;
        if (secondary) b.className = "secondary";
        b.addEventListener("click", fn);
        buttons.appendChild(b);
        return b;
      },
      input: function (placeholder, value) {
        const i = document.createElement("input");
        i.type = "text";
        i.placeholder = placeholder;
        i.value = value || "";
        fields.appendChild(i);
        return i;
      },
      // A button that runs a call and logs its answer or rejection.
      run: function (label, makeCall, secondary) {
        return api.button(label, function () {
          let p;
          try { p = makeCall(); } catch (e) { api.log("fail", label, e); return; }
          Promise.resolve(p).then(
            function (result) { api.log("ok", label, result); },
            function (error) { api.log("fail", label, error); });
        }, secondary);
      },
      listen: function (event) {
        if (!window.bridge) return;
        window.bridge.addListener(def.service, event, function (data) { api.log("event", event, data); });
      },
    };
    return api;
  }

  // Cards are built in the order their scripts ask, when both the page's
  // scripts have run and the language is known.
  const builders = [];
  const language = window.bridge
    ? window.bridge.services.App.getAppLanguage().then(function (r) { return r.value; }, function () { return null; })
    : Promise.resolve(null);
  const loaded = new Promise(function (resolve) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", resolve);
    else resolve();
  });
  Promise.all([language, loaded]).then(function (results) {
    demoText.use(results[0] || navigator.language);
    document.querySelectorAll("[data-text]").forEach(function (el) { el.textContent = t(el.textContent.trim()); });
    const status = document.getElementById("bridge-status");
    if (window.bridge) {
      status.textContent = t("Bridge ready: ") + Object.keys(window.bridge.services).join(", ");
      status.className = "status ok";
    } else {
      status.textContent = t("No bridge here: open this page in the calvento shell.");
      status.className = "status fail";
    }
    builders.forEach(function (build) { build(); });
    // One line in the shell's log says in which language and colours the demo came up.
    const dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    console.info("demo: " + document.documentElement.lang + ", " + (dark ? "dark" : "light") + ": " + status.textContent);
  });

  window.demo = {
    card: card, describe: describe, t: t,
    services: window.bridge ? window.bridge.services : {},
    build: function (builder) { builders.push(builder); },
  };
})();
