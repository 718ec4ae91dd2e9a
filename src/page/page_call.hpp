// One page-API call as the window receives it: JSON text from the web
// process, which a page may have shaped as it liked, read into what the
// window acts on or refused with the text the page is answered. GTK-free.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

enum class CallKind { Invoke, Listen, Unlisten, Print };

struct PageCall {
    CallKind kind = CallKind::Invoke;
    std::string command;                 // Invoke
    nlohmann::ordered_json args;         // Invoke: always an object
    std::string event;                   // Listen, Unlisten
    std::optional<std::int64_t> id;      // Unlisten: the listener to drop
};

// Reads the JSON text of a call ({token, kind, command, args, event, id}; the
// arguments themselves JSON text) sent by the page that knows `token`. A
// text past page_channel::MAX_CALL bytes is refused unread; a command and
// its arguments, or an event name, past page_channel::MAX_MESSAGE
// characters are refused before the arguments are parsed.
Result<PageCall> read_page_call(std::string_view text, std::string_view token);

// The length of UTF-8 text in UTF-16 code units, as a page counts it.
std::size_t utf16_length(std::string_view utf8);

}  // namespace shell
