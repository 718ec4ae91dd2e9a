// The page API's permission registry: which pages of which window may use
// which parts of __SHELL__ beyond the application's own commands.
#pragma once

#include "shell/result.hpp"
#include "url/url.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The rights a page needs to hear events sent to its window, and to stop.
inline constexpr std::string_view RIGHT_LISTEN = "event:listen";
inline constexpr std::string_view RIGHT_UNLISTEN = "event:unlisten";
// The shell's default set, which names both and the rest of the shell's own
// operations.
inline constexpr std::string_view DEFAULT_SET = "core:default";

struct Grant {
    std::string id;
    std::vector<std::string> windows;
    // URL patterns of the remote pages covered: "*" matches any run of
    // characters, "\" makes the next character literal.
    std::vector<std::string> remote;
    // Whether the app's own pages (the asset origin) are covered.
    bool local = false;
    std::vector<std::string> rights;
};

// Makes text match itself only inside a URL pattern.
std::string escape_pattern(std::string_view text);
// Whether a whole address matches a pattern; false for a malformed pattern.
bool pattern_matches(std::string_view pattern, std::string_view address);

class Permissions {
public:
    // Refuses a grant with an id already used or a malformed pattern.
    Status add(Grant grant);
    bool allows(std::string_view window, const url::Url& page, std::string_view right, bool local_page) const;

private:
    mutable std::mutex mu_;
    std::vector<Grant> grants_;
};

}  // namespace shell
