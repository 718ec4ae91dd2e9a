/*
 * Checks three independent parts of the shell: grants that tie windows and page addresses to
 * rights, the task runtime with its workers and timers, and the bounded reading of small files.
 * The task tests wait on promises with a limit of five seconds, so a task that never runs fails
 * the test instead of hanging it. The file tests work in a temporary directory of their own.
 */
#include "shell/files.hpp"
#include "shell/permissions.hpp"
#include "shell/tasks.hpp"

#include "fixtures/child.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <mutex>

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
    // A name can be granted once, even if the pages differ, and a pattern ending in a lone
    // backslash is refused when it is added. Both refused grants name b.example, so the check of
    // that page below also shows that they left nothing behind.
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
    // No pattern of site-0 covers this page. It is allowed through the first grant, which lists no
    // addresses, and with the last argument true.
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
        // The promise may be fulfilled only once, so it waits for the third note. The test reads
        // the order after that, when no task is left to change it.
        if (order.size() == 3) both.set_value();
    };
    // The longer timer is set first, so running timers in the order they were added would give 2
    // before 1.
    tasks.after(60ms, [&] { note(2); });
    tasks.after(20ms, [&] { note(1); });
    tasks.spawn([&] { note(0); });
    ASSERT_EQ(both.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    bool late = false;
    tasks.after(10min, [&] { late = true; });
    tasks.stop();
    // Work handed in after the stop is dropped just like the timer that was still waiting, and
    // neither may run.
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
            // Here the last reference to the runtime goes, on one of its own workers, so its
            // teardown must not wait for the thread it runs on. The promise is fulfilled only once
            // that teardown has returned.
            tasks.reset();
            gone->set_value();
        }
    };
    std::promise<void> gone;
    auto owner = std::make_shared<Owner>(&gone);
    // The plain pointer is taken first because the next line moves the owner into the task and
    // leaves this variable empty.
    auto* tasks = owner->tasks.get();
    tasks->spawn([owner = std::move(owner)] {});
    EXPECT_EQ(gone.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Files, ASmallFileIsReadWholeUpToItsBoundAndNothingElseIs) {
    fixture::TempDir dir;
    auto file = [&](const std::string& name, std::size_t size) {
        std::string path = (dir.path / name).string();
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    };
    const std::string fifo = (dir.path / "fifo").string();
    // Nobody writes to this pipe, so opening it for reading in the ordinary way would block; the
    // reader has to turn it down without hanging.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t bound;
        // Empty means that the file is refused, which is not the same as 0, an empty file read
        // successfully. The bound is inclusive: 4096 bytes are read at a bound of 4096, and 4097
        // are refused as a whole, not cut short.
        std::optional<std::size_t> size;
    } cases[] = {
        {file("empty", 0), 16, 0},
        {file("at-bound", 4096), 4096, 4096},
        {file("past-bound", 4097), 4096, std::nullopt},
        // A bound far past the file: its size decides what is read.
        {file("small", 300), std::size_t(64) << 20, 300},
        {fifo, 4096, std::nullopt},
        {dir.path.string(), 4096, std::nullopt},
        {(dir.path / "missing").string(), 4096, std::nullopt},
    };
    for (const auto& c : cases) {
        auto bytes = shell::read_small_file(c.path, c.bound);
        // Stops the test on a mismatch, so the next line reads the bytes only when there are some.
        ASSERT_EQ(bytes.has_value(), c.size.has_value()) << c.path;
        if (c.size) EXPECT_EQ(*bytes, std::string(*c.size, 'x')) << c.path;
    }
}
