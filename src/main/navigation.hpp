#pragma once

#include "shell/app.hpp"

#include <string_view>

namespace zolt {

enum class Navigation {
    Load,     // the window loads it
    Drop,     // nothing happens
    Browser,  // the user's browser opens it; the window stays
};

// Which addresses the main window may load: the launcher, the chosen server
// and the sign-in provider's two hosts; other web addresses leave for the
// browser.
Navigation navigation(const shell::App& app, std::string_view address);

}  // namespace zolt
