// Gives the pages of the main window `window.zoltDesktop`, and keeps links to
// other sites out of the window. Runs at document start in the top frame,
// before the page's own scripts; the app fills in the two texts below.
(function () {
  "use strict";

  if (window.zoltDesktop) return;

  const version = "__VERSION__";
  const platform = "__PLATFORM__";
  const listeners = [];
  let listening = false;

  // Taken before the page's scripts run, so a page that swaps these out
  // (polyfills, frameworks) cannot change how the bridge behaves.
  const NativePromise = Promise;
  const NativeURL = URL;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const nativeSetTimeout = setTimeout;

  // The page API is looked up on every call: it may arrive after this script.
  function shell() {
    return typeof window.__SHELL__ !== "undefined" && window.__SHELL__ !== null
      ? window.__SHELL__
      : undefined;
  }

  function send(command, args) {
    const api = shell();
    if (api && typeof api.invoke === "function") {
      try {
        return NativePromise.resolve(api.invoke(command, args === undefined ? {} : args));
      } catch (error) {
        return NativePromise.reject(error);
      }
    }
    return NativePromise.reject(new Error("zolt desktop: this page cannot reach the app"));
  }

  // For calls whose answer the page never sees: a failure is logged, not thrown.
  function sendQuietly(command, args) {
    send(command, args).then(undefined, (reason) => {
      console.warn("zolt desktop:", reason && reason.message !== undefined ? reason.message : reason);
    });
  }

  function onNavigateEvent(event) {
    const path = event ? event.payload : undefined;
    if (typeof path !== "string") return;
    // A copy: listeners added or removed while this runs wait for the next event.
    for (const listener of listeners.slice()) {
      try {
        listener(path);
      } catch (error) {
        console.warn("zolt desktop: a navigate listener failed", error);
      }
    }
  }

  // Once per page, whether or not the app can be reached.
  function subscribe() {
    if (listening) return;
    listening = true;
    const api = shell();
    if (!api || typeof api.listen !== "function") return;
    try {
      NativePromise.resolve(api.listen("zolt-navigate", onNavigateEvent)).then(undefined, () => {});
    } catch (_) {
      // Without the subscription, navigate listeners simply never hear anything.
    }
  }

  const zoltDesktop = Object.freeze({
    version,
    platform,
    notify(notification) {
      const title = notification.title;
      const body = notification.body;
      sendQuietly("notify", { title: title ? String(title) : "zolt", body: body ? String(body) : "" });
    },
    setBadge(count) {
      const number = Number(count);
      const whole = Number.isNaN(number) ? 0 : Math.floor(number);
      sendQuietly("set_badge", { count: whole < 0 ? 0 : whole });
    },
    openUrl(url) {
      sendQuietly("open_url", { url: String(url) });
    },
    onNavigate(listener) {
      listeners.push(listener);
      subscribe();
      let removed = false;
      return function remove() {
        if (removed) return;
        removed = true;
        const index = listeners.indexOf(listener);
        if (index !== -1) listeners.splice(index, 1);
      };
    },
    checkForUpdates() {
      return send("check_for_updates", {});
    },
  });

  Object.defineProperty(window, "zoltDesktop", {
    value: zoltDesktop,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Only web addresses are the bridge's business; mailto:, blob:, javascript:
  // and the like keep their usual handling.
  function webAddress(address, base) {
    let url;
    try {
      url = new NativeURL(address, base);
    } catch (_) {
      return null;
    }
    return url.protocol === "http:" || url.protocol === "https:" ? url : null;
  }

  // Mail and telephone links the user asked to open apart from the page: the
  // page API would only cancel such a click, so they go to the user's own
  // program instead (the app opens "tel:" only where the desktop has one).
  function handedOver(address, base) {
    let url;
    try {
      url = new NativeURL(address, base);
    } catch (_) {
      return null;
    }
    return url.protocol === "mailto:" || url.protocol === "tel:" ? url : null;
  }

  function stop(event) {
    event.preventDefault();
    event.stopImmediatePropagation();
    event.stopPropagation();
  }

  // The nearest link on the event's path; the path also reaches into open
  // shadow trees, where a plain closest() from the retargeted target cannot.
  function linkOf(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    for (const node of path) {
      if (node instanceof Element && node.matches("a[href], area[href]")) return node;
    }
    const target = event.target;
    return target instanceof Element ? target.closest("a[href], area[href]") : null;
  }

  // A same-site link the user asked to open in a new tab or window: the app
  // has one window, so it becomes a new history entry here. That is decided
  // after the page's own handlers, which may take the click themselves (an
  // image viewer of the page's own, say) by preventing its default. The
  // listener is added to the document while the event is still on its way
  // down, so it runs in the bubbling phase after every listener the page had
  // added to the link, its ancestors and the document. It goes no further
  // than the document: on the window, the page API's own listener (added
  // before any page script) cancels every new-tab click it sees. A page that
  // stops the event keeps it from the document altogether: the engine then
  // asks for a new window, which the window module opens in place too.
  function keepInWindow(event, address) {
    const decide = (seen) => {
      if (seen !== event) return;
      removeListener.call(document, "click", decide);
      if (event.defaultPrevented) return;
      event.preventDefault();
      location.assign(address);
    };
    addListener.call(document, "click", decide);
    // Dispatch is over by the next task, whether or not the event got there.
    nativeSetTimeout(() => removeListener.call(document, "click", decide), 0);
  }

  // Capture phase on the document: links to other sites are decided before
  // the page's own handlers, which then never see a click that left for the
  // browser.
  addListener.call(document, "click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = linkOf(event);
    if (!link || link.hasAttribute("download")) return;
    // Against the document's base address, which is where the engine itself
    // would go; it is the page's own address unless a <base> says otherwise.
    const base = document.baseURI || location.href;
    const resolved = webAddress(link.getAttribute("href"), base);
    if (!resolved) {
      const other = handedOver(link.getAttribute("href"), base);
      const apart = (link.getAttribute("target") || "").toLowerCase() === "_blank" || event.ctrlKey || event.shiftKey;
      if (other && apart && !event.metaKey && !event.altKey) {
        stop(event);
        zoltDesktop.openUrl(other.href);
      }
      return;
    }
    if (resolved.origin !== location.origin) {
      stop(event);
      zoltDesktop.openUrl(resolved.href);
    } else if ((link.getAttribute("target") || "").toLowerCase() === "_blank" || event.metaKey || event.ctrlKey) {
      keepInWindow(event, resolved.href);
    }
  }, true);

  const originalOpen = window.open;
  window.open = function open(address) {
    // No address or an empty one means a blank window, which only the engine
    // can give (pages write into it or send it somewhere later).
    const text = address === undefined ? "" : String(address);
    const resolved = text === "" ? null : webAddress(text, location.href);
    if (resolved) {
      if (resolved.origin === location.origin) location.assign(resolved.href);
      else zoltDesktop.openUrl(resolved.href);
      return null;
    }
    return typeof originalOpen === "function" ? originalOpen.apply(window, arguments) : null;
  };
})();
