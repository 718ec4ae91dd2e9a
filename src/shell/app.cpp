#include "shell/app.hpp"

#include "shell/early.hpp"
#include "shell/paths.hpp"
#include "shell/trays.hpp"
#include "shell/windows.hpp"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {

const Settings& App::settings() const { return core_->settings; }
// build makes the tasks after the plugins' setups, so a setup must not call this.
Tasks& App::tasks() const { return *core_->tasks; }
Permissions& App::permissions() const { return core_->permissions; }

namespace {
// Until a window module runs, there are no windows to ask.
class NoWindows : public Windows {
    // Every call but exists and labels fails with this text, so callers handle an ordinary error
    // and need no null check.
    static Error none() { return fail("there is no window"); }

public:
    bool exists(std::string_view) override { return false; }
    std::vector<std::string> labels() override { return {}; }
    Status show(std::string_view) override { return none(); }
    Status hide(std::string_view) override { return none(); }
    Status unminimize(std::string_view) override { return none(); }
    Status focus(std::string_view) override { return none(); }
    Status activate(std::string_view, const std::string&) override { return none(); }
    Status navigate(std::string_view, const std::string&) override { return none(); }
    Result<std::string> address(std::string_view) override { return none(); }
    Status emit(std::string_view, const std::string&, const nlohmann::ordered_json&) override { return none(); }
    Status deliver(std::string_view, const std::string&, const nlohmann::ordered_json&, Delivery) override {
        return none();
    }
    Status allow_certificate(const std::string&, const std::string&, const std::string&) override { return none(); }
};

// Stands in while no tray module is set: exists answers false, and the other calls fail.
class NoTrays : public Trays {
    static Error none() { return fail("there is no tray"); }

public:
    Status create(TrayConfig) override { return none(); }
    bool exists(std::string_view) override { return false; }
    Status set_tooltip(std::string_view, std::string) override { return none(); }
    Status set_item_text(std::string_view, std::string_view, std::string) override { return none(); }
    Status set_item_enabled(std::string_view, std::string_view, bool) override { return none(); }
    Status set_item_checked(std::string_view, std::string_view, bool) override { return none(); }
};
}  // namespace

// One value per type: placing a second of the same type replaces the first, and pointers got from
// managed or lookup do not keep the old one alive.
void App::place(std::type_index type, std::shared_ptr<void> value) const {
    core_->managed[type] = std::move(value);
}

Windows& App::windows() const {
    // Static, so the reference returned stays valid after the call. Ask again rather than keep it:
    // it does not turn into the real windows once they are set.
    static NoWindows none;
    return core_->windows ? *core_->windows : none;
}

Trays& App::trays() const {
    static NoTrays none;
    return core_->trays ? *core_->trays : none;
}

Status MenuItem::set_text(std::string text) const { return app_.trays().set_item_text(tray_, item_, std::move(text)); }
Status MenuItem::set_enabled(bool enabled) const { return app_.trays().set_item_enabled(tray_, item_, enabled); }

// For state that must be there; lookup is the variant that answers null when the type was never
// placed.
void* App::managed(std::type_index type) const {
    auto it = core_->managed.find(type);
    if (it == core_->managed.end()) std::abort();  // a state asked for but never placed
    return it->second.get();
}

void* App::lookup(std::type_index type) const {
    auto it = core_->managed.find(type);
    return it == core_->managed.end() ? nullptr : it->second.get();
}

// With no hook set, finish ends the process here and the call does not return.
void App::exit(int status) const {
    if (core_->request_exit) core_->request_exit(status, false);
    else core_->finish(*this, status, false);
}

void App::restart() const {
    if (core_->request_exit) core_->request_exit(0, true);
    else core_->finish(*this, 0, true);
}

// Does not return: the process is either replaced by execv or ended by _Exit. Plugins leave in the
// reverse of their setup order, so a later one can still use what an earlier one set up, and their
// exit hooks run before the tasks are stopped.
void Core::finish(const App& app, int status, bool restart) {
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it)
        if (it->exit) it->exit(app);
    // Null when a plugin's setup asks to exit, since build has not made the tasks yet.
    if (tasks) tasks->stop();
    // Neither execv nor _Exit writes out stdio's buffers, so unwritten output would be lost
    // without this.
    std::fflush(nullptr);
    if (restart && !argv.empty()) {
        std::vector<char*> args;
        // These pointers reach into argv's own strings, which must stay unchanged until execv; the
        // null added after them ends the list.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The program's path, which after an update holds the new version.
        std::string path = executable_path();
        if (!path.empty()) execv(path.c_str(), args.data());
        // Nothing could be started: end as a restart would, with status 0.
        status = 0;
    }
    // Skips static destructors and atexit handlers, so cleanup that matters belongs in a plugin's
    // exit hook.
    std::_Exit(status);
}

Builder& Builder::plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
}

// Moves the placed state and the commands out of the builder, so a builder serves for one build.
// The first failure ends it, and exit hooks of plugins already set up are not run.
Result<App> Builder::build(Settings settings, std::vector<std::string> argv) {
    auto core = std::make_shared<Core>();
    core->settings = std::move(settings);
    core->argv = std::move(argv);
    core->managed = std::move(managed_);
    core->commands = std::move(commands_);
    const Capability& cap = core->settings.capability;
    // An empty id means no capability was configured, and nothing is granted here. Otherwise the
    // grant is in place before any setup runs.
    if (!cap.id.empty()) {
        Status granted = core->permissions.add(Grant{cap.id, cap.windows, {}, true, cap.permissions});
        if (!granted) return fail(granted.error());
    }
    App app(core);
    if (Status s = check_appimage(); !s) return fail(s.error());
    for (auto& p : plugins_) {
        // Listed before its setup runs, so a setup that exits the app has its own plugin's exit
        // hook called too.
        core->plugins.push_back(p);
        if (p.setup) {
            Status s = p.setup(app);
            if (!s) return fail(s.error());
        }
    }
    core->tasks = std::make_unique<Tasks>();
    return app;
}

}  // namespace shell
