#include "net/curl.hpp"
#include "net/curl_handle.hpp"
#include "net/texts.hpp"

#include <curl/curl.h>

#include <cstring>

namespace net::curl {

namespace text {
using namespace net::text;
constexpr const char* redirect_refused = "error following redirect for url (";
constexpr const char* not_allowed = "the server sent it on to an address that is not allowed here: ";
}  // namespace text

namespace {

using namespace detail;

struct Transfer {
    CURL* handle = nullptr;
    const Body* body = nullptr;
    bool started = false;       // the final response's body has begun
    bool unwanted = false;      // the caller declined the body: not an error
    std::optional<std::string> refusal;  // the caller's own error text
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->started) {
        t->started = true;
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> declared;
        if (length >= 0) declared = std::uint64_t(length);
        if (t->body->wanted && !t->body->wanted(status, declared)) {
            t->unwanted = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (t->unwanted) return CURL_WRITEFUNC_ERROR;
    if (auto error = t->body->append(std::string_view(data, n))) {
        t->refusal = std::move(error);
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

}  // namespace

shell::Result<Response> get(const Get& request, const Body& body, const std::optional<ProxyChoice>& route) {
    auto easy = new_handle();
    if (!easy) return shell::fail(easy.error());
    CURL* h = easy->get();

    List headers;
    for (const auto& line : request.headers)
        if (!append(headers, line.c_str())) return shell::fail(std::string(text::sending) + request.url + "): " + text::no_memory);

    Transfer transfer;
    transfer.handle = h;
    transfer.body = &body;
    char error_buffer[CURL_ERROR_SIZE] = "";
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set(CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, request.stall.connect_ms);
    set(CURLOPT_LOW_SPEED_LIMIT, request.stall.low_speed_bytes);
    set(CURLOPT_LOW_SPEED_TIME, request.stall.low_speed_seconds);
    if (request.stall.abandoned) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, on_progress);
        set(CURLOPT_XFERINFODATA, &request.stall.abandoned);
    }
    set(CURLOPT_USERAGENT, request.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, on_data);
    set(CURLOPT_WRITEDATA, &transfer);
    // Compressed bodies are not asked for: a package is compressed already,
    // and what is counted against a bound is then what arrives.
    secure_and_proxy(h, scheme_of(request.url), code, route);
    if (code != CURLE_OK)
        return shell::fail(std::string(text::sending) + request.url + "): " + curl_easy_strerror(code));

    code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && transfer.unwanted) code = CURLE_OK;
    if (code == CURLE_ABORTED_BY_CALLBACK) return shell::fail(text::abandoned);
    if (code != CURLE_OK) {
        if (transfer.refusal) return shell::fail(*transfer.refusal);
        std::string why = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        // A redirect to a scheme that is not allowed reads, in libcurl's
        // words, as if the scheme were unknown; say what really happened.
        char* next = nullptr;
        if (code == CURLE_UNSUPPORTED_PROTOCOL && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
            next)
            return shell::fail(std::string(text::redirect_refused) + request.url + "): " + text::not_allowed + next);
        long redirects = 0;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
            return shell::fail(std::string(text::redirect_refused) + request.url + "): " + why);
        return shell::fail(std::string(transfer.started ? text::reading : text::sending) + request.url + "): " + why);
    }
    // An empty body never reaches on_data: the caller still hears of it.
    if (!transfer.started && body.wanted) {
        curl_off_t length = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        body.wanted(status, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }
    return Response{.status = status, .reason = std::string(reason_phrase(status))};
}

}  // namespace net::curl
