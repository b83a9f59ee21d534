// The web half of the bridge. The shell injects it at document start into
// the application's own top frame; pages of any other origin (container
// files on app://files included) get no bridge.
// Messages follow the wire format of bridge/Wire.h; the native half answers
// by calling __calventoBridge.receive(message).
(function () {
  "use strict";
  const config = /*@CALVENTO_CONFIG@*/ null;
  if (!config || window.top !== window || location.protocol + "//" + location.host !== config.origin) return;
  if (window.bridge) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!config || !handlers || !handlers.calvento) return;

  // Captured now, so that page code replacing them later cannot intercept calls.
  const channel = handlers.calvento;
  const consoleChannel = handlers.calventoConsole;
  const postMessage = channel.postMessage.bind(channel);
  const token = config.token;
  const stringify = JSON.stringify;
  const DateClass = Date;

  // Ids are "<document key>.<n>": native work can outlive this document, and
  // the next one's ids restart, so an answer meant for this document can
  // never match a call of another, and the native half knows which calls
  // to cancel when this document goes away.
  const documentKey = (function () {
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
  })();
  let nextCount = 1;
  function nextId() { return documentKey + "." + nextCount++; }
  const pending = new Map(); // id -> { resolve, reject, callback }
  const listeners = new Map(); // service + "\u0000" + event -> Set of listeners

  function send(message) {
    // A replacer takes JSON.stringify off its fast path (a 16 MB string took
    // 33 ms instead of 2; 10,000 notifications with a date each 49 ms
    // instead of 10), so dates are tagged in a copy of only the objects that
    // hold them, and the replacer is kept for what a copy cannot stand for.
    const options = message.options;
    const tagged = tagDates(options, 0);
    let text;
    if (tagged === careful) {
      text = stringify(message, dateReplacer);
    } else {
      if (tagged !== options) message.options = tagged;
      text = stringify(message);
    }
    postMessage(token + text);
  }

  // A call's message, as send() would write it, with the envelope written
  // here: stringify of the whole message object cost about a microsecond a
  // call, most of a no-op call's own work in the page. Only the options go
  // through JSON.stringify, with their dates tagged as send() tags them;
  // the careful path serializes them as the "options" member they were, so
  // that a toJSON or a replacer sees the same key. Absent options are
  // written as {} without either, and the service and method members are
  // written once per pair.
  //
  // The largest string option of at least kLargeString characters (a
  // write's payload) goes beside the message instead of inside it, with
  // null in its place: JSON.stringify would copy it once more, and the
  // message's text once again, only for the native half to take it out.
  function sendCall(id, service, method, options) {
    let text = "{}";
    let key, large;
    if (options !== undefined) {
      let tagged;
      seekLarge = true;
      try {
        tagged = tagDates(options, 0);
      } finally {
        seekLarge = false;
      }
      key = largeKey;
      large = largeValue;
      largeKey = largeValue = undefined;
      if (tagged === careful) {
        key = large = undefined;
        const member = stringify({ options: options }, dateReplacer); // {"options":...}, or {} when they vanish
        text = member.length > 2 ? member.slice(11, -1) : undefined;
      } else if (large !== undefined && typeof StringPrototype.toJSON !== "function") {
        text = stringify(tagged, function (k, v) { return this === tagged && k === key ? null : v; });
      } else {
        key = large = undefined;
        text = stringify(tagged);
      }
    }
    const message = token + '{"type":"call","id":"' + id + callHead(service, method)
      + (text === undefined ? "}" : ',"options":' + text + "}");
    if (large === undefined) postMessage(message);
    else postMessage([message, key, large, large.length]);
  }

  // '","service":<service>,"method":<method>', kept for the pairs a page
  // uses (a page that makes up names keeps no more than kHeads of them).
  const heads = new Map(); // service -> Map of method -> text
  const kHeads = 512;
  let headCount = 0;
  function callHead(service, method) {
    const byMethod = heads.get(service);
    let head = byMethod && byMethod.get(method);
    if (head !== undefined) return head;
    head = '","service":' + stringify(service) + ',"method":' + stringify(method);
    if (headCount < kHeads) {
      headCount++;
      if (byMethod) byMethod.set(method, head);
      else heads.set(service, new Map([[method, head]]));
    }
    return head;
  }

  // The value with every date replaced by {"$date": milliseconds}: the value
  // itself when it holds none, otherwise arrays and plain objects copied
  // along the way to each date (the rest shared). `careful` when the copy
  // would not serialize as the value does: a toJSON of its own, nesting too
  // deep to walk (or a cycle, which JSON.stringify then reports), or a date
  // inside an object of another kind. Values are read once here; an
  // accessor whose object is not copied is read again by JSON.stringify.
  const careful = {};
  // What tagDates saw of the outermost object's string members: the key and
  // value of the largest of at least kLargeString characters.
  const kLargeString = 65536;
  const StringPrototype = String.prototype;
  let seekLarge = false, largeKey, largeValue;
  const getOwnPropertyDescriptor = Object.getOwnPropertyDescriptor;
  const getPrototypeOf = Object.getPrototypeOf;
  const keysOf = Object.keys;
  const ObjectPrototype = Object.prototype;
  const ArrayClass = Array;
  const isArray = Array.isArray;
  function tagDates(value, depth) {
    if (value === null || typeof value !== "object") return value;
    if (value instanceof DateClass) return { $date: value.getTime() };
    if (depth > 64 || typeof value.toJSON === "function") return careful;
    if (isArray(value)) {
      let copy = null;
      for (let i = 0; i < value.length; i++) {
        const item = value[i];
        let t = item;
        if (item !== null && typeof item === "object") {
          t = tagDates(item, depth + 1);
          if (t === careful) return careful;
        }
        if (!copy) {
          if (t === item) continue;
          copy = [];
          for (let k = 0; k < i; k++) copy[k] = value[k];
        }
        copy[i] = t;
      }
      return copy || value;
    }
    const prototype = getPrototypeOf(value);
    if (prototype !== ObjectPrototype && prototype !== null) return mayHoldDates(value, depth) ? careful : value;
    const keys = keysOf(value);
    let copy = null;
    for (let j = 0; j < keys.length; j++) {
      const key = keys[j];
      const item = value[key];
      if (seekLarge && depth === 0 && typeof item === "string" && item.length >= kLargeString
          && (largeKey === undefined || item.length > largeValue.length)) {
        largeKey = key;
        largeValue = item;
      }
      let t = item;
      if (item !== null && typeof item === "object") {
        t = tagDates(item, depth + 1);
        if (t === careful) return careful;
      }
      if (!copy) {
        if (t === item) continue;
        if (keys.indexOf("__proto__") >= 0) return careful; // assigning it would set the copy's prototype
        copy = {};
        for (let k = 0; k < j; k++) copy[keys[k]] = value[keys[k]];
      }
      copy[key] = t;
    }
    return copy || value;
  }

  // Whether an object of another kind than array or plain object may hold
  // a date: a Date, an accessor (reading it here would run it twice), a
  // toJSON of its own, or nesting too deep to walk.
  function mayHoldDates(value, depth) {
    if (value === null || typeof value !== "object") return false;
    if (value instanceof DateClass || depth > 64 || typeof value.toJSON === "function") return true;
    if (isArray(value)) {
      for (let i = 0; i < value.length; i++) {
        const d = getOwnPropertyDescriptor(value, i);
        if (d && (!("value" in d) || mayHoldDates(d.value, depth + 1))) return true;
      }
      return false;
    }
    for (const key in value) {
      const d = getOwnPropertyDescriptor(value, key);
      if (!d) continue; // inherited: JSON.stringify leaves it out too
      if (!("value" in d) || mayHoldDates(d.value, depth + 1)) return true;
    }
    return false;
  }

  // Dates travel as {"$date": milliseconds}; toJSON has already turned them
  // into text by the time a replacer sees the value, so look at the holder.
  function dateReplacer(key, value) {
    const raw = this[key];
    if (raw instanceof DateClass) return { $date: raw.getTime() };
    return value;
  }

  function toError(error) {
    const e = new Error(error && typeof error.message === "string" ? error.message : "");
    if (error && error.code !== undefined && error.code !== null) e.code = error.code;
    if (error && "data" in error) e.data = error.data;
    if (error && "cause" in error) e.cause = error.cause;
    return e;
  }

  function call(service, method, options, callback) {
    const id = nextId();
    const serviceName = String(service);
    const methodName = String(method);
    if (typeof callback === "function") {
      pending.set(id, { callback: callback });
      sendCall(id, serviceName, methodName, options);
      return Promise.resolve(id);
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      sendCall(id, serviceName, methodName, options);
    });
  }

  function addListener(service, event, listener) {
    const key = service + "\u0000" + event;
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    // A fresh wrapper per registration, so one function added twice is two listeners.
    const entry = function (data) { listener(data); };
    set.add(entry);
    const id = nextId();
    let removed = false;
    const handle = {
      remove: function () {
        if (removed) return Promise.resolve();
        removed = true;
        set.delete(entry);
        const unlistenId = nextId();
        return new Promise(function (resolve, reject) {
          pending.set(unlistenId, { resolve: function () { resolve(); }, reject: reject });
          send({ type: "unlisten", id: unlistenId, service: String(service), event: String(event) });
        });
      },
    };
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: function () { resolve(handle); }, reject: reject });
      send({ type: "listen", id: id, service: String(service), event: String(event) });
    });
  }

  function receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.type === "answer") {
      const entry = pending.get(message.id);
      if (!entry) return;
      if (!message.keep) pending.delete(message.id);
      const failed = "error" in message;
      if (entry.callback) {
        try {
          if (failed) entry.callback(undefined, toError(message.error));
          else entry.callback(message.result);
        } catch (e) {
          reportError(e);
        }
      } else if (failed) {
        entry.reject(toError(message.error));
      } else {
        entry.resolve(message.result);
      }
    } else if (message.type === "event") {
      const set = listeners.get(message.service + "\u0000" + message.event);
      if (!set) return;
      for (const listener of Array.from(set)) {
        try {
          listener(message.data);
        } catch (e) {
          reportError(e);
        }
      }
    }
  }

  function reportError(e) {
    setTimeout(function () { throw e; }, 0);
  }

  // file:// URL or path inside the container -> app://files/... Only the
  // form is checked here: which root the text starts with, and names a URL
  // can carry (no NUL, no "." or ".." segments, which a URL would resolve
  // away). Whether the file is inside the container is decided where it is
  // opened, links followed beneath the container.
  function localUrl(file) {
    const text = String(file);
    for (const root of config.containerRoots) {
      const rootUrl = "file://" + encodeURI(root).replace(/#/g, "%23").replace(/\?/g, "%3F");
      for (const [prefix, encoded] of [[rootUrl + "/", true], [root + "/", false]]) {
        if (!text.startsWith(prefix)) continue;
        const segments = [];
        let bad = false;
        const body = text.slice(prefix.length);
        for (const raw of (encoded ? body.split(/[?#]/)[0] : body).split("/")) {
          let segment = raw;
          if (encoded) {
            try { segment = decodeURIComponent(raw); } catch (e) { bad = true; break; }
          }
          if (segment.indexOf("\u0000") >= 0 || segment === "..") { bad = true; break; }
          if (segment === "" || segment === ".") continue;
          segments.push(segment);
        }
        if (!bad && segments.length)
          return config.containerOrigin + "/" + segments.map(encodeURIComponent).join("/");
      }
    }
    throw new Error("The file is not inside the application's container.");
  }

  // fetch() of a whole container file, read by descriptor through the web
  // process extension when it is there: WebKit's URL loader moves a body
  // 8 KiB at a time, far below what a disk gives. Whatever this path cannot
  // answer as a plain GET of a whole file (ranges, other methods, headers,
  // Request objects, a missing or refused file) goes to the loader as before.
  const files = window.__calventoFiles;
  try { delete window.__calventoFiles; } catch (e) { /* not ours to remove */ }
  if (files && typeof files.open === "function" && typeof window.fetch === "function") {
    const openFile = files.open;
    const loaderFetch = window.fetch;
    const ResponseClass = window.Response;
    const URLClass = window.URL;
    const containerUrl = config.containerOrigin + "/";
    const directInit = { method: true, signal: true, cache: true, credentials: true, mode: true, redirect: true,
      referrer: true, referrerPolicy: true, priority: true, keepalive: true };
    const directRequest = function (input, init) {
      if (typeof input !== "string" && !(input instanceof URLClass)) return null;
      if (init !== undefined && init !== null) {
        if (typeof init !== "object") return null;
        for (const key in init) if (!directInit[key] && init[key] !== undefined) return null;
        if (init.method !== undefined && String(init.method).toUpperCase() !== "GET") return null;
        if (init.signal && init.signal.aborted) return null;
      }
      let url;
      try { url = new URLClass(String(input), document.baseURI); } catch (e) { return null; }
      url.hash = "";
      return url.href.startsWith(containerUrl) ? url.href : null;
    };
    // A Response whose body is the file's buffer handed over as one chunk of
    // a stream: arrayBuffer() gives that very buffer (nobody else holds it),
    // where a Response over a buffer would copy it once more. Every other
    // way of reading the body is the standard one.
    const ReadableStreamClass = window.ReadableStream;
    const Uint8ArrayClass = window.Uint8Array;
    const DirectResponse = class Response extends ResponseClass {
      constructor(buffer, init) {
        super(new ReadableStreamClass({
          start: function (controller) {
            if (buffer.byteLength) controller.enqueue(new Uint8ArrayClass(buffer));
            controller.close();
          },
        }), init);
      }
      arrayBuffer() {
        const body = this.body;
        if (this.bodyUsed || !body || body.locked) return super.arrayBuffer(); // rejects as the standard does
        const reader = body.getReader();
        const chunks = [];
        const next = function () {
          return reader.read().then(function (step) {
            if (!step.done) {
              chunks.push(step.value);
              return next();
            }
            const only = chunks.length === 1 ? chunks[0] : null;
            if (only && only.byteOffset === 0 && only.byteLength === only.buffer.byteLength) return only.buffer;
            let size = 0;
            for (const c of chunks) size += c.byteLength;
            const out = new Uint8ArrayClass(size);
            let at = 0;
            for (const c of chunks) { out.set(c, at); at += c.byteLength; }
            return out.buffer;
          });
        };
        return next();
      }
    };
    // The first body read through a stream costs WebKit about 11 ms of setting
    // up its stream code, once per page. A one-byte body read while the disk
    // reads the first file takes that cost where nobody waits for it.
    let streamsReady = false;
    const readyStreams = function () {
      if (streamsReady) return;
      streamsReady = true;
      try {
        new DirectResponse(new ArrayBuffer(1), {}).arrayBuffer().catch(function () { /* only a warm-up */ });
      } catch (e) { /* only a warm-up */ }
    };
    const fetchDirect = function fetch(input, init) {
      const url = directRequest(input, init);
      if (url === null) return loaderFetch.apply(this, arguments);
      const args = arguments;
      const self = this;
      const signal = init && init.signal;
      return new Promise(function (resolve, reject) {
        let settled = false;
        const onAbort = function () { settled = true; reject(signal.reason); };
        if (signal) signal.addEventListener("abort", onAbort, { once: true });
        openFile(token, url, function (buffer, detail, length) {
          if (signal) signal.removeEventListener("abort", onAbort);
          if (settled) return;
          if (!(buffer instanceof ArrayBuffer)) {
            loaderFetch.apply(self, args).then(resolve, reject);
            return;
          }
          if (length < buffer.byteLength) buffer = buffer.slice(0, length);
          const response = new DirectResponse(buffer, {
            status: 200,
            statusText: "OK",
            headers: { "Content-Type": detail, "Content-Length": String(buffer.byteLength), "Accept-Ranges": "bytes" },
          });
          Object.defineProperty(response, "url", { value: url });
          resolve(response);
        }, streamsReady ? undefined : readyStreams);
      });
    };
    window.fetch = fetchDirect;
  }

  const services = {};
  for (const service of config.services) {
    const methods = {};
    for (const method of service.methods) {
      methods[method.name] = method.kind === "callback"
        ? function (options, callback) { return call(service.name, method.name, options, callback); }
        : function (options) { return call(service.name, method.name, options); };
    }
    methods.addListener = function (event, listener) { return addListener(service.name, event, listener); };
    services[service.name] = Object.freeze(methods);
  }

  // The web layer's console lines go to the bridge log too, each with the
  // place it comes from; so do uncaught errors and unhandled rejections.
  if (consoleChannel) {
    const postConsole = consoleChannel.postMessage.bind(consoleChannel);
    const format = function (value) {
      if (typeof value === "string") return value;
      if (value instanceof Error) return value.stack ? value.name + ": " + value.message : String(value);
      try {
        const text = stringify(value);
        return text === undefined ? String(value) : text;
      } catch (e) {
        return String(value);
      }
    };
    const ErrorClass = Error;
    const post = function (level, where, text) {
      try {
        postConsole(token + level + "\t" + where + "\t" + text);
      } catch (e) { /* the log must never break the page */ }
    };
    // JavaScriptCore's stack lines read "name@url:line:column"; line 0 is
    // this script's wrapper, line 1 its caller.
    const frameAt = function (stack, index) {
      const line = String(stack || "").split("\n")[index] || "";
      const at = line.lastIndexOf("@");
      const place = at >= 0 ? line.slice(at + 1) : line;
      return /:\d+:\d+$/.test(place) ? place : "";
    };
    for (const level of ["log", "info", "debug", "warn", "error"]) {
      const original = console[level];
      console[level] = function () {
        post(level, frameAt(new ErrorClass().stack, 1), Array.prototype.map.call(arguments, format).join(" "));
        return original.apply(console, arguments);
      };
    }
    window.addEventListener("error", function (event) {
      const where = event.filename ? event.filename + ":" + event.lineno + ":" + event.colno : "";
      post("uncaught", where, event.error !== undefined ? format(event.error) : String(event.message));
    });
    window.addEventListener("unhandledrejection", function (event) {
      const reason = event.reason;
      let where = "";
      if (reason instanceof ErrorClass)
        where = reason.sourceURL ? reason.sourceURL + ":" + reason.line + ":" + reason.column : frameAt(reason.stack, 0);
      post("unhandled", where, format(reason));
    });
  }

  Object.defineProperty(window, "__calventoBridge", { value: Object.freeze({ receive: receive }) });
  Object.defineProperty(window, "bridge", {
    value: Object.freeze({
      call: call,
      addListener: addListener,
      localUrl: localUrl,
      services: Object.freeze(services),
      platform: "gtk",
    }),
    enumerable: true,
  });
})();
