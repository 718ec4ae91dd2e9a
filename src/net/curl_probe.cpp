#include "net/curl.hpp"
#include "net/curl_handle.hpp"
#include "net/texts.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <cstdlib>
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

void secure_and_proxy(CURL* h, std::string_view scheme, CURLcode& code) {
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
    ProxyChoice proxy = proxy_for(scheme, getenv_value);
    set(CURLOPT_PROXY, proxy.proxy.c_str());
    set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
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
constexpr long total_time_limit_ms = 6000;
constexpr long max_redirects = 10;

shell::Error client_failure(CURLcode code) {
    return shell::fail(std::string(text::no_client) + curl_easy_strerror(code));
}

}  // namespace

shell::Result<bool> probe(const std::string& href) {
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
    set(CURLOPT_URL, href.c_str());
    set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, total_time_limit_ms);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, max_redirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPHEADER, headers.get());
    secure_and_proxy(h, scheme_of(href), code);
    if (code != CURLE_OK) return client_failure(code);

    // Any completed exchange is an HTTP response, whatever its status.
    return curl_easy_perform(h) == CURLE_OK;
}

}  // namespace curl

}  // namespace net
