#include "main/quit.hpp"

#include "config/config.hpp"
#include "shell/gobject.hpp"
#include "shell/tasks.hpp"
#include "shell/trays.hpp"
#include "shell/windows.hpp"
#include "tray/tray.hpp"
#include "updates/cycle.hpp"

namespace zolt {

namespace {

// Installing may wait on a password dialog and the package manager: a task
// does it, so the window keeps drawing and answering meanwhile. Afterwards
// the app ends if the user asked to quit, or starts again when asked to and
// the update is in.
void install_then(const shell::App& app, bool start_again) {
    auto& ending = app.state<Ending>();
    ++ending.installing;
    app.tasks().spawn([app, start_again] {
        bool installed = updates::install(app);
        auto& ending = app.state<Ending>();
        --ending.installing;
        shell::on_main([app, installed, start_again] {
            if (app.state<Ending>().quit) app.exit(0);
            else if (installed && start_again) app.restart();
        });
    });
}

// The user has quit: nothing of the app is left in their way.
void leave_while_installing(const shell::App& app) {
    (void)app.windows().hide(config::MAIN_WINDOW);
    (void)app.trays().set_tooltip(tray::ID, tray::text::installing);
}

}  // namespace

void quit(const shell::App& app) {
    auto& ending = app.state<Ending>();
    if (ending.installing > 0) {
        // A failed installation has told the user already; quit all the same.
        ending.quit = true;
        leave_while_installing(app);
        return;
    }
    if (!updates::ready(app)) {
        app.exit(0);
        return;
    }
    ending.quit = true;
    leave_while_installing(app);
    install_then(app, false);
}

void restart(const shell::App& app) { install_then(app, true); }

}  // namespace zolt
