// Which proxy a request takes: one answer for the window and every request
// of the app, so a server the pages reach is a server the probe and the
// updates reach too. GIO's resolver speaks for the desktop (GNOME's proxy
// settings, an automatic configuration address included, or the proxy
// environment where the desktop has no settings of its own); where it
// answers "direct" while the usual proxy variables name a proxy, the
// variables' proxy serves. Any thread; may block on an automatic
// configuration, so not the main thread.
#pragma once

#include "net/probe.hpp"

#include <optional>
#include <string>

namespace net {

// Builds GIO's proxy resolver, and the settings and file layers under it,
// on the calling thread. GIO builds each of these defaults under a lock of
// its own, nested in another's, so two threads building them at once can
// wait on each other for good: a request's thread building the resolver
// while the main thread's engine builds the file layer hung the app at
// start. Called on the main thread before any request's thread asks.
void prepare_routes();

// The proxy for a request to address, and the hosts that bypass it.
ProxyChoice route_for(const std::string& address);

// The proxies of the environment, by scheme, for the window's engine, which
// asks the desktop's resolver itself: given only when the desktop answers
// "direct" for address while the variables name a proxy.
struct EngineProxies {
    std::string http;
    std::string https;
    std::string all;
    std::vector<std::string> ignore;  // from no_proxy
};
std::optional<EngineProxies> engine_override(const std::string& address);

// Whether two names of a proxy name the same one (scheme, host and port),
// however each was written: "http://proxy:3128/", "proxy:3128". Pure.
bool same_proxy(const std::string& a, const std::string& b);

}  // namespace net
