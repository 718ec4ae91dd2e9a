#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace desktop {

// How a failed case shows the placement it got.
void PrintTo(const Placement& p, std::ostream* out) {
    *out << "position ";
    if (p.position) *out << p.position->x << "," << p.position->y;
    else *out << "none";
    *out << ", size ";
    if (p.size) *out << p.size->width << "x" << p.size->height;
    else *out << "none";
}

}  // namespace desktop

namespace {

using desktop::Geometry;
using desktop::Placement;
using desktop::Rect;
using Point = Placement::Point;
using Size = Placement::Size;

Geometry at(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
    return {.width = width, .height = height, .x = x, .y = y, .prev_x = 0, .prev_y = 0,
            .maximized = false, .visible = true, .decorated = true, .fullscreen = false};
}

Geometry maximized(Geometry g, std::int32_t prev_x, std::int32_t prev_y) {
    g.maximized = true;
    g.prev_x = prev_x;
    g.prev_y = prev_y;
    return g;
}

Geometry fullscreen(Geometry g, std::int32_t prev_x, std::int32_t prev_y) {
    g = maximized(g, prev_x, prev_y);
    g.maximized = false;
    g.fullscreen = true;
    return g;
}

}  // namespace

TEST(WindowPlacement, ASavedGeometryIsTakenBackOnlyWhereTheMonitorsShowIt) {
    const std::vector<Rect> one = {{0, 0, 1920, 1080}};
    // A laptop's screen with a larger monitor to its right, lower down.
    const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 200, 2560, 1440}};
    struct Case {
        const char* name;
        Geometry saved;
        int scale;
        std::vector<Rect> monitors;
        Placement want;
        std::size_t primary = 0;
    } cases[] = {
        {"on the monitor", at(100, 50, 1200, 800), 1, one, {Point{100, 50}, Size{1200, 800}}},
        {"physical pixels at scale 2", at(200, 100, 2400, 1600), 2, one, {Point{100, 50}, Size{1200, 800}}},
        {"a scale below 1 counts as 1", at(100, 50, 1200, 800), 0, one, {Point{100, 50}, Size{1200, 800}}},
        {"partly off the monitor, title bar shown", at(-600, 100, 1200, 800), 1, one,
         {Point{-600, 100}, Size{1200, 800}}},
        // Unusable where it was: centred on the primary monitor.
        {"its title bar above the monitor", at(-600, -400, 1200, 800), 1, one, {Point{360, 140}, Size{1200, 800}}},
        {"a corner pixel on the monitor", at(1599, 999, 800, 600), 1, {{0, 0, 1600, 1000}},
         {Point{400, 200}, Size{800, 600}}},
        {"less than a third shown", at(1400, 300, 1200, 600), 1, {{0, 0, 1600, 1000}},
         {Point{200, 200}, Size{1200, 600}}},
        {"maximized, its place before off every monitor", maximized(at(0, 0, 1200, 800), 60000, 60000), 1, one,
         {Point{360, 140}, Size{1200, 800}}},
        {"unusable, centred on the primary second monitor", at(-700, -500, 800, 600), 1, two,
         {Point{2800, 620}, Size{800, 600}}, 1},
        {"on the second monitor", at(2500, 600, 1200, 800), 1, two, {Point{2500, 600}, Size{1200, 800}}},
        {"where an unplugged monitor was", at(2500, 600, 1200, 800), 1, one, {std::nullopt, Size{1200, 800}}},
        {"touching the monitor's right edge", at(1920, 0, 800, 600), 1, one, {std::nullopt, Size{800, 600}}},
        {"touching its top edge", at(100, -600, 800, 600), 1, one, {std::nullopt, Size{800, 600}}},
        {"above the second monitor, beside the first", at(1920, 0, 800, 200), 1, two, {std::nullopt, Size{800, 200}}},
        {"maximized: back to its place before", maximized(at(0, 0, 1200, 800), 300, 200), 1, one,
         {Point{300, 200}, Size{1200, 800}}},
        {"fullscreen at scale 2: back to its place before", fullscreen(at(0, 0, 2400, 1600), 600, 400), 2, one,
         {Point{300, 200}, Size{1200, 800}}},
        {"maximized on a monitor that has gone", maximized(at(2500, 600, 1200, 800), 300, 200), 1, one,
         {std::nullopt, Size{1200, 800}}},
        {"larger than every monitor together", at(0, 0, 100000, 5000), 1, two, {Point{0, 0}, Size{4480, 1640}}},
        {"larger than the monitor, at scale 2", at(0, 0, 10000, 10000), 2, one, {Point{0, 0}, Size{1920, 1080}}},
        {"no monitor known", at(100, 50, 1200, 800), 1, {}, {}},
        {"no size saved", at(100, 50, 0, 0), 1, one, {}},
        {"a size that halves to nothing", at(100, 50, 1, 800), 2, one, {}},
        {"a width past any rectangle's", at(100, 50, 4294967295u, 800), 1, one, {std::nullopt, Size{1920, 800}}},
        {"a position at the end of the range", at(2147483647, 2147483647, 1200, 800), 1, one,
         {std::nullopt, Size{1200, 800}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::place_saved(c.saved, c.scale, c.monitors, c.primary), c.want) << c.name;
}

TEST(WindowStateRestoring, MarksARestoreForItsScopeAndANestedOneLeavesTheOuterMarked) {
    desktop::WindowStates states;
    EXPECT_FALSE(states.restoring);
    {
        desktop::Restoring outer(states);
        EXPECT_TRUE(states.restoring);
        { desktop::Restoring inner(states); }
        EXPECT_TRUE(states.restoring);
    }
    EXPECT_FALSE(states.restoring);
}
