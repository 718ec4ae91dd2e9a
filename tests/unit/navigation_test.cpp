/*
 * Checks how the configured server decides two things: what becomes of an address a window is
 * asked to open, and which pages the main window's grants cover. Both tests of grants and the
 * table of decisions start from app_with_server, which puts a parsed server into the config::State
 * the app manages. The code under test is handed the app and finds the server there, so the state
 * must be set before each call. The grant tests then ask the app's permissions whether a page may
 * listen.
 */
#include "main/navigation.hpp"

#include "config/config.hpp"

#include <gtest/gtest.h>

namespace {

shell::App app_with_server(const char* server) {
    shell::Builder b;
    b.manage(std::make_shared<config::State>());
    auto app = b.build({}, {});
    EXPECT_TRUE(app.ok());
    app.value().state<config::State>().server.set(config::parse(server));
    return app.value();
}

}  // namespace

TEST(Navigation, DecisionTable) {
    using zolt::Navigation;
    // The port is part of the case: the same host without :8443, or over http, is another origin
    // and goes to the browser.
    auto app = app_with_server("https://zolt.acme.example:8443");
    struct Case {
        const char* address;
        Navigation decision;
    } cases[] = {
        {"about:blank", Navigation::Load},
        {"data:text/html,hi", Navigation::Load},
        {"blob:https://zolt.acme.example:8443/1234", Navigation::Load},
        {"app://localhost/index.html?change", Navigation::Load},
        {"http://app.invalid/index.html", Navigation::Browser},
        {"https://zolt.acme.example:8443/chat", Navigation::Load},
        {"https://ZOLT.acme.example:8443/", Navigation::Load},
        {"https://signin.example/authorize", Navigation::Load},
        {"https://www.signin.example/", Navigation::Load},
        {"https://accounts.signin.example/", Navigation::Browser},
        {"https://zolt.acme.example/", Navigation::Browser},
        {"http://zolt.acme.example:8443/", Navigation::Browser},
        {"https://other.example/", Navigation::Browser},
        {"mailto:a@b.example", Navigation::Drop},
        {"zolt://acme/x", Navigation::Drop},
        {"file:///etc/passwd", Navigation::Drop},
        {"javascript:alert(1)", Navigation::Drop},
        {":nothing", Navigation::Drop},
        {"no-colon-at-all", Navigation::Drop},
        {"https://[::1", Navigation::Drop},
    };
    for (const auto& c : cases) EXPECT_EQ(zolt::navigation(app, c.address), c.decision) << c.address;
}

TEST(SitePermission, NumberedOncePerOriginAndRun) {
    auto app = app_with_server("https://zolt.example");
    auto& sites = app.state<config::State>().sites;
    // The server has to be set first, because allow_site is told nothing but the app.
    auto choose = [&](const char* server) {
        app.state<config::State>().server.set(config::parse(server));
        return config::allow_site(app);
    };
    ASSERT_TRUE(choose("https://zolt.example").ok());
    ASSERT_TRUE(choose("https://zolt.acme.example").ok());
    ASSERT_TRUE(choose("https://zolt.example").ok());
    ASSERT_TRUE(choose("https://zolt.acme.example/").ok());
    ASSERT_TRUE(choose("http://zolt.example").ok());
    // Five choices leave three entries in order of first choice: the third repeats the first, the
    // fourth differs from the second by a closing slash only, and the fifth is new because its
    // scheme differs.
    EXPECT_EQ(sites.get(), (std::vector<std::string>{"https://zolt.example", "https://zolt.acme.example",
                                                     "http://zolt.example"}));
    // The grants answer for their own origins: site-1 covers the second server.
    auto page = *url::parse("https://zolt.acme.example/any");
    EXPECT_TRUE(app.permissions().allows("main", page, shell::RIGHT_LISTEN, false));
    // This host begins with the whole text of a granted origin, so a comparison of prefixes that
    // did not require the slash after the host would let it in.
    EXPECT_FALSE(app.permissions().allows("main", *url::parse("https://zolt.example.evil/"), shell::RIGHT_LISTEN, false));
}

TEST(SitePermission, AHostWithPatternCharactersIsGrantedLiterally) {
    // "*" is allowed in a host name; in a grant it must not act as a wildcard.
    auto app = app_with_server("https://a*b.example");
    ASSERT_TRUE(config::allow_site(app).ok());
    EXPECT_TRUE(app.permissions().allows("main", *url::parse("https://a*b.example/x"), shell::RIGHT_LISTEN, false));
    // Read as a wildcard, the star would stand for "XYZ" and this page would be allowed.
    EXPECT_FALSE(app.permissions().allows("main", *url::parse("https://aXYZb.example/x"), shell::RIGHT_LISTEN, false));
}
