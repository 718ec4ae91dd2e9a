"use strict";

const { test, describe, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { fillLauncher, ok, no, stubShell, settle, makePage, click } = require("./helpers");

const built = fillLauncher();
after(() => fs.rmSync(built, { recursive: true, force: true }));

const INFO = { version: "0.1.0", platform: "linux", server: "https://zolt.example/", update_ready: false };
const OWN = "https://zolt.my-team.example/";

// The launcher as the app serves it, answered by a stand-in page API
// (`shell: null` leaves the page without one).
async function openLauncher({ answers = {}, query = "", shell, dir = built } = {}) {
  const read = (name) => fs.readFileSync(path.join(dir, name), "utf8");
  const api = shell === undefined ? stubShell({ desktop_info: ok(INFO), ...answers }) : shell;
  const page = makePage({
    html: read("index.html"),
    url: "app://localhost/index.html" + query,
    shell: api === null ? undefined : api,
  });
  page.run(read("launcher.js"));
  await settle();
  const $ = (id) => page.document.getElementById(id);
  const shown = () => ["connecting", "offline", "choose", "moved", "crashed"].filter((id) => $(id) && !$(id).hidden);
  // Nothing of the launcher is drawn: its content is out of the layout.
  const blank = () => page.document.querySelector("main").hidden;
  // Not one of the views' elements or style rules was built.
  const unbuilt = () => page.document.querySelector("main").childElementCount === 0 &&
    page.document.querySelectorAll("style, link").length === 0;
  const submit = async (value) => {
    $("server").value = value;
    $("server-form").requestSubmit();
    await settle();
  };
  const press = async (id) => {
    click(page.window, $(id));
    await settle();
  };
  return { ...page, api, $, shown, blank, unbuilt, submit, press };
}

describe("start", () => {
  test("asks for the app's details and shows the version with the first view", async () => {
    const page = await openLauncher({ query: "?change" });
    assert.deepEqual(page.api.calls[0], { command: "desktop_info", args: {} });
    assert.equal(page.$("version").textContent, "zolt 0.1.0");
  });

  for (const [name, shell] of [["no page API", null], ["a page API without invoke", {}]]) {
    test(`with ${name}, says the page belongs in the app and offers nothing to press`, async () => {
      const page = await openLauncher({ shell });
      assert.deepEqual(page.shown(), ["offline"]);
      assert.equal(page.blank(), false);
      assert.equal(page.$("offline-title").textContent, "This page belongs inside the zolt desktop app");
      assert.equal(page.$("retry").hidden, true);
      assert.equal(page.$("change").hidden, true);
      assert.equal(page.$("status-link").closest("p").hidden, false);
    });
  }
});

describe("connecting", () => {
  test("shows progress while the probe is out, once a quiet moment has passed", async () => {
    const page = await openLauncher();
    assert.equal(page.blank(), true);
    assert.equal(page.unbuilt(), true);
    await new Promise((resolve) => setTimeout(resolve, 450));
    assert.equal(page.blank(), false);
    assert.deepEqual(page.shown(), ["connecting"]);
    assert.equal(page.$("connecting-text").textContent, "Connecting to zolt.example\u2026");
    assert.equal(page.$("version").textContent, "zolt 0.1.0");
    assert.equal(page.document.querySelectorAll("head > link[rel=stylesheet]").length, 1);
    // The first probe names no server: the app probes the one it keeps.
    assert.deepEqual(page.api.sent("reachable"), [{}]);
  });

  test("asks for the probe with the app's details, not after their answer", async () => {
    const page = await openLauncher({ answers: { desktop_info: undefined } });
    assert.deepEqual(page.api.calls.map((c) => c.command), ["desktop_info", "reachable"]);
    assert.deepEqual(page.shown(), []);
    assert.equal(page.unbuilt(), true);
  });

  test("offers the address a server sends the window to, without going there", async () => {
    const page = await openLauncher({ answers: { reachable: ok({ moved: "https://www.zolt.example/sign/in" }) } });
    assert.deepEqual(page.shown(), ["moved"]);
    assert.equal(page.$("moved-title").textContent, "zolt.example sends the window to www.zolt.example");
    assert.deepEqual(page.navigations, { assign: [], replace: [] });
  });

  test("goes to a server that answers, replacing the launcher in history", async () => {
    const page = await openLauncher({ answers: { reachable: ok(true) } });
    assert.deepEqual(page.navigations, { assign: [], replace: [INFO.server] });
    assert.deepEqual(page.errors, []);
    assert.equal(page.blank(), true);
    assert.equal(page.unbuilt(), true);
  });

  const unreachable = [
    { name: "the public server", server: INFO.server, reachable: ok(false), title: "Can't reach zolt.example", status: true },
    { name: "an own server", server: OWN, reachable: ok(false), title: "Can't reach zolt.my-team.example", status: false },
    { name: "a failed probe", server: INFO.server, reachable: no("probe failed"), title: "Can't reach zolt.example", status: true },
    { name: "an answer other than true", server: INFO.server, reachable: ok("yes"), title: "Can't reach zolt.example", status: true },
    { name: "a move to no web address", server: INFO.server, reachable: ok({ moved: "javascript:alert(1)" }), title: "Can't reach zolt.example", status: true },
  ];
  for (const c of unreachable) {
    test(`offline for ${c.name}, status link only for the public server`, async () => {
      const page = await openLauncher({
        answers: { desktop_info: ok({ ...INFO, server: c.server }), reachable: c.reachable },
      });
      assert.deepEqual(page.shown(), ["offline"]);
      assert.equal(page.blank(), false);
      assert.equal(page.$("offline-title").textContent, c.title);
      assert.equal(page.$("status-link").closest("p").hidden, !c.status);
      assert.deepEqual(page.navigations.replace, []);
    });
  }

  test("Try again probes the server that was last unreachable", async () => {
    const page = await openLauncher({
      answers: { reachable: [ok(false), ok(false), ok(true)], set_server: ok(OWN) },
    });
    await page.press("change");
    await page.submit(OWN);
    assert.equal(page.$("offline-title").textContent, "Can't reach zolt.my-team.example");
    await page.press("retry");
    assert.deepEqual(page.api.sent("reachable"), [{}, { url: OWN }, { url: OWN }]);
    assert.deepEqual(page.navigations.replace, [OWN]);
  });
});

describe("a proxy that asks for a password", () => {
  const ASKS = { failed: "proxy_auth", proxy: "127.0.0.1:3128", refused: false };
  const REFUSED = { ...ASKS, refused: true };

  test("asks for the login, sends it, and says when the proxy turned it down", async () => {
    const page = await openLauncher({
      answers: { reachable: [ok(ASKS), ok(REFUSED), ok(true)], proxy_login: [ok(null), ok(null)] },
    });
    assert.equal(page.$("proxy-login").hidden, false);
    assert.equal(page.$("proxy-title").textContent, "The proxy at 127.0.0.1:3128 asks for a user name and password");
    assert.equal(page.$("proxy-password").type, "password");
    assert.equal(page.$("proxy-error").hidden, true);
    assert.equal(page.document.activeElement, page.$("proxy-user"));
    page.$("proxy-user").value = "alice";
    page.$("proxy-password").value = "wrong";
    page.$("proxy-form").requestSubmit();
    await settle();
    assert.equal(page.$("proxy-error").hidden, false);
    assert.equal(page.$("proxy-error").textContent, "The proxy did not accept that user name and password.");
    // The password is asked anew; the user name stays.
    assert.equal(page.$("proxy-password").value, "");
    assert.equal(page.$("proxy-user").value, "alice");
    assert.equal(page.document.activeElement, page.$("proxy-password"));
    page.$("proxy-password").value = "right";
    page.$("proxy-form").requestSubmit();
    await settle();
    assert.deepEqual(page.api.sent("proxy_login"), [{ user: "alice", password: "wrong" }, { user: "alice", password: "right" }]);
    assert.deepEqual(page.navigations.replace, [INFO.server]);
  });

  test("cancelled, the offline view says why and does not ask again by itself", async () => {
    const page = await openLauncher({ answers: { reachable: ok(ASKS) } });
    await page.press("proxy-cancel");
    assert.deepEqual(page.shown(), ["offline"]);
    assert.equal(page.$("offline-title").textContent, "The proxy asks for a password to reach zolt.example");
    assert.equal(page.api.sent("reachable").length, 1);
  });

  test("the window's cancelled question shows the offline view without a probe", async () => {
    const page = await openLauncher({ query: "?return=" + encodeURIComponent(INFO.server) + "&proxy" });
    assert.deepEqual(page.shown(), ["offline"]);
    assert.equal(page.$("offline-title").textContent, "The proxy asks for a password to reach zolt.example");
    assert.deepEqual(page.api.sent("reachable"), []);
  });
});

describe("choosing a server", () => {
  for (const [server, expected] of [[INFO.server, ""], [OWN, OWN]]) {
    test(`?change opens the form, the field holding "${expected}" for ${server}`, async () => {
      const page = await openLauncher({ query: "?change", answers: { desktop_info: ok({ ...INFO, server }) } });
      assert.deepEqual(page.shown(), ["choose"]);
      assert.equal(page.blank(), false);
      assert.equal(page.$("server").value, expected);
      assert.equal(page.document.activeElement, page.$("server"));
      assert.equal(page.$("server-error").hidden, true);
      assert.deepEqual(page.api.sent("reachable"), []);
    });
  }

  for (const value of ["", "   "]) {
    test(`an empty field (${JSON.stringify(value)}) asks for an address and sends nothing`, async () => {
      const page = await openLauncher({ query: "?change" });
      await page.submit(value);
      assert.equal(page.$("server-error").hidden, false);
      assert.equal(page.$("server-error").textContent, "Enter your zolt's address, or use zolt.example.");
      assert.deepEqual(page.api.sent("set_server"), []);
    });
  }

  test("a bare host is the app's to judge, not the field's", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: ok(OWN) } });
    await page.submit("zolt.my-team.example");
    assert.deepEqual(page.api.sent("set_server"), [{ url: "zolt.my-team.example" }]);
    assert.deepEqual(page.api.sent("reachable"), [{ url: OWN }]);
  });

  test("a kept address is probed as the app normalised it", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: ok(OWN) } });
    await page.submit("https://zolt.my-team.example");
    assert.deepEqual(page.api.sent("set_server"), [{ url: "https://zolt.my-team.example" }]);
    assert.deepEqual(page.shown(), ["connecting"]);
    assert.deepEqual(page.api.sent("reachable"), [{ url: OWN }]);
  });

  const refusals = [
    ["a reason in words is shown as it is", "That is not a zolt server.", "That is not a zolt server."],
    ["the system's word on a choice it could not write down becomes a sentence", "Read-only file system",
      "Your choice could not be saved: Read-only file system."],
    ["any other reason gets a general message", { code: 3 }, "That address could not be kept."],
  ];
  for (const [name, reason, message] of refusals) {
    test(`refused address: ${name}`, async () => {
      const page = await openLauncher({ query: "?change", answers: { set_server: no(reason) } });
      await page.submit(OWN);
      assert.deepEqual(page.shown(), ["choose"]);
      assert.equal(page.$("server-error").hidden, false);
      assert.equal(page.$("server-error").textContent, message);
    });
  }

  test("coming back to the form clears an earlier error", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: ok(INFO.server), reachable: ok(false) } });
    await page.submit("");
    await page.press("use-default");
    await page.press("change");
    assert.deepEqual(page.shown(), ["choose"]);
    assert.equal(page.$("server-error").hidden, true);
  });
});

describe("by keyboard and screen reader", () => {
  // The live region is filled a moment after it is emptied.
  const said = async (page) => {
    await new Promise((resolve) => setTimeout(resolve, 20));
    return page.$("announce").textContent;
  };
  const escape = async (page) => {
    const target = page.document.activeElement || page.document.body;
    target.dispatchEvent(new page.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
  };

  test("a failed connect focuses the offline view's first button and says why", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: ok(OWN), reachable: ok(false) } });
    await page.submit(OWN);
    assert.deepEqual(page.shown(), ["offline"]);
    assert.equal(page.document.activeElement, page.$("retry"));
    assert.equal(await said(page), "Can't reach zolt.my-team.example");
  });

  test("outside the app the first thing left to press takes the focus", async () => {
    const page = await openLauncher({ shell: null });
    assert.equal(page.document.activeElement, page.$("status-link"));
  });

  test("a refused address marks the field and is said at once", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: no("That is not a zolt server.") } });
    assert.equal(page.$("server").hasAttribute("aria-invalid"), false);
    await page.submit(OWN);
    assert.equal(page.$("server").getAttribute("aria-invalid"), "true");
    assert.equal(page.$("server").getAttribute("aria-describedby"), "server-error");
    assert.equal(await said(page), "That is not a zolt server.");
    // Back in the form later, the field starts unmarked.
    await page.press("back");
    await page.press("change");
    assert.equal(page.$("server").hasAttribute("aria-invalid"), false);
  });

  test("after a failed attempt the form holds what was typed", async () => {
    const page = await openLauncher({
      query: "?change", answers: { set_server: ok(OWN), reachable: ok(false) },
    });
    await page.submit(" zolt.my-team.example ");
    await page.press("change");
    assert.deepEqual(page.shown(), ["choose"]);
    assert.equal(page.$("server").value, " zolt.my-team.example ");
  });

  for (const [name, leave] of [["Escape", escape], ["the Back button", (page) => page.press("back")]]) {
    test(`${name} leaves the form for the server the app keeps`, async () => {
      const page = await openLauncher({
        query: "?change",
        answers: { desktop_info: [ok(INFO), ok({ ...INFO, server: OWN })], reachable: ok(true) },
      });
      await leave(page);
      await settle();
      assert.deepEqual(page.api.sent("set_server"), []);
      assert.deepEqual(page.api.sent("reachable"), [{ url: OWN }]);
      assert.deepEqual(page.navigations.replace, [OWN]);
    });
  }

  test("Escape outside the form changes nothing", async () => {
    const page = await openLauncher({ answers: { reachable: ok(false) } });
    await escape(page);
    assert.deepEqual(page.shown(), ["offline"]);
    assert.equal(page.api.sent("desktop_info").length, 1);
  });
});

describe("use the public server", () => {
  test("keeps the build's address exactly and connects to the app's answer", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: ok(INFO.server) } });
    await page.press("use-default");
    assert.deepEqual(page.api.sent("set_server"), [{ url: "https://zolt.example" }]);
    assert.deepEqual(page.api.sent("reachable"), [{ url: INFO.server }]);
  });

  test("shows the reason when the app cannot keep it", async () => {
    const page = await openLauncher({ query: "?change", answers: { set_server: no("No space left on device") } });
    await page.press("use-default");
    assert.equal(page.$("server-error").textContent, "Your choice could not be saved: No space left on device.");
    assert.equal(page.$("server-error").hidden, false);
  });

  test("a public server with a port keeps the port in texts and comparisons", async () => {
    const dir = fillLauncher({ defaultServer: "http://localhost:8080" });
    try {
      const server = "http://localhost:8080/";
      const page = await openLauncher({
        dir,
        answers: { desktop_info: ok({ ...INFO, server }), reachable: ok(false), set_server: ok(server) },
      });
      assert.equal(page.$("offline-title").textContent, "Can't reach localhost:8080");
      assert.equal(page.$("status-link").closest("p").hidden, false);
      await page.press("change");
      assert.equal(page.$("server").value, "");
      assert.equal(page.$("use-default").textContent, "Use localhost:8080");
      await page.press("use-default");
      assert.deepEqual(page.api.sent("set_server"), [{ url: "http://localhost:8080" }]);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("links", () => {
  test("open in the browser, never in the window", async () => {
    const page = await openLauncher({ answers: { reachable: ok(false), open_url: no("no browser") } });
    const event = click(page.window, page.$("status-link"));
    await settle();
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.api.sent("open_url"), [{ url: "https://status.zolt.example/" }]);
  });
});

describe("page", () => {
  test("holds nothing the page's content security policy would block", () => {
    const page = makePage({ html: fs.readFileSync(path.join(built, "index.html"), "utf8"), url: "app://localhost/" });
    // The views are the text of a script that never runs until the page
    // builds them, as the launcher does.
    const views = page.document.createElement("template");
    views.innerHTML = page.document.getElementById("views").textContent;
    const all = [...page.document.querySelectorAll("*"), ...views.content.querySelectorAll("*")];
    assert.deepEqual([...page.document.scripts].map((s) => s.getAttribute("src") ?? s.type), ["text/html", "launcher.js"]);
    assert.ok(views.content.getElementById("offline") && views.content.getElementById("server-form"));
    assert.deepEqual(all.filter((el) => [...el.attributes].some((a) => /^on|^style$/i.test(a.name))), []);
    assert.deepEqual(all.filter((el) => ["connecting", "offline", "choose"].includes(el.id) && !el.hidden), []);
  });
});

describe("a server that sends the window elsewhere", () => {
  const moved = "?moved=" + encodeURIComponent("https://www.zolt.example/sign/in?next=%2F");

  test("names both addresses and keeps nothing until asked", async () => {
    const page = await openLauncher({ query: moved });
    assert.deepEqual(page.shown(), ["moved"]);
    assert.equal(page.$("moved-title").textContent, "zolt.example sends the window to www.zolt.example");
    assert.equal(page.$("keep-moved").textContent, "Use www.zolt.example");
    assert.deepEqual(page.api.sent("set_server"), []);
    assert.deepEqual(page.api.sent("reachable"), []);
  });

  test("one click keeps the new origin and connects to it", async () => {
    const page = await openLauncher({ query: moved, answers: { set_server: ok("https://www.zolt.example/"),
                                                                reachable: ok(true) } });
    await page.press("keep-moved");
    assert.deepEqual(page.api.sent("set_server"), [{ url: "https://www.zolt.example/" }]);
    assert.deepEqual(page.navigations.replace, ["https://www.zolt.example/"]);
  });

  test("an address that is not a web address is no offer", async () => {
    const page = await openLauncher({ query: "?moved=" + encodeURIComponent("javascript:alert(1)") });
    assert.deepEqual(page.shown(), []);
    assert.deepEqual(page.api.sent("reachable"), [{ url: INFO.server }]);
  });
});

describe("coming back after the server dropped", () => {
  for (const [name, back, to] of [
    ["to the server's page the user was on", "https://zolt.example/team/general?x=1", "https://zolt.example/team/general?x=1"],
    ["never to another origin", "https://elsewhere.example/team", INFO.server],
  ]) {
    test(name, async () => {
      const page = await openLauncher({ query: "?return=" + encodeURIComponent(back),
                                        answers: { reachable: ok(true) } });
      assert.deepEqual(page.navigations.replace, [to]);
    });
  }

  test("a page that failed right after the probe waits before trying again", async () => {
    const page = await openLauncher({
      query: "?return=" + encodeURIComponent("https://zolt.example/b") + "&failed",
      answers: { reachable: ok(true) },
    });
    assert.deepEqual(page.shown(), ["offline"]);
    assert.deepEqual(page.api.sent("reachable"), []);
  });

  test("tries again by itself while the server is away", async () => {
    const page = await openLauncher({
      query: "?return=" + encodeURIComponent("https://zolt.example/b"),
      answers: { reachable: [ok(false), ok(true)] },
    });
    assert.deepEqual(page.shown(), ["offline"]);
    await new Promise((resolve) => setTimeout(resolve, 2300));
    await settle();
    assert.equal(page.api.sent("reachable").length, 2);
    assert.deepEqual(page.navigations.replace, ["https://zolt.example/b"]);
  });
});

describe("a page that kept crashing", () => {
  const page = "https://zolt.example/acme/-/chat";
  const query = "?return=" + encodeURIComponent(page) + "&crashed";

  test("says the page stopped working, probes nothing and focuses Reload", async () => {
    const launcher = await openLauncher({ query });
    assert.deepEqual(launcher.shown(), ["crashed"]);
    assert.equal(launcher.$("crashed-title").textContent, "This page stopped working");
    assert.deepEqual(launcher.api.sent("reachable"), []);
    assert.equal(launcher.document.activeElement, launcher.$("reload"));
    assert.deepEqual(launcher.navigations.replace, []);
  });

  for (const [name, back, to] of [["the server's page it came from goes back to it", page, page],
                                  ["another site's page goes to the server instead", "https://evil.example/",
                                    INFO.server]]) {
    test(`Reload after ${name}`, async () => {
      const launcher = await openLauncher({ query: "?return=" + encodeURIComponent(back) + "&crashed" });
      await launcher.press("reload");
      assert.deepEqual(launcher.navigations.replace, [to]);
    });
  }
});
