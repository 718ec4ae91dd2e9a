"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { ROOT, ok, no, stubShell, settle, makePage, click } = require("./helpers");

// Filled in as the app does before injecting it.
const SOURCE = fs.readFileSync(path.join(ROOT, "src/bridge/bridge.js"), "utf8")
  .replace("__VERSION__", "0.1.0")
  .replace("__PLATFORM__", "linux");

const PAGE = "https://zolt.example/app/";
const CANNOT_REACH = "zolt desktop: this page cannot reach the app";

// A server page with the bridge in it; `shell: null` leaves it without a page API.
function openPage({ html, answers = {}, shell, before } = {}) {
  const api = shell === undefined ? stubShell(answers) : shell;
  const page = makePage({ html, url: PAGE, shell: api === null ? undefined : api, before });
  page.run(SOURCE);
  return { ...page, api, zd: page.window.zoltDesktop };
}

describe("members", () => {
  test("carry the app's version and platform", () => {
    const { zd } = openPage();
    assert.equal(zd.version, "0.1.0");
    assert.equal(zd.platform, "linux");
  });

  const sends = [
    ["notify({})", (zd) => zd.notify({}), "notify", { title: "zolt", body: "" }],
    ["notify with 0 and 0", (zd) => zd.notify({ title: 0, body: 0 }), "notify", { title: "zolt", body: "" }],
    ["notify with a number body", (zd) => zd.notify({ title: "Hi", body: 12 }), "notify", { title: "Hi", body: "12" }],
    ["setBadge(\"3.9\")", (zd) => zd.setBadge("3.9"), "set_badge", { count: 3 }],
    ["setBadge(-2)", (zd) => zd.setBadge(-2), "set_badge", { count: 0 }],
    ["setBadge(\"x\")", (zd) => zd.setBadge("x"), "set_badge", { count: 0 }],
    ["setBadge()", (zd) => zd.setBadge(), "set_badge", { count: 0 }],
    ["setBadge(7)", (zd) => zd.setBadge(7), "set_badge", { count: 7 }],
    ["openUrl(undefined)", (zd) => zd.openUrl(undefined), "open_url", { url: "undefined" }],
  ];
  for (const [name, call, command, args] of sends) {
    test(`${name} sends ${command} ${JSON.stringify(args)}`, () => {
      const { zd, api } = openPage();
      assert.equal(call(zd), undefined);
      assert.deepEqual(api.calls, [{ command, args }]);
    });
  }

  test("notify() without an object throws the language's TypeError", () => {
    const { zd, api } = openPage();
    assert.throws(() => zd.notify(), { name: "TypeError" });
    assert.deepEqual(api.calls, []);
  });

  test("checkForUpdates passes on the app's answer and its refusal", async () => {
    const answer = { available: true, version: "0.2.0" };
    const { zd, api } = openPage({ answers: { check_for_updates: [ok(answer), no("offline")] } });
    assert.deepEqual(await zd.checkForUpdates(), answer);
    await assert.rejects(zd.checkForUpdates(), (reason) => reason === "offline");
    assert.deepEqual(api.sent("check_for_updates"), [{}, {}]);
  });

  const refusals = [["an Error", new Error("no such command"), "no such command"], ["a text", "busy", "busy"]];
  for (const [name, reason, logged] of refusals) {
    test(`a quiet call refused with ${name} is only logged`, async () => {
      const page = openPage({ answers: { open_url: no(reason) } });
      page.zd.openUrl("https://example.org/");
      await settle();
      assert.deepEqual(page.warnings, [["zolt desktop:", logged]]);
    });
  }

  test("without a page API, quiet calls log and checkForUpdates rejects", async () => {
    const page = openPage({ shell: null });
    page.zd.notify({ title: "t" });
    page.zd.setBadge(1);
    page.zd.openUrl("https://example.org/");
    assert.equal(typeof page.zd.onNavigate(() => {}), "function");
    await assert.rejects(page.zd.checkForUpdates(), (error) => error.message === CANNOT_REACH);
    await settle();
    assert.deepEqual(page.warnings, Array(3).fill(["zolt desktop:", CANNOT_REACH]));
  });
});

describe("onNavigate", () => {
  const navigate = (api, payload) => api.emit("zolt-navigate", { payload });

  test("subscribes to the app once, however many listeners", () => {
    const { zd, api } = openPage();
    zd.onNavigate(() => {});
    zd.onNavigate(() => {});
    assert.deepEqual(api.subscriptions.map((s) => s.event), ["zolt-navigate"]);
  });

  test("a listener added twice hears twice; its remover takes out one, once", () => {
    const { zd, api } = openPage();
    const heard = [];
    const listener = (p) => heard.push(p);
    const remove = zd.onNavigate(listener);
    zd.onNavigate(listener);
    navigate(api, "zolt://a");
    remove();
    navigate(api, "zolt://b");
    remove();
    navigate(api, "zolt://c");
    assert.deepEqual(heard, ["zolt://a", "zolt://a", "zolt://b", "zolt://c"]);
  });

  test("a listener removed during an event still hears that event", () => {
    const { zd, api } = openPage();
    const heard = [];
    let removeSecond;
    zd.onNavigate((p) => { heard.push(["first", p]); removeSecond(); });
    removeSecond = zd.onNavigate((p) => heard.push(["second", p]));
    navigate(api, "zolt://a");
    navigate(api, "zolt://b");
    assert.deepEqual(heard, [["first", "zolt://a"], ["second", "zolt://a"], ["first", "zolt://b"]]);
  });

  test("only text payloads reach listeners", () => {
    const { zd, api } = openPage();
    const heard = [];
    zd.onNavigate((p) => heard.push(p));
    for (const payload of [5, null, undefined, { path: "zolt://x" }, ["zolt://x"]]) navigate(api, payload);
    api.emit("zolt-navigate", {});
    navigate(api, "zolt://ok");
    assert.deepEqual(heard, ["zolt://ok"]);
  });

  test("a failing listener is logged and the others still run", () => {
    const page = openPage();
    const heard = [];
    page.zd.onNavigate(() => { throw new Error("boom"); });
    page.zd.onNavigate((p) => heard.push(p));
    navigate(page.api, "zolt://a");
    assert.deepEqual(heard, ["zolt://a"]);
    assert.equal(page.warnings.length, 1);
    assert.equal(page.warnings[0][0], "zolt desktop: a navigate listener failed");
    assert.equal(page.warnings[0][1].message, "boom");
  });
});

describe("link clicks", () => {
  // `take`: what the bridge does: "open" in the browser, "assign" in this
  // window, or nothing (the engine follows the link as usual).
  const cases = [
    { name: "another site", html: '<a href="https://other.example/x">', take: "open", to: "https://other.example/x" },
    { name: "another site, clicked inside the link", html: '<a href="//other.example/"><b><i>', take: "open", to: "https://other.example/" },
    { name: "another site from an image map", html: '<map><area href="https://other.example/m"></map>', take: "open", to: "https://other.example/m" },
    { name: "another port is another site", html: '<a href="https://zolt.example:8443/">', take: "open", to: "https://zolt.example:8443/" },
    { name: "same site with ctrl", html: '<a href="next">', init: { ctrlKey: true }, take: "assign", to: "https://zolt.example/app/next" },
    { name: "same site with meta", html: '<a href="/x">', init: { metaKey: true }, take: "assign", to: "https://zolt.example/x" },
    { name: "same site for a new window", html: '<a href="/x" target="_blank">', take: "assign", to: "https://zolt.example/x" },
    { name: "same site, plain", html: '<a href="/x">' },
    { name: "same site with shift", html: '<a href="/x">', init: { shiftKey: true } },
    { name: "another site, middle button", html: '<a href="https://other.example/">', init: { button: 1 } },
    { name: "another site, to download", html: '<a href="https://other.example/f.zip" download>' },
    { name: "mail", html: '<a href="mailto:someone@other.example">' },
    { name: "an anchor without an address", html: "<a>" },
    { name: "another site, already handled by the page", html: '<a href="https://other.example/">', handled: true },
    // The page's own handlers come first for a same-site link it may open
    // itself; `later` is added once the bridge is in, the way a page adds its own.
    { name: "same site for a new window, taken by the page's handler", html: '<a href="/x" target="_blank">',
      later: (w, link) => link.addEventListener("click", (e) => e.preventDefault()), handled: true },
    { name: "same site with ctrl, taken by the page on the document", html: '<a href="/x">', init: { ctrlKey: true },
      later: (w) => w.document.addEventListener("click", (e) => e.preventDefault()), handled: true },
    // Kept from the window, the click is the engine's: it asks for a new window.
    { name: "same site for a new window, stopped by the page", html: '<a href="/x" target="_blank">',
      later: (w, link) => link.addEventListener("click", (e) => e.stopPropagation()) },
  ];

  for (const c of cases) {
    test(`${c.name}: ${c.take || "left alone"}`, () => {
      const page = openPage({
        html: `<!doctype html><body>${c.html}</body>`,
        before: (w) => {
          if (c.handled) w.addEventListener("click", (e) => e.preventDefault(), true);
        },
      });
      const pageSaw = [];
      // The page's own handler, on the same node and phase as the bridge's.
      page.document.addEventListener("click", (e) => pageSaw.push(e.type), true);
      const body = page.document.body;
      let target = body.querySelector("area") || body;
      while (target.firstElementChild) target = target.firstElementChild;
      if (c.later) c.later(page.window, target);
      const event = click(page.window, target, c.init);

      assert.deepEqual(page.api.sent("open_url"), c.take === "open" ? [{ url: c.to }] : []);
      assert.deepEqual(page.navigations.assign, c.take === "assign" ? [c.to] : []);
      assert.equal(event.defaultPrevented, Boolean(c.take || c.handled));
      // Only a link to another site is kept from the page's handlers.
      assert.deepEqual(pageSaw, c.take === "open" ? [] : ["click"]);
    });
  }
});

describe("window.open", () => {
  const cases = [
    { name: "same site goes to a new history entry", args: ["/x"], assign: ["https://zolt.example/x"] },
    { name: "another site opens in the browser", args: ["https://other.example/", "_blank"], open: ["https://other.example/"] },
    { name: "other schemes go to the engine", args: ["mailto:someone@other.example", "_blank", "noopener"], engine: true },
    { name: "a blank window goes to the engine", args: [], engine: true },
    { name: "an empty address goes to the engine", args: ["", "popup"], engine: true },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const engine = [];
      const original = { window: "the engine's" };
      const page = openPage({ before: (w) => { w.open = (...args) => { engine.push(args); return original; }; } });
      const result = page.window.open(...c.args);
      assert.equal(result, c.engine ? original : null);
      assert.deepEqual(engine, c.engine ? [c.args] : []);
      assert.deepEqual(page.navigations.assign, c.assign || []);
      assert.deepEqual(page.api.sent("open_url"), (c.open || []).map((url) => ({ url })));
    });
  }

  test("with no engine window.open, other schemes give null", () => {
    const page = openPage({ before: (w) => { w.open = undefined; } });
    assert.equal(page.window.open("mailto:someone@other.example"), null);
  });
});

describe("window.zoltDesktop", () => {
  test("cannot be replaced, deleted or changed", () => {
    const { window, zd } = openPage();
    const descriptor = Object.getOwnPropertyDescriptor(window, "zoltDesktop");
    assert.deepEqual(
      [descriptor.writable, descriptor.configurable, descriptor.enumerable],
      [false, false, false]);
    assert.throws(() => window.eval('"use strict"; window.zoltDesktop = {};'), { name: "TypeError" });
    assert.throws(() => window.eval('"use strict"; delete window.zoltDesktop;'), { name: "TypeError" });
    assert.throws(() => window.eval('"use strict"; window.zoltDesktop.openUrl = null;'), { name: "TypeError" });
    assert.throws(() => Object.defineProperty(window, "zoltDesktop", { value: 1 }), { name: "TypeError" });
    window.eval("window.zoltDesktop = 1; zoltDesktop.version = '9'; delete zoltDesktop.notify;");
    assert.equal(window.zoltDesktop, zd);
    assert.equal(zd.version, "0.1.0");
    assert.equal(typeof zd.notify, "function");
  });

  test("a second run of the script changes nothing", () => {
    const page = openPage({ html: '<!doctype html><a href="https://other.example/">x</a>' });
    const open = page.window.open;
    page.run(SOURCE);
    assert.equal(page.window.zoltDesktop, page.zd);
    assert.equal(page.window.open, open);
    click(page.window, page.document.querySelector("a"));
    assert.equal(page.api.sent("open_url").length, 1);
  });
});
