/*
 * Checks how a page's message is read into a call, and with which text it is refused. The helpers
 * build messages as JSON text, which read_page_call takes together with the token it expects; the
 * result holds either the call or the error. Refusals and accepted calls are tested on both sides
 * of the length bounds, and these count UTF-16 code units as a page does, not bytes.
 */
#include "page/page_call.hpp"
#include "page/page_channel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;
using shell::CallKind;
using shell::page_channel::MAX_CALL;
using shell::page_channel::MAX_MESSAGE;

constexpr const char* TOKEN = "0123456789abcdef";
// The refusals are compared as whole texts, so a change of wording has to be made here as well.
constexpr const char* TOP_FRAME_ONLY = "the page API is open to a window's top frame only";
constexpr const char* TOO_LONG = "a command and its arguments may be at most 1 MiB";
constexpr const char* NOT_JSON_TEXT = "a command is sent as its name and its arguments as JSON text";
constexpr const char* NOT_AN_OBJECT = "the arguments of a command must be an object";
constexpr const char* EVENT_TOO_LONG = "an event name is a text of at most 1 MiB";

std::string call(Json message) { return message.dump(); }

// The arguments travel as a string that itself holds JSON, so they are escaped once more inside
// the message and parsed separately from it.
std::string invoke(const std::string& command, const std::string& args) {
    return call({{"token", TOKEN}, {"kind", "invoke"}, {"command", command}, {"args", args}});
}

// Arguments JSON text of exactly `units` UTF-16 code units whose UTF-8 is
// more than twice as long: each "😀" is two units and four bytes.
std::string args_of_units(std::size_t units) {
    // The result is exact from 8 units up. For 11 units, n goes from 8 to 10 with one emoji, and
    // the odd unit left over is filled with an "x".
    std::string text = "{\"a\":\"";
    std::size_t n = 8;  // the braces, quotes and colon around the value
    while (n + 2 <= units) {
        text += "\xF0\x9F\x98\x80";
        n += 2;
    }
    if (n < units) text += "x";
    return text + "\"}";
}

}  // namespace

TEST(PageCall, RefusalsCarryThePagesTexts) {
    // A kind this long is not repeated in its refusal, which then reads the same as the one for a
    // message with no kind.
    const std::string longest_kind(65, 'k');
    // The first row holds neither JSON nor a token and is still refused for its length, so the
    // size is checked before anything is parsed. For an invoke, the lengths of command and
    // arguments add up: 1 + MAX_MESSAGE and (MAX_MESSAGE - 1) + 2 are both one unit too many.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {std::string(MAX_CALL + 1, ' '), TOO_LONG},
        {"", TOP_FRAME_ONLY},
        {"not json", TOP_FRAME_ONLY},
        {"[\"0123456789abcdef\"]", TOP_FRAME_ONLY},
        {call({{"kind", "invoke"}, {"command", "c"}, {"args", "{}"}}), TOP_FRAME_ONLY},
        {call({{"token", "another"}, {"kind", "invoke"}, {"command", "c"}, {"args", "{}"}}), TOP_FRAME_ONLY},
        {call({{"token", 1}, {"kind", "print"}}), TOP_FRAME_ONLY},
        {call({{"token", TOKEN}, {"kind", "invoke"}, {"command", "c"}, {"args", Json::object()}}), NOT_JSON_TEXT},
        {call({{"token", TOKEN}, {"kind", "invoke"}, {"args", "{}"}}), NOT_JSON_TEXT},
        {invoke("c", "[]"), NOT_AN_OBJECT},
        {invoke("c", "{"), NOT_AN_OBJECT},
        {invoke("c", args_of_units(MAX_MESSAGE)), TOO_LONG},
        {invoke(std::string(MAX_MESSAGE - 1, 'c'), "{}"), TOO_LONG},
        {call({{"token", TOKEN}, {"kind", "listen"}}), EVENT_TOO_LONG},
        {call({{"token", TOKEN}, {"kind", "listen"}, {"event", std::string(MAX_MESSAGE + 1, 'e')}}), EVENT_TOO_LONG},
        {call({{"token", TOKEN}, {"kind", "launch"}}), "the page API does not know launch"},
        {call({{"token", TOKEN}, {"kind", longest_kind}}), "the page API does not know "},
        {call({{"token", TOKEN}}), "the page API does not know "},
    };
    for (const auto& c : cases) {
        auto read = shell::read_page_call(c.text, TOKEN);
        // Some rows are longer than a mebibyte, so a failure shows only their beginning.
        ASSERT_FALSE(read) << c.text.substr(0, 200);
        EXPECT_EQ(read.error(), c.error) << c.text.substr(0, 200);
    }
}

TEST(PageCall, CallsWithinTheBoundsAreRead) {
    // A message at the bound in the page's characters, far past it in bytes.
    std::string args = args_of_units(MAX_MESSAGE - 1);
    // Makes sure that a bound counted in bytes would refuse this message. In units, the command's
    // 1 and the arguments' MAX_MESSAGE - 1 come to exactly the bound.
    ASSERT_GT(args.size(), MAX_MESSAGE + MAX_MESSAGE / 2);
    auto invoked = shell::read_page_call(invoke("c", args), TOKEN);
    ASSERT_TRUE(invoked) << invoked.error();
    EXPECT_EQ(invoked->kind, CallKind::Invoke);
    EXPECT_EQ(invoked->command, "c");
    EXPECT_EQ(invoked->args.size(), 1u);

    auto listened = shell::read_page_call(
        call({{"token", TOKEN}, {"kind", "listen"}, {"event", std::string(MAX_MESSAGE, 'e')}}), TOKEN);
    ASSERT_TRUE(listened) << listened.error();
    EXPECT_EQ(listened->kind, CallKind::Listen);
    EXPECT_EQ(listened->event.size(), MAX_MESSAGE);

    // Only a whole number is read as an id. Text, a fraction or null leaves the id empty, and the
    // call is still accepted.
    struct Unlisten {
        Json id;
        std::optional<std::int64_t> read;
    } ids[] = {{3, 3}, {"3", std::nullopt}, {1.5, std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& u : ids) {
        auto unlistened =
            shell::read_page_call(call({{"token", TOKEN}, {"kind", "unlisten"}, {"event", "e"}, {"id", u.id}}), TOKEN);
        ASSERT_TRUE(unlistened) << unlistened.error();
        EXPECT_EQ(unlistened->kind, CallKind::Unlisten);
        EXPECT_EQ(unlistened->id, u.read) << u.id.dump();
    }

    auto printed = shell::read_page_call(call({{"token", TOKEN}, {"kind", "print"}}), TOKEN);
    ASSERT_TRUE(printed) << printed.error();
    EXPECT_EQ(printed->kind, CallKind::Print);
}

TEST(PageCall, LengthsCountAsThePageCounts) {
    // Two- and three-byte characters are one unit each, and a four-byte one is a surrogate pair,
    // so the last row is 1 + 2 + 1 = 4.
    struct Case {
        const char* utf8;
        std::size_t units;
    } cases[] = {{"", 0},      {"abc", 3}, {"\xC3\xA9", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2},
                 {"a\xF0\x9F\x98\x80z", 4}};
    for (const auto& c : cases) EXPECT_EQ(shell::utf16_length(c.utf8), c.units) << c.utf8;
}
