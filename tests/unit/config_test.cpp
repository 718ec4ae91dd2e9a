#include "config/answers.hpp"
#include "config/config.hpp"
#include "config/trust.hpp"
#include "config/zoom.hpp"

#include "build_settings.hpp"
#include "shell/app.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>

namespace fs = std::filesystem;

namespace {

shell::App make_app() {
    shell::Builder b;
    b.manage(std::make_shared<config::State>());
    shell::Settings s;
    s.identity.identifier = std::string(build::APP_IDENTIFIER);
    auto app = b.build(std::move(s), {});
    EXPECT_TRUE(app.ok());
    return app.value();
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch HOME and XDG_CONFIG_HOME per test.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zolt-config-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        file = root / "config" / std::string(build::APP_IDENTIFIER) / "desktop.json";
    }
    void TearDown() override { fs::remove_all(root); }
    void write(const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    fs::path root, file;
};

}  // namespace

TEST(ConfigParse, NormalisesTypedAddresses) {
    struct Case {
        const char* typed;
        const char* kept;  // nullptr: rejected
    } cases[] = {
        {"zolt.acme.example:8443/some/path?q=1#frag", "https://zolt.acme.example:8443/"},
        {"HTTP://ZOLT.Acme.Example/x", "http://zolt.acme.example/"},
        {"  \t https://zolt.example \n", "https://zolt.example/"},
        {"\u00a0zolt.example\u3000", "https://zolt.example/"},
        {"https://zolt.example:443/", "https://zolt.example/"},
        {"http://zolt.example:443/", "http://zolt.example:443/"},
        {"https://user:pw@zolt.example/", "https://user:pw@zolt.example/"},
        {"bücher.example", "https://xn--bcher-kva.example/"},
        {"ftp://zolt.example/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"zolt://acme/x", nullptr},
        {"zolt.example/path?next=https://other.example/", nullptr},
        {"", nullptr},
        {"   ", nullptr},
        {"https://", nullptr},
        {"https://exa mple.com/", nullptr},
    };
    for (const auto& c : cases) {
        auto u = config::parse(c.typed);
        if (!c.kept) {
            EXPECT_FALSE(u) << c.typed << " gave " << u->href();
        } else {
            ASSERT_TRUE(u) << c.typed;
            EXPECT_EQ(u->href(), c.kept) << c.typed;
        }
    }
}

TEST(ConfigOrigin, SchemeHostAndOnlyNonDefaultPort) {
    EXPECT_EQ(config::origin(*config::parse("https://zolt.example:443")), "https://zolt.example");
    EXPECT_EQ(config::origin(*config::parse("http://zolt.example:443")), "http://zolt.example:443");
    EXPECT_EQ(config::origin(*url::parse("https://[::1]:8080/x")), "https://[::1]:8080");
    EXPECT_EQ(config::origin(*url::parse("zolt://acme/x")), "null");
}

TEST(ConfigRead, FileRules) {
    struct Case {
        const char* bytes;
        bool valid;
        const char* server;  // nullptr: none
    } cases[] = {
        {R"({"server": "https://a.example/"})", true, "https://a.example/"},
        {"{\n  \"server\": \"https://a.example/\"\n}", true, "https://a.example/"},
        {R"({"server": null})", true, nullptr},
        {"{}", true, nullptr},
        {"[]", true, nullptr},
        {R"(["https://a.example/"])", true, "https://a.example/"},
        {"[null]", true, nullptr},
        {R"({"other": [1, {"x": 2}], "server": "https://a.example/"})", true, "https://a.example/"},
        {" \t\r\n{}\n ", true, nullptr},
        {R"({"server": "https://a.example/"} x)", false, nullptr},
        {R"({"server": "https://a.example/"}{})", false, nullptr},
        {R"({"server": "https://a.example/", "server": "https://b.example/"})", false, nullptr},
        {R"({"other": {"server": 1}, "server": "https://a.example/"})", true, "https://a.example/"},
        {R"(["https://a.example/", "https://b.example/"])", false, nullptr},
        {R"({"server": 5})", false, nullptr},
        {"[5]", false, nullptr},
        {R"("https://a.example/")", false, nullptr},
        {"null", false, nullptr},
        {"", false, nullptr},
        {"{", false, nullptr},
        {"\xef\xbb\xbf{}", false, nullptr},
    };
    for (const auto& c : cases) {
        auto f = config::read(c.bytes);
        ASSERT_EQ(f.has_value(), c.valid) << c.bytes;
        if (!f) continue;
        if (c.server) EXPECT_EQ(f->server, std::optional<std::string>(c.server)) << c.bytes;
        else EXPECT_FALSE(f->server) << c.bytes;
    }
}

TEST(ConfigEncode, ExactBytesAndRoundTrip) {
    EXPECT_EQ(config::encode("https://zolt.acme.example:8443/"),
              "{\n  \"server\": \"https://zolt.acme.example:8443/\"\n}");
    auto f = config::read(config::encode("https://a.example/\"q\\"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->server, "https://a.example/\"q\\");
}

TEST(ConfigLauncher, OnlyTheAssetScheme) {
    struct Case {
        const char* address;
        bool launcher;
    } cases[] = {
        {"app://localhost/index.html", true},
        {"app://anything/x?change", true},
        // Whoever answers for a web address must never speak as the launcher.
        {"http://app.invalid/index.html", false},
        {"https://app.invalid:8443/", false},
        {"http://localhost/index.html", false},
        {"ws://app.invalid/", false},
        {"https://app.invalid.example/", false},
        {"https://zolt.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(config::is_launcher(*url::parse(c.address)), c.launcher) << c.address;
}

TEST_F(ConfigFiles, PathFollowsConfigHome) {
    auto app = make_app();
    EXPECT_EQ(config::path(app), file.string());
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(config::path(app), (root / "home/.config" / build::APP_IDENTIFIER / "desktop.json").string());
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ(config::path(app), (root / "home/.config" / build::APP_IDENTIFIER / "desktop.json").string());
}

TEST_F(ConfigFiles, LoadFallsBackSilentlyAndLeavesTheFile) {
    const std::string fallback = url::parse(build::DEFAULT_SERVER)->href();
    struct Case {
        const char* bytes;  // nullptr: no file
        std::string server;
    } cases[] = {
        {nullptr, fallback},
        {"not json", fallback},
        {R"({"server": null})", fallback},
        {R"({"server": "ftp://a.example/"})", fallback},
        {R"({"server": "zolt.acme.example:8443/x"})", "https://zolt.acme.example:8443/"},
        {R"(["http://LOCAL.example"])", "http://local.example/"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        if (c.bytes) write(c.bytes);
        auto app = make_app();
        config::load(app);
        EXPECT_EQ(app.state<config::State>().server.get()->href(), c.server);
        EXPECT_EQ(config::server(app).href(), c.server);
        if (c.bytes) EXPECT_EQ(slurp(file), c.bytes);
        else EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(ConfigFiles, LoadReadsOnlyASmallRegularFile) {
    const std::string fallback = url::parse(build::DEFAULT_SERVER)->href();
    const std::string kept = config::encode("https://zolt.acme.example/");
    auto padded = [&](size_t size) { return kept + std::string(size - kept.size(), ' '); };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string server;
    } cases[] = {
        {"a folder", [&] { fs::create_directories(file); }, fallback},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, fallback},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file); }, fallback},
        {"a file past the bound", [&] { write(padded(config::MAX_FILE_SIZE + 1)); }, fallback},
        {"a file at the bound", [&] { write(padded(config::MAX_FILE_SIZE)); }, "https://zolt.acme.example/"},
        {"a link to a good file", [&] {
             std::ofstream(root / "elsewhere.json") << kept;
             fs::create_symlink(root / "elsewhere.json", file);
         }, "https://zolt.acme.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "config");
        fs::create_directories(file.parent_path());
        c.make();
        auto before = fs::symlink_status(file).type();
        auto app = make_app();
        config::load(app);
        EXPECT_EQ(config::server(app).href(), c.server);
        EXPECT_EQ(fs::symlink_status(file).type(), before);
    }
}

TEST_F(ConfigFiles, LoadClearsWhatKilledSavesLeft) {
    write(config::encode("https://zolt.acme.example/"));
    const fs::path dir = file.parent_path();
    for (const char* name : {"desktop.json.new-1", "desktop.json.new-4294967295"}) std::ofstream(dir / name) << "{";
    const char* others[] = {"desktop.json.new-", "desktop.json.new-12x", "other.json.new-1", "desktop.json.bak"};
    for (const char* name : others) std::ofstream(dir / name) << "{";
    fs::create_directory(dir / "desktop.json.new-7");
    auto app = make_app();
    config::load(app);
    EXPECT_EQ(config::server(app).href(), "https://zolt.acme.example/");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"desktop.json", "desktop.json.new-", "desktop.json.new-12x",
                                           "other.json.new-1", "desktop.json.bak", "desktop.json.new-7"}));
}

TEST_F(ConfigFiles, IsServerComparesWholeOrigins) {
    write(R"({"server": "https://zolt.acme.example/"})");
    auto app = make_app();
    config::load(app);
    EXPECT_TRUE(config::is_server(app, *url::parse("https://zolt.acme.example/any/path?q#f")));
    EXPECT_TRUE(config::is_server(app, *url::parse("https://ZOLT.acme.example:443/")));
    EXPECT_FALSE(config::is_server(app, *url::parse("http://zolt.acme.example/")));
    EXPECT_FALSE(config::is_server(app, *url::parse("https://zolt.acme.example:8443/")));
    EXPECT_FALSE(config::is_server(app, *url::parse("https://other.example/")));
    EXPECT_FALSE(config::is_server(app, *url::parse("app://localhost/index.html")));
}

TEST_F(ConfigFiles, SaveWritesTheFileAndItsFolders) {
    auto app = make_app();
    ASSERT_TRUE(config::save(app, "https://zolt.acme.example/").ok());
    EXPECT_EQ(slurp(file), "{\n  \"server\": \"https://zolt.acme.example/\"\n}");
    ASSERT_TRUE(config::save(app, "http://b.example/").ok());
    EXPECT_EQ(slurp(file), "{\n  \"server\": \"http://b.example/\"\n}");
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFiles, FailedSaveLeavesTheOldFileWhole) {
    write(config::encode("https://old.example/"));
    auto app = make_app();
    // A file size limit makes every write past a few bytes fail, as a full
    // disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    tiny.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &tiny);
    auto saved = config::save(app, "https://new.example/");
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large");
    EXPECT_EQ(slurp(file), config::encode("https://old.example/"));
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFiles, SaveReportsTheSystemsText) {
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / std::string(build::APP_IDENTIFIER)) << "a file, not a folder";
    auto app = make_app();
    auto saved = config::save(app, "https://a.example/");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "Not a directory");
}

TEST_F(ConfigFiles, AnswersAreKeptPerOriginAndKindBesideTheOthers) {
    auto app = make_app();
    EXPECT_EQ(config::answered(app, "https://a.example", "camera"), std::nullopt);
    ASSERT_TRUE(config::remember(app, "https://a.example", {"camera", "microphone"}, true).ok());
    ASSERT_TRUE(config::remember(app, "https://a.example", {"location"}, false).ok());
    ASSERT_TRUE(config::remember(app, "https://b.example:8443", {"camera"}, false).ok());
    ASSERT_TRUE(config::remember(app, "https://a.example", {"microphone"}, false).ok());
    struct Case {
        const char* origin;
        const char* kind;
        std::optional<bool> answer;
    } cases[] = {
        {"https://a.example", "camera", true},
        {"https://a.example", "microphone", false},
        {"https://a.example", "location", false},
        {"https://a.example", "screen", std::nullopt},
        {"https://b.example:8443", "camera", false},
        {"https://b.example", "camera", std::nullopt},
        {"http://a.example", "camera", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(config::answered(app, c.origin, c.kind), c.answer) << c.origin << " " << c.kind;
}

TEST_F(ConfigFiles, AnswersFileThatIsNotTheAppsIsNoAnswerAndIsReplacedWhole) {
    auto app = make_app();
    fs::path answers = file.parent_path() / std::string(config::ANSWERS_FILE);
    for (const std::string& bytes : {std::string("not json"), std::string("[\"camera\"]"),
                                     std::string("{\"https://a.example\": {\"camera\": true}}"),
                                     "{\"https://a.example\": {\"camera\": \"allow\"}}" +
                                         std::string(config::ANSWERS_BYTES, ' ')}) {
        fs::create_directories(answers.parent_path());
        std::ofstream(answers, std::ios::binary) << bytes;
        EXPECT_EQ(config::answered(app, "https://a.example", "camera"), std::nullopt) << bytes.substr(0, 40);
    }
    ASSERT_TRUE(config::remember(app, "https://a.example", {"camera"}, true).ok());
    EXPECT_EQ(config::answered(app, "https://a.example", "camera"), true);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST(ZoomSite, OriginOrTheLaunchersOwnSite) {
    struct Case {
        const char* address;
        const char* site;
    } cases[] = {
        {"https://zolt.acme.example/inbox?x#y", "https://zolt.acme.example"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"app://localhost/index.html", "app://localhost"},
        {"https://app.invalid:9/index.html", "https://app.invalid:9"},
        {"blob:https://zolt.acme.example/0b1c", "https://zolt.acme.example"},
        {"data:text/html,hi", ""},
        {"about:blank", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(config::zoom_site(*url::parse(c.address)), c.site) << c.address;
}

TEST(ZoomRead, KeepsOnlyLevelsInRange) {
    struct Case {
        std::string bytes;
        std::vector<std::pair<std::string, double>> levels;
    } cases[] = {
        {"", {}},
        {"not json", {}},
        {"[1.5]", {}},
        {R"({"https://a.example": 1.5, "https://b.example": 0.8})", {{"https://a.example", 1.5}, {"https://b.example", 0.8}}},
        // Not numbers, out of range, the default level and a nameless site are dropped.
        {R"({"a": "2", "b": 10, "c": 0.01, "d": -1, "e": 1, "": 2, "f": 2.5})", {{"f", 2.5}}},
        // A file larger than the app ever writes is not read at all.
        {R"({"a": 2)" + std::string(config::MAX_ZOOM_FILE, ' ') + "}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(config::read_zoom(c.bytes).levels, c.levels) << c.bytes.substr(0, 80);
}

TEST(TrustRead, KeepsOnlyWholeTrustsOfHttpsOrigins) {
    const std::string sha(64, 'a');
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    auto entry = [&](const std::string& origin, const std::string& fingerprint, const std::string& cert) {
        std::string text;
        for (char c : cert) text += c == '\n' ? std::string("\\n") : std::string(1, c);
        return "\"" + origin + "\": {\"sha256\": \"" + fingerprint + "\", \"pem\": \"" + text + "\"}";
    };
    struct Case {
        std::string bytes;
        std::vector<std::string> origins;
    } cases[] = {
        {"", {}},
        {"not json", {}},
        {"[]", {}},
        {"{" + entry("https://home.example:8443", sha, pem) + "}", {"https://home.example:8443"}},
        // The port is always written; plain http is never trusted.
        {"{" + entry("https://home.example", sha, pem) + "}", {}},
        {"{" + entry("http://home.example:80", sha, pem) + "}", {}},
        // A fingerprint that is not 64 lower-case hex digits, or no certificate.
        {"{" + entry("https://home.example:443", std::string(64, 'A'), pem) + "}", {}},
        {"{" + entry("https://home.example:443", sha.substr(1), pem) + "}", {}},
        {"{" + entry("https://home.example:443", sha, "not a certificate") + "}", {}},
        {"{" + entry("https://home.example:443", sha, pem + std::string(net::MAX_CERTIFICATE_PEM, 'x')) + "}", {}},
        // A file larger than the app ever writes is not read at all.
        {"{" + entry("https://home.example:443", sha, pem) + std::string(config::MAX_TRUST_FILE, ' ') + "}", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> origins;
        for (const auto& t : config::read_trusted(c.bytes)) origins.push_back(t.origin);
        EXPECT_EQ(origins, c.origins) << c.bytes.substr(0, 120);
    }
    auto back = config::read_trusted(config::encode_trusted({{"https://home.example:8443", sha, pem}}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].pem, pem);
}

TEST(ZoomSet, ChangesMoveToTheEndAndTheOldestGoBeyondTheLimit) {
    config::Zoom zoom;
    EXPECT_FALSE(config::set_zoom(zoom, "a", 1.0));  // the default needs no entry
    EXPECT_FALSE(config::set_zoom(zoom, "a", 9.0));
    EXPECT_FALSE(config::set_zoom(zoom, "", 2.0));
    EXPECT_TRUE(config::set_zoom(zoom, "a", 1.5));
    EXPECT_TRUE(config::set_zoom(zoom, "b", 0.8));
    EXPECT_FALSE(config::set_zoom(zoom, "a", 1.5));
    EXPECT_TRUE(config::set_zoom(zoom, "a", 2.0));
    using Levels = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(zoom.levels, (Levels{{"b", 0.8}, {"a", 2.0}}));
    EXPECT_EQ(config::zoom_of(zoom, "a"), 2.0);
    EXPECT_EQ(config::zoom_of(zoom, "c"), 1.0);
    EXPECT_TRUE(config::set_zoom(zoom, "b", 1.0));
    EXPECT_EQ(zoom.levels, (Levels{{"a", 2.0}}));

    for (size_t i = 0; i < config::MAX_ZOOM_SITES; ++i) config::set_zoom(zoom, "s" + std::to_string(i), 1.1);
    EXPECT_EQ(zoom.levels.size(), config::MAX_ZOOM_SITES);
    EXPECT_EQ(config::zoom_of(zoom, "a"), 1.0);  // changed longest ago, forgotten
    EXPECT_EQ(zoom.levels.back().first, "s" + std::to_string(config::MAX_ZOOM_SITES - 1));
}

TEST_F(ConfigFiles, ZoomIsKeptBesideTheServerSetting) {
    auto app = make_app();
    EXPECT_TRUE(config::load_zoom(app).levels.empty());
    config::Zoom zoom;
    config::set_zoom(zoom, "https://a.example", 1.25);
    config::set_zoom(zoom, "app://localhost", 0.9);
    ASSERT_TRUE(config::save_zoom(app, zoom).ok());
    fs::path kept = file.parent_path() / "zoom.json";
    EXPECT_EQ(slurp(kept), "{\n  \"https://a.example\": 1.25,\n  \"app://localhost\": 0.9\n}\n");
    EXPECT_EQ(config::load_zoom(app).levels, zoom.levels);
    EXPECT_FALSE(fs::exists(file));  // desktop.json is not touched
}
