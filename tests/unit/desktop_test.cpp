/*
 * Checks desktop notifications, the launcher badge and the choice of spelling languages by what
 * other programs would see. The bus tests share a fixture that starts a private dbus-daemon,
 * points the process's session address at it and holds GIO's shared connection, so the code under
 * test and the checks meet on one bus. A second connection from peer() plays server, dock or
 * observer. Callbacks arrive as the default main context turns, so the tests send, then turn it
 * with wait_until until the other side has recorded the effect.
 */
#include "desktop/languages.hpp"
#include "desktop/launcher_entry.hpp"
#include "desktop/notify.hpp"

#include "fixtures/child.hpp"
#include "shell/gobject.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Turns the default main context until done() holds or the bound passes:
// signals and method calls for this thread arrive through it.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    // The deadline is looked at between calls of done(), so a done() that blocks on a bus call can
    // overrun it.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // FALSE keeps an idle context from blocking past the deadline. The sleep is skipped while
        // sources are being dispatched, so pending signals drain quickly.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A private message bus per test, made the session bus of this process.
class SessionBus : public ::testing::Test {
protected:
    void SetUp() override {
        // No service directories: nothing installed on the machine can be
        // started on this bus behind the test's back.
        std::ofstream(dir.path / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << dir.path.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // With --nofork the daemon stays the very process that Child started, so it can be stopped
        // through it. The address it prints on descriptor 1 is read back as its first line.
        daemon = std::make_unique<fixture::Child>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + (dir.path / "bus.conf").string(), "--nofork", "--print-address=1"});
        auto address = daemon->line();
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        this->address = *address;
        // Must come before g_bus_get_sync: GIO reads the variable when it opens the shared
        // connection, and a later change does not move an open one.
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        // The process's shared session connection, held for the whole test so
        // the code under test uses it too; stopping the daemon at the end must
        // not end the test process.
        session = shell::Obj<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(session);
        g_dbus_connection_set_exit_on_close(session.get(), FALSE);
    }
    // Runs even when an assertion in SetUp failed, so session may be null here. The order matters:
    // deliver what is pending, close, deliver the closed signal, drop the reference, and then stop
    // the daemon.
    void TearDown() override {
        // Answers still on their way, and the "closed" signal, hold the shared
        // connection; let them in so the next test's bus gets a connection of
        // its own rather than this closed one.
        auto settle = [] {
            // Waits the full 300 ms rather than stopping at the first idle turn, because an answer
            // may still be on its way through GIO's worker thread.
            auto until = std::chrono::steady_clock::now() + 300ms;
            while (std::chrono::steady_clock::now() < until)
                if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
        };
        settle();
        if (session) g_dbus_connection_close_sync(session.get(), nullptr, nullptr);
        settle();
        // GIO hands out the same shared connection while a reference to it remains, so this one
        // must go before the next SetUp asks again.
        session.reset();
        daemon.reset();
    }

    // Another client of the same bus, as a dock or a test peer would be.
    shell::Obj<GDBusConnection> peer() {
        // Unlike g_bus_get_sync, this opens a new connection with a unique name of its own at each
        // call. The message-bus flag makes GIO say Hello, which the daemon requires first.
        return shell::Obj<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
    }

    // Blocks for up to 5000 ms without turning the default main context, so this thread's
    // callbacks wait meanwhile. The result is null on an error, otherwise the reply tuple, whose
    // values callers take out as children from 0.
    shell::Variant call(GDBusConnection* c, const char* dest, const char* path, const char* iface,
                        const char* method, GVariant* args) {
        return shell::Variant(g_dbus_connection_call_sync(c, dest, path, iface, method, args, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    }

    // Declared first so that it is destroyed last: the configuration and the daemon's socket live
    // in it.
    fixture::TempDir dir;
    std::unique_ptr<fixture::Child> daemon;
    std::string address;
    shell::Obj<GDBusConnection> session;
};

using Notifications = SessionBus;

// Sends through a Notifier built without click handling and reads the exact arguments of Notify
// back from the mock server's call log.
TEST_F(Notifications, SendsTheEightArguments) {
    desktop::Notifier notifier;
    // With nobody serving notifications the call fails, quietly.
    notifier.send("lost", "nobody listens");

    fixture::Child server({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"});
    auto me = peer();
    // Asks the bus itself, which answers before the server exists; a failed call leaves has at
    // FALSE and the poll goes on.
    auto served = [&] {
        auto r = call(me.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"));
        gboolean has = FALSE;
        if (r) g_variant_get(r.get(), "(b)", &has);
        return has == TRUE;
    };
    ASSERT_TRUE(wait_until(served, 30s)) << "the notification server did not start";

    // Titles and bodies come from pages and servers: what reaches the
    // server is plain text, bounded.
    const std::string long_title(2000, 'x');
    std::string accents;
    for (int k = 0; k < 3000; ++k) accents += "\xC3\xA9";
    // Titles keep markup as written while bodies have it escaped. Control characters go but the
    // text after them stays: an escape byte before [31m is dropped and [31m remains. A body keeps
    // tab and newline and loses the carriage return. The literal before "end" is split because the
    // \x01 escape would otherwise take the e as a hex digit. The last row's body limit counts
    // characters, hence two bytes for each.
    struct Case {
        std::string title;
        std::string body;
        std::string want_title;
        std::string want_body;
    } cases[] = {
        {"Ada replied", "See you at ten", "Ada replied", "See you at ten"},
        {"Build finished", "", "Build finished", ""},
        {"Zo\xC3\xAB \xC2\xB7 \xE2\x9C\x93", "two\nlines", "Zo\xC3\xAB \xC2\xB7 \xE2\x9C\x93", "two\nlines"},
        {"<b>Sale</b> & more", "<a href=\"https://evil.example/\">open</a> <img src=\"x\"> & co",
         "<b>Sale</b> & more", "&lt;a href=\"https://evil.example/\"&gt;open&lt;/a&gt; &lt;img src=\"x\"&gt; &amp; co"},
        {"bell\x07 esc\x1b[31m del\x7f nel\xC2\x85", "tab\tand\nline\r\x01" "end", "bell esc[31m del nel",
         "tab\tand\nlineend"},
        {long_title, accents, std::string(desktop::Notifier::MAX_TITLE_CHARS, 'x'),
         accents.substr(0, 2 * desktop::Notifier::MAX_BODY_CHARS)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].title.substr(0, 40));
        notifier.send(cases[i].title, cases[i].body);
        shell::Variant calls;
        // The log grows by one per send, so i + 1 entries mean this one has arrived, and also that
        // "lost" was not delivered late. calls keeps the reply that met the condition.
        ASSERT_TRUE(wait_until([&] {
            calls = call(me.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
            shell::Variant list(calls ? g_variant_get_child_value(calls.get(), 0) : nullptr);
            return list && g_variant_n_children(list.get()) == i + 1;
        }));
        // a(tav): the last call's arguments, each in a variant of its own type.
        shell::Variant list(g_variant_get_child_value(calls.get(), 0));
        shell::Variant last(g_variant_get_child_value(list.get(), i));
        shell::Variant args(g_variant_get_child_value(last.get(), 1));
        ASSERT_EQ(g_variant_n_children(args.get()), 8u);
        std::string types;
        std::vector<shell::Variant> arg;
        for (size_t k = 0; k < 8; ++k) {
            arg.emplace_back(g_variant_get_variant(shell::Variant(g_variant_get_child_value(args.get(), k)).get()));
            types += g_variant_get_type_string(arg.back().get());
            types += ' ';
        }
        EXPECT_EQ(types, "s u s s s as a{sv} i ");
        // The typed getters below require a value of the matching type, so a mismatch ends this
        // case here.
        if (types != "s u s s s as a{sv} i ") continue;
        EXPECT_STREQ(g_variant_get_string(arg[0].get(), nullptr), "desktop_test");
        EXPECT_EQ(g_variant_get_uint32(arg[1].get()), 0u);
        EXPECT_STREQ(g_variant_get_string(arg[2].get(), nullptr), "desktop_test");
        EXPECT_EQ(g_variant_get_string(arg[3].get(), nullptr), cases[i].want_title);
        EXPECT_EQ(g_variant_get_string(arg[4].get(), nullptr), cases[i].want_body);
        EXPECT_EQ(g_variant_n_children(arg[5].get()), 0u);
        EXPECT_EQ(g_variant_n_children(arg[6].get()), 0u);
        EXPECT_EQ(g_variant_get_int32(arg[7].get()), -1);
    }

    // The blocking form returns once the server has taken the call.
    notifier.send_now("Before the exit", "must not be lost");
    shell::Variant calls = call(me.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
    ASSERT_TRUE(calls);
    shell::Variant list(g_variant_get_child_value(calls.get(), 0));
    ASSERT_EQ(g_variant_n_children(list.get()), std::size(cases) + 1);
    shell::Variant last(g_variant_get_child_value(list.get(), std::size(cases)));
    shell::Variant args(g_variant_get_child_value(last.get(), 1));
    shell::Variant title(g_variant_get_variant(shell::Variant(g_variant_get_child_value(args.get(), 3)).get()));
    EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Before the exit");
}

// A notification server that takes every call and never answers.
struct HungServer {
    // Runs in the thread that registered the object, when its main context turns, so the vectors
    // need no lock. The borrowed summary lives as long as params and is copied into titles.
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<HungServer*>(data);
        const char* summary = nullptr;
        g_variant_get_child(params, 3, "&s", &summary);
        self->titles.emplace_back(summary ? summary : "");
        self->held.push_back(invocation);  // never answered
    }
    std::vector<std::string> titles;
    // GDBus leaves each invocation to the handler until it is answered, and answering consumes it,
    // so they are kept here for the end of the test.
    std::vector<GDBusMethodInvocation*> held;
};

// Sends 100 notifications to a server that withholds its answers: MAX_SENDING go out at once, the
// newest MAX_WAITING of the rest are kept, and time-outs make room for them.
TEST_F(Notifications, AServerThatNeverAnswersHoldsNoThreadAndOnlyTheNewestWait) {
    auto conn = peer();
    HungServer server;
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/><arg type='as'/>"
        "<arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method></interface></node>",
        &error);
    ASSERT_TRUE(node) << error->message;
    GDBusInterfaceVTable vtable{HungServer::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so no call can reach the name and
    // find nothing there.
    ASSERT_GT(g_dbus_connection_register_object(conn.get(), "/org/freedesktop/Notifications", node->interfaces[0],
                                                &vtable, &server, nullptr, nullptr),
              0u);
    g_dbus_node_info_unref(node);
    shell::Variant owned(call(conn.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u)));
    ASSERT_TRUE(owned);

    desktop::Notifier notifier;
    constexpr int sent = 100;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < sent; ++i) notifier.send("n" + std::to_string(i), "");
    // Sending returned at once, whatever the server does.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    ASSERT_TRUE(wait_until([&] { return server.titles.size() >= desktop::Notifier::MAX_SENDING; }));
    // The predicate never holds, so this spends the whole second and its result is ignored.
    // CALL_TIMEOUT_MS must be longer, or the next batch would already be in the count below.
    wait_until([] { return false; }, 1s);  // room for calls that should not come
    // Calls under way at once may reach the server in any order.
    auto batch = [&](size_t from) {
        // The width of 4, like the offset 4 below, goes with a MAX_SENDING of 4; they must change
        // together. A set leaves out the order of arrival.
        std::set<std::string> titles(server.titles.begin() + from, server.titles.begin() + from + 4);
        return titles;
    };
    EXPECT_EQ(server.titles.size(), desktop::Notifier::MAX_SENDING);
    EXPECT_EQ(batch(0), (std::set<std::string>{"n0", "n1", "n2", "n3"}));

    // Once the first calls time out, the next ones are the oldest of the
    // newest that were kept waiting.
    ASSERT_TRUE(wait_until([&] { return server.titles.size() >= 2 * desktop::Notifier::MAX_SENDING; }, 30s));
    // If MAX_WAITING were 16, the kept ones would run from n84 to n99 and the second batch would
    // be n84 to n87.
    const int first_kept = sent - int(desktop::Notifier::MAX_WAITING);
    EXPECT_EQ(batch(4), (std::set<std::string>{"n" + std::to_string(first_kept), "n" + std::to_string(first_kept + 1),
                                        "n" + std::to_string(first_kept + 2), "n" + std::to_string(first_kept + 3)}));
    // The blocking form waits for the answer no longer than its time-out.
    started = std::chrono::steady_clock::now();
    notifier.send_now("last", "");
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(desktop::Notifier::CALL_TIMEOUT_MS - 500));
    EXPECT_LT(waited, std::chrono::milliseconds(desktop::Notifier::CALL_TIMEOUT_MS) + 10s);
    ASSERT_TRUE(wait_until([&] { return server.titles.back() == "last"; }));
    // Answer what is held so nothing outlives the test's bus.
    for (auto* invocation : server.held) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

// Two notifications, answered with ids 1 and 2, check which signals count as a click and which
// token goes with it.
TEST_F(Notifications, AClickOnTheAppsOwnNotificationRunsOnceWithItsToken) {
    std::vector<std::string> clicks;
    desktop::Notifier notifier(desktop::Notifier::Clicks{
        .desktop_entry = "zolt",
        .label = "Open zolt",
        .on_click = [&](const std::string& token) { clicks.push_back(token); },
    });
    fixture::Child server({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
                           "{\"capabilities\": \"body actions\"}"});
    auto me = peer();
    auto calls = [&]() -> std::size_t {
        auto r = call(me.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"));
        return r ? g_variant_n_children(shell::Variant(g_variant_get_child_value(r.get(), 0)).get()) : 0;
    };
    // The server reports as it would: from its own name, in this order.
    auto emit = [&](const char* signal, guint32 id, const char* text) {
        GVariant* args[] = {g_variant_new_variant(g_variant_new_uint32(id)),
                            g_variant_new_variant(g_variant_new_string(text))};
        ASSERT_TRUE(call(me.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.DBus.Mock", "EmitSignal",
                         g_variant_new("(sss@av)", "org.freedesktop.Notifications", signal, "us",
                                       g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 2))));
    };
    auto served = [&] {
        auto r = call(me.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"));
        gboolean has = FALSE;
        if (r) g_variant_get(r.get(), "(b)", &has);
        return has == TRUE;
    };
    ASSERT_TRUE(wait_until(served, 30s)) << "the notification server did not start";

    notifier.send("first", "");
    ASSERT_TRUE(wait_until([&] { return calls() == 1; }));
    // Its answer (the id, 1) reaches the app before anything the server
    // sends after it. What is not a click on it, or not a token, is dropped.
    const std::string long_token(desktop::Notifier::MAX_TOKEN_BYTES + 1, 't');
    // This token is kept for the click; the two malformed ones after it, one with a space and one
    // a byte too long, must not replace it.
    emit("ActivationToken", 1, "host-zolt-42_TIME1234");
    emit("ActivationToken", 1, "two words");
    emit("ActivationToken", 1, long_token.c_str());
    emit("ActionInvoked", 7, "default");   // another program's notification
    emit("ActionInvoked", 1, "reply");     // an action the app never offered
    emit("ActionInvoked", 1, "default");   // the click
    emit("ActionInvoked", 1, "default");   // reported twice: one click

    notifier.send("second", "");
    ASSERT_TRUE(wait_until([&] { return calls() == 2; }));
    emit("ActionInvoked", 2, "default");   // a server that sends no token
    // Signals from one sender arrive in order, so a wrongly accepted one from above would already
    // be in clicks when the second click comes. The empty token shows that the first was not
    // carried over.
    ASSERT_TRUE(wait_until([&] { return clicks.size() >= 2; }));
    EXPECT_EQ(clicks, (std::vector<std::string>{"host-zolt-42_TIME1234", ""}));

    // What the server was offered: the click, and whose notification it is.
    shell::Variant all(call(me.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify")));
    shell::Variant list(g_variant_get_child_value(all.get(), 0));
    shell::Variant first(g_variant_get_child_value(list.get(), 0));
    shell::Variant args(g_variant_get_child_value(first.get(), 1));
    shell::Variant actions(g_variant_get_variant(shell::Variant(g_variant_get_child_value(args.get(), 5)).get()));
    shell::Variant hints(g_variant_get_variant(shell::Variant(g_variant_get_child_value(args.get(), 6)).get()));
    shell::GStr printed_actions(g_variant_print(actions.get(), FALSE));
    shell::GStr printed_hints(g_variant_print(hints.get(), FALSE));
    EXPECT_STREQ(printed_actions.get(), "['default', 'Open zolt']");
    EXPECT_STREQ(printed_hints.get(), "{'desktop-entry': <'zolt'>}");
}

using LauncherBadge = SessionBus;

TEST_F(LauncherBadge, DockSeesCountAndCanQuery) {
    struct Update {
        std::string sender, path, app_uri;
        std::map<std::string, shell::Variant> merged;
        int received = 0;
        bool whole = true;  // every message carried both properties
    } seen;
    auto dock = peer();
    ASSERT_TRUE(dock);
    auto on_update = [](GDBusConnection*, const char* sender, const char* path, const char*, const char*,
                        GVariant* params, gpointer data) {
        auto& s = *static_cast<Update*>(data);
        s.sender = sender;
        s.path = path;
        const char* uri = nullptr;
        GVariantIter* it = nullptr;
        // &s borrows the text from params, while the iterator is allocated and freed below. A
        // {&sv} step yields a new reference, which the Variant in merged takes over.
        g_variant_get(params, "(&sa{sv})", &uri, &it);
        s.app_uri = uri;
        const char* key = nullptr;
        GVariant* value = nullptr;
        int keys = 0;
        while (g_variant_iter_next(it, "{&sv}", &key, &value)) {
            s.merged[key] = shell::Variant(value);
            ++keys;
        }
        g_variant_iter_free(it);
        s.whole = s.whole && keys == 2;
        ++s.received;
    };
    // Null sender and path match any, since neither is known yet; both are learned from the
    // signals and used for the query.
    g_dbus_connection_signal_subscribe(dock.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_update, &seen, nullptr);
    // A round trip after subscribing: the bus has taken the match rule before
    // anything is sent.
    ASSERT_TRUE(call(dock.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                     nullptr));

    desktop::LauncherEntry entry(desktop::launcher_app_uri("zolt"));
    // Zero, a negative count and no count all hide the badge and are sent as 0: -5 arrives as (0,
    // false), 7 as (7, true).
    struct Case {
        std::optional<std::int64_t> set;
        std::int64_t count;
        bool visible;
    } cases[] = {{0, 0, false}, {1, 1, true}, {2, 2, true}, {-5, 0, false}, {7, 7, true}, {std::nullopt, 0, false}};
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set ? std::to_string(*c.set) : "nothing");
        // Set from a thread of its own, as the page's bridge does.
        std::thread([&] { entry.set_count(c.set); }).join();
        // One message is expected per set_count, the first zero and the final empty value
        // included.
        ++expected;
        ASSERT_TRUE(wait_until([&] { return seen.received == expected; }));
        EXPECT_EQ(g_variant_get_int64(seen.merged.at("count").get()), c.count);
        EXPECT_EQ(bool(g_variant_get_boolean(seen.merged.at("count-visible").get())), c.visible);
    }
    EXPECT_TRUE(seen.whole);
    EXPECT_EQ(seen.app_uri, "application://zolt.desktop");
    EXPECT_EQ(seen.path.rfind("/com/canonical/unity/launcherentry/", 0), 0u) << seen.path;

    entry.set_count(3);
    ASSERT_TRUE(wait_until([&] { return seen.received == expected + 1; }));
    struct Reply {
        shell::Variant value;
        bool done = false;
    } reply;
    // Asynchronous, because a blocking call would keep this thread from turning the main context
    // through which the entry may answer. The unique name and path taken from the last signal
    // address the entry directly.
    g_dbus_connection_call(
        dock.get(), seen.sender.c_str(), seen.path.c_str(), "com.canonical.Unity.LauncherEntry", "Query", nullptr,
        G_VARIANT_TYPE("(sa{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& r = *static_cast<Reply*>(data);
            r.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            // Set on failure too, so an error shows as an empty value rather than as a time-out.
            r.done = true;
        },
        &reply);
    ASSERT_TRUE(wait_until([&] { return reply.done; }));
    ASSERT_TRUE(reply.value);
    const char* uri = nullptr;
    gint64 count = 0;
    gboolean visible = FALSE;
    shell::Variant props(g_variant_get_child_value(reply.value.get(), 1));
    g_variant_get_child(reply.value.get(), 0, "&s", &uri);
    ASSERT_TRUE(g_variant_lookup(props.get(), "count", "x", &count));
    ASSERT_TRUE(g_variant_lookup(props.get(), "count-visible", "b", &visible));
    EXPECT_STREQ(uri, "application://zolt.desktop");
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(visible);
}

}  // namespace

TEST(SpellingLanguages, OneDictionaryALanguageFromTheLocalesNames) {
    using List = std::vector<std::string>;
    // An encoding or @ modifier is cut off, C and POSIX are passed over, and en_US stands in when
    // nothing is left. A name with a region takes the place of its bare language, even when that
    // came first: pt then pt_BR gives pt_BR. Order is otherwise kept, six candidates are cut to
    // four, and malformed names such as ../x are dropped.
    struct Case {
        List names;
        List languages;
    } cases[] = {
        {{"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}, {"de_AT"}},
        {{"C.UTF-8", "C"}, {"en_US"}},
        {{"POSIX"}, {"en_US"}},
        {{}, {"en_US"}},
        // LANGUAGE's list, then LANG's names.
        {{"fr", "en_GB", "en", "de_DE.UTF-8", "de_DE", "de", "C"}, {"fr", "en_GB", "de_DE"}},
        {{"pt", "pt_BR.UTF-8", "pt_BR", "pt", "C"}, {"pt_BR"}},
        {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr_RS"}},
        {{"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d"}},
        {{"../x", "en US", "nl_NL"}, {"nl_NL"}},
    };
    for (const Case& c : cases) EXPECT_EQ(desktop::spelling_languages(c.names), c.languages) << ::testing::PrintToString(c.names);
}
