// The user's languages, as the locale names them.
#pragma once

#include <string>
#include <vector>

namespace desktop {

// The spelling dictionaries to ask for, most preferred first, from the
// locale's names as GLib lists them (g_get_language_names: "de_AT.UTF-8",
// "de_AT", "de.UTF-8", "de", ..., "C"). A language with a country stands for
// its bare form; English when the locale names no language at all.
std::vector<std::string> spelling_languages(const std::vector<std::string>& locale_names);

}  // namespace desktop
