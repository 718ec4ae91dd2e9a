// The app's page commands and the caller checks that decide who is answered.
#pragma once

#include "shell/invoke.hpp"
#include "url/url.hpp"

#include <string_view>

namespace bridge {

inline constexpr std::string_view ONLY_LAUNCHER = "only the launcher may ask that";
inline constexpr std::string_view ONLY_SITE = "only zolt's own pages may ask that";
inline constexpr std::string_view NOT_A_WEB_ADDRESS = "That is not a web address.";
inline constexpr std::string_view STAYS_IN_APP = " links stay in the app";

// "set_server"'s rejection names an example of a server address.
std::string not_a_server_address();

// Takes "desktop_info", "set_server", "notify", "set_badge", "open_url",
// "reachable" and "check_for_updates"; leaves every other name to the shell.
bool handle(shell::Invocation& call);

// The calling page's current address.
shell::Result<url::Url> caller(const shell::Invocation& call);
shell::Status from_launcher(const shell::Invocation& call);
shell::Status from_site(const shell::Invocation& call);
shell::Status from_either(const shell::Invocation& call);

}  // namespace bridge
