// What the window end of the page API hands to the page as text: the script
// every top frame gets before its own, and the JSON of answers and events.
// GTK-free.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace shell {

// page_api.js with the window's token and the channel's name filled in.
std::string page_api_script(std::string_view token);

// JSON text for a page. A text may quote what a server sent: bytes that are
// not UTF-8 reach the page as U+FFFD instead of ending the app, and the text
// is valid UTF-8, as a GVariant string must be.
std::string page_json(const nlohmann::ordered_json& value);

}  // namespace shell
