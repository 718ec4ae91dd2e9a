// Pieces shared by the URL parser and the host parser. Not part of the API.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url.hpp"

namespace url::detail {

enum SchemeType : std::uint8_t { kNotSpecial = 0, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Inputs past this size are refused so that every offset fits in 32 bits even
// after each byte has grown into a three-byte escape.
constexpr std::size_t kMaxInput = std::size_t{1} << 28;

// What the parser trims from both ends of its input.
inline bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// Removes tabs and newlines everywhere and repairs invalid UTF-8. Returns a
// view of `in` itself when nothing needs to change.
std::string_view clean(std::string_view in, std::string& scratch);

// Percent-encode sets as bits of one table, so that a single lookup answers
// "must this byte be escaped here?". Every byte >= 0x80 is in every set: the
// parser only sees valid UTF-8, and escaping it byte by byte is the same as
// escaping the code point.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
};

constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> t{};
  constexpr std::uint8_t all = 0x7f;
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7e) t[c] = all;
  }
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t from_fragment = kFragment | kPath | kUserinfo | kComponent;
  constexpr std::uint8_t from_query = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent;
  add(" \"<>", from_fragment | from_query);
  add("`", from_fragment);
  add("#", from_query);
  add("'", kSpecialQuery);
  add("?^{}", kPath | kUserinfo | kComponent);
  add("/:;=@[\\]|", kUserinfo | kComponent);
  add("$%&+,", kComponent);
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kEncodeTable = make_encode_table();

// Bytes that end a path segment, each its own bit, so a scan can stop at any
// chosen mix of them with one table lookup per byte.
enum PathStop : std::uint8_t {
  kStopSlash = 1 << 0,
  kStopBackslash = 1 << 1,
  kStopQuery = 1 << 2,
  kStopFragment = 1 << 3,
};

constexpr std::array<std::uint8_t, 256> make_stop_table() {
  std::array<std::uint8_t, 256> t{};
  t['/'] = kStopSlash;
  t['\\'] = kStopBackslash;
  t['?'] = kStopQuery;
  t['#'] = kStopFragment;
  return t;
}

inline constexpr std::array<std::uint8_t, 256> kStopTable = make_stop_table();

inline bool in_set(unsigned char c, EncodeSet set) { return (kEncodeTable[c] & set) != 0; }

// Appends `in` to `out`, escaping as %XX every byte that is in `set`.
void append_encoded(std::string& out, std::string_view in, EncodeSet set);

inline bool is_ascii_alpha(unsigned char c) { return static_cast<unsigned char>((c | 0x20) - 'a') < 26; }
inline bool is_ascii_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Parses a host and appends its serialisation to `out`. `opaque` is true for
// URLs whose scheme is not special. On failure `out` may hold a partial host.
ParseError parse_host(std::string_view input, bool opaque, std::string& out);

}  // namespace url::detail
