#include "shell/opener.hpp"

#include "shell/gobject.hpp"
#include "url/url.hpp"

#include <gio/gio.h>

namespace shell {

Status open_uri(const std::string& address) {
    auto u = url::parse(address);
    if (!u || (u->scheme() != "http" && u->scheme() != "https" && u->scheme() != "mailto"))
        return fail("only web and mail addresses are opened outside the app");
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(u->href().c_str(), nullptr, &raw)) {
        GErr e(raw);
        return fail(e ? e->message : "the address could not be opened");
    }
    return {};
}

}  // namespace shell
