#include "net/route.hpp"

#include "shell/gobject.hpp"
#include "url/url.hpp"

#include <gio/gio.h>

#include <cstdlib>

namespace net {

namespace {

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The desktop's proxy for address; "" for a direct connection or when the
// resolver has no answer.
std::string desktop_proxy(const std::string& address) {
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return {};
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, address.c_str(), nullptr, &error);
    shell::GErr held(error);
    if (!proxies) return {};
    std::string first = proxies[0] ? proxies[0] : "";
    g_strfreev(proxies);
    if (first.empty() || first == "direct://") return {};
    // GIO names a SOCKS proxy of unknown version "socks"; the fetch
    // program's client takes version 5, as GIO itself tries first.
    if (first.starts_with("socks://")) first = "socks5://" + first.substr(8);
    return first;
}

std::string scheme_of(const std::string& address) {
    auto colon = address.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : address.substr(0, colon);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return scheme;
}

// The proxy's scheme and place ("http://proxy:3128"); "" when it reads as
// none. A proxy written without a scheme is an HTTP one, as for libcurl.
std::string proxy_place(const std::string& proxy) {
    auto known = [](const std::string& scheme) {
        return scheme == "http" || scheme == "https" || scheme.starts_with("socks");
    };
    auto u = url::parse(proxy);
    if ((!u || !known(u->scheme())) && proxy.find("://") == std::string::npos) u = url::parse("http://" + proxy);
    if (!u || !known(u->scheme()) || u->hostname().empty()) return {};
    return u->scheme() + "://" + u->host();
}

}  // namespace

void prepare_routes() {
    (void)g_vfs_get_default();
    (void)g_proxy_resolver_get_default();
}

bool same_proxy(const std::string& a, const std::string& b) {
    std::string place = proxy_place(a);
    return !place.empty() && place == proxy_place(b);
}

ProxyChoice route_for(const std::string& address) {
    std::string desktop = desktop_proxy(address);
    // The resolver has applied the desktop's exceptions already.
    if (!desktop.empty()) return ProxyChoice{.proxy = desktop, .no_proxy = {}};
    return proxy_for(scheme_of(address), environment);
}

std::optional<EngineProxies> engine_override(const std::string& address) {
    auto env = [](const char* name) { return proxy_for(name, environment).proxy; };
    EngineProxies proxies{.http = env("http"), .https = env("https"), .all = proxy_for("", environment).proxy,
                          .ignore = {}};
    if (proxies.http.empty() && proxies.https.empty() && proxies.all.empty()) return std::nullopt;
    if (!desktop_proxy(address).empty()) return std::nullopt;
    std::string no_proxy = proxy_for("", environment).no_proxy;
    for (std::size_t start = 0; start <= no_proxy.size();) {
        std::size_t end = no_proxy.find(',', start);
        if (end == std::string::npos) end = no_proxy.size();
        std::string host = no_proxy.substr(start, end - start);
        while (!host.empty() && host.front() == ' ') host.erase(0, 1);
        while (!host.empty() && host.back() == ' ') host.pop_back();
        // no_proxy's "example.com" and ".example.com" both cover the
        // domain's hosts too; the engine's list needs the pattern spelled out.
        if (!host.empty() && host.front() == '.') host.erase(0, 1);
        if (!host.empty()) {
            proxies.ignore.push_back(host);
            if (host != "*" && g_hostname_is_ip_address(host.c_str()) == FALSE && !host.starts_with("*."))
                proxies.ignore.push_back("*." + host);
        }
        start = end + 1;
    }
    return proxies;
}

}  // namespace net
