"use strict";

(function () {
  const DEFAULT_SERVER = "@DEFAULT_SERVER@";
  const DEFAULT_HOST = "@DEFAULT_HOST@";
  const VIEWS = ["connecting", "offline", "choose", "moved", "crashed", "certificate", "proxy-login"];
  // Why the app's probe heard nothing, said to the user: the offline view's
  // title (after which comes the host) and text. Any other reason, or none,
  // is "Can't reach".
  const FAILURES = {
    not_found: ["Can't find ", "No server by that name was found. Check the address, then try again."],
    refused: ["The connection was refused by ",
      "Nothing answers at that address. Check that the server runs and that the address is right."],
    timeout: ["No answer in time from ", "Check your connection, then try again."],
    proxy: ["The proxy did not let the app reach ",
      "Check your desktop's proxy settings, or ask whoever runs the proxy, then try again."],
    proxy_auth: ["The proxy asks for a password to reach ",
      "Try again to give the proxy its user name and password, or ask whoever runs the proxy for them."],
  };
  const LOGIN_REFUSED = "The proxy did not accept that user name and password.";
  const GENERIC_TEXT = "Check your connection, then try again.";
  // What is wrong with a certificate, as the app names it.
  const PROBLEMS = {
    self_signed: "It is signed by itself: no certificate authority vouches for it.",
    unknown_issuer: "It was issued by a certificate authority this computer does not trust.",
    expired: "It has expired.",
    not_yet_valid: "It is not valid yet.",
    wrong_name: "It was issued for another name than {host}.",
    changed: "It is not the certificate you trusted for this server.",
  };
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
  let offlineText = null;
  // The load-time text of the offline view, which speaks for the public service.
  let defaultOfflineText = "";
  // The server and the certificate fingerprint the certificate view offers to trust.
  let certificateServer = null;
  let certificateSha = null;
  // The server the proxy view connects to once the user has signed in.
  let proxyServer = null;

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
        const said = answer !== null && typeof answer === "object" ? answer : {};
        const elsewhere = webAddress(said.moved);
        if (answer === true) location.replace(pageOf(server, returnTo) || server);
        else if (elsewhere) moved(server, elsewhere);
        else if (said.failed === "certificate" && said.certificate) certificate(server, said.certificate);
        else if (said.failed === "proxy_auth") proxyLogin(server, String(said.proxy || ""), said.refused === true);
        else offline(server, typeof said.failed === "string" ? said.failed : null);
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

  // The server's certificate stopped the app: what the user needs to decide
  // whether to trust it, and the way to.
  function certificate(server, cert) {
    const host = hostOf(server);
    const problems = Array.isArray(cert.problems) ? cert.problems.map(String) : [];
    const changed = problems.includes("changed");
    show("certificate");
    byId("certificate-title").textContent = changed
      ? "The certificate of " + host + " has changed since you trusted it"
      : "The certificate of " + host + " is not trusted";
    byId("certificate-text").textContent = changed
      ? "Nothing of " + host + " is loaded until you decide. Trust the new certificate only if you know why it changed."
      : "Trust it only if you run this server, or know who does and the fingerprint below is the one they gave you.";
    const list = byId("certificate-problems");
    list.replaceChildren(...problems.filter((p) => p in PROBLEMS).map((p) => {
      const item = document.createElement("li");
      item.textContent = PROBLEMS[p].replace("{host}", host);
      return item;
    }));
    byId("certificate-subject").textContent = String(cert.subject || "");
    byId("certificate-issuer").textContent = String(cert.issuer || "");
    byId("certificate-from").textContent = String(cert.not_before || "");
    byId("certificate-until").textContent = String(cert.not_after || "");
    const sha = String(cert.sha256 || "");
    byId("certificate-sha256").textContent = (sha.toUpperCase().match(/../g) || []).join(":");
    byId("trust-error").hidden = true;
    byId("trust").hidden = cert.trustable !== true;
    certificateServer = server;
    certificateSha = sha;
  }

  // A proxy wants a user name and password before it lets the app through:
  // asked here, once, and then good for the window and the updates too.
  function proxyLogin(server, proxy, refused) {
    proxyServer = server;
    show("proxy-login");
    byId("proxy-title").textContent = proxy
      ? "The proxy at " + proxy + " asks for a user name and password"
      : "The proxy asks for a user name and password";
    const error = byId("proxy-error");
    error.textContent = refused ? LOGIN_REFUSED : "";
    error.hidden = !refused;
    byId("proxy-password").value = "";
    if (refused) {
      byId("proxy-password").setAttribute("aria-invalid", "true");
      byId("proxy-password").setAttribute("aria-describedby", "proxy-error");
      byId("proxy-password").focus();
    } else {
      byId("proxy-password").removeAttribute("aria-invalid");
      byId("proxy-password").removeAttribute("aria-describedby");
    }
  }

  function offline(server, why) {
    const host = hostOf(server);
    show("offline");
    const told = why && FAILURES[why];
    byId("offline-title").textContent = told ? told[0] + host : "Can't reach " + host;
    // The status page only speaks for the public service: another server
    // is not sent there.
    offlineText.textContent = told ? told[1] : host === DEFAULT_HOST ? defaultOfflineText : GENERIC_TEXT;
    statusParagraph.hidden = host !== DEFAULT_HOST;
    retryServer = server;
    // A proxy that wants a password lets nothing through until the user
    // gives one: trying again by itself would only ask again.
    if (returnTo !== null && why !== "proxy_auth") {
      retryTimer = setTimeout(() => connect(server), retryDelay);
      retryDelay = Math.min(retryDelay * 2, RETRY_MOST);
    }
  }

  // The page kept taking the web engine down: it is loaded again when the
  // user asks, never by the launcher in a loop.
  function crashed() {
    show("crashed");
    byId("reload").focus();
  }

  function choose(server) {
    show("choose");
    field.value = typed !== null ? typed : hostOf(server) === DEFAULT_HOST ? "" : server;
    valid();
    byId("forget-row").hidden = true;
    byId("forgotten").hidden = true;
    field.focus();
    // A certificate trusted for the kept server can be forgotten here.
    send("trusted_certificate", { url: server }).then((sha) => {
      if (typeof sha !== "string" || current !== "choose") return;
      byId("forget-certificate").textContent = "Forget the certificate trusted for " + hostOf(server);
      byId("forget-certificate").dataset.server = server;
      byId("forget-row").hidden = false;
    }, () => {});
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

  // The app refuses a choice it could not write down with the system's own
  // words ("Read-only file system"), not a sentence of its own: the launcher
  // says what they mean. Its other refusals are sentences already.
  function refused(reason) {
    if (typeof reason !== "string") return "That address could not be kept.";
    return /[.!?]$/.test(reason) ? reason : "Your choice could not be saved: " + reason + ".";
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
    offlineText = byId("offline-text");
    defaultOfflineText = offlineText.textContent;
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
        fail(refused(reason));
      });
    });

    byId("reload").addEventListener("click", () => {
      if (info !== null) location.replace(returnTo || info.server);
    });

    byId("trust").addEventListener("click", () => {
      if (certificateServer === null) return;
      const server = certificateServer;
      send("trust_certificate", { url: server, sha256: certificateSha }).then(() => connect(server), (reason) => {
        byId("trust-error").textContent = typeof reason === "string" ? reason : "The certificate could not be kept.";
        byId("trust-error").hidden = false;
      });
    });

    byId("proxy-form").addEventListener("submit", (event) => {
      event.preventDefault();
      if (proxyServer === null) return;
      const server = proxyServer;
      const password = byId("proxy-password");
      send("proxy_login", { user: byId("proxy-user").value, password: password.value }).then(() => {
        password.value = "";
        connect(server);
      }, (reason) => {
        byId("proxy-error").textContent = typeof reason === "string" ? reason : LOGIN_REFUSED;
        byId("proxy-error").hidden = false;
      });
    });

    byId("proxy-cancel").addEventListener("click", () => {
      if (proxyServer === null) return;
      offline(proxyServer, "proxy_auth");
    });

    byId("certificate-change").addEventListener("click", () => {
      choose(info ? info.server : new URL(DEFAULT_SERVER).href);
    });

    byId("forget-certificate").addEventListener("click", () => {
      const server = byId("forget-certificate").dataset.server;
      send("forget_certificate", { url: server }).then(() => {
        byId("forget-row").hidden = true;
        byId("forgotten").textContent = "The certificate trusted for " + hostOf(server) + " is forgotten.";
        byId("forgotten").hidden = false;
        field.focus();
      }, (reason) => fail(typeof reason === "string" ? reason : "The certificate could not be forgotten."));
    });

    byId("moved-change").addEventListener("click", () => {
      choose(info ? info.server : new URL(DEFAULT_SERVER).href);
    });

    change.addEventListener("click", () => {
      choose(info ? info.server : new URL(DEFAULT_SERVER).href);
    });

    byId("use-default").addEventListener("click", () => {
      typed = null;
      send("set_server", { url: DEFAULT_SERVER }).then(connect, (reason) => fail(refused(reason)));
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
      send("set_server", { url: address }).then(connect, (reason) => fail(refused(reason)));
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
  if (!["change", "moved", "offline", "failed", "crashed", "proxy"].some((name) => query.has(name))) {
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
      else if (query.has("crashed")) crashed();
      // The user cancelled the proxy's question the window put.
      else if (query.has("proxy")) offline(info.server, "proxy_auth");
      else if (returnTo !== null && query.has("failed")) offline(info.server);
      // The app sends the window here when the server's pages keep failing.
      else if (query.has("offline")) offline(info.server);
      else connect(info.server);
    },
    stranded);
})();
