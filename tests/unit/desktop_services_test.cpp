#include "desktop/deep_links.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/window_state.hpp"

#include <gtest/gtest.h>

namespace entry = desktop::handler_entry;

TEST(DeepLinks, CommandLines) {
    const std::vector<std::string> zolt = {"zolt"};
    struct Case {
        std::vector<std::string> schemes;
        std::vector<std::string> argv;
        const char* link;  // nullptr: no link
    } cases[] = {
        {zolt, {"zolt-desktop", "zolt://acme/x"}, "zolt://acme/x"},
        {zolt, {"zolt-desktop", "ZOLT://acme/x"}, "zolt://acme/x"},
        {zolt, {"zolt-desktop", "zolt://acme/\xff"}, "zolt://acme/%EF%BF%BD"},
        {zolt, {"zolt-desktop"}, nullptr},
        {zolt, {}, nullptr},
        {zolt, {"zolt-desktop", "zolt://acme/x", "zolt://acme/y"}, nullptr},
        {zolt, {"zolt-desktop", "/acme/x"}, nullptr},
        {zolt, {"zolt-desktop", "https://acme/x"}, nullptr},
        {zolt, {"zolt-desktop", "zolts://acme/x"}, nullptr},
        {{}, {"zolt-desktop", "zolt://acme/x"}, nullptr},
        {{"zolt", "https"}, {"zolt-desktop", "https://acme/x"}, "https://acme/x"},
    };
    for (const auto& c : cases) {
        auto link = desktop::command_line_link(c.schemes, c.argv);
        std::string shown = c.argv.size() > 1 ? c.argv[1] : "";
        if (!c.link) {
            EXPECT_FALSE(link) << shown;
            continue;
        }
        ASSERT_TRUE(link) << shown;
        EXPECT_EQ(*link, c.link);
    }
    EXPECT_EQ(shell::valid_utf8("a\xff" "b\xc3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(HandlerEntry, ExecValuesQuoteWhatTheDesktopWouldReadOtherwise) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        // An ordinary path is written bare, so that every opener can run it.
        {"/usr/bin/zolt-desktop", "/usr/bin/zolt-desktop %u"},
        {"/home/a/b-c_d.e+f,g=h@i:j", "/home/a/b-c_d.e+f,g=h@i:j %u"},
        {"/x/100%", "/x/100%% %u"},
        {"/opt/my apps/zolt", "\"/opt/my apps/zolt\" %u"},
        {"/x/a\"b`c$d\\e%f", "\"/x/a\\\"b\\`c\\$d\\\\e%%f\" %u"},
        {"/x/it's", "\"/x/it's\" %u"},
        {"/x/a;b", "\"/x/a;b\" %u"},
        {"/x/~a", "\"/x/~a\" %u"},
        {"/x/(a)", "\"/x/(a)\" %u"},
    };
    for (const Case& c : cases) EXPECT_EQ(entry::exec_value(c.path), c.exec) << c.path;
}

TEST(HandlerEntry, ANewEntryHasSevenLines) {
    EXPECT_EQ(entry::create("zolt", "/usr/bin/zolt-desktop %u", "x-scheme-handler/zolt"),
              "[Desktop Entry]\nType=Application\nName=zolt\nExec=/usr/bin/zolt-desktop %u\n"
              "Terminal=false\nMimeType=x-scheme-handler/zolt\nNoDisplay=true\n");
    // A line break in the program's path stays inside the Exec value.
    std::string odd = entry::create("zolt", entry::exec_value("/x\nNoDisplay=false/z\\"), "x-scheme-handler/zolt");
    EXPECT_NE(odd.find("Exec=\"/x\\nNoDisplay=false/z\\\\\\\\\" %u\n"), std::string::npos) << odd;
    EXPECT_EQ(std::count(odd.begin(), odd.end(), '\n'), 7);
}

TEST(HandlerEntry, ExistingEntries) {
    const std::string exec = "/usr/bin/zolt-desktop %u";
    const std::string mime = "x-scheme-handler/zolt";
    const std::string ours = entry::create("zolt", exec, mime);
    struct Case {
        const char* name;
        std::string existing;
        const char* after;  // nullptr: left as it is
        bool readable = true;
    } cases[] = {
        {"ours, unchanged", ours, nullptr},
        {"listed among others", "[Desktop Entry]\nName=z\nMimeType=a/b;x-scheme-handler/zolt;\nExec=/usr/bin/zolt-desktop %u\n",
         nullptr},
        {"moved program", "[Desktop Entry]\nExec=\"/old/zolt-desktop\" %u\nName=zolt\nMimeType=x-scheme-handler/zolt\n",
         "[Desktop Entry]\nName=zolt\nMimeType=x-scheme-handler/zolt\nExec=/usr/bin/zolt-desktop %u\n"},
        {"another scheme", "# mine\n[Desktop Entry]\nMimeType=x-scheme-handler/other;\nName=o\nExec=/usr/bin/zolt-desktop %u\n[Extra]\nA=1\n",
         "# mine\n\n[Desktop Entry]\nName=o\nMimeType=x-scheme-handler/zolt;x-scheme-handler/other;\n"
         "Exec=/usr/bin/zolt-desktop %u\n\n[Extra]\nA=1\n"},
        {"a longer type is not ours", "[Desktop Entry]\nMimeType=x-scheme-handler/zolts\nExec=/usr/bin/zolt-desktop %u\n",
         "[Desktop Entry]\nMimeType=x-scheme-handler/zolt;x-scheme-handler/zolts\nExec=/usr/bin/zolt-desktop %u\n"},
        {"quoted by an earlier version", "[Desktop Entry]\nName=zolt\nExec=\"/usr/bin/zolt-desktop\" %u\nMimeType=x-scheme-handler/zolt\n",
         "[Desktop Entry]\nName=zolt\nMimeType=x-scheme-handler/zolt\nExec=/usr/bin/zolt-desktop %u\n"},
        {"no such group", "[Other]\nExec=x\n", nullptr},
        {"not an entry", "this is no desktop entry\n", nullptr, false},
    };
    for (const auto& c : cases) {
        bool readable = false;
        auto after = entry::update(c.existing, exec, mime, readable);
        EXPECT_EQ(readable, c.readable) << c.name;
        if (!c.after) {
            EXPECT_FALSE(after) << c.name << ": " << after.value_or("");
            continue;
        }
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(*after, c.after) << c.name;
    }
}

TEST(SingleInstance, NamesFromTheIdentifier) {
    auto n = shell::single_instance_names("a.b-c.d");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name, "a.b-c.d.SingleInstance");
    EXPECT_EQ(n->path, "/a/b_c/d/SingleInstance");
    const std::string too_long(260, 'a');
    for (const std::string& bad : {std::string(), std::string("a..b"), std::string("1a.b"), std::string("a.b c"),
                                   std::string(":1.2"), too_long})
        EXPECT_FALSE(shell::single_instance_names(bad)) << bad;
}

TEST(WindowState, TheFileRoundTripsInItsExactForm) {
    desktop::GeometryStore store;
    store["main"] = {.width = 1400, .height = 900, .x = -20, .y = 40, .prev_x = 10, .prev_y = 20,
                     .maximized = true, .visible = false, .decorated = true, .fullscreen = false, .logical = true};
    const std::string text = desktop::encode_geometry(store);
    EXPECT_EQ(text, "{\n  \"main\": {\n    \"width\": 1400,\n    \"height\": 900,\n    \"x\": -20,\n    \"y\": 40,\n"
                    "    \"prev_x\": 10,\n    \"prev_y\": 20,\n    \"maximized\": true,\n    \"visible\": false,\n"
                    "    \"decorated\": true,\n    \"fullscreen\": false,\n    \"logical\": true\n  }\n}");
    auto back = desktop::parse_geometry(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, store);
}

TEST(WindowState, OnlyTheExactShapeIsRead) {
    const std::string good = R"({"main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
        "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})";
    ASSERT_TRUE(desktop::parse_geometry(good));
    EXPECT_TRUE(desktop::parse_geometry("{}"));
    struct Case {
        const char* name;
        std::string from, to;
    } cases[] = {
        {"a member missing", "\"prev_y\": 6,", ""},
        {"a negative width", "\"width\": 1", "\"width\": -1"},
        {"a width beyond 32 bits", "\"width\": 1", "\"width\": 4294967296"},
        {"a position beyond 32 bits", "\"x\": 3", "\"x\": 2147483648"},
        {"a fraction", "\"y\": 4", "\"y\": 4.5"},
        {"a number for a flag", "\"maximized\": false", "\"maximized\": 0"},
        {"text for a number", "\"height\": 2", "\"height\": \"2\""},
        {"not JSON", "}}", "}"},
        {"a number for the unit", "\"fullscreen\": false", "\"fullscreen\": false, \"logical\": 1"},
    };
    for (const auto& c : cases) {
        std::string bad = good;
        bad.replace(bad.find(c.from), c.from.size(), c.to);
        EXPECT_FALSE(desktop::parse_geometry(bad)) << c.name;
    }
    EXPECT_FALSE(desktop::parse_geometry(R"({"main": []})"));
    EXPECT_FALSE(desktop::parse_geometry("[]"));
    EXPECT_TRUE(desktop::Geometry{}.is_default());
    EXPECT_TRUE(desktop::Geometry{.logical = true}.is_default());
}

TEST(WindowState, OldFilesPhysicalPixelsBecomeLogicalAtTheReadersScale) {
    // Written before the unit was kept: no "logical" member, physical pixels.
    auto old = desktop::parse_geometry(R"({"main": {"width": 2560, "height": 1680, "x": 200, "y": 100,
        "prev_x": 20, "prev_y": 10, "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})");
    ASSERT_TRUE(old);
    const desktop::Geometry& g = old->at("main");
    EXPECT_FALSE(g.logical);
    struct Case {
        desktop::Geometry saved;
        int scale;
        desktop::Geometry want;
    } cases[] = {
        {g, 2, {.width = 1280, .height = 840, .x = 100, .y = 50, .prev_x = 10, .prev_y = 5, .logical = true}},
        {g, 1, {.width = 2560, .height = 1680, .x = 200, .y = 100, .prev_x = 20, .prev_y = 10, .logical = true}},
        {g, 0, {.width = 2560, .height = 1680, .x = 200, .y = 100, .prev_x = 20, .prev_y = 10, .logical = true}},
        // Kept in logical pixels: the same at any scale.
        {{.width = 1280, .height = 840, .logical = true}, 2, {.width = 1280, .height = 840, .logical = true}},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop::in_logical(c.saved, c.scale), c.want) << c.scale;
}
