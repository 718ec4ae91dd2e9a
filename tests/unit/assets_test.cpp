/*
 * Checks how paths map to the launcher's built-in assets, which headers those carry, and that a
 * page call's reply is given exactly once.
 */
#include "page/assets.hpp"
#include "page/invoke.hpp"
#include "settings/settings.hpp"

#include <gtest/gtest.h>

TEST(Assets, PathsFallBackToTheLauncher) {
    const shell::Settings s = settings::build();
    // Covers a missing leading slash, an empty path, a name without its extension and an unknown
    // path. The key names the asset really served, so a fallback shows up as "/index.html".
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/launcher.js", "/launcher.js"},
        {"/launcher.css", "/launcher.css"},
        {"/nothing/here", "/index.html"},
        {"launcher.css", "/launcher.css"},
    };
    for (const auto& c : cases) {
        auto a = shell::serve(s, c.path);
        ASSERT_TRUE(a) << c.path;
        EXPECT_EQ(a->key, c.key) << c.path;
        EXPECT_FALSE(a->bytes.empty()) << c.path;
    }
}

TEST(Assets, ContentTypesAndThePolicyOnHtmlOnly) {
    const shell::Settings s = settings::build();
    auto html = shell::serve(s, "/");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->content_type, "text/html");
    ASSERT_EQ(html->headers.size(), 1u);
    EXPECT_EQ(html->headers[0].first, "Content-Security-Policy");
    const std::string& csp = html->headers[0].second;
    const std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-";
    EXPECT_EQ(csp.substr(0, base.size()), base) << csp;
    // Runs to the end of the policy, so the size check below also proves that nothing follows the
    // hash.
    const std::string hash = csp.substr(csp.find("'sha256-"));
    // The opening quote and "sha256-" take 8 characters, the base64 of a 32-byte digest 44 and the
    // closing quote 1, which makes 53.
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_EQ(hash.back(), '\'');

    auto js = shell::serve(s, "/launcher.js");
    EXPECT_EQ(js->content_type, "text/javascript");
    EXPECT_TRUE(js->headers.empty());
    EXPECT_EQ(shell::serve(s, "/launcher.css")->content_type, "text/css");
}

// The inner blocks end each reply's life before the check: the first was answered, so its end adds
// nothing, while the second never was and reports the error as it is destroyed.
TEST(Reply, AnswersOnceAndADroppedReplyRejects) {
    std::vector<std::string> sent;
    {
        shell::Reply reply([&](shell::Result<shell::Json> r) { sent.push_back(r.ok() ? r.value().dump() : r.error()); });
        reply(shell::Json(1));
        reply(shell::Json(2));
    }
    {
        shell::Reply dropped([&](shell::Result<shell::Json> r) { sent.push_back(r.ok() ? r.value().dump() : r.error()); });
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "the app gave no answer"}));
}
