#include "updates/cycle.hpp"

#include "build_settings.hpp"
#include "config/state.hpp"
#include "desktop/notify.hpp"
#include "tray/tray.hpp"
#include "updates/install.hpp"
#include "updates/leftovers.hpp"

#include <utility>

namespace updates {

namespace {

using shell::fail;
using shell::Result;

std::string downloaded_body(const std::string& version) {
    return std::string(VERSION_BEFORE) + version + std::string(DOWNLOADED_AFTER);
}

std::string waiting_body(const std::string& version) {
    return std::string(VERSION_BEFORE) + version + std::string(WAITING_AFTER);
}

std::string ready_answer(const std::string& version) { return std::string(READY_PREFIX) + version; }

// One scheduled check, then the next one a period after it ended. Each wait
// is a timer, so no worker sits idle for six hours.
void scheduled_check(shell::App app) {
    (void)check(app, false);
    app.tasks().after(CHECK_PERIOD, [app] { scheduled_check(app); });
}

}  // namespace

std::string current_body() { return "You have version " + std::string(build::APP_VERSION) + "."; }

void schedule(const shell::App& app) {
    app.tasks().after(FIRST_CHECK, [app] { scheduled_check(app); });
}

void clear_leftovers(const shell::App& app) {
    app.tasks().after(SWEEP_AFTER, [app] {
        const std::string replaced = replaced_file(config_from(app.settings()));
        if (!replaced.empty()) sweep_leftovers(replaced);
    });
}

shell::Result<std::string> check(const shell::App& app, bool manual) {
    // Once an update waits, nothing newer is looked for until a restart.
    if (auto waiting = ready(app)) {
        if (manual) tell(app, std::string(READY_TITLE), waiting_body(*waiting));
        return ready_answer(*waiting);
    }
    auto updater = make_updater(config_from(app.settings()));
    if (!updater) return fail(updater.error());
    // A quit does not wait out a download: the requests give up once the
    // app is ending, and nobody is told of that.
    updater->stall.abandoned = [app] { return app.tasks().stopping(); };
    updater->budget = app.find<DownloadBudget>();
    updater->proxy_login = app.state<config::State>().proxy_login.get();
    auto failed = [&](std::string_view title, const std::string& error) {
        if (manual && !app.tasks().stopping()) tell(app, std::string(title), error);
        return fail(error);
    };
    auto found = find_update(updater.value());
    if (!found) return failed(CHECK_FAILED_TITLE, found.error());
    if (!found.value()) {
        if (manual) tell(app, std::string(CURRENT_TITLE), current_body());
        return std::string(CURRENT);
    }
    Update update = std::move(*found.value());
    std::string version = update.version;
    auto package = download(update);
    if (!package) return failed(DOWNLOAD_FAILED_TITLE, package.error());
    // Two checks may overlap; the one that finishes last is the one kept.
    // The tray item is retitled under the same lock, so that it names the
    // version kept, not the one a slower check replaced: the change is only
    // handed to the main loop, in order. What is replaced is let go outside
    // the lock.
    std::optional<config::Ready> replaced = config::Ready{std::move(update), version, std::move(package.value())};
    app.state<config::State>().ready.with([&](std::optional<config::Ready>& r) {
        r.swap(replaced);
        if (auto item = tray::RESTART.get()) {
            (void)item->set_text(std::string(RESTART_TO) + version);
            (void)item->set_enabled(true);
        }
    });
    replaced.reset();
    tell(app, std::string(READY_TITLE), downloaded_body(version));
    return ready_answer(version);
}

std::optional<std::string> ready(const shell::App& app) {
    return app.state<config::State>().ready.with(
        [](const std::optional<config::Ready>& r) { return r ? std::optional<std::string>(r->version) : std::nullopt; });
}

bool install(const shell::App& app) {
    // Out of State.ready before anything else: a failed installation is not
    // tried again with the same bytes, and the lock is not held meanwhile.
    auto waiting = app.state<config::State>().ready.with(
        [](std::optional<config::Ready>& r) { return std::exchange(r, std::nullopt); });
    if (!waiting) return false;
    const InstallStop* stop = app.find<InstallStop>();
    shell::Status done =
        install_package(waiting->update.kind, waiting->update.file_to_replace, waiting->package.bytes(), stop);
    if (done) return true;
    // Ended with the app: nobody is left to tell.
    if (stop && stop->stopped()) return false;
    // The caller may end the process right after ("quit"): the failure is
    // out before this returns.
    if (auto* notifier = app.find<desktop::Notifier>())
        notifier->send_now(std::string(INSTALL_FAILED_TITLE), done.error());
    return false;
}

void tell(const shell::App& app, std::string title, std::string body) {
    if (auto* notifier = app.find<desktop::Notifier>()) notifier->send(std::move(title), std::move(body));
}

}  // namespace updates
