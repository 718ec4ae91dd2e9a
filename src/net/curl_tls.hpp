// What the fetch program sees of a server's certificate during the TLS
// handshake, and the one exception to the trust store: a certificate the
// user trusted for exactly this host and port. Internal to src/net; the
// fetch program alone links it.
#pragma once

#include "net/probe.hpp"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace net::detail {

// The handshake's view of the server's certificate, filled in by the
// verification libcurl's TLS library runs.
struct TlsWatch {
    // The certificate the user trusted for the request's host and port, as
    // its SHA-256 in lower-case hex; empty for none. That certificate, and
    // no other, is accepted whatever the trust store says of it.
    std::string pinned;
    // The server's own certificate as it was shown; empty until the handshake
    // has seen one.
    std::string leaf_der;
    // The trust store's first objection to it (an OpenSSL verification code);
    // 0 when it had none.
    int refusal = 0;
    // The pinned certificate was shown and taken.
    bool pin_taken = false;
};

// Watches the handshake of the request on h through watch (which must
// outlive the request). With a pin, the host name is not checked against
// the certificate: the pin names the host and port itself. Options are set
// only while code is CURLE_OK.
void watch_tls(CURL* h, TlsWatch& watch, CURLcode& code);

// The certificate the handshake saw, described for the user, with what is
// wrong with it for host; nothing when the handshake saw none, or saw
// nothing wrong.
std::optional<Certificate> describe_refusal(const TlsWatch& watch, const std::string& host);

}  // namespace net::detail
