#pragma once

#include <string_view>

namespace shell {

// The origin at which the shell serves an application's own files, in its two
// forms. The host of the http(s) form lies under ".invalid", a name reserved
// never to resolve, so no real or local server can ever answer a page there.
inline constexpr std::string_view ASSET_SCHEME = "app";
inline constexpr std::string_view ASSET_HOST = "app.invalid";
// The address the main window opens first uses the scheme form.
inline constexpr std::string_view ASSET_SCHEME_HOST = "localhost";

}  // namespace shell
