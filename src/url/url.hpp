// URL parsing for zolt desktop, following the WHATWG URL Standard.
//
// A Url is always valid: the only way to get one is to parse some text. It
// keeps its serialisation (href) in one buffer plus the offsets of each part,
// so getters are substring copies and copying a Url is one allocation.
//
// Thread safety: parsing is reentrant and may run on any number of threads at
// once. A Url is a value type; const access from several threads is fine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

// Why a parse failed. Each value has a short English description (see
// describe()) fit to show to a user who asked to open something that is not
// an address.
enum class ParseError : std::uint8_t {
  none,
  missing_scheme,       // "relative URL without a base"
  empty_host,           // "empty host"
  invalid_port,         // "invalid port number"
  invalid_ipv4,         // "invalid IPv4 address"
  invalid_ipv6,         // "invalid IPv6 address"
  invalid_domain,       // "invalid international domain name"
  invalid_domain_char,  // "invalid domain character"
  invalid_host_char,    // "invalid host character"
  too_long,             // "address too long"
};

// Short English reason for `error`, e.g. "invalid port number"; "" for none.
std::string_view describe(ParseError error) noexcept;

class Url;

namespace detail {
class Parser;
}

struct ParseResult;

// Parses `input` (UTF-8; invalid sequences count as U+FFFD) as a URL, against
// `base` when it is relative. Returns nullopt when the input is not a URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Same as parse(), but on failure also tells why:
//   auto r = url::parse_with_reason(text);
//   if (!r.url) show_error(r.reason());   // e.g. "invalid IPv6 address"
ParseResult parse_with_reason(std::string_view input, const Url* base = nullptr);

class Url {
 public:
  // The URL API's getters, with exactly their forms.
  std::string href() const { return buf_; }
  std::string origin() const;    // "null" for opaque origins
  std::string protocol() const;  // scheme followed by ":"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname, plus ":port" when there is a port
  std::string hostname() const;  // IPv6 addresses keep their brackets
  std::string port() const;      // "" when absent or the scheme's default
  std::string pathname() const;
  std::string search() const;    // "?query", or "" when the query is null or empty
  std::string hash() const;      // "#fragment", or "" when null or empty

  // The serialisation without a copy; valid until the Url changes or dies.
  std::string_view href_view() const noexcept { return buf_; }

  std::string scheme() const;  // without the ":"
  // True whenever there is a host, even the empty one of "file:///x".
  bool has_host() const noexcept { return has_host_; }
  // True even when empty, as for "http://a/?" and "http://a/#".
  bool has_query() const noexcept { return query_start_ != npos; }
  bool has_fragment() const noexcept { return fragment_start_ != npos; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const noexcept { return scheme_type_ != 0; }
  std::optional<std::uint16_t> port_number() const noexcept;

  // Replaces the path as the URL API's pathname setter does: "?" and "#" in
  // `path` become part of it, percent-encoded. Does nothing when the URL has
  // an opaque path.
  void set_path(std::string_view path);
  void clear_query();
  void clear_fragment();

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.buf_ == b.buf_; }

 private:
  friend class detail::Parser;
  friend ParseResult parse_with_reason(std::string_view input, const Url* base);
  static constexpr std::uint32_t npos = 0xffffffffu;

  Url() = default;
  std::uint32_t path_end() const noexcept;
  std::uint32_t query_end() const noexcept;
  std::string slice(std::uint32_t from, std::uint32_t to) const { return buf_.substr(from, to - from); }

  // Offsets into buf_. With a host the layout is
  //   scheme ":" "//" [username [":" password] "@"] host [":" port] path ["?" query] ["#" fragment]
  // and without one
  //   scheme ":" ["/."] path ["?" query] ["#" fragment]
  std::string buf_;
  std::uint32_t scheme_end_ = 0;        // index of the ":" after the scheme
  std::uint32_t username_end_ = 0;      // username is [scheme_end_ + 3, username_end_)
  std::uint32_t host_start_ = 0;        // just past the "@" when there are credentials
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = npos;     // index of "?"
  std::uint32_t fragment_start_ = npos;  // index of "#"
  std::int32_t port_ = -1;
  std::uint8_t scheme_type_ = 0;  // 0 when not special
  bool has_host_ = false;
  bool opaque_path_ = false;
};

struct ParseResult {
  std::optional<Url> url;
  ParseError error = ParseError::none;
  std::string_view reason() const noexcept { return describe(error); }
};

}  // namespace url
