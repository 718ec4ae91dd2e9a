#include "desktop/languages.hpp"

#include <algorithm>

namespace desktop {

namespace {

// Plenty for anyone's LANGUAGE list; each language is a dictionary loaded
// and consulted for every word typed.
constexpr std::size_t MAX_LANGUAGES = 4;

bool plain(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> out;
    for (const std::string& name : locale_names) {
        std::string base = name.substr(0, name.find_first_of(".@"));
        if (base.empty() || base == "C" || base == "POSIX" || !plain(base)) continue;
        std::string language = base.substr(0, base.find('_'));
        auto same = std::find_if(out.begin(), out.end(), [&](const std::string& have) {
            return have.substr(0, have.find('_')) == language;
        });
        // One dictionary a language: "de" after "de_AT" adds nothing, and
        // "de_AT" after "de" says which German.
        if (same == out.end())
            out.push_back(base);
        else if (same->find('_') == std::string::npos && base != language)
            *same = base;
    }
    if (out.size() > MAX_LANGUAGES) out.resize(MAX_LANGUAGES);
    if (out.empty()) out.push_back("en_US");
    return out;
}

}  // namespace desktop
