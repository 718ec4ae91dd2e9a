// The parts of a parsed Url as the URL Standard's API names them, and the
// edits that need no parsing.
#include <optional>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "url.hpp"

namespace url {

// There is no default label, so a compiler that checks enum switches can point out a new
// ParseError that has no text. The views refer to string literals and stay valid for the whole
// run.
std::string_view describe(ParseError error) noexcept {
  switch (error) {
    case ParseError::none: return "";
    case ParseError::missing_scheme: return "relative URL without a base";
    case ParseError::empty_host: return "empty host";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4: return "invalid IPv4 address";
    case ParseError::invalid_ipv6: return "invalid IPv6 address";
    case ParseError::invalid_domain: return "invalid international domain name";
    case ParseError::invalid_domain_char: return "invalid domain character";
    case ParseError::invalid_host_char: return "invalid host character";
    case ParseError::too_long: return "address too long";
  }
  return "invalid address";
}

std::uint32_t Url::path_end() const noexcept {
  if (query_start_ != npos) return query_start_;
  if (fragment_start_ != npos) return fragment_start_;
  return static_cast<std::uint32_t>(buf_.size());
}

std::uint32_t Url::query_end() const noexcept {
  return fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(buf_.size());
}

std::string Url::protocol() const { return buf_.substr(0, scheme_end_ + 1); }

std::string Url::scheme() const { return buf_.substr(0, scheme_end_); }

std::string Url::username() const {
  if (!has_host_) return {};
  return slice(scheme_end_ + 3, username_end_);
}

std::string Url::password() const {
  // username_end_ points at ':' only when a password was written; in "u@h" it points at '@', and
  // without credentials it equals host_start_.
  if (!has_host_ || username_end_ >= host_start_ || buf_[username_end_] != ':') return {};
  return slice(username_end_ + 1, host_start_ - 1);
}

std::string Url::hostname() const { return slice(host_start_, host_end_); }

std::string Url::host() const {
  // The slice below runs to path_start_ to take in ":port". A URL without a host may hold a "/."
  // just before path_start_, which would come back as a host but for this check.
  if (!has_host_) return {};
  return slice(host_start_, path_start_);
}

std::string Url::port() const {
  if (port_ < 0) return {};
  return slice(host_end_ + 1, path_start_);
}

std::optional<std::uint16_t> Url::port_number() const noexcept {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string Url::pathname() const { return slice(path_start_, path_end()); }

std::string Url::search() const {
  // A lone "?" reads as an empty query here, although it stays in the buffer.
  if (query_start_ == npos || query_end() - query_start_ <= 1) return {};
  return slice(query_start_, query_end());
}

std::string Url::hash() const {
  if (fragment_start_ == npos || buf_.size() - fragment_start_ <= 1) return {};
  return buf_.substr(fragment_start_);
}

std::string Url::origin() const {
  switch (scheme_type_) {
    case detail::kHttp: case detail::kHttps: case detail::kWs: case detail::kWss: case detail::kFtp:
      return protocol() + "//" + host();
    case detail::kNotSpecial:
      if (std::string_view(buf_).substr(0, scheme_end_) == "blob") {
        // A blob URL made by a page carries that page's origin in its path.
        std::optional<Url> inner = parse(std::string_view(buf_).substr(path_start_, path_end() - path_start_));
        // Only http and https inner URLs pass, so the recursion ends after one level; a blob
        // inside a blob gives "null".
        if (inner && (inner->scheme_type_ == detail::kHttp || inner->scheme_type_ == detail::kHttps)) {
          return inner->origin();
        }
      }
      return "null";
    default:  // file URLs get a fresh opaque origin
      return "null";
  }
}

void Url::clear_query() {
  if (query_start_ == npos) return;
  const std::uint32_t len = query_end() - query_start_;
  buf_.erase(query_start_, len);
  if (fragment_start_ != npos) fragment_start_ -= len;
  query_start_ = npos;
}

void Url::clear_fragment() {
  if (fragment_start_ == npos) return;
  buf_.resize(fragment_start_);
  fragment_start_ = npos;
}

}  // namespace url
