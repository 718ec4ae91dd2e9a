// The words a request's failure begins with, the same whichever process
// made the request. Internal to src/net.
#pragma once

namespace net::text {
constexpr const char* sending = "error sending request for url (";
constexpr const char* reading = "error reading response body from url (";
constexpr const char* no_client = "Could not start an HTTP client: ";
constexpr const char* no_memory = "out of memory";
constexpr const char* abandoned = "the request was abandoned";
}  // namespace net::text
