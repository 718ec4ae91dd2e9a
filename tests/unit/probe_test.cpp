/*
 * Checks the probe that finds out whether a server answers, and the rules that pick a proxy for
 * it. The Probe tests share one Python server process, which reports its ports on start and leaves
 * its last request in a file, so a test can compare what the probe returned with what was really
 * sent. Several tests also look into /proc, because the request runs in a separate fetch program
 * whose life and pipes matter as much as its answer. The ProxyRule tests need neither server nor
 * network.
 */
#include "net/probe.hpp"
#include "net/route.hpp"

#include "fixtures/child.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The path comes from where this source was compiled, so the fixtures directory must still lie
// beside it when the test runs.
const fs::path server_script = fs::path(__FILE__).parent_path() / "fixtures" / "probe_server.py";

// A port on 127.0.0.1 that refuses connections: bound, so nobody else takes
// it while the test runs, but never listening.
struct ClosedPort {
    // The address is bound with port 0, which lets the kernel pick a free port; getsockname then
    // tells which one it was.
    ClosedPort() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Closing the socket gives the port up, so the object has to outlive the probe that is meant
    // to be refused.
    ~ClosedPort() { close(fd); }
    int fd = -1;
    int port = 0;
};

// The server and its directory are started once for the whole suite, while the environment is put
// in order before each test. The members are static because the suite's setup and the helpers are.
class Probe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fixture::TempDir;
        server = new fixture::Child({"/usr/bin/python3", server_script.string(), dir->path.string()});
        // The server prints lines of a name and a port, such as "http 40123", and then "ready". If
        // it ends before that, the loop ends too and ports stays incomplete, which SetUp turns
        // into a failure of each test.
        while (auto line = server->line()) {
            if (*line == "ready") return;
            std::istringstream in(*line);
            std::string name;
            int port = 0;
            in >> name >> port;
            ports[name] = port;
        }
    }
    static void TearDownTestSuite() {
        // The server was given the directory's path, so it goes first and the directory after it.
        delete server;
        delete dir;
        ports.clear();
    }
    void SetUp() override {
        ASSERT_EQ(ports.size(), 5u) << "the probe test server did not start";
        // Proxy variables of the desktop would send the probes elsewhere, and one test sets
        // HTTP_PROXY itself and leaves it to be cleared here.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_DIR"})
            unsetenv(name);
        // The test's own CA is the one to trust. SSL_CERT_DIR is unset above so that it adds no
        // others.
        setenv("SSL_CERT_FILE", (dir->path / "ca.pem").c_str(), 1);
    }

    // The server is named as it was in the start-up lines; ports.at throws on a name that was not
    // reported.
    static url::Url at(const std::string& scheme, const std::string& server, const std::string& path) {
        auto u = url::parse(scheme + "://127.0.0.1:" + std::to_string(ports.at(server)) + path);
        EXPECT_TRUE(u.has_value());
        return *u;
    }
    // A probe that could not be carried out is an error and fails the test here, while a server
    // that does not answer is an ordinary result with answered false.
    static net::Reach reach(const url::Url& target) {
        auto r = net::probe(target);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? r.value() : net::Reach{};
    }
    static bool probe(const url::Url& target) { return reach(target).answered; }
    // The request line and headers of the last request the HTTP servers got.
    static std::vector<std::string> last_request() {
        // The first line is the method and target, such as "HEAD /ok", and the headers follow one
        // to a line. With no file yet, the list is empty.
        std::ifstream in(dir->path / "last-request");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    static inline fixture::TempDir* dir = nullptr;
    static inline fixture::Child* server = nullptr;
    static inline std::map<std::string, int> ports;
};

TEST_F(Probe, AnyHttpResponseMeansReachable) {
    SKIP_WHERE_SANITIZED();
    ClosedPort closed;
    struct Case {
        const char* what;
        const char* scheme;
        const char* server;
        const char* path;
        bool trust_test_ca;
        bool reachable;
    } cases[] = {
        {"an error status", "http", "http", "/status/503", true, true},
        {"not found", "http", "http", "/status/404", true, true},
        {"one redirect to a page", "http", "http", "/hop", true, true},
        {"endless redirects", "http", "http", "/loop", true, false},
        {"a trusted certificate", "https", "valid", "/", true, true},
        {"a certificate from an unknown CA", "https", "valid", "/", false, false},
        {"a certificate for another host", "https", "wronghost", "/", true, false},
        {"an expired certificate", "https", "expired", "/", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The variable is taken away for one row only and put back after the check, as the later
        // rows must fail for their own fault and not for an unknown CA.
        if (!c.trust_test_ca) unsetenv("SSL_CERT_FILE");
        EXPECT_EQ(probe(at(c.scheme, c.server, c.path)), c.reachable);
        setenv("SSL_CERT_FILE", (dir->path / "ca.pem").c_str(), 1);
    }
    // This address is built by hand because the closed port belongs to no server in ports.
    auto refused = url::parse("http://127.0.0.1:" + std::to_string(closed.port) + "/");
    EXPECT_FALSE(probe(*refused)) << "a closed port";
}

// A redirect within the server is followed; one that leaves its origin is
// the server's answer, reported and not followed (the other host below
// exists nowhere, so following it would fail).
TEST_F(Probe, ARedirectToAnotherOriginIsTheAnswer) {
    SKIP_WHERE_SANITIZED();
    // The upgrade row keeps host and port and changes only the scheme, which is enough to make it
    // another origin.
    const std::string self = "127.0.0.1:" + std::to_string(ports.at("http"));
    struct Case {
        const char* path;
        bool answered;
        std::string moved_to;
    } cases[] = {
        {"/hop", true, ""},
        {"/hop-absolute", true, ""},
        {"/away", true, "http://elsewhere.zolt.invalid/there?x=1"},
        {"/upgrade", true, "https://" + self + "/"},
        {"/mail", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty moved_to has two meanings here, told apart by answered: the redirect was
        // followed to a page, or, for /mail, there was no usable answer at all.
        net::Reach r = reach(at("http", "http", c.path));
        EXPECT_EQ(r.answered, c.answered);
        EXPECT_EQ(r.moved_to, c.moved_to);
    }
    // The /mail row came last, so this shows that its redirect led to no further request to the
    // HTTP servers.
    EXPECT_EQ(last_request().at(0), "HEAD /mail");
}

// The app starts the program of its first probe before it knows the server,
// and may end without asking it anything.
TEST_F(Probe, AProgramStartedAheadProbesWhenAskedAndEndsWhenDropped) {
    SKIP_WHERE_SANITIZED();
    // Linux lists children by the thread that started them. The process id is also the main
    // thread's id, so this sees the programs started from the test's own thread, the Python server
    // among them.
    auto children = [] {
        std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
        std::vector<int> pids;
        for (int pid; in >> pid;) pids.push_back(pid);
        return pids;
    };
    const auto before = children();
    {
        // The program starts with the object, before any address is known, and the end of this
        // block must end it.
        net::Standby unused;
        EXPECT_EQ(children().size(), before.size() + 1);
    }
    // Whole lists of process ids are compared, so a program left behind or the loss of another
    // child would both show.
    EXPECT_EQ(children(), before) << "a program dropped unused still runs";

    net::Standby ahead;
    // Gives the program time to start and sit idle, so that the probe meets one that is already
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The standby is moved into the probe, which uses up its program; the file of the last request
    // proves that the question was really asked.
    auto r = net::probe(at("http", "http", "/status/404"), std::move(ahead));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value().answered);
    EXPECT_EQ(last_request().at(0), "HEAD /status/404");
}

TEST_F(Probe, ServerThatNeverAnswersTimesOut) {
    SKIP_WHERE_SANITIZED();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe(at("http", "silent", "/")));
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound tells a real wait from a connection that failed at once, which would also
    // count as not answered.
    EXPECT_GE(took, std::chrono::seconds(5));
    EXPECT_LT(took, std::chrono::seconds(10));
}

// The program enforces the limit itself; one that is stopped (SIGSTOP)
// enforces nothing, and the app ends it once the limit and a margin have
// passed instead of waiting on it: the probe is answered, unreachable.
TEST_F(Probe, AStoppedProgramIsEndedWhenTheLimitHasPassed) {
    const auto start = std::chrono::steady_clock::now();
    // The async policy is needed: a deferred probe would not start until get(), and the wait for
    // its program below would find nothing.
    auto probing = std::async(std::launch::async, [&] { return net::probe(at("http", "silent", "/")); });
    const pid_t program = fixture::wait_for_fetch_program();
    ASSERT_GT(program, 0) << "the probe's fetch program never started";
    // A stopped process can neither run its own timer nor handle an ordinary signal, so only the
    // app's limit can end this probe.
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    if (probing.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The future from std::async waits for its task when it is destroyed. Without this kill,
        // leaving the test by FAIL would hang on the very probe that is stuck.
        kill(program, SIGKILL);
        FAIL() << "the probe still waits on a stopped program after a minute";
    }
    const auto took = std::chrono::steady_clock::now() - start;
    auto r = probing.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r.value().answered);
    // The clock was started before the probe, so the time taken includes the whole limit. Less
    // would mean that a slow but working program could be cut off too early.
    EXPECT_GE(took, net::PROBE_LIMIT) << "given up on before its own limit";
    EXPECT_TRUE(fixture::fetch_programs().empty()) << "the stopped program was left behind";
}

// The request runs in the fetch program: while a probe waits, the app holds
// no connection to the server, and a program the app starts meanwhile
// inherits neither end of its pipes to the fetch program.
TEST_F(Probe, TheConnectionLivesInTheFetchProgram) {
    SKIP_WHERE_SANITIZED();
    // The silent server keeps the probe waiting, which leaves time to look at the open descriptors
    // while the request is under way.
    const int silent = ports.at("silent");
    auto pipes = [] {
        std::map<int, bool> found;  // fd: whether it closes on exec
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code failed;
            // A descriptor can be closed between the listing and this read, the one for the
            // listing itself included, so a failure skips the entry.
            auto target = fs::read_symlink(entry.path(), failed);
            if (failed || !target.string().starts_with("pipe:")) continue;
            int fd = std::atoi(entry.path().filename().c_str());
            found[fd] = fcntl(fd, F_GETFD) & FD_CLOEXEC;
        }
        return found;
    };
    // Taken before the probe starts, so pipes that belong to the test, such as those to the Python
    // server, are not counted as the probe's.
    const auto before = pipes();
    auto probing = std::async(std::launch::async, [&] { return net::probe(at("http", "silent", "/")); });
    std::map<int, bool> seen;  // the pipes the probe opened
    // Looks up to 100 times, 20 ms apart, so for about two seconds, and stops once two new pipes
    // are there: one for each direction.
    for (int tries = 0; seen.size() < 2 && tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Each round starts afresh, so a descriptor that has been closed since the last look does
        // not stay in the result.
        seen.clear();
        for (auto [fd, cloexec] : pipes())
            if (!before.contains(fd)) seen[fd] = cloexec;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            int fd = std::atoi(entry.path().filename().c_str());
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            // The call fails for files, pipes and unconnected sockets, and those count as no
            // connection to the server.
            bool to_server = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
                             peer.sin_family == AF_INET && ntohs(peer.sin_port) == silent;
            EXPECT_FALSE(to_server) << "the app itself holds a connection to the server";
        }
    }
    ASSERT_GE(seen.size(), 2u) << "the probe's pipes to the fetch program were never seen";
    // A copy inherited by another program would hold the pipe open, and the reader at the other
    // end would not see it end when the app closes its own.
    for (auto [fd, cloexec] : seen) EXPECT_TRUE(cloexec) << "fd " << fd;
    // This waits until the probe has run into its time limit, so the test takes that long even
    // when everything above was quick.
    EXPECT_FALSE(probing.get().value().answered);
}

TEST_F(Probe, SendsHeadWithAcceptAndNoUserAgent) {
    SKIP_WHERE_SANITIZED();
    ASSERT_TRUE(probe(at("http", "http", "/ok")));
    auto lines = last_request();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HEAD /ok");
    std::map<std::string, std::string> headers;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Relies on each header being written as a name, a colon and a space. The names are looked
        // up in lower case below.
        auto colon = lines[i].find(": ");
        headers[lines[i].substr(0, colon)] = lines[i].substr(colon + 2);
    }
    EXPECT_EQ(headers["accept"], "*/*");
    // Uses count because the index operator would add the header it looks for.
    EXPECT_EQ(headers.count("user-agent"), 0u);
}

TEST_F(Probe, HonoursUpperCaseHttpProxy) {
    SKIP_WHERE_SANITIZED();
    // libcurl alone ignores HTTP_PROXY; the host below exists only behind the proxy.
    setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(ports.at("http"))).c_str(), 1);
    // Names under .invalid never resolve, so an answer can only have come through the proxy. The
    // full address in the request line, instead of a bare path, is the form a client uses towards
    // a proxy.
    EXPECT_TRUE(probe(*url::parse("http://zolt.invalid/behind-proxy")));
    auto lines = last_request();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "HEAD http://zolt.invalid/behind-proxy");
}

TEST(ProxyRule, ChoosesByScheme) {
    using Env = std::map<std::string, std::string>;
    // The order is the scheme's own variable, then all_proxy, with lower case before upper case at
    // each step. With http_proxy at h:1 and ALL_PROXY at A:3, an https address gets A:3, because
    // h:1 serves http only. The exceptions are reported even when no proxy is set, as the last row
    // shows.
    struct Case {
        const char* what;
        const char* scheme;
        Env env;
        const char* proxy;
        const char* no_proxy;
    } cases[] = {
        {"nothing set", "https", {}, "", ""},
        {"lower-case http", "http", {{"http_proxy", "h:1"}}, "h:1", ""},
        {"upper-case http", "http", {{"HTTP_PROXY", "H:1"}}, "H:1", ""},
        {"lower case wins", "http", {{"http_proxy", "h:1"}, {"HTTP_PROXY", "H:1"}}, "h:1", ""},
        {"empty counts as unset", "http", {{"http_proxy", ""}, {"HTTP_PROXY", "H:1"}}, "H:1", ""},
        {"http's proxy is not https's", "https", {{"http_proxy", "h:1"}}, "", ""},
        {"upper-case https", "https", {{"HTTPS_PROXY", "S:2"}}, "S:2", ""},
        {"lower-case https wins", "https", {{"https_proxy", "s:2"}, {"HTTPS_PROXY", "S:2"}}, "s:2", ""},
        {"all_proxy as fallback", "https", {{"http_proxy", "h:1"}, {"ALL_PROXY", "A:3"}}, "A:3", ""},
        {"lower-case all_proxy wins", "http", {{"all_proxy", "a:3"}, {"ALL_PROXY", "A:3"}}, "a:3", ""},
        {"scheme's own before all_proxy", "http", {{"HTTP_PROXY", "H:1"}, {"all_proxy", "a:3"}}, "H:1", ""},
        {"exceptions, upper-case", "https", {{"https_proxy", "s:2"}, {"NO_PROXY", "corp.example"}}, "s:2", "corp.example"},
        {"exceptions, lower-case wins", "http", {{"no_proxy", "a.example"}, {"NO_PROXY", "b.example"}}, "", "a.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The variables are read through a function, so each row brings its own and the process's
        // environment plays no part.
        auto choice = net::proxy_for(c.scheme, [&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(choice.proxy, c.proxy);
        EXPECT_EQ(choice.no_proxy, c.no_proxy);
    }
}

// A proxy's login goes to the proxy it was given for, however the desktop
// and the variables write its name, and to no other.
TEST(ProxyRule, SameProxyHoweverWritten) {
    // A missing scheme is read as http and a missing port on http as 80, while the host's case and
    // a closing slash make no difference. An address without a host equals nothing, not even
    // itself, so an empty setting can never match a login.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128", true},
        {"http://127.0.0.1:3128/", "http://127.0.0.1:3128", true},
        {"127.0.0.1:3128", "http://127.0.0.1:3128", true},
        {"proxy.corp.example:3128", "http://proxy.corp.example:3128", true},
        {"http://PROXY.corp.example:3128", "http://proxy.corp.example:3128", true},
        {"http://proxy.corp.example", "http://proxy.corp.example:80", true},
        {"http://127.0.0.1:3128", "http://127.0.0.1:3129", false},
        {"http://127.0.0.1:3128", "http://127.0.0.2:3128", false},
        {"http://127.0.0.1:3128", "socks5://127.0.0.1:3128", false},
        {"http://127.0.0.1:3128", "https://127.0.0.1:3128", false},
        {"", "", false},
        {"http://", "http://", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(net::same_proxy(c.a, c.b), c.same);
    }
}

}  // namespace
