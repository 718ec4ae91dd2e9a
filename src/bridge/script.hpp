#pragma once

#include <string>

namespace bridge {

// The bridge script with its placeholders filled: "__VERSION__" by the app's
// version, then "__PLATFORM__" by the platform's name.
std::string prepared_script();

}  // namespace bridge
