// The texts that show how many things wait for the user: the count on the
// launcher icon and the tray's tooltip. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace badge {

// The count to show for what the page asked: requested when above 0, else 0.
std::int64_t count(std::int64_t requested);

// The tray's tooltip for a count already raised to 0: the product name alone
// for 0, otherwise the product name and how many things wait.
std::string tooltip(std::int64_t n);

}  // namespace badge
