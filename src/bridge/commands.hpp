// The app's page commands and the caller checks that decide who is answered.
#pragma once

#include "net/probe.hpp"
#include "page/invoke.hpp"
#include "url/url.hpp"

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

inline constexpr std::string_view ONLY_LAUNCHER = "only the launcher may ask that";
inline constexpr std::string_view ONLY_SITE = "only zolt's own pages may ask that";
inline constexpr std::string_view NOT_A_WEB_ADDRESS = "That is not a web address.";
inline constexpr std::string_view STAYS_IN_APP = " links stay in the app";
// The member of "reachable"'s answer that names where the server sends the window.
inline constexpr std::string_view MOVED = "moved";
// The member of "reachable"'s answer that says why nothing answered (a
// net::failure), and the one that describes the certificate that stopped it.
inline constexpr std::string_view FAILED = "failed";
inline constexpr std::string_view CERTIFICATE = "certificate";
inline constexpr std::string_view NOT_SEEN = "That certificate was not the one the server showed.";
// With {"failed": "proxy_auth"}: the proxy that asks, as "host:port", and
// whether it turned down the login it was given.
inline constexpr std::string_view PROXY = "proxy";
inline constexpr std::string_view LOGIN_REFUSED = "refused";
inline constexpr std::string_view NO_PROXY_ASKED = "No proxy asked for a password.";
inline constexpr std::string_view LOGIN_TOO_LONG = "That user name or password is too long.";

// "set_server"'s rejection names an example of a server address.
std::string not_a_server_address();

// The kept server's probe, asked as the app starts rather than once the
// launcher has loaded and asked for the server: by the time its first
// "reachable" arrives the answer is in, or on its way. That answer, however
// long the launcher took to ask, is the start's: a second probe of the same
// server would only make the user wait for the server's answer twice.
// Managed state.
class EarlyProbe {
public:
    // Starts the program the probe will run in, before anything else of the
    // app's start, while the app has a core to spare.
    void prepare();
    // Starts the probe of the kept server (config::load has run) on a task.
    void start(const shell::App& app);
    // The probe's answer, waiting for it if needed, when it was for this
    // address; once only, so "Try again" always asks anew.
    std::optional<shell::Result<net::Reach>> take(const std::string& address);
    // Whether the probe has already heard the server at address let the
    // window in (what the launcher's "reachable" would answer true for),
    // without waiting for it; the answer is taken when it has.
    bool let_in(const url::Url& address);
    // Forgets the answer: it was for the start, and the start is over.
    void drop();

private:
    std::mutex mu_;
    std::optional<net::Standby> standby_;
    std::string address_;
    std::optional<std::shared_future<shell::Result<net::Reach>>> answer_;
};

// The certificates the launcher's probes were last stopped by, by server
// origin: what "trust_certificate" keeps is what the app itself saw, never
// what a page tells it. Managed state; any thread.
class SeenCertificates {
public:
    // A server can show a handful; the launcher asks about one at a time.
    static constexpr std::size_t MOST = 8;
    void saw(const std::string& origin, net::Certificate certificate);
    // The certificate origin last showed, when its fingerprint is sha256.
    std::optional<net::Certificate> seen(const std::string& origin, const std::string& sha256);

private:
    std::mutex mu_;
    std::vector<std::pair<std::string, net::Certificate>> seen_;
};

// Takes "desktop_info", "set_server", "notify", "set_badge", "open_url",
// "reachable" and "check_for_updates", and the launcher's "trust_certificate",
// "forget_certificate" and "trusted_certificate"; leaves every other name to
// the shell.
bool handle(shell::Invocation& call);

// The calling page's current address.
shell::Result<url::Url> caller(const shell::Invocation& call);
shell::Status from_launcher(const shell::Invocation& call);
shell::Status from_site(const shell::Invocation& call);
shell::Status from_either(const shell::Invocation& call);

}  // namespace bridge
