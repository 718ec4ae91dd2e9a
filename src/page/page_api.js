// The page API, placed in the top frame of every page of a window before the
// page's own scripts. The token below is known to this closure and the app
// only: messages without it are refused, so a frame of another origin inside
// a page can never speak for the page.
(function () {
  "use strict";
  const token = "@TOKEN@";
  // The page extension's channel to the window, put on the top frame's
  // window for this script alone: taken away before the page's own scripts
  // run. It carries one text and answers with the app's JSON text.
  const channel = window["@CHANNEL@"];
  delete window["@CHANNEL@"];
  if (typeof channel !== "function" || window.__SHELL__) return;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const keys = Object.keys;
  const isArray = Array.isArray;
  const listeners = new Map();

  // The app refuses a message past this many characters unread; checked here
  // first, so that a page is told at once and the app never copies it. Every
  // command's arguments fit many times over.
  const MAX_MESSAGE = 1048576;
  // Deeper arguments are no command's and could only be a cycle or an attack.
  const MAX_DEPTH = 32;

  function post(message) {
    return channel(stringify(message));
  }

  // What JSON cannot carry is refused rather than dropped in silence, so a
  // call never waits on an answer to something the app was never sent.
  function check(value, depth) {
    const type = typeof value;
    if (type === "function" || type === "symbol" || type === "bigint")
      throw "the arguments of a command cannot hold a " + type;
    if (value === null || type !== "object") return;
    if (depth >= MAX_DEPTH) throw "the arguments of a command are nested too deeply";
    for (const key of keys(value)) check(value[key], depth + 1);
  }

  function encode(args) {
    if (args === undefined || args === null) return "{}";
    if (typeof args !== "object" || isArray(args)) throw "the arguments of a command must be an object";
    try {
      check(args, 0);
      return stringify(args);
    } catch (e) {
      throw typeof e === "string" ? e : "the arguments of a command could not be read";
    }
  }

  function call(message) {
    return post(message).then(function (text) {
      const answer = parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
      return answer.ok;
    });
  }

  // Always a promise, rejected with a plain text whatever the page passes.
  function invoke(command, args) {
    try {
      const name = String(command);
      const text = encode(args);
      if (name.length + text.length > MAX_MESSAGE) throw "a command and its arguments may be at most 1 MiB";
      return call({ token: token, kind: "invoke", command: name, args: text });
    } catch (e) {
      return Promise.reject(typeof e === "string" ? e : "the command could not be sent");
    }
  }

  function eventName(event) {
    const name = String(event);
    if (name.length > MAX_MESSAGE) throw "an event name may be at most 1 MiB";
    return name;
  }

  function unlisten(event, id) {
    try {
      const name = eventName(event);
      listeners.delete(id);
      return call({ token: token, kind: "unlisten", event: name, id: id });
    } catch (e) {
      return Promise.reject(typeof e === "string" ? e : "the event could not be named");
    }
  }

  // Listens the app has granted but this page has not yet heard the answer
  // of, by event name, and the events that came for them meanwhile: the app
  // sends what it held for a page right after granting its listen, and that
  // can arrive before the grant's answer has run here.
  const asking = new Map();
  const early = new Map();

  function asked(name, step) {
    const n = (asking.get(name) || 0) + step;
    if (n > 0) asking.set(name, n);
    else asking.delete(name);
  }

  function listen(event, handler) {
    let name;
    try {
      name = eventName(event);
    } catch (e) {
      return Promise.reject(typeof e === "string" ? e : "the event could not be named");
    }
    asked(name, 1);
    return call({ token: token, kind: "listen", event: name }).then(function (id) {
      asked(name, -1);
      listeners.set(id, { event: name, handler: handler });
      const waiting = early.get(name);
      early.delete(name);
      if (waiting) for (const payload of waiting) hand(name, payload);
      return function () { return unlisten(name, id); };
    }, function (e) {
      asked(name, -1);
      throw e;
    });
  }

  // Whether any listener took the event.
  function hand(event, payload) {
    let heard = false;
    let data;
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      if (!heard) data = parse(payload);
      heard = true;
      try {
        l.handler({ event: event, id: id, payload: data });
      } catch (e) {
        console.error(e);
      }
    }
    return heard;
  }

  // Answers the app whether the page took the event.
  function dispatch(secret, event, payload) {
    if (secret !== token) return false;
    if (hand(event, payload)) return true;
    if (!asking.has(event)) return false;
    const waiting = early.get(event) || [];
    waiting.push(payload);
    early.set(event, waiting);
    return true;
  }

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
  });

  // Printing asks the app, which opens the print dialog for this window:
  // the engine's own print() would open it for any frame, without a user's
  // gesture, and hold the page until it is dismissed. Frames' print() goes
  // nowhere.
  Object.defineProperty(window, "print", {
    value: function print() {
      post({ token: token, kind: "print" }).catch(function () {});
    },
    writable: false, configurable: false, enumerable: true,
  });

  // The desktop's notifications are posted by the app; a page's own
  // Notification API is answered but never granted, so it shows nothing and
  // its permission stays "default".
  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      this.title = String(title);
      this.body = options && options.body !== undefined ? String(options.body) : "";
    }
    static get permission() { return "default"; }
    static requestPermission(callback) {
      const answer = Promise.resolve("default");
      if (typeof callback === "function") answer.then(callback);
      return answer;
    }
    close() {}
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: true, configurable: true });

  // Clicks that ask for a new window or tab would go to the desktop's opener,
  // which pages are not granted: such a click does nothing.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target && e.target.closest ? e.target.closest("a[href], area[href]") : null;
    if (!link || !(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let protocol = "";
    try { protocol = new URL(link.href).protocol; } catch (_) { return; }
    if (protocol === "http:" || protocol === "https:" || protocol === "mailto:" || protocol === "tel:") e.preventDefault();
  });
})();
