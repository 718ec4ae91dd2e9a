// Whether the zolt server answers at all, before the window is pointed at it.
#pragma once

#include "shell/result.hpp"
#include "url/url.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// What a probe heard from the target.
struct Reach {
    // Some HTTP response came back, whatever its status: a 404 or 503 still
    // proves the server is there.
    bool answered = false;
    // The address on another origin (scheme, host or port) that the target
    // redirected to, as the redirect named it, resolved; empty when none did.
    // Such a redirect is the server's answer and is not followed: what
    // stands at the other origin is for the user to choose.
    std::string moved_to;
};

// Sends one HEAD request to target, following redirects within its origin
// (at most 10), and reports what answered. No response within 6 seconds
// (lookup, connect, TLS, the redirects and the final status line and headers
// together), a refused connection, a certificate that fails its checks, too
// many redirects or one to an address that is not http or https all give an
// answer of nothing. A failure is returned only when no HTTP client could be
// made. Blocks: call it from a worker thread, never the main thread.
shell::Result<Reach> probe(const url::Url& target);

// The probe's whole time limit, as above.
constexpr std::chrono::milliseconds PROBE_LIMIT{6000};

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
    friend shell::Result<Reach> probe(const url::Url& target, Standby standby);
    std::unique_ptr<Program> program_;
    std::string failure_;  // why none could be started
};

// probe, by a program started ahead.
shell::Result<Reach> probe(const url::Url& target, Standby standby);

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
