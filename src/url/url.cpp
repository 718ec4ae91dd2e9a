// The URL parser and serialiser of the WHATWG URL Standard.
//
// Instead of a code-point-at-a-time state machine, each stage scans ahead to
// the end of its component and writes that component's serialisation straight
// into the Url's buffer. Components come in the same order in the input and in
// the serialisation, so the buffer only grows, except when ".." drops a path
// segment (a truncation) and for the rare "/." prefix added at the end.
#include <cstring>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "url.hpp"

namespace url {

namespace detail {
namespace {


// Matches lower case only, so the caller must lowercase the scheme first. The length picks the few
// names worth comparing.
SchemeType classify_scheme(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "ws" ? kWs : kNotSpecial;
    case 3: return s == "wss" ? kWss : s == "ftp" ? kFtp : kNotSpecial;
    case 4: return s == "http" ? kHttp : s == "file" ? kFile : kNotSpecial;
    case 5: return s == "https" ? kHttps : kNotSpecial;
    default: return kNotSpecial;
  }
}

// The -1 equals no port that can be parsed, so a scheme without a default keeps whatever port it
// is given, 80 included.
int default_port(std::uint8_t type) {
  switch (type) {
    case kHttp: case kWs: return 80;
    case kHttps: case kWss: return 443;
    case kFtp: return 21;
    default: return -1;
  }
}

bool is_scheme_char(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Two code points: an ASCII letter then ":" or "|".
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// 0 when `s` is an ordinary path segment, 1 for ".", 2 for "..", where each
// dot may also be written "%2e".
int dot_segment(std::string_view s) {
  auto is_pct_2e = [](std::string_view t) { return t.size() >= 3 && t[0] == '%' && t[1] == '2' && (t[2] | 0x20) == 'e'; };
  int dots = 0;
  // Stopping at three dots is enough to tell "..." from a real dot segment. ".%2E" counts two dots
  // and leaves nothing over, so it gives 2; ".a" gives 0 at the "a".
  while (!s.empty() && dots < 3) {
    if (s[0] == '.') {
      s.remove_prefix(1);
    } else if (is_pct_2e(s)) {
      s.remove_prefix(3);
    } else {
      return 0;
    }
    ++dots;
  }
  return s.empty() && dots <= 2 ? dots : 0;
}

}  // namespace

// Writes one Url in a single pass. Each stage takes the input index where its component begins,
// records the output offset before appending, and ends by calling the next stage, so offsets are
// set in buffer order. Use an instance once: parse() on an empty Url, followed by finish() if it
// succeeded, or set_path() on a complete one, which calls finish() itself. The input, the base and
// the Url must outlive it. After an error the Url is half written.
class Parser {
 public:
  Parser(std::string_view in, const Url* base, Url& url) : in_(in), n_(in.size()), base_(base), u_(url), b_(url.buf_) {}

  ParseError parse() {
    b_.reserve(n_ + (base_ != nullptr ? base_->buf_.size() : 0) + 8);
    std::size_t i = 0;
    if (n_ > 0 && is_ascii_alpha(byte(0))) {
      i = 1;
      while (i < n_ && is_scheme_char(byte(i))) ++i;
    }
    // i stays 0 unless the input starts with a letter. Without a ":" after the scheme characters,
    // as in "a/b", nothing has been written yet and no_scheme() reads again from index 0.
    if (i > 0 && i < n_ && in_[i] == ':') {
      b_.append(in_.data(), i);
      // The buffer holds nothing but the scheme at this point, so all of it can be lowercased;
      // classify_scheme() depends on that.
      for (char& c : b_) c = ascii_lower(c);
      u_.scheme_type_ = classify_scheme(b_);
      u_.scheme_end_ = static_cast<std::uint32_t>(i);
      b_ += ':';
      return after_scheme(i + 1);
    }
    return no_scheme();
  }

  // The pathname setter: the path start state with a state override.
  void set_path() {
    const std::size_t tail_from = u_.path_end();
    std::string tail = b_.substr(tail_from);
    const std::uint32_t query_offset = u_.query_start_ == Url::npos ? Url::npos : u_.query_start_ - static_cast<std::uint32_t>(tail_from);
    const std::uint32_t fragment_offset = u_.fragment_start_ == Url::npos ? Url::npos : u_.fragment_start_ - static_cast<std::uint32_t>(tail_from);
    // Without a host, cutting right after the scheme's colon also removes a "/." that finish() put
    // in earlier; finish() adds it again if the new path needs it.
    b_.resize(u_.has_host_ ? u_.path_start_ : u_.scheme_end_ + 1);
    u_.path_start_ = static_cast<std::uint32_t>(b_.size());
    // Must be set before path() runs: "?" and "#" then no longer end the path but are written as
    // %3F and %23.
    overriding_ = true;
    const int c = at(0);
    if (special()) {
      path(c == '/' || c == '\\' ? 1 : 0);
    } else if (c != -1) {
      path(c == '/' ? 1 : 0);
    } else if (!u_.has_host_) {
      b_ += '/';
    }
    const auto base_offset = static_cast<std::uint32_t>(b_.size());
    b_ += tail;
    u_.query_start_ = query_offset == Url::npos ? Url::npos : base_offset + query_offset;
    u_.fragment_start_ = fragment_offset == Url::npos ? Url::npos : base_offset + fragment_offset;
    finish();
  }

  // A URL without a host whose path starts with an empty segment would
  // re-parse with that segment as its host; "/." in front keeps it a path.
  void finish() {
    if (u_.has_host_ || u_.opaque_path_) return;
    const std::uint32_t ps = u_.path_start_;
    if (u_.path_end() - ps < 2 || b_[ps] != '/' || b_[ps + 1] != '/') return;
    b_.insert(ps, "/.");
    u_.path_start_ += 2;
    if (u_.query_start_ != Url::npos) u_.query_start_ += 2;
    if (u_.fragment_start_ != Url::npos) u_.fragment_start_ += 2;
  }

 private:
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(in_[i]); }
  // The int result keeps the end of input, -1, apart from every byte value, so stages can look
  // ahead without checking bounds themselves.
  int at(std::size_t i) const { return i < n_ ? byte(i) : -1; }
  bool special() const { return u_.scheme_type_ != kNotSpecial; }
  bool is_file() const { return u_.scheme_type_ == kFile; }
  bool base_is_file() const { return base_ != nullptr && base_->scheme_type_ == kFile; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(b_.size()); }
  bool is_slash(int c) const { return c == '/' || (c == '\\' && special()); }

  // The rest of the input, from `p`, starts with a drive letter that makes up
  // a whole segment.
  bool starts_with_drive_letter(std::size_t p) const {
    // p must not exceed n_, or the unsigned subtraction wraps around.
    if (n_ - p < 2 || !is_drive_letter(in_.substr(p, 2))) return false;
    const int c = at(p + 2);
    return c == -1 || c == '/' || c == '\\' || c == '?' || c == '#';
  }

  ParseError after_scheme(std::size_t p) {
    // Tested first because special() is true for file URLs as well.
    if (is_file()) return file(p);
    if (special()) {
      if (base_ != nullptr && base_->scheme_type_ == u_.scheme_type_) {
        if (at(p) == '/' && at(p + 1) == '/') return authority(skip_slashes(p + 2));
        return relative(p);
      }
      return authority(skip_slashes(p));
    }
    if (at(p) == '/') {
      if (at(p + 1) == '/') return authority(p + 2);
      // A single slash, as in "a:/b", starts a path without a host. path() writes its own "/", so
      // it gets the index after this one.
      no_host();
      u_.path_start_ = size();
      return path(p + 1);
    }
    return opaque_path(p);
  }

  std::size_t skip_slashes(std::size_t p) const {
    while (p < n_ && (in_[p] == '/' || in_[p] == '\\')) ++p;
    return p;
  }

  ParseError no_scheme() {
    const int c = at(0);
    // A base with an opaque path has no segments to resolve against, so it accepts a fragment and
    // nothing else: "mailto:x" works with "#f" but not with "y" or an empty input.
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) return ParseError::missing_scheme;
    b_.assign(base_->buf_, 0, base_->scheme_end_ + 1);
    u_.scheme_end_ = base_->scheme_end_;
    u_.scheme_type_ = base_->scheme_type_;
    if (base_->opaque_path_) {
      no_host();
      copy_path();
      u_.opaque_path_ = true;
      copy_query();
      return fragment(1);
    }
    if (base_is_file()) return file(0);
    return relative(0);
  }

  void no_host() {
    u_.has_host_ = false;
    // All three offsets meet at the end of the scheme, which makes the host slice empty;
    // Url::hostname() relies on this, as it does not test has_host_.
    u_.username_end_ = u_.host_start_ = u_.host_end_ = size();
    u_.port_ = -1;
  }

  // Takes the base's credentials, host and port. The scheme is already the
  // base's, so the base's offsets hold in this buffer too.
  void copy_authority() {
    if (!base_->has_host_) {
      no_host();
      return;
    }
    b_.append(base_->buf_, u_.scheme_end_ + 1, base_->path_start_ - (u_.scheme_end_ + 1));
    u_.has_host_ = true;
    u_.username_end_ = base_->username_end_;
    u_.host_start_ = base_->host_start_;
    u_.host_end_ = base_->host_end_;
    u_.port_ = base_->port_;
  }

  void copy_path() {
    // Starting at the base's path_start_ leaves out any "/." in front of it; finish() decides
    // afresh for the new URL.
    u_.path_start_ = size();
    b_.append(base_->buf_, base_->path_start_, base_->path_end() - base_->path_start_);
  }

  void copy_query() {
    if (base_->query_start_ == Url::npos) return;
    u_.query_start_ = size();
    b_.append(base_->buf_, base_->query_start_, base_->query_end() - base_->query_start_);
  }

  ParseError relative(std::size_t p) {
    const int c = at(p);
    if (is_slash(c)) return relative_slash(p + 1);
    copy_authority();
    copy_path();
    switch (c) {
      case -1: copy_query(); return ParseError::none;
      case '?': return query(p + 1);
      case '#': copy_query(); return fragment(p + 1);
      default: shorten(); return path(p);
    }
  }

  ParseError relative_slash(std::size_t p) {
    const int c = at(p);
    // The first slash is already consumed, so a second one means a new host, as in "//x/y".
    // Special schemes also take backslashes and any surplus slashes; with one slash alone the
    // base's authority stays.
    if (special() && (c == '/' || c == '\\')) return authority(skip_slashes(p + 1));
    if (c == '/') return authority(p + 1);
    copy_authority();
    u_.path_start_ = size();
    return path(p);
  }

  ParseError authority(std::size_t p) {
    b_ += "//";
    u_.has_host_ = true;
    std::size_t end = p;
    while (end < n_) {
      const char c = in_[end];
      if (c == '/' || c == '?' || c == '#' || (c == '\\' && special())) break;
      ++end;
    }
    // Everything up to the last "@" is credentials, split at the first ":".
    std::size_t at_pos = std::string_view::npos;
    // Searching backwards finds the last "@", so in "a@b@h" the user name is "a@b", written as
    // "a%40b".
    for (std::size_t i = end; i > p; --i) {
      if (in_[i - 1] == '@') {
        at_pos = i - 1;
        break;
      }
    }
    if (at_pos != std::string_view::npos) {
      const std::string_view userinfo = in_.substr(p, at_pos - p);
      const std::size_t colon = userinfo.find(':');
      const std::size_t start = b_.size();
      append_encoded(b_, userinfo.substr(0, colon), kUserinfo);
      // Recorded before the ":" is written, because Url::password() looks for the colon at exactly
      // this offset.
      u_.username_end_ = size();
      // An empty password loses its colon: "u:@h" becomes "u@h". If the user name is empty too,
      // nothing has been written and the "@" is dropped as well.
      if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
        b_ += ':';
        append_encoded(b_, userinfo.substr(colon + 1), kUserinfo);
      }
      if (b_.size() != start) b_ += '@';
      if (at_pos + 1 == end) return ParseError::empty_host;
      p = at_pos + 1;
    } else {
      u_.username_end_ = size();
    }
    u_.host_start_ = size();
    return host(p, end);
  }

  ParseError host(std::size_t p, std::size_t end) {
    std::size_t colon = p;
    bool in_brackets = false;
    // Colons inside brackets belong to an IPv6 address: in "[::1]:80" the loop stops at index 5,
    // not 1.
    for (; colon < end; ++colon) {
      const char c = in_[colon];
      if (c == '[') {
        in_brackets = true;
      } else if (c == ']') {
        in_brackets = false;
      } else if (c == ':' && !in_brackets) {
        break;
      }
    }
    if (colon == p) {
      if (colon < end || special()) return ParseError::empty_host;
    } else {
      const ParseError e = parse_host(in_.substr(p, colon - p), !special(), b_);
      if (e != ParseError::none) return e;
    }
    u_.host_end_ = size();
    if (colon < end) {
      std::uint32_t port = 0;
      for (std::size_t i = colon + 1; i < end; ++i) {
        if (!is_ascii_digit(byte(i))) return ParseError::invalid_port;
        port = port * 10 + (byte(i) - '0');
        // Checking after each digit keeps the value at 655359 or less, so a long run of digits
        // cannot overflow.
        if (port > 65535) return ParseError::invalid_port;
      }
      if (colon + 1 < end && static_cast<int>(port) != default_port(u_.scheme_type_)) {
        u_.port_ = static_cast<std::int32_t>(port);
        b_ += ':';
        b_ += std::to_string(port);
      }
    }
    return path_start(end);
  }

  ParseError path_start(std::size_t p) {
    u_.path_start_ = size();
    const int c = at(p);
    if (special()) return path(c == '/' || c == '\\' ? p + 1 : p);
    switch (c) {
      case -1: return ParseError::none;
      case '?': return query(p + 1);
      case '#': return fragment(p + 1);
      case '/': return path(p + 1);
      default: return path(p);
    }
  }

  // Drops the last path segment, except a drive letter alone in a file URL.
  void shorten() {
    const std::uint32_t ps = u_.path_start_;
    const std::size_t len = b_.size() - ps;
    if (len == 0) return;
    if (is_file() && len == 3 && is_ascii_alpha(static_cast<unsigned char>(b_[ps + 1])) && b_[ps + 2] == ':') return;
    // The path must still be the last thing in the buffer. A path that is not empty starts with
    // "/", so the search cannot reach back into the host: "/a/b" becomes "/a", and "/a" becomes
    // empty.
    b_.resize(b_.rfind('/'));
  }

  // Path segments from `p` on; each is written as "/" + segment. Segments
  // are escaped while they are scanned; the rare dot segments and drive
  // letters are then rewritten from the input.
  ParseError path(std::size_t p) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool sp = special();
    const std::uint8_t stops = kStopSlash | (sp ? kStopBackslash : 0) | (overriding_ ? 0 : kStopQuery | kStopFragment);
    while (true) {
      const std::size_t out_start = b_.size();
      b_ += '/';
      std::size_t q = p;
      while (true) {
        const std::size_t run = q;
        while (q < n_ && (kStopTable[byte(q)] & stops) == 0 && !in_set(byte(q), kPath)) ++q;
        b_.append(in_.data() + run, q - run);
        if (q == n_ || (kStopTable[byte(q)] & stops) != 0) break;
        const unsigned char c = byte(q++);
        const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xf]};
        b_.append(escape, 3);
      }
      // Taken from the input, not the output, so its length and dots are judged before any
      // escaping.
      const std::string_view segment = in_.substr(p, q - p);
      const int c = at(q);
      const bool slash = c == '/' || (sp && c == '\\');
      // Six characters is the longest dot segment, "%2e%2e"; this cheap test spares ordinary
      // segments the call.
      const int dots = segment.size() <= 6 && !segment.empty() && (segment[0] == '.' || segment[0] == '%')
                           ? dot_segment(segment)
                           : 0;
      if (dots != 0) {
        // Takes back the segment with its slash. A dot segment at the very end still leaves a
        // slash behind: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
        b_.resize(out_start);
        if (dots == 2) shorten();
        if (!slash) b_ += '/';
      } else if (is_file() && out_start == u_.path_start_ && is_drive_letter(segment)) {
        // Turns "C|" into "C:", in the first segment only. Neither character is escaped in a path,
        // so the separator sits exactly two bytes after out_start.
        b_[out_start + 2] = ':';
      }
      if (slash) {
        p = q + 1;
        continue;
      }
      if (c == '?') return query(q + 1);
      if (c == '#') return fragment(q + 1);
      return ParseError::none;
    }
  }

  ParseError opaque_path(std::size_t p) {
    no_host();
    u_.opaque_path_ = true;
    u_.path_start_ = size();
    std::size_t q = p;
    while (q < n_ && in_[q] != '?' && in_[q] != '#') ++q;
    std::string_view text = in_.substr(p, q - p);
    // A space right before the query or fragment is escaped so that the path
    // cannot end in a space once they are removed.
    const bool escape_last_space = q < n_ && !text.empty() && text.back() == ' ';
    // Just the final space is escaped, so two spaces before "?" come out as " %20".
    if (escape_last_space) text.remove_suffix(1);
    append_encoded(b_, text, kC0Control);
    if (escape_last_space) b_ += "%20";
    if (q == n_) return ParseError::none;
    return in_[q] == '?' ? query(q + 1) : fragment(q + 1);
  }

  ParseError query(std::size_t p) {
    const std::size_t hash = in_.find('#', p);
    const std::size_t end = hash == std::string_view::npos ? n_ : hash;
    u_.query_start_ = size();
    b_ += '?';
    // The query sets differ in the apostrophe, which is escaped for special schemes alone. A
    // further "?" is plain data.
    append_encoded(b_, in_.substr(p, end - p), special() ? kSpecialQuery : kQuery);
    if (end < n_) return fragment(end + 1);
    return ParseError::none;
  }

  ParseError fragment(std::size_t p) {
    u_.fragment_start_ = size();
    b_ += '#';
    // The fragment takes all the remaining input, later "#" characters included. When nothing
    // follows, the lone "#" is still kept.
    if (p < n_) append_encoded(b_, in_.substr(p), kFragment);
    return ParseError::none;
  }

  // ---- file URLs --------------------------------------------------------

  void begin_file_host() {
    b_ += "//";
    u_.has_host_ = true;
    u_.username_end_ = u_.host_start_ = size();
  }

  void copy_base_host() {
    b_.append(base_->buf_, base_->host_start_, base_->host_end_ - base_->host_start_);
  }

  ParseError file(std::size_t p) {
    begin_file_host();
    const int c = at(p);
    if (c == '/' || c == '\\') return file_slash(p + 1);
    if (base_is_file()) {
      copy_base_host();
      u_.host_end_ = size();
      copy_path();
      switch (c) {
        case -1: copy_query(); return ParseError::none;
        case '?': return query(p + 1);
        case '#': copy_query(); return fragment(p + 1);
        default:
          if (starts_with_drive_letter(p)) {
            b_.resize(u_.path_start_);
          } else {
            shorten();
          }
          return path(p);
      }
    }
    u_.host_end_ = u_.path_start_ = size();
    return path(p);
  }

  ParseError file_slash(std::size_t p) {
    const int c = at(p);
    if (c == '/' || c == '\\') return file_host(p + 1);
    if (base_is_file()) {
      copy_base_host();
      u_.host_end_ = u_.path_start_ = size();
      // "/C:/a" + "x" keeps the drive: the base's first segment carries over.
      const std::string& bb = base_->buf_;
      const std::uint32_t bps = base_->path_start_;
      const std::uint32_t bpe = base_->path_end();
      if (!starts_with_drive_letter(p) && bpe - bps >= 3 && is_ascii_alpha(static_cast<unsigned char>(bb[bps + 1])) &&
          bb[bps + 2] == ':' && (bpe - bps == 3 || bb[bps + 3] == '/')) {
        b_.append(bb, bps, 3);
      }
      return path(p);
    }
    u_.host_end_ = u_.path_start_ = size();
    return path(p);
  }

  ParseError file_host(std::size_t p) {
    std::size_t end = p;
    while (end < n_) {
      const char c = in_[end];
      if (c == '/' || c == '\\' || c == '?' || c == '#') break;
      ++end;
    }
    const std::string_view text = in_.substr(p, end - p);
    if (is_drive_letter(text)) {
      // "file://C:/x": the drive letter is the first path segment, not a host.
      u_.host_end_ = u_.path_start_ = size();
      return path(p);
    }
    if (!text.empty()) {
      const ParseError e = parse_host(text, false, b_);
      if (e != ParseError::none) return e;
      if (std::string_view(b_).substr(u_.host_start_) == "localhost") b_.resize(u_.host_start_);
    }
    u_.host_end_ = size();
    return path_start(end);
  }

  std::string_view in_;
  std::size_t n_;
  const Url* base_;
  Url& u_;
  // Refers to the buffer inside u_, so appending here changes the Url directly.
  std::string& b_;
  bool overriding_ = false;
};

}  // namespace detail

ParseResult parse_with_reason(std::string_view input, const Url* base) {
  ParseResult result;
  while (!input.empty() && detail::is_c0_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
  while (!input.empty() && detail::is_c0_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  // Checked before clean(), which can lengthen the input: a single invalid byte turns into the
  // three bytes of U+FFFD.
  if (input.size() > detail::kMaxInput) {
    result.error = ParseError::too_long;
    return result;
  }
  // Must live as long as the parser, since the cleaned input may be a view into it.
  std::string scratch;
  input = detail::clean(input, scratch);
  Url url;
  detail::Parser parser(input, base, url);
  result.error = parser.parse();
  // On failure the partly written url is dropped and the result carries the error alone. finish()
  // needs offsets that are set only after a complete parse.
  if (result.error == ParseError::none) {
    parser.finish();
    result.url = std::move(url);
  }
  return result;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  return std::move(parse_with_reason(input, base).url);
}

void Url::set_path(std::string_view path) {
  // An opaque path cannot be replaced, and the call then does nothing; the same goes for a path
  // that is too long. Unlike in parsing, spaces at the ends are not trimmed but escaped.
  if (opaque_path_) return;
  std::string scratch;
  path = detail::clean(path, scratch);
  if (path.size() > detail::kMaxInput) return;
  detail::Parser parser(path, nullptr, *this);
  parser.set_path();
}

}  // namespace url
