#pragma once

#include "url/url.hpp"

#include <string_view>

namespace shell {

// The origin at which the shell serves an application's own files: a scheme
// of its own, which only the app can answer and only the app itself may open
// (display-isolated). The files are never served over http or https: whoever
// answers a web address (a proxy, a resolver on a public network) could then
// speak as the app's own pages.
inline constexpr std::string_view ASSET_SCHEME = "app";
// The address the main window opens first uses this host.
inline constexpr std::string_view ASSET_SCHEME_HOST = "localhost";

// Whether an address is one of the app's own pages: the asset scheme, with
// any host.
inline bool is_asset_origin(const url::Url& u) { return u.scheme() == ASSET_SCHEME; }

}  // namespace shell
