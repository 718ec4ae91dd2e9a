// The site permission: the chosen server's pages may listen for the app's
// events in the main window.
#include "config/config.hpp"

#include "shell/permissions.hpp"

#include <algorithm>

namespace config {

shell::Status allow_site(const shell::App& app) {
    const std::string granted = origin(server(app));
    return app.state<State>().sites.with([&](std::vector<std::string>& sites) -> shell::Status {
        if (std::find(sites.begin(), sites.end(), granted) != sites.end()) return {};
        shell::Grant grant{
            .id = "site-" + std::to_string(sites.size()),
            .windows = {std::string(MAIN_WINDOW)},
            // Matched literally: a host with pattern characters in it can
            // neither widen the grant nor be refused by the registry.
            .remote = {shell::escape_pattern(granted) + "/*"},
            .local = true,
            .rights = {std::string(shell::RIGHT_LISTEN), std::string(shell::RIGHT_UNLISTEN)},
        };
        shell::Status added = app.permissions().add(std::move(grant));
        if (added) sites.push_back(granted);
        return added;
    });
}

}  // namespace config
