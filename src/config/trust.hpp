// Certificates the user trusted, knowingly, for a server of their own that
// the system's trust store does not vouch for (a self-signed one, one from a
// home or company authority): one exact certificate per server, by its
// SHA-256, kept in a file of its own beside desktop.json.
#pragma once

#include "net/probe.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

inline constexpr std::string_view TRUST_FILE_NAME = "certificates.json";
// A few kilobytes per server; a larger file is not the app's own, and it is
// read at every probe.
inline constexpr std::size_t MAX_TRUST_FILE = 512 * 1024;
// Beyond this many servers the one trusted longest ago is forgotten.
inline constexpr std::size_t MAX_TRUSTED = 16;

// One trusted certificate: for https at the origin's host and port only.
struct Trusted {
    std::string origin;  // "https://host:port", the port always written
    std::string sha256;  // lower-case hex of the certificate's DER form
    std::string pem;     // the certificate, for the window's engine
};

// The origin a trust is kept under for server, with its port written even
// when it is the scheme's own; nothing for an address that is not https.
std::optional<std::string> trust_origin(const url::Url& server);

// The file's entries that read as trusts; a file that is not what the app
// writes keeps nothing.
std::vector<Trusted> read_trusted(std::string_view bytes);
std::string encode_trusted(const std::vector<Trusted>& trusted);

// The trust kept for server, if any.
std::optional<Trusted> trusted_for(const shell::App& app, const url::Url& server);
// The same, as the probe takes it.
std::optional<net::Pin> pin_for(const shell::App& app, const url::Url& server);

// Keeps the certificate for server, replacing any kept before for it.
shell::Status trust(const shell::App& app, const url::Url& server, const net::Certificate& certificate);
// Forgets the trust kept for server; nothing to forget is no error.
shell::Status forget_trust(const shell::App& app, const url::Url& server);

}  // namespace config
