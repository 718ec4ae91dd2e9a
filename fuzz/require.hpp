// What a fuzz target checks beyond "does not crash": a broken promise aborts,
// so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

inline void require(bool ok, const char* what, std::string_view input = {}) {
    if (ok) return;
    if (input.empty())
        std::fprintf(stderr, "%s\n", what);
    else
        std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

}  // namespace fuzz
