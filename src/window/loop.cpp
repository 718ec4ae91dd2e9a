#include "window/loop.hpp"

#include "shell/gobject.hpp"
#include "status_icon/status_icon.hpp"
#include "window/display_server.hpp"
#include "window/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace shell {

namespace {

// The exit status when there is no display to show a window on.
constexpr int DISPLAY_FAILED = 101;

// One run of the loop; lives on run_loop's stack until the process ends.
struct Loop {
    App app;
    LoopHooks hooks;
    int status = 0;
    bool restart = false;
    bool ending = false;

    void end(int with_status, bool and_restart) {
        if (ending) return;
        ending = true;
        status = with_status;
        restart = and_restart;
        gtk_main_quit();
    }

    // Asks the run-event handler first; a restart cannot be refused.
    void ask(std::optional<int> with_status, bool and_restart) {
        if (ending) return;
        ExitRequest request{with_status};
        hooks.on_event(app, RunEvent::ExitRequested, &request);
        if (!request.prevented || and_restart) end(with_status.value_or(0), and_restart);
    }
};

gboolean on_signal(gpointer data) {
    // Session logout and Ctrl-C end the app like a quit, so nothing a quit
    // saves is lost.
    static_cast<Loop*>(data)->app.exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void request_idle_exit(const App& app) {
    if (app.core().request_idle_exit) app.core().request_idle_exit();
}

void run_loop(const App& app, LoopHooks hooks) {
    Core& core = app.core();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s could not start: cannot open the display\n",
                     app.settings().identity.product_name.c_str());
        core.finish(app, DISPLAY_FAILED, false);
    }
    Loop loop{app, std::move(hooks)};
    // Placed here, on the main thread, before the loop runs: no other thread
    // asks for them before the ready hook, so they are read without a lock.
    core.windows = make_windows();
    core.trays = make_trays(has_xembed_tray(gdk_display_get_default()));
    core.request_exit = [&loop](int status, bool restart) {
        on_main([&loop, status, restart] { loop.ask(status, restart); });
    };
    core.request_idle_exit = [&loop] { on_main([&loop] { loop.ask(std::nullopt, false); }); };
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, &loop);

    later([&loop] {
        loop.hooks.on_event(loop.app, RunEvent::Ready, nullptr);
        Status s = loop.hooks.setup ? loop.hooks.setup(loop.app) : Status{};
        if (!s) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", s.error().c_str());
            loop.end(1, false);
            return;
        }
        for (const auto& p : loop.app.core().plugins)
            if (p.ready) p.ready(loop.app);
    });

    gtk_main();
    refresh_window_states(app);
    loop.hooks.on_event(app, RunEvent::Exit, nullptr);
    core.request_exit = nullptr;
    core.request_idle_exit = nullptr;
    core.finish(app, loop.status, loop.restart);
}

}  // namespace shell
