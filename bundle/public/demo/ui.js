// Small helpers shared by the demo cards: each service script builds its own
// card with buttons and a log of results.
(function () {
  "use strict";
  const status = document.getElementById("bridge-status");
  if (window.bridge) {
    status.textContent = "Bridge ready: " + Object.keys(window.bridge.services).join(", ");
    status.className = "status ok";
  } else {
    status.textContent = "No bridge here: open this page in the calvento shell.";
    status.className = "status fail";
  }

  function describe(value) {
    if (value === undefined) return "(no data)";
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

  window.demo = { card: card, describe: describe, services: window.bridge ? window.bridge.services : {} };
})();
