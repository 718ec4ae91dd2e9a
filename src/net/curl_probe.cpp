#include "net/curl.hpp"
#include "net/curl_handle.hpp"
#include "net/curl_tls.hpp"
#include "net/texts.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <memory>
#include <mutex>

namespace net {

namespace detail {

CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

shell::Result<Easy> new_handle() {
    if (CURLcode code = global_init(); code != CURLE_OK)
        return shell::fail(std::string(text::no_client) + curl_easy_strerror(code));
    Easy easy(curl_easy_init());
    if (!easy) return shell::fail(std::string(text::no_client) + text::no_memory);
    return easy;
}

bool append(List& list, const char* line) {
    curl_slist* more = curl_slist_append(list.get(), line);
    if (!more) return false;
    list.release();
    list.reset(more);
    return true;
}

std::string scheme_of(std::string_view address) {
    size_t colon = address.find(':');
    std::string scheme(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return scheme;
}

std::optional<std::string> getenv_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

namespace {

// libcurl opens its sockets without close-on-exec, so a program started by
// another thread of the app (the web engine's helper processes, the URL
// opener) while a request is under way keeps the connection open for as
// long as it runs: a server waits on a request the app gave up long ago.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

void secure_and_proxy(CURL* h, std::string_view scheme, CURLcode& code, const std::optional<ProxyChoice>& route) {
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    // libcurl reads http_proxy (lower-case only: an upper-case HTTP_PROXY can
    // be set by a web server's request header in CGI programs), HTTPS_PROXY
    // and https_proxy, ALL_PROXY and all_proxy, NO_PROXY and no_proxy by
    // itself. Desktop users set either case, so we read them all ourselves,
    // HTTP_PROXY included, and hand libcurl the outcome. Setting
    // CURLOPT_PROXY, even to "", also stops libcurl's own reading, so there is
    // one rule. It is chosen for the target's scheme and kept across
    // redirects, unlike libcurl's own, which it picks per connection.
    // libcurl copies the strings it is given.
    // The app names the proxy when it has asked the desktop for one: the
    // same answer then serves the window and this request.
    ProxyChoice proxy = route ? *route : proxy_for(scheme, getenv_value);
    set(CURLOPT_PROXY, proxy.proxy.c_str());
    set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    // The user's login for the proxy goes to the proxy alone, never to the
    // server; whichever scheme the proxy offers (Basic, on a plain-HTTP
    // proxy, travels in the clear to it, as it would from any program).
    if (!proxy.user.empty() && !proxy.proxy.empty()) {
        set(CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        set(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
        set(CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl only knows the trust store it was built with; curl and OpenSSL
    // let these variables point elsewhere, and so do we.
    if (auto file = getenv_value("SSL_CERT_FILE"); file && !file->empty()) set(CURLOPT_CAINFO, file->c_str());
    if (auto dir = getenv_value("SSL_CERT_DIR"); dir && !dir->empty()) set(CURLOPT_CAPATH, dir->c_str());
}

}  // namespace detail

namespace curl {

namespace {

using namespace detail;

// The whole exchange, redirects included, must finish within this.
constexpr std::chrono::milliseconds total_time_limit = PROBE_LIMIT;
constexpr int max_redirects = 10;
// HTTP's "Proxy Authentication Required".
constexpr long PROXY_AUTH_REQUIRED = 407;

shell::Error client_failure(CURLcode code) {
    return shell::fail(std::string(text::no_client) + curl_easy_strerror(code));
}

// An absolute http or https address's origin, as scheme, lower-cased host
// and port (the scheme's own when none is written); nothing for any other.
std::optional<std::string> origin_of(const char* address) {
    Url u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, address, 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        Text held(text);
        return std::string(text);
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
    for (char& c : *host)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return *scheme + "://" + *host + ":" + *port;
}

// Why a request that got no response failed, in net::failure's words.
std::string failure_of(CURL* h, CURLcode code, bool proxied) {
    long connect_code = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code == PROXY_AUTH_REQUIRED) return std::string(failure::PROXY_AUTH);
    if (connect_code >= 300) return std::string(failure::PROXY);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY: return std::string(failure::PROXY);
    case CURLE_COULDNT_RESOLVE_HOST: return std::string(failure::NOT_FOUND);
    // Through a proxy, the connection made is the proxy's.
    case CURLE_COULDNT_CONNECT: return std::string(proxied ? failure::PROXY : failure::REFUSED);
    case CURLE_OPERATION_TIMEDOUT: return std::string(failure::TIMEOUT);
    default: return std::string(failure::OTHER);
    }
}

Reach failed(std::string_view why) { return Reach{.answered = false, .moved_to = {}, .failure = std::string(why), .certificate = {}}; }

// The host an address names, lower-cased, IPv6 in brackets; "" for none.
std::string host_of(const std::string& address) {
    Url u(curl_url());
    char* text = nullptr;
    if (!u || curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &text, 0) != CURLUE_OK || !text)
        return {};
    Text held(text);
    std::string host(text);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return host;
}

}  // namespace

shell::Result<Reach> probe(const std::string& href, const std::optional<Pin>& pin, const std::optional<ProxyChoice>& route) {
    // A fresh handle each time: no connection, TLS session or DNS entry from an
    // earlier probe can make a dead server look alive.
    auto easy = new_handle();
    if (!easy) return shell::fail(easy.error());
    CURL* h = easy->get();

    List headers;
    for (const char* line : {"accept: */*",
                             // libcurl sends no User-Agent unless asked; this
                             // empty header makes sure none ever goes out.
                             "User-Agent:"}) {
        if (!append(headers, line)) return shell::fail(std::string(text::no_client) + text::no_memory);
    }

    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPHEADER, headers.get());
    secure_and_proxy(h, scheme_of(href), code, route);
    const bool proxied = route ? !route->proxy.empty() : !proxy_for(scheme_of(href), getenv_value).proxy.empty();
    // The pin holds for its host and port alone; redirects are followed
    // only within the target's origin, so it holds for the whole probe.
    const std::optional<std::string> home = origin_of(href.c_str());
    TlsWatch watch;
    const std::string host = host_of(href);
    if (pin && home && *home == "https://" + pin->host + ":" + std::to_string(pin->port)) watch.pinned = pin->sha256;
    watch_tls(h, watch, code);
    if (code != CURLE_OK) return client_failure(code);

    // Redirects are followed here rather than by libcurl, which would follow
    // one to another site as readily as one within the server: the server
    // that sends the window elsewhere has answered, and where to is the
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + total_time_limit;
    std::string at = href;
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return failed(failure::TIMEOUT);
        set(CURLOPT_URL, at.c_str());
        set(CURLOPT_TIMEOUT_MS, long(left.count()));
        if (code != CURLE_OK) return client_failure(code);
        if (CURLcode done = curl_easy_perform(h); done != CURLE_OK) {
            if (auto refused = describe_refusal(watch, host))
                return Reach{.answered = false, .moved_to = {}, .failure = std::string(failure::CERTIFICATE),
                             .certificate = std::move(refused)};
            return failed(failure_of(h, done, proxied));
        }

        // Any completed exchange is an HTTP response, whatever its status.
        long status = 0;
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // A plain-HTTP request goes to the proxy itself, which answers this
        // for a login it wants; through a tunnel the status is the server's.
        if (proxied && status == PROXY_AUTH_REQUIRED && scheme_of(at) == "http") return failed(failure::PROXY_AUTH);
        if (status / 100 != 3 || curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next)
            return Reach{.answered = true, .moved_to = {}, .failure = {}, .certificate = {}};
        std::optional<std::string> there = origin_of(next);
        // A redirect to a mail address or a file can be followed nowhere.
        if (!there) return failed(failure::OTHER);
        if (there != home) return Reach{.answered = true, .moved_to = next, .failure = {}, .certificate = {}};
        if (redirects == max_redirects) return failed(failure::OTHER);
        at = next;
    }
}

}  // namespace curl

}  // namespace net
