// zolt:// links: what place on the site a link names, and taking the user
// there, to the site's own page when one shows, otherwise by navigating the
// window on the chosen server.
#pragma once

#include "config/config.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace links {

inline constexpr std::string_view SCHEME = "zolt";
// The event the site's page hears a site path through.
inline constexpr std::string_view NAVIGATE_EVENT = "zolt-navigate";
inline constexpr std::string_view MAIN = config::MAIN_WINDOW;

// Brings the main window forward (shown, not minimised, focused).
using Show = std::function<void(const shell::App&)>;

// The site path a link names, always beginning with one "/" and holding no
// backslash before its query: the host as the first segment, then the path
// and the query; never the user part, port or fragment. Nothing for a link
// of another scheme.
std::optional<std::string> site_path(const url::Url& link);

// The address a site path leads to on the server; nothing when it would
// leave the server's origin.
std::optional<url::Url> server_address(const url::Url& server, std::string_view site_path);

// How long after set-up the link schemes are registered with the desktop:
// past the first page's load on a busy machine.
inline constexpr std::chrono::seconds REGISTER_DELAY{3};

// Registers the link schemes with the desktop (after REGISTER_DELAY),
// listens for links handed over later and opens the links the app was
// started with. Once, from the setup hook, on the loop's thread.
void install(const shell::App& app, Show show);

// Takes the user to the place the link names. Any thread; failures are
// ignored.
void open(const shell::App& app, const url::Url& link, const Show& show);

}  // namespace links
