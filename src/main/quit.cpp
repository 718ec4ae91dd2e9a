#include "main/quit.hpp"

#include "shell/gobject.hpp"
#include "shell/tasks.hpp"
#include "updates/cycle.hpp"

namespace zolt {

void quit(const shell::App& app) {
    if (!updates::ready(app)) {
        app.exit(0);
        return;
    }
    // Installing may wait on a password dialog and the package manager: a
    // task does it, so the window keeps drawing and answering meanwhile.
    // Quitting again meanwhile finds nothing waiting and ends the run, which
    // waits for the installation to finish first.
    app.tasks().spawn([app] {
        // A failed installation has told the user already; quit all the same.
        (void)updates::install(app);
        shell::on_main([app] { app.exit(0); });
    });
}

void restart(const shell::App& app) {
    app.tasks().spawn([app] {
        if (updates::install(app)) shell::on_main([app] { app.restart(); });
    });
}

}  // namespace zolt
