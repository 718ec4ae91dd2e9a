// Whether the zolt server answers at all, before the window is pointed at it.
#pragma once

#include "net/proxy_login.hpp"
#include "shell/result.hpp"
#include "url/url.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Why a probe heard nothing, in the words the app's views turn into texts.
namespace failure {
inline constexpr std::string_view CERTIFICATE = "certificate";  // see Reach::certificate
inline constexpr std::string_view NOT_FOUND = "not_found";      // the name was not found
inline constexpr std::string_view REFUSED = "refused";          // the connection was refused
inline constexpr std::string_view TIMEOUT = "timeout";          // no answer in time
inline constexpr std::string_view PROXY = "proxy";              // the proxy refused or failed
inline constexpr std::string_view PROXY_AUTH = "proxy_auth";    // the proxy asks for a user name and password
inline constexpr std::string_view OTHER = "other";              // anything else
}  // namespace failure

// What is wrong with a server's certificate.
namespace problem {
inline constexpr std::string_view SELF_SIGNED = "self_signed";        // signed by itself
inline constexpr std::string_view UNKNOWN_ISSUER = "unknown_issuer";  // by an authority not trusted here
inline constexpr std::string_view EXPIRED = "expired";
inline constexpr std::string_view NOT_YET_VALID = "not_yet_valid";
inline constexpr std::string_view WRONG_NAME = "wrong_name";  // issued for another name
inline constexpr std::string_view CHANGED = "changed";        // not the one the user trusted
}  // namespace problem

// Bounds on what the fetch program may report of a certificate: the server
// wrote it, and the app shows and keeps it. A name longer than this is cut;
// a certificate larger than MAX_CERTIFICATE_PEM (a few kilobytes is usual)
// is described but cannot be trusted.
inline constexpr std::size_t MAX_NAME_TEXT = 1024;
inline constexpr std::size_t MAX_CERTIFICATE_PEM = 32 * 1024;

// A server's certificate as the user needs it to decide whether to trust it.
struct Certificate {
    std::string subject;
    std::string issuer;
    std::string not_before;  // "YYYY-MM-DD HH:MM UTC"
    std::string not_after;
    std::string sha256;      // of its DER form, lower-case hex
    std::string pem;         // the certificate itself; empty when too large
    std::vector<std::string> problems;  // from net::problem
};

// A certificate the user trusted for one server: accepted at its host and
// port while the server shows exactly it.
struct Pin {
    std::string host;
    int port = 0;
    std::string sha256;  // lower-case hex
};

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
    // Why nothing answered (a net::failure); empty when something did.
    std::string failure;
    // The certificate that stopped the probe, when failure is CERTIFICATE.
    std::optional<Certificate> certificate;
    // The proxy that asked for a password, when failure is PROXY_AUTH, and
    // whether it was given one (and so turned it down).
    std::string proxy = {};
    bool login_refused = false;
};


// Sends one HEAD request to target, following redirects within its origin
// (at most 10), and reports what answered. No response within 6 seconds
// (lookup, connect, TLS, the redirects and the final status line and headers
// together), a refused connection, a certificate that fails its checks, too
// many redirects or one to an address that is not http or https all give an
// answer of nothing. A failure is returned only when no HTTP client could be
// made. Blocks: call it from a worker thread, never the main thread.
shell::Result<Reach> probe(const url::Url& target);
// probe, accepting the pinned certificate at its host and port.
shell::Result<Reach> probe(const url::Url& target, const std::optional<Pin>& pin,
                           const std::optional<ProxyLogin>& login = std::nullopt);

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
    friend shell::Result<Reach> probe(const url::Url& target, Standby standby, const std::optional<Pin>& pin,
                                      const std::optional<ProxyLogin>& login);
    std::unique_ptr<Program> program_;
    std::string failure_;  // why none could be started
};

// probe, by a program started ahead.
shell::Result<Reach> probe(const url::Url& target, Standby standby, const std::optional<Pin>& pin = std::nullopt,
                           const std::optional<ProxyLogin>& login = std::nullopt);

// Reads one environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;

struct ProxyChoice {
    std::string proxy;     // "" for a direct connection
    std::string no_proxy;  // hosts that bypass the proxy; "" for none
    // The user's login for that proxy, when it asked for one; the fetch
    // program alone reads these.
    std::string user = {};
    std::string password = {};
};

// The proxy for a request whose address has the given scheme, from the usual
// variables, each name read lower-case first, then upper-case; empty values
// count as unset. http uses http_proxy, https uses https_proxy, and both fall
// back to all_proxy; no_proxy lists the exceptions.
ProxyChoice proxy_for(std::string_view scheme, const Environment& env);

}  // namespace net
