// The app's entry, in the module the executable loads once it has found no
// running instance to hand over to: assembles the shell with its desktop
// services, builds the built-in settings, and runs the loop on the main
// thread. The single-instance service still decides first, for a start that
// raced another one past the executable's check.
#include "bridge/commands.hpp"
#include "build_settings.hpp"
#include "config/state.hpp"
#include "desktop/autostart.hpp"
#include "desktop/launcher_entry.hpp"
#include "desktop/notify.hpp"
#include "main/quit.hpp"
#include "main/setup.hpp"
#include "settings/settings.hpp"
#include "shell/app.hpp"
#include "desktop/deep_links.hpp"
#include "window/loop.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/window_state.hpp"
#include "tray/tray.hpp"
#include "updates/install.hpp"
#include "updates/updater.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr size_t SETTINGS_STACK = 8 * 1024 * 1024;
constexpr int START_FAILED = 101;

// The settings are one large value built by straight-line code; a thread of
// their own gives them a stack of known size.
shell::Settings build_settings() {
    struct Job {
        std::optional<shell::Settings> result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SETTINGS_STACK);
    pthread_t thread;
    int err = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* job = static_cast<Job*>(data);
            try {
                job->result = settings::build();
            } catch (const std::bad_alloc&) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        std::exit(START_FAILED);
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::fprintf(stderr, "the built-in settings could not be created\n");
        std::exit(START_FAILED);
    }
    return std::move(*job.result);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int shell_module_main(int argc, char** argv) {
    shell::Builder builder;
    // The desktop services are set up in the order they are registered here
    // (single instance first, so that a second start hands over before
    // anything else exists). The opener needs no set-up of its own.
    // A second start shows the window, unless it is a login start of its own.
    builder.plugin(desktop::single_instance_plugin(
        [](const shell::App& app, const std::vector<std::string>& argv, const std::string&) {
            if (!desktop::starts_hidden(argv)) tray::show(app);
        }));
    builder.plugin(desktop::deep_links_plugin());
    builder.plugin({.name = "notifications",
                    .setup = [](const shell::App& app) -> shell::Status {
                        // A click on any of the app's notifications brings
                        // the window, as the way back to what it told of.
                        app.manage(std::make_shared<desktop::Notifier>(desktop::Notifier::Clicks{
                            .desktop_entry = std::string(build::PACKAGE_NAME),
                            .label = tray::text::open,
                            .on_click = [app](const std::string& token) { tray::show_activated(app, token); },
                        }));
                        // The launcher icon's count speaks for the desktop entry.
                        app.manage(std::make_shared<desktop::LauncherEntry>(
                            desktop::launcher_app_uri(std::string(build::PACKAGE_NAME))));
                        return {};
                    },
                    .exit = nullptr});
    // The build refuses an update endpoint that is not https; this guards a
    // build configured around that check, before anything else runs.
    builder.plugin({.name = "updater",
                    .setup = [](const shell::App& app) -> shell::Status {
                        app.manage(std::make_shared<updates::DownloadBudget>());
                        app.manage(std::make_shared<updates::InstallStop>());
                        return updates::check_endpoints(app.settings().update_endpoints);
                    },
                    // An installation still waiting on its programs (a
                    // password dialog nobody answers) ends with the app.
                    .exit = [](const shell::App& app) { app.state<updates::InstallStop>().stop(); }});
    builder.manage(std::make_shared<zolt::Ending>());
    builder.plugin(desktop::window_state_plugin());
    builder.manage(std::make_shared<config::State>());
    // Its program loads its libraries while the settings are built and GTK
    // starts, not beside the web engine's processes later.
    auto early_probe = std::make_shared<bridge::EarlyProbe>();
    early_probe->prepare();
    builder.manage(early_probe);
    builder.manage(std::make_shared<bridge::SeenCertificates>());
    builder.commands(bridge::handle);

    shell::Settings settings = build_settings();
    auto app = builder.build(std::move(settings), std::vector<std::string>(argv, argv + argc));
    if (!app) {
        std::fprintf(stderr, "zolt could not start: %s\n", app.error().c_str());
        return START_FAILED;
    }
    const shell::App& running = app.value();
    shell::run_loop(running, {.setup = zolt::setup, .on_event = zolt::on_run_event});
}
