// The requests themselves, made with libcurl in the process that calls them.
// Only the fetch program links these: the app asks it through net::get and
// net::probe, so no HTTP or TLS library stays loaded in the app between
// requests. Internal to src/net.
#pragma once

#include "net/get.hpp"
#include "net/probe.hpp"

namespace net::curl {

// What net::get promises, done here.
// route, when given, is the proxy the app chose; otherwise the environment's.
shell::Result<Response> get(const Get& request, const Body& body, const std::optional<ProxyChoice>& route = std::nullopt);

// What net::probe promises, done here, for the address's serialisation.
// With a pin, its certificate is accepted at its host and port.
shell::Result<Reach> probe(const std::string& href, const std::optional<Pin>& pin,
                           const std::optional<ProxyChoice>& route = std::nullopt);

}  // namespace net::curl
