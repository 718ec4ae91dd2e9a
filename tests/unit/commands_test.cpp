#include "bridge/commands.hpp"

#include "config/config.hpp"
#include "desktop/notify.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace {

using shell::Json;

constexpr const char* LAUNCHER = "app://localhost/index.html";
constexpr const char* SITE = "https://zolt.acme.example/chat";
constexpr const char* SIGN_IN = "https://signin.example/login";
constexpr const char* SITE_OTHER_PORT = "https://zolt.acme.example:8443/chat";

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing here may reach a real desktop's notification server.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        shell::Builder b;
        b.manage(std::make_shared<config::State>());
        b.manage(std::make_shared<desktop::Notifier>());
        auto built = b.build({}, {});
        ASSERT_TRUE(built.ok());
        app.emplace(built.value());
        app->state<config::State>().server.set(config::parse("https://zolt.acme.example"));
    }
    // Sends a command from a page at `page`; the answer or the rejection text.
    shell::Result<Json> call(const char* command, Json args, const char* page) {
        auto answer = std::make_shared<std::promise<shell::Result<Json>>>();
        auto got = answer->get_future();
        shell::Invocation inv{
            .app = *app,
            .window = "main",
            .command = command,
            .args = std::move(args),
            .page_address = [page]() -> shell::Result<std::string> { return std::string(page); },
            .reply = shell::Reply([answer](shell::Result<Json> r) { answer->set_value(std::move(r)); }),
        };
        bool handled = bridge::handle(inv);
        inv.reply = shell::Reply([](shell::Result<Json>) {});
        if (!handled) return shell::fail("unhandled");
        return got.get();
    }

    std::optional<shell::App> app;
};

std::string rejection(const shell::Result<Json>& r) { return r.ok() ? "answered " + r.value().dump() : r.error(); }

}  // namespace

TEST_F(Commands, CallerChecksByCommandAndPage) {
    const std::string only_launcher = "only the launcher may ask that";
    const std::string only_site = "only zolt's own pages may ask that";
    struct Case {
        const char* command;
        Json args;
        const char* page;
        std::string refused;  // empty: not refused by the caller check
    } cases[] = {
        {"desktop_info", Json::object(), LAUNCHER, ""},
        {"desktop_info", Json::object(), SITE, ""},
        {"desktop_info", Json::object(), SIGN_IN, only_launcher},
        {"desktop_info", Json::object(), SITE_OTHER_PORT, only_launcher},
        {"set_server", {{"url", "nope nope"}}, SITE, only_launcher},
        {"notify", {{"title", "t"}, {"body", ""}}, LAUNCHER, only_site},
        {"notify", {{"title", "t"}, {"body", ""}}, SIGN_IN, only_site},
        {"notify", {{"title", "t"}, {"body", ""}}, SITE, ""},
        {"set_badge", {{"count", 3}}, LAUNCHER, only_site},
        {"set_badge", {{"count", 3}}, SITE, ""},
        {"open_url", {{"url", "file:///etc/passwd"}}, SIGN_IN, only_launcher},
        {"open_url", {{"url", "file:///etc/passwd"}}, SITE, "file links stay in the app"},
        {"open_url", {{"url", "file:///etc/passwd"}}, LAUNCHER, "file links stay in the app"},
        {"reachable", {{"url", "ftp://x"}}, SITE, only_launcher},
        {"reachable", {{"url", "ftp://x"}}, LAUNCHER, "That is not a web address."},
        {"check_for_updates", Json::object(), SIGN_IN, only_launcher},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args, c.page);
        if (c.refused.empty()) EXPECT_TRUE(r.ok()) << c.command << " from " << c.page << ": " << rejection(r);
        else EXPECT_EQ(rejection(r), c.refused) << c.command << " from " << c.page;
    }
}

TEST_F(Commands, ArgumentsAreCheckedBeforeTheCaller) {
    struct Case {
        const char* command;
        Json args;
    } cases[] = {
        {"set_server", Json::object()},
        {"set_server", {{"url", 5}}},
        {"notify", {{"title", "t"}}},
        {"notify", {{"title", nullptr}, {"body", "b"}}},
        {"set_badge", {{"count", 1.5}}},
        {"set_badge", {{"count", "3"}}},
        {"set_badge", {{"count", nullptr}}},
        {"set_badge", {{"count", 18446744073709551615ull}}},
        {"open_url", Json::object()},
        {"reachable", {{"url", 5}}},
    };
    // From a page nobody may send from: an argument error still comes first.
    for (const auto& c : cases) {
        auto r = call(c.command, c.args, "https://elsewhere.example/");
        ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
        EXPECT_NE(r.error(), "only the launcher may ask that") << c.command << " " << c.args.dump();
        EXPECT_NE(r.error(), "only zolt's own pages may ask that") << c.command << " " << c.args.dump();
        EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
    }
}

TEST_F(Commands, DesktopInfoAnswersInOrderWithNullUpdate) {
    auto r = call("desktop_info", Json::object(), SITE);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().dump(),
              R"({"version":"0.1.0","platform":"linux","server":"https://zolt.acme.example/","update_ready":null})");
}

TEST_F(Commands, OpenUrlRejectsWithTheParsersTextOrTheScheme) {
    EXPECT_EQ(rejection(call("open_url", {{"url", "/just/a/path"}}, SITE)), "relative URL without a base");
    EXPECT_EQ(rejection(call("open_url", {{"url", "javascript:alert(1)"}}, SITE)), "javascript links stay in the app");
    EXPECT_EQ(rejection(call("open_url", {{"url", "ZOLT://acme/x"}}, SITE)), "zolt links stay in the app");
}

TEST_F(Commands, UnknownAndCaseDifferentNamesAreLeftToTheShell) {
    for (const char* name : {"Check_For_Updates", "Desktop_Info", "nope", ""})
        EXPECT_EQ(rejection(call(name, Json::object(), LAUNCHER)), "unhandled") << name;
}
