#pragma once

#include "url/url.hpp"

#include <string_view>

namespace shell {

// The origin at which the shell serves an application's own files, in its two
// forms. The host of the http(s) form lies under ".invalid", a name reserved
// never to resolve, so no real or local server can ever answer a page there.
inline constexpr std::string_view ASSET_SCHEME = "app";
inline constexpr std::string_view ASSET_HOST = "app.invalid";
// The address the main window opens first uses the scheme form.
inline constexpr std::string_view ASSET_SCHEME_HOST = "localhost";

// Whether an address is one of the app's own pages: the asset scheme with any
// host, or the asset host over http or https with any port.
inline bool is_asset_origin(const url::Url& u) {
    const std::string scheme = u.scheme();
    if (scheme == ASSET_SCHEME) return true;
    return (scheme == "http" || scheme == "https") && u.hostname() == ASSET_HOST;
}

}  // namespace shell
