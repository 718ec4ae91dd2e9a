#include "page/page_call.hpp"

#include "page/page_channel.hpp"

namespace shell {

namespace {

using Json = nlohmann::ordered_json;

// The page API's own members (token, kind) are short.
constexpr std::size_t MAX_MEMBER = 64;

constexpr const char* TOP_FRAME_ONLY = "the page API is open to a window's top frame only";
constexpr const char* NOT_JSON_TEXT = "a command is sent as its name and its arguments as JSON text";
constexpr const char* NOT_AN_OBJECT = "the arguments of a command must be an object";
constexpr const char* EVENT_TOO_LONG = "an event name is a text of at most 1 MiB";
constexpr const char* UNKNOWN_KIND = "the page API does not know ";

// A string member, or nothing when the member is missing or not a string.
const std::string* string_member(const Json& message, const char* name) {
    auto it = message.find(name);
    return it != message.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        // Every byte but a continuation starts a character; one of four bytes
        // lies outside the basic plane and takes two code units.
        if ((c & 0xC0) != 0x80) ++n;
        if (c >= 0xF0) ++n;
    }
    return n;
}

Result<PageCall> read_page_call(std::string_view text, std::string_view token) {
    if (text.size() > page_channel::MAX_CALL) return fail(page_channel::TOO_LONG);
    Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    const std::string* sent_token = message.is_object() ? string_member(message, "token") : nullptr;
    if (!sent_token || *sent_token != token) return fail(TOP_FRAME_ONLY);
    const std::string* named = string_member(message, "kind");
    std::string kind = named && named->size() <= MAX_MEMBER ? *named : "";

    PageCall call;
    if (kind == "invoke") {
        const std::string* command = string_member(message, "command");
        const std::string* args = string_member(message, "args");
        if (!command || !args) return fail(NOT_JSON_TEXT);
        if (utf16_length(*command) + utf16_length(*args) > page_channel::MAX_MESSAGE)
            return fail(page_channel::TOO_LONG);
        call.args = Json::parse(*args, nullptr, false);
        if (!call.args.is_object()) return fail(NOT_AN_OBJECT);
        call.kind = CallKind::Invoke;
        call.command = *command;
        return call;
    }
    if (kind == "listen" || kind == "unlisten") {
        const std::string* event = string_member(message, "event");
        if (!event || utf16_length(*event) > page_channel::MAX_MESSAGE) return fail(EVENT_TOO_LONG);
        call.kind = kind == "listen" ? CallKind::Listen : CallKind::Unlisten;
        call.event = *event;
        auto id = message.find("id");
        // Ids are the window's own whole numbers; anything else names no listener.
        if (id != message.end() && id->is_number_integer()) call.id = id->get<std::int64_t>();
        return call;
    }
    if (kind == "print") {
        call.kind = CallKind::Print;
        return call;
    }
    return fail(UNKNOWN_KIND + kind);
}

}  // namespace shell
