// One GET request with libcurl whose body goes, chunk by chunk, to the caller:
// for downloads that must not stall forever nor hold a byte twice.
#pragma once

#include "net/proxy_login.hpp"
#include "net/sealed.hpp"
#include "shell/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// How long a request may stall. A slow transfer that keeps moving is never
// cut off: only a connection that cannot be made, or one that all but stops.
struct Stall {
    // Name lookup, TCP and the TLS handshake together.
    long connect_ms = 30'000;
    // A transfer slower than this many bytes per second ...
    long low_speed_bytes = 10;
    // ... for this many seconds in a row is given up.
    long low_speed_seconds = 60;
    // Asked about once a second, and more often while bytes flow: true gives
    // the request up at once (the app is ending). Unset: never.
    std::function<bool()> abandoned;
};

// A redirect loop ends after this many hops, as browsers end theirs.
constexpr long MAX_REDIRECTS = 10;

struct Get {
    std::string url;
    // Whole header lines, "Name: value".
    std::vector<std::string> headers;
    std::string user_agent;
    // The schemes the first address may have, and those a redirect may lead
    // to, comma-separated as libcurl takes them ("https", "http,https").
    std::string protocols = "https";
    std::string redirect_protocols = "https";
    Stall stall;
    // Sent to the request's proxy when it is the one the login is for.
    std::optional<ProxyLogin> proxy_login = {};
};

// What the final response said about itself.
struct Response {
    long status = 0;
    // The status's standard reason phrase ("Not Found"); "" for a code with none.
    std::string reason;
};

struct Body {
    // Called once, before the first byte of the final response's body, with
    // its status and its Content-Length when it gave one. False: the body is
    // not wanted; the transfer ends there and get still answers the response.
    std::function<bool(long status, std::optional<std::uint64_t> length)> wanted;
    // Each chunk of a wanted body. A text ends the transfer with that text as
    // get's error.
    std::function<std::optional<std::string>(std::string_view chunk)> append;
};

// Sends the request, following redirects (at most MAX_REDIRECTS, only to
// redirect_protocols), TLS verified against the system's trust store or the
// one SSL_CERT_FILE and SSL_CERT_DIR name, proxies as net::proxy_for reads
// them. Errors are libcurl's own words after "error sending request for url
// (...)" when no response came, or "error reading response body from url
// (...)" when the body broke off; "the request was abandoned" when
// stall.abandoned said so. Blocks: worker threads only.
shell::Result<Response> get(const Get& request, const Body& body);

// A body the fetch program writes straight into a memory file of the app's,
// for a body too large to cross the pipe: the app never copies it, and what
// it ends up holding is sealed before anyone reads it.
struct FileBody {
    // As Body::wanted.
    std::function<bool(long status, std::optional<std::uint64_t> length)> wanted;
    // The file may grow to total bytes; a text refuses, and ends the transfer
    // with that text as get's error. Asked, for a wanted body, with its
    // declared length when the response gave one (the file can then never
    // grow past it), else each time the body outgrows what was granted.
    std::function<std::optional<std::string>(std::uint64_t total)> room;
};

// What get_sealed answers: the final response, and its body when it was
// wanted (empty otherwise).
struct Kept {
    Response response;
    Sealed body;
};

// get, with the body kept in a sealed memory file; the same errors, and
// those of sealing it. Blocks: worker threads only.
shell::Result<Kept> get_sealed(const Get& request, const FileBody& body);

// The standard reason phrase of an HTTP status code; "" for an unknown code.
std::string_view reason_phrase(long status);

}  // namespace net
