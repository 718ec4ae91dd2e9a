#include "links/links.hpp"

#include "config/config.hpp"

#include <algorithm>

namespace links {

std::optional<std::string> site_path(const url::Url& link) {
    if (link.scheme() != SCHEME) return std::nullopt;
    std::string host = link.has_host() ? link.hostname() : std::string();
    std::string path = host.empty() ? link.pathname() : "/" + host + link.pathname();
    // A page resolves the path against its own address, where a backslash
    // is a slash and a path that begins "//" names another host: the page
    // gets one leading slash and no backslash, the path the app itself would
    // load on the server.
    std::replace(path.begin(), path.end(), '\\', '/');
    path.erase(0, std::min(path.find_first_not_of('/'), path.size()));
    path.insert(0, "/");
    if (link.has_query()) {
        // Neither the path nor the query holds a raw "#" or the path a raw
        // "?", so the query is what lies between the first of each.
        std::string href = link.href();
        href = href.substr(0, href.find('#'));
        path += href.substr(href.find('?'));
    }
    return path;
}

std::optional<url::Url> server_address(const url::Url& server, std::string_view site_path) {
    // Without its leading slashes the path cannot name another host ("//h").
    site_path.remove_prefix(std::min(site_path.find_first_not_of('/'), site_path.size()));
    auto address = url::parse(site_path, &server);
    if (!address || config::origin(*address) != config::origin(server)) return std::nullopt;
    return address;
}

}  // namespace links
