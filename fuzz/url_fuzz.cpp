// libFuzzer target for the URL parser. Besides not crashing, every URL that
// parses must serialise to a fixed point: parsing its href again gives the
// same href. The same holds after the mutations the app performs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.hpp"
#include "url/url.hpp"

namespace {

void check_fixed_point(const url::Url& u) {
  const std::string href = u.href();
  std::optional<url::Url> again = url::parse(href);
  fuzz::require(again.has_value(), "serialisation does not parse", href);
  fuzz::require(again->href() == href, "serialisation is not a fixed point", href);
  // Getters must stay inside the buffer and agree with each other.
  fuzz::require(href.rfind(u.protocol(), 0) == 0, "protocol is not a prefix", href);
  fuzz::require(u.pathname().size() <= href.size(), "pathname longer than href", href);
  fuzz::require(again->origin() == u.origin(), "origin changed on re-parse", href);
  (void)u.username(), (void)u.password(), (void)u.host(), (void)u.port(), (void)u.search(), (void)u.hash();
}

void check(std::string_view input, const url::Url* base) {
  url::ParseResult r = url::parse_with_reason(input, base);
  if (!r.url) {
    fuzz::require(!r.reason().empty(), "failure without a reason", input);
    return;
  }
  check_fixed_point(*r.url);

  // The app's mutations keep the URL valid and re-parsable.
  url::Url u = *r.url;
  u.set_path(input.substr(input.size() / 2));
  check_fixed_point(u);
  u.clear_query();
  check_fixed_point(u);
  u.clear_fragment();
  check_fixed_point(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const url::Url http_base = *url::parse("https://user:pass@example.org:8080/dir/sub/file?x=1#frag");
  static const url::Url file_base = *url::parse("file:///C:/Users/zolt/doc.txt");
  static const url::Url opaque_base = *url::parse("zolt:acme/x?q");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  check(input, &http_base);
  check(input, &file_base);
  check(input, &opaque_base);
  return 0;
}
