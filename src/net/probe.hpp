// Whether the zolt server answers at all, before the window is pointed at it.
#pragma once

#include "shell/result.hpp"
#include "url/url.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// Sends one HEAD request to target and reports whether any HTTP response came
// back, whatever its status: a 404 or 503 still proves the server is there.
// No response within 6 seconds (lookup, connect, TLS, up to 10 redirects and
// the final status line and headers together), a refused connection or a
// certificate that fails its checks all give false. A failure is returned
// only when no HTTP client could be made. Blocks: call it from a worker
// thread, never the main thread.
shell::Result<bool> probe(const url::Url& target);

struct Program;

// A fetch program started before its request is known: its libraries load
// while the app is still starting, instead of when the request is made. One
// request each; dropped unused, it ends.
class Standby {
public:
    Standby();
    ~Standby();
    Standby(Standby&&) noexcept;
    Standby& operator=(Standby&&) noexcept;

private:
    friend shell::Result<bool> probe(const url::Url& target, Standby standby);
    std::unique_ptr<Program> program_;
    std::string failure_;  // why none could be started
};

// probe, by a program started ahead.
shell::Result<bool> probe(const url::Url& target, Standby standby);

// Reads one environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

struct ProxyChoice {
    std::string proxy;     // "" for a direct connection
    std::string no_proxy;  // hosts that bypass the proxy; "" for none
};

// The proxy for a request whose address has the given scheme, from the usual
// variables, each name read lower-case first, then upper-case; empty values
// count as unset. http uses http_proxy, https uses https_proxy, and both fall
// back to all_proxy; no_proxy lists the exceptions.
ProxyChoice proxy_for(std::string_view scheme, const Environment& env);

}  // namespace net
