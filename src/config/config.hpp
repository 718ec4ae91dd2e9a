// The server setting: which server the window shows, where that choice is
// kept, and which addresses count as the server's or the launcher's.
#pragma once

#include "config/state.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view FILE_NAME = "desktop.json";
// desktop.json holds one short JSON object; anything larger is not the app's
// and is not read, so a huge or endless file cannot stall start-up.
inline constexpr size_t MAX_FILE_SIZE = 64 * 1024;
inline constexpr std::string_view NO_FOLDER = "The app has no folder to keep its settings in.";

// The one window, by the label every module reaches it with.
inline constexpr std::string_view MAIN_WINDOW = "main";

// The launcher's page, at the asset origin; with a query when one is given
// ("change", "offline", "moved=...").
std::string launcher_address(std::string_view query = {});

// The record kept in desktop.json.
struct File {
    std::optional<std::string> server;
};

// Where desktop.json lives; nothing when there is no configuration folder.
std::optional<std::string> path(const shell::App& app);

// Normalises a typed server address: http or https with a host, path "/",
// no query or fragment. Nothing when the text is not acceptable.
std::optional<url::Url> parse(std::string_view text);

// The URL's origin as text, without a trailing slash; "null" when opaque.
std::string origin(const url::Url& u);

// The chosen server; DEFAULT_SERVER until the start-up load has run.
url::Url server(const shell::App& app);
bool is_server(const shell::App& app, const url::Url& u);
bool is_launcher(const url::Url& u);
// The sign-in provider's pages, which the window shows itself though they
// are not the server's.
bool is_sign_in(const url::Url& u);

// Reads desktop.json's bytes; nothing for an invalid file.
std::optional<File> read(std::string_view bytes);
// The exact bytes written to desktop.json for a server address.
std::string encode(std::string_view server);

// Puts the kept server (or DEFAULT_SERVER) into State.server. Never fails,
// never blocks on what stands at the file's place and never touches the file;
// clears what killed saves left beside it.
void load(const shell::App& app);
// Keeps a normalised server address in desktop.json. The old file stays
// whole until the new one is on disk.
shell::Status save(const shell::App& app, std::string_view server);

// Grants the current server's origin the right to listen for the app's
// events in the main window; once per origin and run.
shell::Status allow_site(const shell::App& app);

}  // namespace config
