"use strict";

(function () {
  const DEFAULT_SERVER = "@DEFAULT_SERVER@";
  const DEFAULT_HOST = "@DEFAULT_HOST@";
  const VIEWS = ["connecting", "offline", "choose", "moved"];
  // While the offline view waits to go back to a page, it tries again by
  // itself after these many milliseconds, doubling up to the last.
  const RETRY_FIRST = 2000;
  const RETRY_MOST = 30000;
  // A start that goes straight on to the server shows nothing for this long:
  // a server that answers in time replaces a launcher that was never drawn,
  // with no flash of "Connecting…" and none of the engine's work of drawing it.
  const QUIET_START = 400;

  const byId = (id) => document.getElementById(id);
  const content = document.querySelector("main");
  content.hidden = true;
  let quietTimer = null;
  // The view to show, and the host it connects to; drawn once the content is.
  let current = null;
  let connectingTo = "";
  // The views' elements: null until the content is first shown, when the
  // page builds them from their text.
  let field = null;
  let serverError = null;
  let retry = null;
  let change = null;
  let statusParagraph = null;

  // What the user last typed into the field and sent; the choose view shows
  // it again after that address failed, rather than making them type it anew.
  let typed = null;

  // The last "desktop_info" answer; null until the app has answered.
  let info = null;
  // The server that "Try again" probes; set whenever the offline view shows one.
  let retryServer = null;
  // The page of the server the window goes back to once it answers; null for
  // the server's own front page.
  let returnTo = null;
  // The address the server sent the window to, offered in the moved view.
  let movedTo = null;
  let retryTimer = null;
  let retryDelay = RETRY_FIRST;
  // The kept server's probe, asked together with "desktop_info" on a plain
  // start, where the launcher goes straight on to the server; the first
  // connect takes it, and the app answers it with the probe it started
  // before this page, whatever that heard. null once taken, or when the
  // start shows a view first.
  let firstProbe = null;

  // Looked up on every call: the page API may be set up after this script runs.
  function send(command, args) {
    const shell = typeof window.__SHELL__ !== "undefined" ? window.__SHELL__ : undefined;
    if (shell && typeof shell.invoke === "function") {
      return new Promise((resolve) => resolve(shell.invoke(command, args)));
    }
    return Promise.reject(new Error("the launcher cannot reach the app"));
  }

  function hostOf(address) {
    try {
      return new URL(address).host;
    } catch (_) {
      return String(address);
    }
  }

  function show(view) {
    current = view;
    if (view !== "offline") stopRetrying();
    if (view !== "connecting" || !content.hidden) reveal();
    else if (quietTimer === null) quietTimer = setTimeout(reveal, QUIET_START);
  }

  function reveal() {
    clearTimeout(quietTimer);
    draw();
    for (const id of VIEWS) byId(id).hidden = id !== current;
    byId("connecting-text").textContent = "Connecting to " + connectingTo + "\u2026";
    if (info !== null) byId("version").textContent = "zolt " + info.version;
    content.hidden = false;
    // Once whoever showed the view has filled in its texts and buttons.
    const view = byId(current);
    queueMicrotask(() => arrived(view));
  }

  // A view that appears takes the keyboard's focus on its first control, so
  // that Tab and Enter go on from there; the one that had it may have just
  // been hidden. A screen reader is told the view's heading or status line.
  function arrived(view) {
    if (view.hidden) return;
    const controls = view.querySelectorAll("button, input, a[href]");
    const first = Array.prototype.find.call(controls, (c) => c.closest("[hidden]") === null);
    if (first && !view.contains(document.activeElement)) first.focus();
    const title = view.querySelector("h1, .status");
    announce(title ? title.textContent : "");
  }

  // Said again even when the text is the same as the last: the region is
  // emptied first, so the change is one a screen reader reports.
  function announce(text) {
    const region = byId("announce");
    region.textContent = "";
    setTimeout(() => { region.textContent = text; }, 0);
  }

  function stopRetrying() {
    clearTimeout(retryTimer);
    retryTimer = null;
  }

  // Only web addresses; null for anything else.
  function webAddress(text) {
    try {
      const u = new URL(text);
      return u.protocol === "http:" || u.protocol === "https:" ? u : null;
    } catch (_) {
      return null;
    }
  }

  // A page to go back to, when it is the server's own.
  function pageOf(server, text) {
    const page = text === null ? null : webAddress(text);
    const home = webAddress(server);
    return page && home && page.origin === home.origin ? page.href : null;
  }

  function connect(server) {
    connectingTo = hostOf(server);
    show("connecting");
    const probe = firstProbe !== null && info !== null && server === info.server ? firstProbe
      : send("reachable", { url: server });
    firstProbe = null;
    probe.then(
      (answer) => {
        // The app's probe heard the server send the window to another site.
        const elsewhere = answer !== null && typeof answer === "object" ? webAddress(answer.moved) : null;
        if (answer === true) location.replace(pageOf(server, returnTo) || server);
        else if (elsewhere) moved(server, elsewhere);
        else offline(server);
      },
      () => offline(server));
  }

  // The server answered by sending the window to another address: the user
  // keeps that address as the server, or picks another.
  function moved(server, target) {
    movedTo = target.origin + "/";
    show("moved");
    byId("moved-title").textContent = hostOf(server) + " sends the window to " + target.host;
    byId("moved-text").textContent =
      "Use " + movedTo + " as your zolt from now on, or choose another address.";
    byId("keep-moved").textContent = "Use " + target.host;
  }

  function offline(server) {
    const host = hostOf(server);
    show("offline");
    byId("offline-title").textContent = "Can't reach " + host;
    // The status page only speaks for the public service.
    statusParagraph.hidden = host !== DEFAULT_HOST;
    retryServer = server;
    if (returnTo !== null) {
      retryTimer = setTimeout(() => connect(server), retryDelay);
      retryDelay = Math.min(retryDelay * 2, RETRY_MOST);
    }
  }

  function choose(server) {
    show("choose");
    field.value = typed !== null ? typed : hostOf(server) === DEFAULT_HOST ? "" : server;
    valid();
    field.focus();
  }

  // The refusal under the field, which the field is marked by and described
  // with, and which a screen reader is told at once.
  function fail(message) {
    serverError.textContent = message;
    serverError.hidden = false;
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", "server-error");
    announce(message);
  }

  function valid() {
    serverError.hidden = true;
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
  }

  // Out of the choose view without choosing: back to the server the app
  // keeps, as it answers now (an address kept meanwhile is the one it has).
  function back() {
    typed = null;
    send("desktop_info", {}).then((answer) => {
      info = answer;
      connect(info.server);
    }, stranded);
  }

  // Opened outside the app: the page shows what it is, with nothing to press.
  function stranded() {
    show("offline");
    byId("offline-title").textContent = "This page belongs inside the zolt desktop app";
    retry.hidden = true;
    change.hidden = true;
  }

  // Builds the views from their text, once.
  function draw() {
    if (field !== null) return;
    const views = document.createElement("template");
    views.innerHTML = byId("views").textContent;
    document.head.append(...views.content.querySelectorAll("style, link[rel=stylesheet]"));
    content.append(views.content);
    field = byId("server");
    serverError = byId("server-error");
    retry = byId("retry");
    change = byId("change");
    statusParagraph = byId("status-link").closest("p");
    listen();
  }

  // The network is back: no need to wait for the next try.
  window.addEventListener("online", () => {
    if (retryTimer !== null && retryServer !== null) connect(retryServer);
  });

  // The views' buttons and form, wired once they are built.
  function listen() {
    retry.addEventListener("click", () => {
      if (retryServer !== null) connect(retryServer);
    });

    byId("keep-moved").addEventListener("click", () => {
      if (movedTo === null) return;
      send("set_server", { url: movedTo }).then(connect, (reason) => {
        choose(movedTo);
        fail(typeof reason === "string" ? reason : "That address could not be kept.");
      });
    });

    byId("moved-change").addEventListener("click", () => {
      choose(info ? info.server : new URL(DEFAULT_SERVER).href);
    });

    change.addEventListener("click", () => {
      choose(info ? info.server : new URL(DEFAULT_SERVER).href);
    });

    byId("use-default").addEventListener("click", () => {
      typed = null;
      send("set_server", { url: DEFAULT_SERVER }).then(connect, (reason) => fail(reason));
    });

    byId("back").addEventListener("click", back);
    document.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented || current !== "choose" || content.hidden) return;
      event.preventDefault();
      back();
    });

    byId("server-form").addEventListener("submit", (event) => {
      event.preventDefault();
      typed = field.value;
      const address = field.value.trim();
      if (address === "") {
        fail("Enter your zolt's address, or use " + DEFAULT_HOST + ".");
        return;
      }
      send("set_server", { url: address }).then(connect, (reason) => {
        fail(typeof reason === "string" ? reason : "That address could not be kept.");
      });
    });
  }

  // Links leave the launcher for the user's browser, never this window.
  document.addEventListener("click", (event) => {
    const target = event.target;
    const link = target instanceof Element ? target.closest("a[href]") : null;
    if (!link) return;
    event.preventDefault();
    send("open_url", { url: link.href }).catch(() => {});
  });

  const query = new URLSearchParams(location.search);
  const asked = send("desktop_info", {});
  if (!["change", "moved", "offline", "failed"].some((name) => query.has(name))) {
    // Without a server named, the app probes the one it keeps, the one
    // "desktop_info" answers with.
    firstProbe = send("reachable", {});
    // Left untaken when "desktop_info" fails; that is no error of its own.
    firstProbe.catch(() => {});
  }
  asked.then(
    (answer) => {
      info = answer;
      const target = query.has("moved") ? webAddress(query.get("moved")) : null;
      returnTo = pageOf(info.server, query.get("return"));
      if (query.has("change")) choose(info.server);
      else if (target) moved(info.server, target);
      else if (returnTo !== null && query.has("failed")) offline(info.server);
      // The app sends the window here when the server's pages keep failing.
      else if (query.has("offline")) offline(info.server);
      else connect(info.server);
    },
    stranded);
})();
