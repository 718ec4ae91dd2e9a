#include "tray/tray.hpp"

#include "config/state.hpp"
#include "shell/trays.hpp"
#include "shell/windows.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Calls = std::vector<std::string>;

// The desktop as the tray module reaches it: windows by label and tray icons
// by id, each call written down.
struct FakeWindows : shell::Windows {
    // One line per recorded call, oldest first, so a test can compare a whole sequence and not
    // just what it contains.
    Calls calls;
    // Cleared to act out a desktop whose main window is gone: exists() then denies "main" and
    // labels() comes back empty.
    bool has_main = true;
    // Writes the call down and reports success, so the module under test meets no failing window
    // call here.
    shell::Status log(std::string call) {
        calls.push_back(std::move(call));
        return {};
    }
    bool exists(std::string_view label) override { return has_main && label == "main"; }
    std::vector<std::string> labels() override {
        return has_main ? std::vector<std::string>{"main"} : std::vector<std::string>{};
    }
    shell::Status show(std::string_view l) override { return log("show " + std::string(l)); }
    shell::Status hide(std::string_view l) override { return log("hide " + std::string(l)); }
    shell::Status unminimize(std::string_view l) override { return log("unminimize " + std::string(l)); }
    shell::Status focus(std::string_view l) override { return log("focus " + std::string(l)); }
    shell::Status activate(std::string_view l, const std::string& token) override {
        return log("activate " + std::string(l) + " " + token);
    }
    shell::Status navigate(std::string_view l, const std::string& a) override {
        return log("navigate " + std::string(l) + " " + a);
    }
    shell::Result<std::string> address(std::string_view) override { return shell::fail("none"); }
    // Events and deliveries succeed without being written down, so they never show up in an
    // expected sequence.
    shell::Status emit(std::string_view, const std::string&, const nlohmann::ordered_json&) override { return {}; }
    shell::Status deliver(std::string_view, const std::string&, const nlohmann::ordered_json&, Delivery) override {
        return {};
    }
    shell::Status allow_certificate(const std::string&, const std::string&, const std::string&) override { return {}; }
};

struct FakeTrays : shell::Trays {
    // The configs handed to create(), kept apart from calls so that calls holds only changes made
    // to an existing tray.
    std::vector<shell::TrayConfig> made;
    Calls calls;
    shell::Status create(shell::TrayConfig c) override {
        made.push_back(std::move(c));
        return {};
    }
    // The id is ignored: after the first create() any tray counts as present.
    bool exists(std::string_view) override { return !made.empty(); }
    shell::Status set_tooltip(std::string_view id, std::string text) override {
        calls.push_back("tooltip " + std::string(id) + " " + text);
        return {};
    }
    shell::Status set_item_text(std::string_view id, std::string_view item, std::string text) override {
        calls.push_back("text " + std::string(id) + " " + std::string(item) + " " + text);
        return {};
    }
    shell::Status set_item_checked(std::string_view id, std::string_view item, bool on) override {
        calls.push_back("checked " + std::string(id) + " " + std::string(item) + (on ? " yes" : " no"));
        return {};
    }
    shell::Status set_item_enabled(std::string_view id, std::string_view item, bool on) override {
        calls.push_back("enabled " + std::string(id) + " " + std::string(item) + (on ? " yes" : " no"));
        return {};
    }
};

class Tray : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared record the update cycle looks in, empty as at start-up.
        auto built = shell::Builder().manage(std::make_shared<config::State>()).build({}, {});
        // A fatal failure in SetUp makes gtest skip the test body, so no test touches an empty
        // app.
        ASSERT_TRUE(built.ok());
        app.emplace(built.value());
        // The fakes can only go in once the app is built, and must be there before a test calls
        // into the tray module.
        app->core().windows = windows;
        app->core().trays = trays;
    }
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeTrays> trays = std::make_shared<FakeTrays>();
    // Optional because the app comes out of the builder in SetUp and not from a default
    // constructor.
    std::optional<shell::App> app;
};

// What bringing the window up looks like, in this order: focus comes last, after the window is
// shown and no longer minimized.
const Calls SHOWN = {"show main", "unminimize main", "focus main"};

}  // namespace

TEST_F(Tray, MenuChoicesAndClicksReachTheWindow) {
    struct Case {
        const char* item;
        bool has_main;
        Calls want;
    };
    // The server choice navigates first and then brings the window up, so the expected list is the
    // navigation followed by SHOWN.
    Calls to_launcher = {"navigate main app://localhost/index.html?change"};
    to_launcher.insert(to_launcher.end(), SHOWN.begin(), SHOWN.end());
    const Case cases[] = {
        {"open", true, SHOWN},
        {"open", false, {}},
        {"server", true, to_launcher},
        {"server", false, {}},
        // Nothing is waiting to install: the app runs on untouched.
        {"restart", true, {}},
        {"no such item", true, {}},
    };
    for (const Case& c : cases) {
        // One fixture serves all the rows, so the record is emptied before each, or calls from the
        // row before would count.
        windows->calls.clear();
        windows->has_main = c.has_main;
        tray::on_menu(*app, c.item, {});
        EXPECT_EQ(windows->calls, c.want) << c.item << (c.has_main ? "" : " without a window");
    }

    using K = shell::TrayEvent::Kind;
    using B = shell::MouseButton;
    struct Click {
        shell::TrayEvent event;
        bool shows;
    };
    windows->has_main = true;
    // Just one combination shows the window: a single left click with the last field true. The
    // same click with false must do nothing, as must other buttons, double clicks and scrolling.
    const Click clicks[] = {
        {{K::Click, B::Left, true}, true},     {{K::Click, B::Left, false}, false},
        {{K::Click, B::Right, true}, false},   {{K::Click, B::Middle, true}, false},
        {{K::DoubleClick, B::Left, false}, false}, {{K::Scroll, B::Middle, true}, false},
    };
    for (const Click& c : clicks) {
        windows->calls.clear();
        tray::on_event(*app, c.event);
        // Prints the enums as integers to tell which row failed.
        EXPECT_EQ(windows->calls, c.shows ? SHOWN : Calls{}) << int(c.event.kind) << " " << int(c.event.button);
    }
}

TEST_F(Tray, TheRestartSlotKeepsTheFirstItemAndReachesTheTray) {
    // Installing also fills tray::RESTART, which the rest of the test relies on.
    ASSERT_TRUE(tray::install(*app, {}).ok());
    ASSERT_EQ(trays->made.size(), 1u);
    EXPECT_FALSE(trays->made[0].menu_on_left_click);

    // Many threads racing to fill the slot: exactly one wins, the first kept.
    std::vector<std::thread> racers;
    // Atomic because all eight threads may add to it at once.
    std::atomic<int> kept{0};
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&] { kept += tray::RESTART.set(shell::MenuItem(*app, "zolt", "other")) ? 1 : 0; });
    // Joined before kept is read; a thread still joinable when destroyed would end the process.
    for (auto& t : racers) t.join();
    // install() took the slot before the race began, so none of the eight calls to set() may
    // report a win.
    EXPECT_EQ(kept, 0);

    auto restart = tray::RESTART.get();
    ASSERT_TRUE(restart);
    ASSERT_TRUE(restart->set_text("Restart to update to 2.0.0").ok());
    ASSERT_TRUE(restart->set_enabled(true).ok());
    // The lines name item "restart" and not "other", which shows that the slot still holds the
    // item from install() and that its changes reach the tray "zolt".
    EXPECT_EQ(trays->calls, (Calls{"text zolt restart Restart to update to 2.0.0", "enabled zolt restart yes"}));
}
