#include "badge/badge.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(Badge, CountAndTooltip) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t requested;
        std::int64_t count;
        const char* tooltip;
    } cases[] = {
        {0, 0, "zolt"},
        {1, 1, "zolt \xC2\xB7 1 thing waiting for you"},
        {2, 2, "zolt \xC2\xB7 2 things waiting for you"},
        {-5, 0, "zolt"},
        {std::numeric_limits<std::int64_t>::min(), 0, "zolt"},
        {max, max, "zolt \xC2\xB7 9223372036854775807 things waiting for you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(badge::count(c.requested), c.count);
        EXPECT_EQ(badge::tooltip(badge::count(c.requested)), c.tooltip);
    }
}
