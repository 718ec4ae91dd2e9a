#pragma once

#include <cstddef>
#include <string>

namespace net {

// A user name and password the user gave for one proxy: kept in memory for
// the run, sent to that proxy alone (the app's route names it exactly) in
// the request frame, never in an address, a command line or the
// environment.
struct ProxyLogin {
    std::string proxy;  // as net::route_for names it, "http://host:port"
    std::string user;
    std::string password;
};

// A proxy's user name or password longer than this is refused: far beyond
// any real one, and the request frame stays small.
inline constexpr std::size_t MAX_PROXY_LOGIN = 256;

}  // namespace net
