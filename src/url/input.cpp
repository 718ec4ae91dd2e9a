// What the parser reads: the input without tabs and newlines, as valid
// UTF-8.
#include <cstring>
#include <string>
#include <string_view>

#include "internal.hpp"

namespace url::detail {
namespace {

// The length of the well-formed UTF-8 sequence at p, or 0 when it is
// ill-formed; then `skip` is the length of its maximal ill-formed subpart (at
// least 1), which a decoder replaces with one U+FFFD.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& skip) {
  unsigned char c = *p;
  if (c < 0x80) return 1;
  int needed;
  unsigned char lower = 0x80, upper = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    needed = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    needed = 2;
    if (c == 0xE0) lower = 0xA0;
    if (c == 0xED) upper = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    needed = 3;
    if (c == 0xF0) lower = 0x90;
    if (c == 0xF4) upper = 0x8F;
  } else {
    skip = 1;
    return 0;
  }
  const unsigned char* q = p + 1;
  int seen = 0;
  while (seen < needed && q < end && *q >= lower && *q <= upper) {
    lower = 0x80;
    upper = 0xBF;
    ++q;
    ++seen;
  }
  if (seen == needed) return static_cast<std::size_t>(q - p);
  skip = static_cast<std::size_t>(q - p);
  return 0;
}

// Appends the bytes in [p, end) as valid UTF-8, replacing each maximal
// ill-formed subsequence with U+FFFD as a UTF-8 decoder would.
void append_valid_utf8(std::string& out, const unsigned char* p, const unsigned char* end) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  while (p < end) {
    std::size_t skip = 0;
    std::size_t n = utf8_sequence(p, end, skip);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append(kReplacement, 3);
      p += skip;
    }
  }
}

bool is_valid_utf8(const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    std::size_t skip = 0;
    std::size_t n = utf8_sequence(p, end, skip);
    if (!n) return false;
    p += n;
  }
  return true;
}

bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Removes tabs and newlines everywhere and repairs invalid UTF-8. Returns a
// view of `in` itself when nothing needs to change.
std::string_view clean(std::string_view in, std::string& scratch) {
  // Eight bytes at a time: `high` collects the top bits, `low` flags every
  // byte below 0x0e (and may flag a few more; those get the exact check).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
  std::uint64_t high = 0, low = 0;
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, in.data() + i, 8);
    high |= w;
    low |= (w - kOnes * 0x0e) & ~w;
  }
  bool has_tab = false;
  for (; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    high |= c;
    has_tab |= is_tab_or_newline(c);
  }
  if ((low & kTops) != 0) {
    for (char c : in) has_tab |= is_tab_or_newline(static_cast<unsigned char>(c));
  }
  if (has_tab) {
    scratch.reserve(in.size());
    for (char c : in) {
      if (!is_tab_or_newline(static_cast<unsigned char>(c))) scratch += c;
    }
    in = scratch;
  }
  if ((high & kTops) != 0) {
    auto* b = reinterpret_cast<const unsigned char*>(in.data());
    if (!is_valid_utf8(b, b + in.size())) {
      std::string fixed;
      fixed.reserve(in.size() + 16);
      append_valid_utf8(fixed, b, b + in.size());
      scratch = std::move(fixed);
      in = scratch;
    }
  }
  return in;
}

}  // namespace url::detail
