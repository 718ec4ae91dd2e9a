#include "main/navigation.hpp"

#include "config/config.hpp"
#include "page/asset_origin.hpp"

#include <algorithm>

namespace zolt {

Navigation navigation(const shell::App& app, std::string_view address) {
    std::string_view scheme = address.substr(0, std::min(address.find(':'), address.size()));
    if (scheme.empty() || scheme.size() == address.size()) return Navigation::Drop;
    if (scheme == "about" || scheme == "blob" || scheme == "data") return Navigation::Load;
    if (scheme != "http" && scheme != "https" && scheme != shell::ASSET_SCHEME) return Navigation::Drop;

    auto u = url::parse(address);
    if (!u) return Navigation::Drop;
    if (config::is_launcher(*u) || config::is_server(app, *u) || config::is_sign_in(*u)) return Navigation::Load;
    return Navigation::Browser;
}

}  // namespace zolt
