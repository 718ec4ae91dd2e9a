"use strict";

(function () {
  const DEFAULT_SERVER = "@DEFAULT_SERVER@";
  const DEFAULT_HOST = "@DEFAULT_HOST@";
  const VIEWS = ["connecting", "offline", "choose"];

  const byId = (id) => document.getElementById(id);
  const field = byId("server");
  const serverError = byId("server-error");
  const retry = byId("retry");
  const change = byId("change");
  const statusParagraph = byId("status-link").closest("p");

  // The last "desktop_info" answer; null until the app has answered.
  let info = null;
  // The server that "Try again" probes; set whenever the offline view shows one.
  let retryServer = null;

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
    for (const id of VIEWS) byId(id).hidden = id !== view;
  }

  function connect(server) {
    show("connecting");
    byId("connecting-text").textContent = "Connecting to " + hostOf(server) + "\u2026";
    send("reachable", { url: server }).then(
      (reachable) => {
        if (reachable === true) location.replace(server);
        else offline(server);
      },
      () => offline(server));
  }

  function offline(server) {
    const host = hostOf(server);
    byId("offline-title").textContent = "Can't reach " + host;
    // The status page only speaks for the public service.
    statusParagraph.hidden = host !== DEFAULT_HOST;
    retryServer = server;
    show("offline");
  }

  function choose(server) {
    show("choose");
    field.value = hostOf(server) === DEFAULT_HOST ? "" : server;
    serverError.hidden = true;
    field.focus();
  }

  function fail(message) {
    serverError.textContent = message;
    serverError.hidden = false;
  }

  // Opened outside the app: the page shows what it is, with nothing to press.
  function stranded() {
    byId("offline-title").textContent = "This page belongs inside the zolt desktop app";
    retry.hidden = true;
    change.hidden = true;
    show("offline");
  }

  retry.addEventListener("click", () => {
    if (retryServer !== null) connect(retryServer);
  });

  change.addEventListener("click", () => {
    choose(info ? info.server : new URL(DEFAULT_SERVER).href);
  });

  byId("use-default").addEventListener("click", () => {
    send("set_server", { url: DEFAULT_SERVER }).then(connect, (reason) => fail(reason));
  });

  byId("server-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const address = field.value.trim();
    if (address === "") {
      fail("Enter your zolt's address, or use " + DEFAULT_HOST + ".");
      return;
    }
    send("set_server", { url: address }).then(connect, (reason) => {
      fail(typeof reason === "string" ? reason : "That address could not be kept.");
    });
  });

  // Links leave the launcher for the user's browser, never this window.
  document.addEventListener("click", (event) => {
    const target = event.target;
    const link = target instanceof Element ? target.closest("a[href]") : null;
    if (!link) return;
    event.preventDefault();
    send("open_url", { url: link.href }).catch(() => {});
  });

  send("desktop_info", {}).then(
    (answer) => {
      info = answer;
      byId("version").textContent = "zolt " + info.version;
      if (new URLSearchParams(location.search).has("change")) choose(info.server);
      else connect(info.server);
    },
    stranded);
})();
