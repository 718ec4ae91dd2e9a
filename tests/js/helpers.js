"use strict";
// Shared by the page script tests: filled launcher files, a stand-in page API,
// and pages that run a script with its navigations observed.

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");

const ROOT = path.resolve(__dirname, "../..");

const DEFAULTS = {
  defaultServer: "https://zolt.example",
  statusPage: "https://status.zolt.example",
  exampleServer: "https://zolt.your-company.example",
};

// Runs fill.py over the launcher's files into a new folder; the caller removes it.
function fillLauncher(settings = {}) {
  const values = { ...DEFAULTS, ...settings };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "zolt-launcher-"));
  for (const name of ["index.html", "launcher.js", "launcher.css"]) {
    execFileSync("python3", [
      path.join(ROOT, "launcher/fill.py"),
      path.join(ROOT, "launcher", name),
      path.join(dir, name),
      "--default-server", values.defaultServer,
      "--status-page", values.statusPage,
      "--example-server", values.exampleServer,
    ]);
  }
  return dir;
}

// Answers for the stand-in page API: a value, or a rejection with a reason.
// A command with no answer in the table stays unanswered.
const ok = (value) => ({ value });
const no = (reason) => ({ reason });

// A stand-in for the app's page API. `answers` maps a command to an answer, or
// to a list of answers given one per call.
function stubShell(answers = {}) {
  const calls = [];
  const subscriptions = [];
  return {
    calls,
    subscriptions,
    sent: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    invoke(command, args) {
      // Through JSON, as the real page API carries it; also leaves plain objects
      // of this realm for deep comparison.
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      let answer = answers[command];
      if (Array.isArray(answer)) answer = answer.shift();
      if (!answer) return new Promise(() => {});
      return "reason" in answer ? Promise.reject(answer.reason) : Promise.resolve(answer.value);
    },
    listen(event, handler) {
      subscriptions.push({ event, handler });
      return Promise.resolve(() => {});
    },
    // Delivers an app event to every handler listening for it.
    emit(event, message) {
      for (const s of subscriptions) if (s.event === event) s.handler(message);
    },
  };
}

// Every promise reaction queued so far has run once this resolves.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page at `url` holding `html`. run(source) evaluates a script in it with
// `location.assign` and `location.replace` recorded instead of navigating
// (the test DOM cannot navigate, and its Location cannot be patched); any
// other navigation attempt shows up in `errors`.
function makePage({ html = "<!doctype html><body></body>", url, shell, before } = {}) {
  const errors = [];
  const warnings = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => errors.push(error.message));
  const dom = new JSDOM(html, { url, runScripts: "outside-only", virtualConsole, pretendToBeVisual: true });
  const { window } = dom;
  window.console.warn = (...args) => warnings.push(args);
  if (shell !== undefined) window.__SHELL__ = shell;
  if (before) before(window);

  const navigations = { assign: [], replace: [] };
  const real = window.location;
  const location = new Proxy({}, {
    get(_, key) {
      if (key === "assign" || key === "replace") return (to) => navigations[key].push(String(to));
      const value = real[key];
      return typeof value === "function" ? value.bind(real) : value;
    },
  });

  return {
    window,
    document: window.document,
    errors,
    warnings,
    navigations,
    run(source) {
      window.__observedLocation = location;
      try {
        window.eval(`(function (location) {\n${source}\n}).call(window, window.__observedLocation);`);
      } finally {
        delete window.__observedLocation;
      }
    },
  };
}

function click(window, target, init = {}) {
  const event = new window.MouseEvent("click", { bubbles: true, cancelable: true, composed: true, button: 0, ...init });
  target.dispatchEvent(event);
  return event;
}

module.exports = { ROOT, DEFAULTS, fillLauncher, ok, no, stubShell, settle, makePage, click };
