#include "shell/loop.hpp"

#include "shell/gobject.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

namespace shell {

namespace {

struct Loop {
    LoopHooks hooks;
    int status = 0;
    bool restart = false;
    bool ending = false;
};

// One loop per process: the windowed part runs exactly once.
Loop* running = nullptr;

void end(int status, bool restart) {
    if (running->ending) return;
    running->ending = true;
    running->status = status;
    running->restart = restart;
    gtk_main_quit();
}

gboolean on_signal(gpointer data) {
    // Session logout and Ctrl-C end the app like a quit, so nothing a quit
    // saves is lost.
    static_cast<const App*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
}

}  // namespace

void request_idle_exit(const App& app) {
    on_main([app] {
        if (!running || running->ending) return;
        ExitRequest request;
        running->hooks.on_event(app, RunEvent::ExitRequested, &request);
        if (!request.prevented) end(0, false);
    });
}

int run_loop(const App& app, LoopHooks hooks) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s could not start: cannot open the display\n",
                     app.settings().identity.product_name.c_str());
        return 101;
    }
    static Loop loop;
    loop.hooks = std::move(hooks);
    running = &loop;

    app.core().request_exit = [app](int status, bool restart) {
        on_main([app, status, restart] {
            if (running->ending) return;
            ExitRequest request{status};
            running->hooks.on_event(app, RunEvent::ExitRequested, &request);
            // A restart cannot be refused.
            if (!request.prevented || restart) end(status, restart);
        });
    };

    static App signal_app = app;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, &signal_app);

    later([app] {
        running->hooks.on_event(app, RunEvent::Ready, nullptr);
        if (running->hooks.setup) {
            Status s = running->hooks.setup(app);
            if (!s) {
                std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                             s.error().c_str());
                end(1, false);
            }
        }
    });

    gtk_main();
    loop.hooks.on_event(app, RunEvent::Exit, nullptr);
    app.core().request_exit = nullptr;
    app.core().finish(app, loop.status, loop.restart);
}

}  // namespace shell
