/*
 * Checks a registry that owns records under unique string labels and can also find a label from a
 * record's view address. The tests hand over records as unique_ptr, then use the returned raw
 * pointers and a weak_ptr to each watched record's alive flag to see what was kept and what was
 * destroyed.
 */
#include "window/registry.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Stands in for the engine's view: the registry only compares addresses.
struct View {};

struct Record {
    std::string title;
    // Not owned; the tests point it at views on their own stack.
    View* view = nullptr;
    // Expires when the registry drops the record.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

using Registry = shell::WindowRegistry<Record>;

// alive isn't named here, so its default initialiser gives each record a flag of its own.
std::unique_ptr<Record> record(std::string title, View* view) {
    return std::make_unique<Record>(Record{.title = std::move(title), .view = view});
}

}  // namespace

TEST(WindowRegistry, ALabelNamesOneWindowAndASecondIsRefused) {
    Registry windows;
    View first_view, second_view;
    Record* first = windows.add("main", record("first", &first_view));
    ASSERT_NE(first, nullptr);
    auto second = record("second", &second_view);
    // Taken before the move below, which leaves second empty.
    std::weak_ptr<bool> second_alive = second->alive;

    EXPECT_EQ(windows.add("main", std::move(second)), nullptr);
    // A refused record is destroyed, not handed back.
    EXPECT_TRUE(second_alive.expired());
    EXPECT_EQ(windows.find("main"), first);
    EXPECT_EQ(windows.find("main")->title, "first");
    EXPECT_EQ(windows.labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(windows.label_of(&second_view), "");
}

TEST(WindowRegistry, WindowsAreFoundByLabelAndByTheirView) {
    Registry windows;
    View main_view, about_view, stranger;
    windows.add("main", record("Main", &main_view));
    windows.add("about", record("About", &about_view));

    ASSERT_NE(windows.find("about"), nullptr);
    EXPECT_EQ(windows.find("about")->title, "About");
    // Labels are case-sensitive.
    EXPECT_EQ(windows.find("Main"), nullptr);
    EXPECT_EQ(windows.find(""), nullptr);
    EXPECT_EQ(windows.label_of(&main_view), "main");
    EXPECT_EQ(windows.label_of(&about_view), "about");
    EXPECT_EQ(windows.label_of(&stranger), "");
    // Sorted by label, not by insertion: main was added first. each() visits in the same order.
    EXPECT_EQ(windows.labels(), (std::vector<std::string>{"about", "main"}));

    std::vector<std::string> seen;
    windows.each([&](const std::string& label, Record& r) { seen.push_back(label + "=" + r.title); });
    EXPECT_EQ(seen, (std::vector<std::string>{"about=About", "main=Main"}));
}

TEST(WindowRegistry, ARemovedWindowIsGoneAndItsLabelFree) {
    Registry windows;
    View main_view, about_view;
    windows.add("main", record("Main", &main_view));
    // A weak_ptr, since a shared one would itself keep the flag alive after removal.
    std::weak_ptr<bool> about_alive = windows.add("about", record("About", &about_view))->alive;

    EXPECT_TRUE(windows.remove("about"));
    EXPECT_TRUE(about_alive.expired());
    EXPECT_FALSE(windows.remove("about"));
    EXPECT_EQ(windows.find("about"), nullptr);
    EXPECT_EQ(windows.label_of(&about_view), "");
    EXPECT_EQ(windows.labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(windows.empty());

    EXPECT_TRUE(windows.remove("main"));
    EXPECT_TRUE(windows.empty());
    EXPECT_TRUE(windows.labels().empty());
    // Both the label and the view can be registered again after removal.
    EXPECT_NE(windows.add("about", record("About again", &about_view)), nullptr);
    EXPECT_EQ(windows.label_of(&about_view), "about");
}
