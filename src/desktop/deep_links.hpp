// The deep-link service: which command lines carry a link, the links the
// app holds now, the announcement of new ones, and registering the app with
// the desktop as the handler of a link scheme.
#pragma once

#include "shell/app.hpp"
#include "shell/early.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The shell event that announces accepted links to application handlers and
// to pages; its payload is a JSON array of URL strings.
inline constexpr std::string_view LINK_EVENT = "shell:links";

// The link a command line carries: exactly one argument after the program
// name, an absolute URL whose scheme is, as written by the parser, one of
// schemes. The URL comes back serialised.
std::optional<std::string> command_line_link(const std::vector<std::string>& schemes,
                                             const std::vector<std::string>& argv);

class DeepLinks {
public:
    using Handler = std::function<void(const std::string& payload)>;

    explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

    // Applies the command-line rule; an accepted link replaces the current
    // links and is announced at once, on the calling thread, to every
    // handler and to the pages of every window. Any thread.
    void accept(const shell::App& app, const std::vector<std::string>& argv);
    std::vector<std::string> current() const;
    void listen(Handler handler);
    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    const std::vector<std::string> schemes_;
    mutable std::mutex mu_;
    std::vector<std::string> current_;
    std::vector<Handler> handlers_;
};

// The service as the shell's plug-in: holds the links of the app's own
// command line from its set-up on.
shell::Plugin deep_links_plugin();

// Makes this program the desktop's handler for links of scheme: writes the
// handler entry in the user's data home, then has the desktop's MIME cache
// and default-application table updated in the background. Main thread.
shell::Status register_scheme(const shell::App& app, const std::string& scheme);

// The handler entry's parts, pure so they can be checked on their own.
namespace handler_entry {

// The desktop entry's Exec value for a program path: the path (quoted as a
// desktop entry wants only when it holds a character that needs it), then
// the URL field code.
std::string exec_value(std::string_view program_path);
// A new entry's whole text.
std::string create(std::string_view name, std::string_view exec, std::string_view mime_type);
// What an existing entry becomes: nothing when it stays as it is (or has no
// "Desktop Entry" group), the new text otherwise. readable is false when the
// text is no desktop entry at all.
std::optional<std::string> update(std::string_view existing, std::string_view exec, std::string_view mime_type,
                                  bool& readable);

}  // namespace handler_entry

}  // namespace desktop
