/*
 * Fills the page script's marks with the window's token and the channel's name, and writes JSON on
 * one line for pages.
 */
#include "page/page_api.hpp"

#include "page/page_api_js.hpp"
#include "page/page_channel.hpp"

#include <utility>

namespace shell {

std::string page_api_script(std::string_view token) {
    std::string api(PAGE_API_SCRIPT);
    const std::pair<std::string_view, std::string_view> marks[] = {{"@TOKEN@", token},
                                                                   {"@CHANNEL@", page_channel::GLOBAL}};
    // The search goes on after the inserted value, so a value holding its own mark cannot loop
    // forever.
    for (const auto& [mark, value] : marks)
        for (auto at = api.find(mark); at != std::string::npos; at = api.find(mark, at + value.size()))
            api.replace(at, mark.size(), value);
    return api;
}

std::string page_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace shell
