// What every libcurl request of this module shares: handle holders, the
// process-wide start-up and the trust store and proxy rules. Internal to
// src/net.
#pragma once

#include "net/probe.hpp"
#include "shell/result.hpp"

#include <curl/curl.h>

#include <memory>
#include <string>

namespace net::detail {

struct EasyDeleter { void operator()(CURL* h) const { curl_easy_cleanup(h); } };
using Easy = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };
using List = std::unique_ptr<curl_slist, ListDeleter>;
struct UrlDeleter { void operator()(CURLU* u) const { curl_url_cleanup(u); } };
using Url = std::unique_ptr<CURLU, UrlDeleter>;
struct TextDeleter { void operator()(char* t) const { curl_free(t); } };
using Text = std::unique_ptr<char, TextDeleter>;

// curl_global_init is not thread-safe and requests run on worker threads, so
// the first request does it once for the whole process.
CURLcode global_init();

// A fresh handle, or the text saying why none could be made.
shell::Result<Easy> new_handle();

// Appends one header line; false when out of memory.
bool append(List& list, const char* line);

// The scheme an address begins with, lower-cased; "" when it has none.
std::string scheme_of(std::string_view address);

// The environment's value of name, nothing when unset.
std::optional<std::string> getenv_value(const char* name);

// Sets verification of the peer and its host name, the trust store the
// environment names, the proxy for the target's scheme, and sockets that no
// program the app starts inherits. Options are set
// only while code is CURLE_OK; the first failure stays in code.
// route, when given, is the proxy the app chose; otherwise the environment's.
void secure_and_proxy(CURL* h, std::string_view scheme, CURLcode& code,
                      const std::optional<ProxyChoice>& route = std::nullopt);

}  // namespace net::detail
