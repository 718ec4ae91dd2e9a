#include "main/setup.hpp"

#include "bridge/commands.hpp"
#include "config/config.hpp"
#include "config/trust.hpp"
#include "links/links.hpp"
#include "main/main_window.hpp"
#include "main/quit.hpp"
#include "net/route.hpp"
#include "shell/windows.hpp"
#include "tray/tray.hpp"
#include "updates/cycle.hpp"

namespace zolt {

shell::Status setup(const shell::App& app) {
    config::load(app);
    // Before the early probe's thread asks for the desktop's proxy.
    net::prepare_routes();
    // The launcher's first question is whether the server answers; the
    // window and its web process take long enough to start that the answer
    // is usually in when it asks.
    app.state<bridge::EarlyProbe>().start(app);
    // A kept server is granted with its origin matched literally, so the
    // registry has no reason to refuse it; should it still, start-up goes on
    // without the right to listen rather than never start again.
    (void)config::allow_site(app);
    if (shell::Status built = build_main_window(app); !built) return built;
    // A certificate the user trusted for the server is the engine's to take
    // from the start, as the probe takes it; the window keeps to the
    // server's origin, so the engine's exception, which names the host
    // alone, serves no other port of it.
    url::Url server = config::server(app);
    if (auto kept = config::trusted_for(app, server))
        (void)app.windows().allow_certificate(server.hostname(), kept->pem, kept->sha256);
    attach_close_handler(app);
    tray::Exits exits{.restart = [app] { restart(app); }, .quit = [app] { quit(app); }};
    if (shell::Status tray = tray::install(app, std::move(exits)); !tray) return tray;
    links::install(app, tray::show);
    watch_network(app);
    updates::schedule(app);
    updates::clear_leftovers(app);
    return {};
}

void on_run_event(const shell::App&, shell::RunEvent event, shell::ExitRequest* request) {
    if (event == shell::RunEvent::ExitRequested && request && !request->status) request->prevent();
}

}  // namespace zolt
