// The page API, placed in the top frame of every page of a window before the
// page's own scripts. The token below is known to this closure and the app
// only: messages from frames without it are refused, so a frame of another
// origin inside a page can never speak for the page.
(function () {
  "use strict";
  const token = "@TOKEN@";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.__shell__;
  if (!channel || window.__SHELL__) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const listeners = new Map();

  function call(message) {
    return post(message).then(function (text) {
      const answer = parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
      return answer.ok;
    });
  }

  function invoke(command, args) {
    return call({ token: token, kind: "invoke", command: String(command), args: args === undefined ? {} : args });
  }

  function unlisten(event, id) {
    listeners.delete(id);
    return call({ token: token, kind: "unlisten", event: String(event), id: id });
  }

  function listen(event, handler) {
    return call({ token: token, kind: "listen", event: String(event) }).then(function (id) {
      listeners.set(id, { event: String(event), handler: handler });
      return function () { return unlisten(event, id); };
    });
  }

  function dispatch(secret, event, payload) {
    if (secret !== token) return;
    const data = parse(payload);
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try {
        l.handler({ event: event, id: id, payload: data });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, __dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false,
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
