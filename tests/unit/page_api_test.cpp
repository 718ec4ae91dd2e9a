/*
 * Checks the two texts made for a page: the API script with its marks filled in, and values
 * written out as JSON. The script tests compare counts in the raw PAGE_API_SCRIPT with counts in
 * the filled one, so they hold however often a mark is used.
 */
#include "page/page_api.hpp"
#include "page/page_api_js.hpp"
#include "page/page_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Matches do not overlap, since the search goes on behind the last one. The part must not be
// empty: the search would then stay in one place and never end.
std::size_t count(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

TEST(PageApiScript, CarriesTheWindowsTokenAndTheChannelsNameWhereverTheScriptAsks) {
    const std::size_t tokens = count(PAGE_API_SCRIPT, "@TOKEN@");
    const std::size_t channels = count(PAGE_API_SCRIPT, "@CHANNEL@");
    // With no marks in the script, the comparisons below would pass as zero equals zero.
    ASSERT_GT(tokens, 0u);
    ASSERT_GT(channels, 0u);
    // The last token is one that reads like a mark: filling it in must not
    // fill in what was just put there.
    for (std::string token : {"0123456789abcdef0123456789abcdef", "@TOKEN@"}) {
        std::string script = shell::page_api_script(token);
        EXPECT_EQ(count(script, "\"" + token + "\""), tokens) << token;
        EXPECT_EQ(count(script, shell::page_channel::GLOBAL), channels) << token;
        EXPECT_EQ(count(script, "@CHANNEL@"), 0u) << token;
    }
    EXPECT_EQ(count(shell::page_api_script("feed"), "@TOKEN@"), 0u);
}

TEST(PageJson, TextAPageGetsIsValidUtf8WhateverTheServerSent) {
    using Json = nlohmann::ordered_json;
    struct Case {
        const char* what;
        Json value;
        std::string text;
    } cases[] = {
        {"plain", Json{{"ok", "café"}}, "{\"ok\":\"café\"}"},
        {"a byte that is no UTF-8", Json{{"error", "bad \xff name"}}, "{\"error\":\"bad \uFFFD name\"}"},
        {"a sequence cut short", Json::array({"caf\xc3"}), "[\"caf\uFFFD\"]"},
    };
    // The JSON library's dump throws on invalid UTF-8 by default; here each broken sequence has to
    // come out as one U+FFFD instead.
    for (const auto& c : cases) EXPECT_EQ(shell::page_json(c.value), c.text) << c.what;
}
