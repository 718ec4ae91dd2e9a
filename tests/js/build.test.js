"use strict";
// The texts the build and the app fill into the page scripts.

const { test, describe, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { ROOT, DEFAULTS, fillLauncher } = require("./helpers");

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "zolt-fill-"));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function fill(name, template, settings = {}) {
  const values = { ...DEFAULTS, ...settings };
  const input = path.join(scratch, name);
  const output = input + ".out";
  fs.writeFileSync(input, template);
  const run = spawnSync("python3", [
    path.join(ROOT, "launcher/fill.py"), input, output,
    "--default-server", values.defaultServer,
    "--status-page", values.statusPage,
    "--example-server", values.exampleServer,
  ], { encoding: "utf8" });
  return { status: run.status, stderr: run.stderr, text: run.status === 0 ? fs.readFileSync(output, "utf8") : null };
}

test("the bridge holds each of the app's placeholders once", () => {
  const source = fs.readFileSync(path.join(ROOT, "src/bridge/bridge.js"), "utf8");
  for (const placeholder of ["__VERSION__", "__PLATFORM__"]) {
    assert.equal(source.split(placeholder).length - 1, 1, placeholder);
  }
});

test("the filled launcher has no placeholder left", () => {
  const dir = fillLauncher();
  try {
    for (const name of fs.readdirSync(dir)) {
      assert.doesNotMatch(fs.readFileSync(path.join(dir, name), "utf8"), /@[A-Z_]+@/, name);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

describe("fill.py", () => {
  // The launcher compares hosts the browser computes with the one filled in.
  for (const server of [
    "https://zolt.example",
    "https://Zolt.EXAMPLE:443/",
    "http://localhost:8080",
    "http://127.0.0.1:80/",
    "https://[::1]:8443",
    "https://b\u00fccher.example",
  ]) {
    test(`the host of ${server} is the one a browser reads`, () => {
      const { text } = fill("host.js", 'module.exports = "@DEFAULT_HOST@";', { defaultServer: server });
      assert.equal(eval(text.replace("module.exports = ", "")), new URL(server).host);
    });
  }

  const odd = `https://zolt.example/?a=1&b="<\/script>'\u2028`;

  test("escapes values for HTML text and attributes", () => {
    const { text } = fill("page.html", '<p title="@EXAMPLE_SERVER_URL@">@EXAMPLE_SERVER_URL@</p>', { exampleServer: odd });
    const p = new JSDOM(text).window.document.querySelector("p");
    assert.deepEqual([p.title, p.textContent], [odd, odd]);
  });

  for (const quote of ['"', "'"]) {
    test(`escapes values for ${quote}-quoted script strings`, () => {
      const { text } = fill("page.js", `${quote}@EXAMPLE_SERVER_URL@${quote}`, { exampleServer: odd });
      assert.doesNotMatch(text, /<\/script/i);
      assert.equal(eval(text), odd);
    });
  }

  const refused = [
    ["a default server that is not a web address", { defaultServer: "ftp://zolt.example" }, "@DEFAULT_HOST@"],
    ["a status page without a host", { statusPage: "https://" }, "@STATUS_HOST@"],
    ["an unknown placeholder", {}, "@DEFAULT_SERVR@"],
  ];
  refused.forEach(([name, settings, template], i) => {
    test(`refuses ${name}, writing nothing`, () => {
      const run = fill(`refused-${i}.js`, template, settings);
      assert.equal(run.status, 2);
      assert.match(run.stderr, /^fill\.py: /);
      assert.equal(fs.existsSync(path.join(scratch, `refused-${i}.js.out`)), false);
    });
  });
});
