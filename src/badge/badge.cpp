#include "badge/badge.hpp"

#include "build_settings.hpp"

#include <string_view>

namespace badge {

namespace text {
// U+00B7 MIDDLE DOT between single spaces.
constexpr std::string_view separator = " \xC2\xB7 ";
constexpr std::string_view one_waiting = "1 thing waiting for you";
constexpr std::string_view many_waiting = " things waiting for you";
}  // namespace text

std::int64_t count(std::int64_t requested) { return requested > 0 ? requested : 0; }

std::string tooltip(std::int64_t n) {
    std::string out(build::PRODUCT_NAME);
    if (n <= 0) return out;
    out += text::separator;
    if (n == 1) return out += text::one_waiting;
    out += std::to_string(n);
    return out += text::many_waiting;
}

}  // namespace badge
