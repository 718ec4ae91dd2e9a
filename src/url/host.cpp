// Host parsing: IPv6 and IPv4 addresses, domains (through ICU's UTS #46
// implementation) and the opaque hosts of non-special URLs.
#include <unicode/uidna.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.hpp"

namespace url::detail {
namespace {

// Characters that may never appear in a host; '%' is allowed in opaque
// hosts, where it starts an escape.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// ---- IPv6 -------------------------------------------------------------

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  std::size_t p = 0;
  int piece = 0;
  int compress = -1;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress != -1) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces, as in "::ffff:1.2.3.4".
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return false;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(const std::array<std::uint16_t, 8>& a, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '[';
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = a[i];
    char digits[4];
    int k = 0;
    do {
      digits[k++] = kHex[v & 0xf];
      v >>= 4;
    } while (v != 0);
    while (k > 0) out += digits[--k];
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- IPv4 -------------------------------------------------------------

// Parses one dotted part: decimal, "0x" hex or "0" octal. Values saturate
// well above 2^32, which is enough to reject them later.
bool parse_ipv4_number(std::string_view in, std::uint64_t& out) {
  if (in.empty()) return false;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return false;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return false;
      digit = c - '0';
      if (digit >= radix) return false;
    }
    value = value * radix + digit;
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  out = value;
  return true;
}

// True when the last label (ignoring one trailing dot) looks like a number,
// which makes the whole host an IPv4 address or a failure.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  std::size_t dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  return false;
}

bool parse_ipv4(std::string_view in, std::uint32_t& out) {
  std::uint64_t numbers[4];
  int count = 0;
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // one trailing dot is allowed
  std::size_t start = 0;
  while (true) {
    std::size_t dot = in.find('.', start);
    std::string_view part = in.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t v = numbers[count - 1];
  for (int i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  out = static_cast<std::uint32_t>(v);
  return true;
}

void serialize_ipv4(std::uint32_t v, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((v >> (8 * i)) & 0xff);
    if (i != 0) out += '.';
  }
}

// ---- Domains ----------------------------------------------------------

const UIDNA* uts46() {
  // Created once; ICU documents the UTS #46 object as safe to share.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors ICU reports that the URL Standard does not treat as failures: it
// turns off CheckHyphens and VerifyDnsLength.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool icu_to_ascii_whole(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return false;
  std::size_t start = out.size();
  std::size_t capacity = domain.size() * 2 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data() + start,
                                         static_cast<int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(len) + 1;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.resize(start + static_cast<std::size_t>(len));
    return true;
  }
  return false;
}

// ICU rewrites each label in place inside the whole name, which costs time
// proportional to the name's length per label: quadratic for a name made of
// many short labels. Names past this size go through ICU in label-aligned
// pieces instead. Such names are far beyond what DNS can resolve (253 octets);
// the only effect of the split is that the Bidi Rule sees one piece at a time.
constexpr std::size_t kIdnaPiece = 4096;

bool icu_to_ascii(std::string_view domain, std::string& out) {
  while (domain.size() > kIdnaPiece) {
    const std::size_t dot = domain.find('.', kIdnaPiece);
    if (dot == std::string_view::npos) break;
    if (!icu_to_ascii_whole(domain.substr(0, dot), out)) return false;
    out += '.';
    domain.remove_prefix(dot + 1);
  }
  return icu_to_ascii_whole(domain, out);
}

// An ASCII domain is only lowercased: browsers have long taken ASCII hosts as
// written, "xn--" labels that are not valid Punycode included, and the URL
// Standard now does the same (UTS #46 failures there are validation errors,
// never failures). Only a domain with a non-ASCII code point goes to UTS #46.
bool needs_icu(std::string_view domain) {
  unsigned char high = 0;
  for (char c : domain) high |= static_cast<unsigned char>(c);
  return high >= 0x80;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(in[i + 2])));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* p = in.data();
  const char* end = p + in.size();
  while (p != end) {
    const char* run = p;
    while (p != end && !in_set(static_cast<unsigned char>(*p), set)) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
    out.append(escape, 3);
  }
}

ParseError parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return ParseError::invalid_ipv6;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return ParseError::invalid_ipv6;
    serialize_ipv6(address, out);
    return ParseError::none;
  }
  if (opaque) {
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return ParseError::invalid_host_char;
    }
    append_encoded(out, input, kC0Control);
    return ParseError::none;
  }

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  if (needs_icu(domain)) {
    if (!icu_to_ascii(domain, out)) {
      out.resize(start);
      return ParseError::invalid_domain;
    }
  } else {
    out.resize(start + domain.size());
    char* o = out.data() + start;
    for (char c : domain) *o++ = ascii_lower(c);
  }
  std::string_view ascii(out.data() + start, out.size() - start);
  if (ascii.empty()) return ParseError::empty_host;
  for (char c : ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return ParseError::invalid_domain_char;
  }
  if (ends_in_number(ascii)) {
    std::uint32_t v;
    if (!parse_ipv4(ascii, v)) return ParseError::invalid_ipv4;
    out.resize(start);
    serialize_ipv4(v, out);
  }
  return ParseError::none;
}

}  // namespace url::detail
