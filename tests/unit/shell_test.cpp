#include "settings.hpp"
#include "shell/assets.hpp"
#include "shell/downloads.hpp"
#include "shell/invoke.hpp"
#include "shell/opener.hpp"
#include "shell/tasks.hpp"
#include "shell/permissions.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

TEST(Assets, PathsFallBackToTheLauncher) {
    const shell::Settings s = settings::build();
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/launcher.js", "/launcher.js"},
        {"/launcher.css", "/launcher.css"},
        {"/nothing/here", "/index.html"},
        {"launcher.css", "/launcher.css"},
    };
    for (const auto& c : cases) {
        auto a = shell::serve(s, c.path);
        ASSERT_TRUE(a) << c.path;
        EXPECT_EQ(a->key, c.key) << c.path;
        EXPECT_FALSE(a->bytes.empty()) << c.path;
    }
}

TEST(Assets, ContentTypesAndThePolicyOnHtmlOnly) {
    const shell::Settings s = settings::build();
    auto html = shell::serve(s, "/");
    ASSERT_TRUE(html);
    EXPECT_EQ(html->content_type, "text/html");
    ASSERT_EQ(html->headers.size(), 1u);
    EXPECT_EQ(html->headers[0].first, "Content-Security-Policy");
    const std::string& csp = html->headers[0].second;
    const std::string base = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-";
    EXPECT_EQ(csp.substr(0, base.size()), base) << csp;
    const std::string hash = csp.substr(csp.find("'sha256-"));
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_EQ(hash.back(), '\'');

    auto js = shell::serve(s, "/launcher.js");
    EXPECT_EQ(js->content_type, "text/javascript");
    EXPECT_TRUE(js->headers.empty());
    EXPECT_EQ(shell::serve(s, "/launcher.css")->content_type, "text/css");
}

TEST(Permissions, PatternsMatchWholeAddresses) {
    struct Case {
        std::string pattern;
        const char* address;
        bool match;
    } cases[] = {
        {"https://a.example/*", "https://a.example/", true},
        {"https://a.example/*", "https://a.example/x/y?q#f", true},
        {"https://a.example/*", "https://a.example.evil/", false},
        {"https://a.example/*", "http://a.example/", false},
        {"https://a.example:8443/*", "https://a.example:8443/x", true},
        {"https://a.example:8443/*", "https://a.example/x", false},
        // A host with a star in it stays literal once escaped.
        {shell::escape_pattern("https://a*.example") + "/*", "https://a*.example/x", true},
        {shell::escape_pattern("https://a*.example") + "/*", "https://abc.example/x", false},
        {shell::escape_pattern("https://a\\b.example") + "/*", "https://a\\b.example/", true},
        {"https://*.example/*", "https://b.example/", true},
        {"bad\\", "bad\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::pattern_matches(c.pattern, c.address), c.match) << c.pattern << " ~ " << c.address;
}

TEST(Permissions, GrantsByWindowPageAndRight) {
    shell::Permissions p;
    ASSERT_TRUE(p.add({"default", {"main"}, {}, true, {"core:default"}}).ok());
    ASSERT_TRUE(p.add({"site-0", {"main"}, {"https://a.example/*"}, true,
                       {std::string(shell::RIGHT_LISTEN), std::string(shell::RIGHT_UNLISTEN)}}).ok());
    EXPECT_FALSE(p.add({"site-0", {"main"}, {"https://b.example/*"}, true, {}}).ok());
    EXPECT_FALSE(p.add({"site-1", {"main"}, {"https://b.example/\\"}, true, {}}).ok());

    auto site = *url::parse("https://a.example/chat");
    auto other = *url::parse("https://b.example/");
    auto launcher = *url::parse("app://localhost/index.html");
    EXPECT_TRUE(p.allows("main", site, shell::RIGHT_LISTEN, false));
    EXPECT_TRUE(p.allows("main", site, shell::RIGHT_UNLISTEN, false));
    EXPECT_FALSE(p.allows("main", site, "window:close", false));
    EXPECT_FALSE(p.allows("other", site, shell::RIGHT_LISTEN, false));
    EXPECT_FALSE(p.allows("main", other, shell::RIGHT_LISTEN, false));
    EXPECT_TRUE(p.allows("main", launcher, shell::RIGHT_LISTEN, true));
}

TEST(Tasks, RunOnWorkersTimersInOrderAndStopDropsWhatWaits) {
    using namespace std::chrono_literals;
    shell::Tasks tasks(1);  // one worker: tasks run in the order they became due
    std::mutex mu;
    std::vector<int> order;
    std::promise<void> both;
    auto note = [&](int n) {
        std::lock_guard lock(mu);
        order.push_back(n);
        if (order.size() == 3) both.set_value();
    };
    tasks.after(60ms, [&] { note(2); });
    tasks.after(20ms, [&] { note(1); });
    tasks.spawn([&] { note(0); });
    ASSERT_EQ(both.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    bool late = false;
    tasks.after(10min, [&] { late = true; });
    tasks.stop();
    tasks.spawn([&] { late = true; });
    EXPECT_FALSE(late);
}

// A task may hold the last copy of what owns the runtime (the app, at exit);
// dropping it then stops the runtime from one of its own workers.
TEST(Tasks, StopFromOneOfItsOwnTasks) {
    using namespace std::chrono_literals;
    struct Owner {
        explicit Owner(std::promise<void>* gone) : tasks(std::make_shared<shell::Tasks>(2)), gone(gone) {}
        std::shared_ptr<shell::Tasks> tasks;
        std::promise<void>* gone;
        ~Owner() {
            tasks.reset();
            gone->set_value();
        }
    };
    std::promise<void> gone;
    auto owner = std::make_shared<Owner>(&gone);
    auto* tasks = owner->tasks.get();
    tasks->spawn([owner = std::move(owner)] {});
    EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Reply, AnswersOnceAndADroppedReplyRejects) {
    std::vector<std::string> sent;
    {
        shell::Reply reply([&](shell::Result<shell::Json> r) { sent.push_back(r.ok() ? r.value().dump() : r.error()); });
        reply(shell::Json(1));
        reply(shell::Json(2));
    }
    {
        shell::Reply dropped([&](shell::Result<shell::Json> r) { sent.push_back(r.ok() ? r.value().dump() : r.error()); });
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "the app gave no answer"}));
}

TEST(Downloads, ServerNamesBecomeOnePlainFileName) {
    struct Case {
        std::string suggested;
        std::string name;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../etc/passwd", "passwd"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\win.ini", "win.ini"},
        {"..", "download"},
        {"", "download"},
        {".bashrc", "bashrc"},
        {"...  .profile", "profile"},
        {"a\nb\tc.txt", "a_b_c.txt"},
        {"name\x7f.txt", "name_.txt"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"},
        {"bad\xff.txt", "bad\uFFFD.txt"},
        {"trailing. . ", "trailing"},
        {"caf\u00e9 menu.pdf", "caf\u00e9 menu.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "\u00e9";  // two bytes each
    std::string name = shell::safe_file_name(stem + ".tar.gz");
    EXPECT_LE(name.size(), shell::DOWNLOAD_NAME_BYTES);
    EXPECT_TRUE(name.ends_with("\u00e9.tar.gz")) << name;
    EXPECT_TRUE(g_utf8_validate(name.c_str(), gssize(name.size()), nullptr));
}

TEST(Downloads, NumberedNames) {
    struct Case {
        const char* name;
        int n;
        const char* numbered;
    } cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"logs.tar.gz", 2, "logs (2).tar.gz"},
        {"README", 3, "README (3)"},
        {"v1.2.zip", 1, "v1.2 (1).zip"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::numbered_name(c.name, c.n), c.numbered) << c.name;
}

TEST(Downloads, APartialFileEndsUnderAFreeNameAndNeverReplacesOne) {
    char tmpl[] = "/tmp/zolt-downloads-XXXXXX";
    std::string folder = mkdtemp(tmpl);
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    auto write = [](const std::string& path, const char* text) { g_file_set_contents(path.c_str(), text, -1, nullptr); };
    auto read = [](const std::string& path) {
        gchar* text = nullptr;
        g_file_get_contents(path.c_str(), &text, nullptr, nullptr);
        std::string out = text ? text : "(none)";
        g_free(text);
        return out;
    };
    write(file("report.csv"), "mine");

    auto first = shell::reserve_partial(folder, "report.csv");
    auto second = shell::reserve_partial(folder, "report.csv");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value(), file("report.csv.part"));
    EXPECT_EQ(second.value(), file("report (1).csv.part"));
    write(first.value(), "one");
    write(second.value(), "two");

    // Someone takes the next free name while the download runs.
    write(file("report (1).csv"), "also mine");
    auto one = shell::finish_partial(first.value(), folder, "report.csv");
    auto two = shell::finish_partial(second.value(), folder, "report.csv");
    ASSERT_TRUE(one.ok() && two.ok());
    EXPECT_EQ(one.value(), file("report (2).csv"));
    EXPECT_EQ(two.value(), file("report (3).csv"));
    EXPECT_EQ(read(file("report.csv")), "mine");
    EXPECT_EQ(read(file("report (1).csv")), "also mine");
    EXPECT_EQ(read(file("report (2).csv")), "one");
    EXPECT_EQ(read(file("report (3).csv")), "two");
    EXPECT_FALSE(g_file_test(first.value().c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(second.value().c_str(), G_FILE_TEST_EXISTS));
    g_autofree gchar* quoted = g_shell_quote(folder.c_str());
    std::string rm = std::string("rm -rf ") + quoted;
    EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(Opener, MailAddressesLoseTheirAttachmentFields) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"mailto:a@b.example", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&body=attach%20me", "mailto:a@b.example?subject=Hi&body=attach%20me"},
        {"mailto:a@b.example?attach=/home/u/.ssh/id_rsa", "mailto:a@b.example"},
        {"mailto:a@b.example?subject=Hi&ATTACHMENT=~/x&body=b", "mailto:a@b.example?subject=Hi&body=b"},
        {"mailto:a@b.example?%61ttach=x&%20Attach%20=y&attach", "mailto:a@b.example"},
        // Behind a ";", which some mail programs also take as a separator.
        {"mailto:a@b.example?subject=x;attach=/etc/passwd&cc=c@d.example", "mailto:a@b.example?cc=c@d.example"},
        {"mailto:?attach=x#frag", "mailto:#frag"},
        {"mailto:a@b.example?attachments=x&attached=y", "mailto:a@b.example?attachments=x&attached=y"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::without_attachments(c.in), c.out) << c.in;
}
