/*
 * Runs the URL parser over tables of inputs and expected results, with a few built-up cases at the
 * end for size and concurrency. Strings go through url::parse, directly or by way of must_parse,
 * and the resulting url::Url is checked through href(), its getters or its mutators. Several tests
 * parse the serialised output again, because an href that changes on a second pass would no longer
 * name the same URL. Rejected inputs go through parse_with_reason, which has to agree with parse
 * and give a particular ParseError.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Parses input that a test expects to be valid. A failure is recorded with ADD_FAILURE, which
// doesn't stop the test, and about:invalid is returned so that the caller still has a Url to work
// on. The argument of value_or is evaluated on every call, even when the input parsed, so
// about:invalid must itself stay parseable.
url::Url must_parse(std::string_view input, const url::Url* base = nullptr) {
  auto u = url::parse(input, base);
  if (!u) ADD_FAILURE() << "failed to parse " << input;
  return u.value_or(*url::parse("about:invalid"));
}

// ---- Serialisation ---------------------------------------------------------

struct HrefCase {
  const char* input;
  const char* base;  // nullptr for none
  const char* href;
};

// Empty fixture that binds the HrefCase parameter type to the TEST_P below.
class Href : public ::testing::TestWithParam<HrefCase> {};

TEST_P(Href, Serialises) {
  const HrefCase& c = GetParam();
  // Keeps the parsed base alive while parse uses a pointer to it. Rows without a base leave it
  // empty and pass a null pointer.
  std::optional<url::Url> base;
  if (c.base) base = must_parse(c.base);
  auto u = url::parse(c.input, base ? &*base : nullptr);
  // Fatal, because u is dereferenced next. The streamed message is evaluated only on failure, so
  // passing rows don't pay for the second parse that fetches the reason.
  ASSERT_TRUE(u) << c.input << " — " << url::parse_with_reason(c.input, base ? &*base : nullptr).reason();
  EXPECT_EQ(u->href(), c.href) << c.input;
  // The serialisation is a fixed point of the parser.
  auto again = url::parse(u->href());
  // The second parse gets no base, so an href that isn't absolute would fail here.
  ASSERT_TRUE(again) << u->href();
  EXPECT_EQ(again->href(), u->href());
}

// Rows are named by position, as URLs hold characters that test names can't, so inserting one
// renumbers those after it. Some rows mark a boundary together: 1:0:0:2:0:0:0:3 has zero runs of
// two and three and the longer becomes ::, in 1:0:0:2:0:0:3:4 the runs tie and the first wins, and
// a lone zero stays. 0300.0250.1.1 is read with octal parts, giving 192.168.1.1. With an http
// base, http:y is relative, but https:y changes the scheme and y becomes the host.
INSTANTIATE_TEST_SUITE_P(
    Url, Href,
    ::testing::Values(
        // Case and default ports.
        HrefCase{"HTTP://ZOLT.Example:80/a", nullptr, "http://zolt.example/a"},
        HrefCase{"https://h:443/", nullptr, "https://h/"},
        HrefCase{"http://h:443/", nullptr, "http://h:443/"},
        HrefCase{"ws://h:80/ wss://h:443", nullptr, "ws://h/%20wss://h:443"},
        HrefCase{"ftp://h:0021/", nullptr, "ftp://h/"},
        HrefCase{"http://h:/", nullptr, "http://h/"},
        HrefCase{"http://h:65535/", nullptr, "http://h:65535/"},
        // Non-special schemes: opaque hosts keep case, paths may be opaque.
        HrefCase{"zolt://Acme/X", nullptr, "zolt://Acme/X"},
        HrefCase{"zolt:", nullptr, "zolt:"},
        HrefCase{"ZOLT:acme/x", nullptr, "zolt:acme/x"},
        HrefCase{"zolt://", nullptr, "zolt://"},
        HrefCase{"zolt://h", nullptr, "zolt://h"},
        HrefCase{"zolt://a%zz/", nullptr, "zolt://a%zz/"},
        HrefCase{"mailto:a@b", nullptr, "mailto:a@b"},
        HrefCase{"data:text/plain,a b ?q", nullptr, "data:text/plain,a b%20?q"},
        HrefCase{"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
        HrefCase{"web+demo:/..//x", nullptr, "web+demo:/.//x"},
        // Dot segments, also percent-encoded, never climb above the host.
        HrefCase{"http://h/../../a", nullptr, "http://h/a"},
        HrefCase{"http://h/x/%2e%2E/y", nullptr, "http://h/y"},
        HrefCase{"http://h/x/.%2E/./y/.", nullptr, "http://h/y/"},
        HrefCase{"http://h/x/..", nullptr, "http://h/"},
        HrefCase{"http://h/x/%2e./..%2e", nullptr, "http://h/..%2e"},
        HrefCase{"http://h/a/.../%2e%2e%2e/..", nullptr, "http://h/a/.../"},
        // Percent-encode sets.
        HrefCase{"http://u s:p@ss@h/p a\"th^{}?q 'u\"#f `g", nullptr,
                 "http://u%20s:p%40ss@h/p%20a%22th%5E%7B%7D?q%20%27u%22#f%20%60g"},
        HrefCase{"zolt://h/?q'", nullptr, "zolt://h/?q'"},
        HrefCase{"http://h/\xC3\xA9\xFF", nullptr, "http://h/%C3%A9%EF%BF%BD"},
        HrefCase{"http://:@h/", nullptr, "http://h/"},
        HrefCase{"http://:p@h/", nullptr, "http://:p@h/"},
        // Tabs, newlines and surrounding controls.
        HrefCase{" \x01http://h/a\tb\nc\r\x1f ", nullptr, "http://h/abc"},
        HrefCase{"ht\ttp://h", nullptr, "http://h/"},
        // Hosts.
        HrefCase{"https://B\xC3\xBC""cher.example/", nullptr, "https://xn--bcher-kva.example/"},
        HrefCase{"http://%41.com/", nullptr, "http://a.com/"},
        HrefCase{"http://xn--bcher-kva.example/", nullptr, "http://xn--bcher-kva.example/"},
        HrefCase{"http://fa\xC3\x9F.de/", nullptr, "http://xn--fa-hia.de/"},
        // An ASCII host is only lowercased, whatever its "xn--" labels hold
        // (the URL Standard since whatwg/url#914, and web-platform-tests' URL data); a host with
        // a non-ASCII code point is still held to UTS #46 (toascii.json: "xn--a.\u00DF").
        HrefCase{"http://xn--a/", nullptr, "http://xn--a/"},
        HrefCase{"http://a.b.c.XN--pokxncvks/", nullptr, "http://a.b.c.xn--pokxncvks/"},
        HrefCase{"http://10.0.0.xn--pokxncvks/", nullptr, "http://10.0.0.xn--pokxncvks/"},
        HrefCase{"https://xn--/", nullptr, "https://xn--/"},
        HrefCase{"http://%58n--1ug.example/", nullptr, "http://xn--1ug.example/"},
        HrefCase{"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://0300.0250.1.1./", nullptr, "http://192.168.1.1/"},
        HrefCase{"http://1.2.3.4.5.example/", nullptr, "http://1.2.3.4.5.example/"},
        HrefCase{"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
        HrefCase{"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
        HrefCase{"http://[1:0:2:3:4:5:6:7]/", nullptr, "http://[1:0:2:3:4:5:6:7]/"},
        HrefCase{"http://[::FFFF:192.168.0.1]:8080/", nullptr, "http://[::ffff:c0a8:1]:8080/"},
        HrefCase{"zolt://[::1]/", nullptr, "zolt://[::1]/"},
        HrefCase{"zolt://%C3%A9/", nullptr, "zolt://%C3%A9/"},
        // File URLs and drive letters.
        HrefCase{"file:///C|/x", nullptr, "file:///C:/x"},
        HrefCase{"file://localhost/a", nullptr, "file:///a"},
        HrefCase{"file://C:/a/../../b", nullptr, "file:///C:/b"},
        HrefCase{"file:c:\\a\\b", nullptr, "file:///c:/a/b"},
        HrefCase{"file://Host/x", nullptr, "file://host/x"},
        HrefCase{"file:", nullptr, "file:///"},
        HrefCase{"/d", "file:///C:/a/b", "file:///C:/d"},
        HrefCase{"..", "file:///C:/", "file:///C:/"},
        HrefCase{"D|/x", "file:///C:/a/b", "file:///D:/x"},
        HrefCase{"?q", "file://h/a/b?x#f", "file://h/a/b?q"},
        HrefCase{"//server/share", "file:///C:/a", "file://server/share"},
        // Relative references.
        HrefCase{"b/../c?x#y", "http://h/a/b", "http://h/a/c?x#y"},
        HrefCase{"", "http://h/a?q#f", "http://h/a?q"},
        HrefCase{"#g", "http://h/a?q#f", "http://h/a?q#g"},
        HrefCase{"?", "http://h/a?q#f", "http://h/a?"},
        HrefCase{"\\\\other\\x", "http://h/a", "http://other/x"},
        HrefCase{"//other", "http://u:p@h:81/a", "http://other/"},
        HrefCase{"/x", "http://u:p@h:81/a", "http://u:p@h:81/x"},
        HrefCase{"http:y", "http://h/a/b", "http://h/a/y"},
        HrefCase{"https:y", "http://h/a/b", "https://y/"},
        HrefCase{"c", "zolt://h/a/b", "zolt://h/a/c"},
        HrefCase{"../c", "zolt:/a/b", "zolt:/c"},
        HrefCase{"#x", "mailto:a@b?s", "mailto:a@b?s#x"},
        HrefCase{"zolt:other", "zolt://h/a", "zolt:other"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- Getters ---------------------------------------------------------------

struct PartsCase {
  const char* input;
  // Includes the trailing colon, which scheme() leaves out.
  const char* protocol;
  const char* username;
  const char* password;
  // Hostname plus a colon and the port, if the URL keeps one.
  const char* host;
  // IPv6 addresses keep their square brackets here.
  const char* hostname;
  const char* port;
  // Leaves out the /. that href() puts before a hostless path starting with two slashes:
  // web+demo:/.//p gives //p.
  const char* pathname;
  // Starts with ? when the query has text, but a bare ? gives an empty string, so this getter
  // can't tell an empty query from a missing one. The hash getter treats a lone # the same way.
  const char* search;
  const char* hash;
};

TEST(Url, GettersSplitTheSerialisation) {
  const PartsCase cases[] = {
      {"https://u:p@Example.com:8443/a/b?q=1#top", "https:", "u", "p", "example.com:8443", "example.com", "8443",
       "/a/b", "?q=1", "#top"},
      {"zolt://Acme/X", "zolt:", "", "", "Acme", "Acme", "", "/X", "", ""},
      {"zolt:", "zolt:", "", "", "", "", "", "", "", ""},
      {"zolt:acme/x?", "zolt:", "", "", "", "", "", "acme/x", "", ""},
      {"http://[::1]:81/#", "http:", "", "", "[::1]:81", "[::1]", "81", "/", "", ""},
      {"file:///C:/x", "file:", "", "", "", "", "", "/C:/x", "", ""},
      {"web+demo:/.//p", "web+demo:", "", "", "", "", "", "//p", "", ""},
      {"http://u@h", "http:", "u", "", "h", "h", "", "/", "", ""},
  };
  for (const auto& c : cases) {
    // Adds the input to the failure messages below, which otherwise wouldn't show which row broke.
    SCOPED_TRACE(c.input);
    url::Url u = must_parse(c.input);
    EXPECT_EQ(u.protocol(), c.protocol);
    EXPECT_EQ(u.username(), c.username);
    EXPECT_EQ(u.password(), c.password);
    EXPECT_EQ(u.host(), c.host);
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.port(), c.port);
    EXPECT_EQ(u.pathname(), c.pathname);
    EXPECT_EQ(u.search(), c.search);
    EXPECT_EQ(u.hash(), c.hash);
  }
}

TEST(Url, StructuralQueries) {
  struct Case {
    const char* input;
    bool has_host, has_query, has_fragment, opaque, special;
    int port;  // -1 for none
  };
  const Case cases[] = {
      {"http://a/?", true, true, false, false, true, -1},
      {"http://a/#", true, false, true, false, true, -1},
      {"file:///x", true, false, false, false, true, -1},
      {"zolt:acme/x", false, false, false, true, false, -1},
      {"zolt:/acme/x", false, false, false, false, false, -1},
      {"zolt://h:99/", true, false, false, false, false, 99},
      {"https://h:443/", true, false, false, false, true, -1},
      {"ws://h:0/", true, false, false, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    url::Url u = must_parse(c.input);
    EXPECT_EQ(u.has_host(), c.has_host);
    EXPECT_EQ(u.has_query(), c.has_query);
    EXPECT_EQ(u.has_fragment(), c.has_fragment);
    EXPECT_EQ(u.has_opaque_path(), c.opaque);
    EXPECT_EQ(u.is_special(), c.special);
    EXPECT_EQ(u.port_number().has_value(), c.port >= 0);
    if (c.port >= 0) {
      EXPECT_EQ(*u.port_number(), c.port);
    }
  }
  EXPECT_EQ(must_parse("HTTP://h/").scheme(), "http");
}

TEST(Url, Origin) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Example.com:443/a?b", "https://example.com"},
      {"http://h:8080/", "http://h:8080"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"blob:https://a.example:8443/uuid", "https://a.example:8443"},
      {"blob:ftp://a.example/uuid", "null"},
      {"blob:zolt://a/uuid", "null"},
      {"blob:not a url", "null"},
      {"file:///etc/passwd", "null"},
      {"zolt://Acme/X", "null"},
      {"about:blank", "null"},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(must_parse(input).origin(), origin) << input;
}

// ---- Failures --------------------------------------------------------------

TEST(Url, FailuresComeWithAShortReason) {
  const std::pair<const char*, url::ParseError> cases[] = {
      {"", url::ParseError::missing_scheme},
      {"/relative", url::ParseError::missing_scheme},
      {"1http://h/", url::ParseError::missing_scheme},
      {"http://h:65536/", url::ParseError::invalid_port},
      {"http://h:8o/", url::ParseError::invalid_port},
      {"zolt://:80/", url::ParseError::empty_host},
      {"http:///", url::ParseError::empty_host},
      {"http://user@/", url::ParseError::empty_host},
      {"http://%C2%AD/", url::ParseError::empty_host},
      {"http://1.2.3.08/", url::ParseError::invalid_ipv4},
      {"http://1.2.3.4.5/", url::ParseError::invalid_ipv4},
      {"http://256.256.256.256/", url::ParseError::invalid_ipv4},
      {"http://4294967296/", url::ParseError::invalid_ipv4},
      {"http://[1::2::3]/", url::ParseError::invalid_ipv6},
      {"http://[::1/", url::ParseError::invalid_ipv6},
      {"http://[1:2:3:4:5:6:7:8:9]/", url::ParseError::invalid_ipv6},
      {"http://[::1.2.3.]/", url::ParseError::invalid_ipv6},
      {"http://xn--a.\xC3\x9F/", url::ParseError::invalid_domain},
      {"http://a\xD7\x90.example/", url::ParseError::invalid_domain},  // bidi rule
      {"http://a\xE2\x80\x8D""b.example/", url::ParseError::invalid_domain},  // joiner out of context
      {"http://a%25b/", url::ParseError::invalid_domain_char},
      {"http://a<b/", url::ParseError::invalid_domain_char},
      {"http://\xEF\xBC\x8F""x/", url::ParseError::invalid_domain_char},  // fullwidth "/"
      {"zolt://a b/", url::ParseError::invalid_host_char},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    url::ParseResult r = url::parse_with_reason(input);
    EXPECT_FALSE(r.url);
    EXPECT_FALSE(url::parse(input));
    EXPECT_EQ(r.error, error);
    EXPECT_FALSE(r.reason().empty());
    // The bound is exclusive, so a reason may have at most 39 characters.
    EXPECT_LT(r.reason().size(), 40u);
  }
  EXPECT_EQ(url::describe(url::ParseError::invalid_port), "invalid port number");
  EXPECT_EQ(url::describe(url::ParseError::missing_scheme), "relative URL without a base");
  EXPECT_EQ(url::parse_with_reason("zolt:x").reason(), "");
  // An opaque path has no segments to resolve x against, so the error is the same as with no base.
  // A bare fragment does work on such a base, as the #x row for mailto shows.
  url::Url opaque_base = must_parse("mailto:a@b");
  EXPECT_EQ(url::parse_with_reason("x", &opaque_base).error, url::ParseError::missing_scheme);
}

// ---- Mutation --------------------------------------------------------------

TEST(Url, SetPathActsLikeThePathnameSetter) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://h/a/b?q#f", "/", "http://h/?q#f"},
      {"http://h/a", "", "http://h/"},
      {"http://h/a", "x/../y z?#", "http://h/y%20z%3F%23"},
      {"http://h/a", "\\c\\d", "http://h/c/d"},
      {"zolt://h/a?q", "", "zolt://h?q"},
      {"zolt:/a", "", "zolt:/"},
      {"zolt:/a", "//b", "zolt:/.//b"},
      {"zolt:/.//a", "/b", "zolt:/b"},
      {"file:///a", "/C|/x/..", "file:///C:/"},
      {"zolt:opaque?q", "/new", "zolt:opaque?q"},
  };
  for (const auto& [input, path, expected] : cases) {
    url::Url u = must_parse(input);
    u.set_path(path);
    EXPECT_EQ(u.href(), expected) << input << " + " << path;
    EXPECT_EQ(url::parse(u.href())->href(), u.href());
  }
}

// Each call removes its own part and leaves the other, in either order: query first here, fragment
// first for the data URL.
TEST(Url, ClearQueryAndFragment) {
  url::Url u = must_parse("http://h/p?q=1#frag");
  u.clear_query();
  EXPECT_EQ(u.href(), "http://h/p#frag");
  EXPECT_FALSE(u.has_query());
  EXPECT_EQ(u.hash(), "#frag");
  u.clear_fragment();
  EXPECT_EQ(u.href(), "http://h/p");
  EXPECT_FALSE(u.has_fragment());
  u.clear_query();  // nothing left to clear
  EXPECT_EQ(u, must_parse("http://h/p"));

  // The space before "?" is escaped when parsed, so clearing keeps it visible.
  url::Url opaque = must_parse("data:a b ?x#y");
  opaque.clear_fragment();
  opaque.clear_query();
  EXPECT_EQ(opaque.href(), "data:a b%20");
  // A raw space at the end would be trimmed by this second parse and the href would change; %20
  // survives.
  EXPECT_EQ(url::parse(opaque.href())->href(), opaque.href());
}

// ---- Robustness ------------------------------------------------------------

TEST(Url, LongInputsStayCorrect) {
  // Each a/../ adds a segment and removes it again, so 100000 characters of path reduce to the
  // final end.
  std::string climb = "http://h/";
  for (int i = 0; i < 20000; ++i) climb += "a/../";
  climb += "end";
  EXPECT_EQ(must_parse(climb).href(), "http://h/end");

  // The last @ ends the userinfo, so of 50000 the first 49999 belong to the username and are
  // escaped as %40.
  std::string userinfo = "http://" + std::string(50000, '@') + "h/";
  url::Url u = must_parse(userinfo);
  std::string escaped_ats;
  for (int i = 0; i < 49999; ++i) escaped_ats += "%40";
  EXPECT_EQ(u.username(), escaped_ats);
  EXPECT_EQ(u.hostname(), "h");
}

TEST(Url, ParsesInternationalHostsFromManyThreads) {
  std::vector<std::thread> threads;
  // One int per thread, allocated before the threads start, so each writes its own element without
  // a lock. Elements of std::vector<bool> can share a byte, and such writes would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 200; ++i) {
        // The literal is split after \xBC because the c that follows is a hex digit and would be
        // taken into the escape.
        auto u = url::parse("https://B\xC3\xBC""cher" + std::to_string(t) + ".example/");
        // u is tested before it is dereferenced, so a failed parse adds 0. The digit is ASCII and
        // stays in the readable part of the label: thread 0 expects xn--bcher0-3ya.example.
        ok[t] += u && u->hostname() == "xn--bcher" + std::to_string(t) + "-3ya.example";
      }
    });
  }
  // The counts may be read only after the joins, which end the threads' writes to ok.
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 200);
}

}  // namespace
