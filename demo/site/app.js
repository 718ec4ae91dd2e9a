"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const desktop = window.zoltDesktop;

  if (!desktop) {
    $("where").textContent = "Open in a plain browser: window.zoltDesktop is missing, so the app's controls are off.";
    document.body.classList.add("plain");
    for (const control of document.querySelectorAll(".app-only")) control.disabled = true;
    return;
  }

  $("where").textContent = "Running in the desktop app.";
  $("about").textContent = `zoltDesktop.version ${desktop.version} · platform ${desktop.platform}`;

  $("notify-form").addEventListener("submit", (event) => {
    event.preventDefault();
    desktop.notify({ title: $("notify-title").value, body: $("notify-body").value });
  });

  $("badge-form").addEventListener("submit", (event) => {
    event.preventDefault();
    desktop.setBadge($("badge-count").value);
  });
  $("badge-clear").addEventListener("click", () => {
    $("badge-count").value = "0";
    desktop.setBadge(0);
  });

  $("open-outside").addEventListener("click", () => desktop.openUrl("https://example.org/"));

  desktop.onNavigate((path) => {
    const item = document.createElement("li");
    item.textContent = path;
    $("navigate-list").prepend(item);
    $("navigate-empty").hidden = true;
  });

  $("check-updates").addEventListener("click", async (event) => {
    const button = event.currentTarget;
    const result = $("update-result");
    button.disabled = true;
    result.classList.remove("error");
    result.textContent = "Checking…";
    try {
      result.textContent = JSON.stringify(await desktop.checkForUpdates());
    } catch (reason) {
      result.classList.add("error");
      result.textContent = reason && reason.message !== undefined ? reason.message : String(reason);
    } finally {
      button.disabled = false;
    }
  });
})();
