// The updater against a real local update server (tests/e2e/harness/update_server.py:
// HTTPS from a test CA made at start), with packages signed by the minisign
// tool at test time.
#include "updates/updater.hpp"

#include "fixtures/child.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <future>
#include <thread>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;
using namespace updates;

namespace {

// Found from this source file's own path: tests/unit/updater_test.cpp goes up two levels to tests,
// then down to e2e/harness. A relative __FILE__ makes it depend on the working directory.
const fs::path server_script = fs::path(__FILE__).parent_path().parent_path() / "e2e" / "harness" / "update_server.py";

// Runs a program found on PATH and waits for it. Gives its exit code, or -1 when it could not be
// started or was ended by a signal, so callers need only compare with 0.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which outlive the call; posix_spawnp wants them
    // non-const and the list closed by a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The tools' chatter stays out of the test's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output is redirected, so an error message from the tool still appears.
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawnp returns the error number itself. No child exists then, so there is nothing to
    // wait for.
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so asked() finds no requests when there
// is no log yet.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Makes the folders on the way and replaces an existing file whole.
void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Standard base64 with padding, as the updater takes its keys and signatures.
std::string base64(const std::string& in) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size and not i < size - 2, which would wrap round for inputs shorter than
    // two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes make 24 bits, read off as four groups of six: "Man" gives 19, 22, 5, 46,
        // that is "TWFu". The casts keep bytes above 127 from being sign-extended over their
        // neighbours.
        unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s : {18, 12, 6, 0}) out += abc[(n >> s) & 63];
    }
    // One or two bytes are left over. Two give three characters and one "=", so "hi" becomes
    // "aGk="; one gives two characters and "==", so "h" becomes "aA==".
    if (size_t rest = in.size() - i) {
        unsigned n = (unsigned char)in[i] << 16 | (rest > 1 ? (unsigned char)in[i + 1] << 8 : 0);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        out += rest > 1 ? abc[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// One server, one pair of keys and one package serve the whole suite, since starting them for each
// test would be slow. Tests stay apart by publishing under paths of their own; /zolt.deb is the
// file they share and must not be overwritten.
class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fixture::TempDir;
        server = new fixture::Child({"/usr/bin/python3", server_script.string(), dir->path.string()});
        // The server prints a name and a port for each listener, then "ready". If the lines end
        // before that, ports stays short and SetUp reports it.
        while (auto line = server->line()) {
            if (*line == "ready") break;
            std::istringstream in(*line);
            std::string name;
            int port = 0;
            in >> name >> port;
            ports[name] = port;
        }
        // Makes a key pair for each name without a password, so that signing later never prompts.
        // Packages are normally signed with "a"; "b" plays the wrong key. The &= keeps an early
        // failure from being hidden by a later success.
        for (const char* name : {"a", "b"})
            keygen_ok &= run({"minisign", "-G", "-W", "-f", "-p", (dir->path / (std::string(name) + ".pub")).string(),
                              "-s", (dir->path / (std::string(name) + ".key")).string()}) == 0;
        // The fixed seed gives the same 300,000 bytes on every run.
        std::mt19937 random(13);
        package.resize(300'000);
        for (auto& c : package) c = char(random());
        write_file(dir->path / "www" / "zolt.deb", package);
    }
    // The server goes first, as it serves from the directory and logs into it.
    static void TearDownTestSuite() {
        delete server;
        delete dir;
        ports.clear();
    }
    void SetUp() override {
        // The four listeners are the ones address() is asked for: https, http, untrusted and
        // silent. A failure here or below skips the test body.
        ASSERT_EQ(ports.size(), 4u) << "the update server did not start";
        ASSERT_TRUE(keygen_ok) << "minisign could not make the test keys";
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "SSL_CERT_DIR"})
            unsetenv(name);
        setenv("SSL_CERT_FILE", (dir->path / "ca.pem").c_str(), 1);
    }

    // Every listener but "http" gets an https address, so "silent" and "untrusted" differ from the
    // default only in their port. An unknown listener name throws from ports.at().
    static std::string address(const std::string& path, const std::string& listener = "https") {
        return (listener == "http" ? "http" : "https") + std::string("://127.0.0.1:") +
               std::to_string(ports.at(listener)) + "/" + path;
    }
    // Serves data at path; meta lines as update_server.py reads them.
    static void put(const std::string& path, const std::string& data, const std::vector<std::string>& meta = {}) {
        write_file(dir->path / "www" / path, data);
        std::string rules;
        for (const auto& m : meta) rules += m + "\n";
        fs::path meta_file = dir->path / "www" / (path + ".meta");
        // Clears rules left by an earlier put() at the same path; removing a file that is not
        // there is no error.
        if (meta.empty()) fs::remove(meta_file);
        else write_file(meta_file, rules);
    }
    // The whole .pub file is encoded, comment line included, not just the key line inside it.
    static std::string public_key(const char* key = "a") { return base64(read_file(dir->path / (std::string(key) + ".pub"))); }
    // base64 of a signature file for the file at path in www.
    static std::string sign(const std::string& path, const std::string& comment, const char* key = "a",
                            bool legacy = false) {
        // The signature lands beside www, not in it, so it is not served. Its name holds only path
        // and key: signing the same file again with the same key overwrites the earlier one, as
        // zolt.deb.a.minisig is several times below.
        fs::path file = dir->path / "www" / path, sig = dir->path / (path + "." + key + ".minisig");
        std::vector<std::string> argv = {"minisign", "-S", "-s", (dir->path / (std::string(key) + ".key")).string(),
                                         "-m", file.string(), "-x", sig.string(), "-t", comment};
        // Asks minisign for its older format, which signs the file itself and not a hash of it.
        if (legacy) argv.push_back("-l");
        // Only EXPECT fits here, as ASSERT needs a function returning void; a failed signing still
        // fails the test.
        EXPECT_EQ(run(argv), 0) << "minisign could not sign";
        return base64(read_file(sig));
    }

    // An updater for a deb install on x86_64, which makes linux-x86_64-deb and linux-x86_64 the
    // platform names it looks for. Only versions above current count as updates.
    static Updater updater(std::vector<std::string> endpoints, const std::string& current = "1.0.0") {
        Config c;
        c.endpoints = std::move(endpoints);
        c.public_key = public_key();
        c.current_version = current;
        c.kind = PackageKind::deb;
        c.arch = "x86_64";
        c.executable = [] { return std::string("/usr/bin/zolt-desktop"); };
        // Stalls are given up on within seconds here, not the app's minute.
        c.stall = {.connect_ms = 1500, .low_speed_bytes = 10, .low_speed_seconds = 2, .abandoned = {}};
        auto u = make_updater(c);
        EXPECT_TRUE(u.ok()) << u.error();
        return u.value();
    }
    // Builds by hand what a check would have found, so download() can be tested with any pairing
    // of address, signature and announced version.
    static Update update_for(const std::string& url, const std::string& signature, const std::string& version) {
        Update u;
        u.version = version;
        u.download_url = url;
        u.signature = signature;
        u.public_key = public_key();
        u.kind = PackageKind::deb;
        u.stall = {.connect_ms = 1500, .low_speed_bytes = 10, .low_speed_seconds = 2, .abandoned = {}};
        return u;
    }
    // The requests the server has seen for path, as the JSON lines it logs.
    static std::vector<std::string> asked(const std::string& path) {
        // The match takes in the closing quote, so asking for "zolt.deb" does not pick up longer
        // paths. The lines come back in the order they were logged, over the whole suite and not
        // just the current test.
        std::istringstream log(read_file(dir->path / "requests.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.find("\"path\": \"/" + path + "\"") != std::string::npos) lines.push_back(line);
        return lines;
    }

    // Plain pointers, so that SetUpTestSuite and TearDownTestSuite alone decide when the server
    // and its directory come and go.
    static inline fixture::TempDir* dir = nullptr;
    static inline fixture::Child* server = nullptr;
    static inline std::map<std::string, int> ports;
    static inline bool keygen_ok = true;
    static inline std::string package;
};

// A manifest of the static form with a single linux-x86_64 entry. The arguments are pasted in
// unescaped, so they must not hold quotes or backslashes; base64 and the addresses used here do
// not.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" +
           signature + "\"}}}";
}

}  // namespace

TEST_F(UpdateServer, CheckOutcomes) {
    SKIP_WHERE_SANITIZED();
    const std::string pkg = address("zolt.deb");
    struct Case {
        const char* path;
        std::string body;
        std::vector<std::string> meta;
        const char* found;   // the version found, "" for nothing newer, nullptr for an error
        const char* error;   // the start of the error
    };
    // The updater runs version 1.0.0, so 1.0.0 itself, 0.9.0 and the pre-release 1.0.0-beta.1 are
    // all nothing newer, which is a success and not an error. The signature "s" could never
    // verify, but a check only carries it along; download() is what tests it.
    const Case cases[] = {
        {"c/204.json", "", {"status 204"}, "", nullptr},
        {"c/same.json", manifest("1.0.0", pkg, "s"), {}, "", nullptr},
        {"c/lower.json", manifest("0.9.0", pkg, "s"), {}, "", nullptr},
        {"c/beta.json", manifest("1.0.0-beta.1", pkg, "s"), {}, "", nullptr},
        {"c/v.json", manifest("v1.0.1", pkg, "s"), {}, "1.0.1", nullptr},
        {"c/appimage.json",
         R"({"version":"2.0.0","platforms":{"linux-x86_64-appimage":{"url":")" + pkg + R"(","signature":"s"}}})",
         {}, nullptr, "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found"},
        {"c/dynamic.json", R"({"version":"1.1.0","url":")" + pkg + R"(","signature":"s"})", {}, "1.1.0", nullptr},
        {"c/neither.json", R"({"version":"1.1.0"})", {}, nullptr,
         "the `url` field was not set on the updater response"},
        {"c/notjson.json", "<html>busy</html>", {}, nullptr, "error decoding response body"},
        {"c/date.json", R"({"version":"1.1.0","pub_date":"15/12/2026","url":")" + pkg + R"(","signature":"s"})", {},
         nullptr, "invalid value for `pub_date`: "},
        {"c/404.json", "gone", {"status 404"}, nullptr, "Could not fetch a valid release JSON from the remote"},
        {"c/500.json", "oops", {"status 500"}, nullptr, "Could not fetch a valid release JSON from the remote"},
        {"c/loop.json", "", {"redirect /c/loop.json"}, nullptr, "error sending request for url"},
        {"c/tohttp.json", "", {"redirect " + address("c/over-http.json", "http")}, nullptr,
         "error following redirect for url"},
        {"c/hop.json", "", {"redirect /c/v.json"}, "1.0.1", nullptr},
        {"c/huge.json", std::string(MANIFEST_LIMIT + 1, ' '), {}, nullptr,
         "The update manifest is larger than the 1 MiB a manifest may have."},
    };
    // Everything is published before the first check, because c/hop.json redirects to another
    // row's file.
    for (const auto& c : cases) put(c.path, c.body, c.meta);
    // The target of the redirect to plain http is a valid manifest, so following it would turn the
    // expected error into a found update.
    put("c/over-http.json", manifest("1.0.1", pkg, "s"));
    for (const auto& c : cases) {
        auto found = find_update(updater({address(c.path)}));
        // Three outcomes are told apart: a null found wants an error, an empty one wants success
        // without an update, and other text is the version wanted.
        if (!c.found) {
            ASSERT_FALSE(found.ok()) << c.path;
            EXPECT_TRUE(found.error().starts_with(c.error)) << c.path << ": " << found.error();
        } else if (!*c.found) {
            ASSERT_TRUE(found.ok()) << c.path << ": " << found.error();
            EXPECT_FALSE(found.value()) << c.path;
        } else {
            ASSERT_TRUE(found.ok()) << c.path << ": " << found.error();
            ASSERT_TRUE(found.value()) << c.path;
            // Version text is compared without the leading v: the manifest said v1.0.1, the update
            // says 1.0.1.
            EXPECT_EQ(found.value()->version, c.found) << c.path;
            EXPECT_EQ(found.value()->download_url, pkg) << c.path;
        }
    }
    // Ten hops and the eleventh request ends the loop.
    EXPECT_EQ(asked("c/loop.json").size(), 11u);
    EXPECT_TRUE(asked("c/over-http.json").empty()) << "followed a redirect to plain http";
}

TEST_F(UpdateServer, TheCheckAsksForJsonAsTheUpdater) {
    SKIP_WHERE_SANITIZED();
    put("h/latest.json", manifest("1.0.1", address("zolt.deb"), "s"));
    ASSERT_TRUE(find_update(updater({address("h/latest.json")})).ok());
    auto requests = asked("h/latest.json");
    // A check of one endpoint costs one request, so the headers looked at next are surely those of
    // the check.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\"accept\": \"application/json\""), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("\"user-agent\": \"zolt-updater/1.0\""), std::string::npos) << requests[0];
}

TEST_F(UpdateServer, EndpointsAreAskedInOrder) {
    SKIP_WHERE_SANITIZED();
    put("e/500.json", "", {"status 500"});
    put("e/204.json", "", {"status 204"});
    put("e/bad.json", R"({"version":"1.1.0"})");
    put("e/good.json", manifest("1.2.0", address("zolt.deb"), "s"));
    // Offers a version above all the others, so an updater that compared endpoints instead of
    // stopping at the first good answer would pick it and be caught.
    put("e/later.json", manifest("9.0.0", address("zolt.deb"), "s"));
    struct Case {
        std::vector<std::string> paths;
        const char* found;
        const char* error;
    };
    // A failing endpoint passes the turn to the next one. A 204 or a valid manifest ends the
    // search, even if the answer is that nothing is newer.
    const Case cases[] = {
        {{"e/500.json", "e/good.json"}, "1.2.0", nullptr},
        // A send failure is forgotten once a later endpoint answers well.
        {{"!silent", "e/good.json"}, "1.2.0", nullptr},
        {{"e/bad.json", "e/good.json"}, "1.2.0", nullptr},
        {{"e/204.json", "e/later.json"}, "", nullptr},
        {{"e/good.json", "e/later.json"}, "1.2.0", nullptr},
        // The last remembered error wins over a status failure.
        {{"e/bad.json", "e/500.json"}, nullptr, "the `url` field was not set"},
        {{"!untrusted", "e/500.json"}, nullptr, "error sending request for url"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> endpoints;
        // A leading "!" names a listener instead of a path: "!silent" asks for the good manifest
        // through the silent port, so it is the connection that fails and not the content.
        for (const auto& p : c.paths)
            endpoints.push_back(p[0] == '!' ? address("e/good.json", p.substr(1)) : address(p));
        auto found = find_update(updater(endpoints));
        std::string what = c.paths[0] + ", " + c.paths[1];
        if (!c.found) {
            ASSERT_FALSE(found.ok()) << what;
            EXPECT_TRUE(found.error().starts_with(c.error)) << what << ": " << found.error();
        } else {
            ASSERT_TRUE(found.ok()) << what << ": " << found.error();
            // An empty version stands for a check that succeeded and found nothing newer.
            EXPECT_EQ(found.value() ? found.value()->version : "", c.found) << what;
        }
    }
    EXPECT_TRUE(asked("e/later.json").empty()) << "asked on after a 204 or a valid manifest";
}

TEST_F(UpdateServer, UntrustedCertificateAndSilentServerFail) {
    SKIP_WHERE_SANITIZED();
    put("t/latest.json", manifest("1.0.1", address("zolt.deb"), "s"));
    // The manifest itself is fine and the other tests' CA is in force; only the listener's
    // certificate is at fault.
    auto untrusted = find_update(updater({address("t/latest.json", "untrusted")}));
    ASSERT_FALSE(untrusted.ok());
    // Compared up to the colon, because the port differs from run to run.
    EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (https://127.0.0.1:")) << untrusted.error();
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

    // Accepts the connection, never answers the handshake: given up on.
    auto start = std::chrono::steady_clock::now();
    auto silent = find_update(updater({address("t/latest.json", "silent")}));
    ASSERT_FALSE(silent.ok());
    // The connect limit set in updater() is 1.5 seconds. The bound of 30 leaves room for a slow
    // machine and still lies well below a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(silent.error().find("timeout"), std::string::npos) << silent.error();
}

TEST_F(UpdateServer, DownloadsAndVerifies) {
    SKIP_WHERE_SANITIZED();
    // The trusted comment is a tab-separated list. Its version field, where there is one, must
    // agree with the version the update announces, which is 1.0.1 in every row below.
    const std::string comment = "timestamp:1765785600\tfile:zolt.deb\tversion:1.0.1";
    const std::string prehashed = sign("zolt.deb", comment);
    const std::string legacy = sign("zolt.deb", comment, "a", true);
    const std::string other_key = sign("zolt.deb", comment, "b");
    const std::string no_version = sign("zolt.deb", "timestamp:1765785600\tfile:zolt.deb");
    // This must stay the last signing with key "a" before the signature file is read back: the
    // edit below searches for version:0.9.0, and each new signing overwrites that file.
    const std::string other_version = sign("zolt.deb", "timestamp:1765785600\tversion:0.9.0");
    // The trusted comment edited after signing: the global signature breaks.
    std::string edited = read_file(dir->path / "zolt.deb.a.minisig");
    // Both texts are 13 characters long. The edited comment now names the announced version, so
    // the version comparison would let it through and only the signature over the comment can
    // refuse it.
    edited.replace(edited.find("version:0.9.0"), 13, "version:1.0.1");
    edited = base64(edited);
    const std::string v_prefixed = sign("zolt.deb", "version:v1.0.1");
    // The same package with one byte more, under a signature made for the original.
    put("d/other.deb", package + "x");
    put("d/truncated.deb", package, {"truncate 1000"});
    put("d/stalled.deb", package, {"stall"});
    put("d/unsized.deb", package, {"unsized"});
    put("d/hop.deb", "", {"redirect /zolt.deb"});
    put("d/tohttp.deb", "", {"redirect " + address("zolt.deb", "http")});

    struct Case {
        const char* what;
        std::string url;
        std::string signature;
        const char* error;  // nullptr: the package comes back whole
    };
    // Plain http is accepted when the update names it outright, since the signature covers the
    // bytes, yet a redirect from https down to http is refused. A signature that names no version
    // passes, and a v before the signed version makes no difference.
    const Case cases[] = {
        {"ED", address("zolt.deb"), prehashed, nullptr},
        {"Ed", address("zolt.deb"), legacy, nullptr},
        {"no version named", address("zolt.deb"), no_version, nullptr},
        {"v before the signed version", address("zolt.deb"), v_prefixed, nullptr},
        {"one redirect", address("d/hop.deb"), prehashed, nullptr},
        {"no length given", address("d/unsized.deb"), prehashed, nullptr},
        {"plain http as named", address("zolt.deb", "http"), prehashed, nullptr},
        {"other key", address("zolt.deb"), other_key,
         "The signature was created with a different key than the one provided"},
        {"other bytes", address("d/other.deb"), prehashed, "The signature verification failed"},
        {"edited comment", address("zolt.deb"), edited, "The signature verification failed"},
        {"other version", address("zolt.deb"), other_version,
         "The update was signed for version 0.9.0 but the update endpoint announced version 1.0.1. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"not base64", address("zolt.deb"), "not base64!", "Invalid base64"},
        {"not a signature file", address("zolt.deb"), base64("hello\n"), "Invalid encoding in minisign data"},
        {"not text", address("zolt.deb"), base64("\xff\xfe"), "The signature or public key could not be decoded"},
        {"404", address("d/missing.deb"), prehashed, "`Download request failed with status: 404 Not Found`"},
        {"truncated", address("d/truncated.deb"), prehashed, "error reading response body from url"},
        {"stalled", address("d/stalled.deb"), prehashed, "error reading response body from url"},
        {"redirect to http", address("d/tohttp.deb"), prehashed, "error following redirect for url"},
    };
    for (const auto& c : cases) {
        auto got = download(update_for(c.url, c.signature, "1.0.1"));
        if (!c.error) {
            ASSERT_TRUE(got.ok()) << c.what << ": " << got.error();
            // Length first: if it differs the test stops here, without printing two packages of
            // 300,000 bytes.
            ASSERT_EQ(got->size(), package.size()) << c.what;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->data()), got->size()), package) << c.what;
        } else {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.what << ": " << got.error();
        }
    }
    auto requests = asked("zolt.deb");
    ASSERT_FALSE(requests.empty());
    // The package is asked for as a byte stream, unlike the manifest, which is asked for as JSON.
    EXPECT_NE(requests[0].find("\"accept\": \"application/octet-stream\""), std::string::npos) << requests[0];
}

TEST_F(UpdateServer, AnAbandonedDownloadEndsWithoutWaitingOutTheStall) {
    SKIP_WHERE_SANITIZED();
    const std::string signature = sign("zolt.deb", "timestamp:1765785600\tfile:zolt.deb\tversion:1.0.1");
    put("d/stalls.deb", package, {"stall"});
    Update u = update_for(address("d/stalls.deb"), signature, "1.0.1");
    // Far above the 2 seconds of update_for(), so that the stall rule cannot be what ends the
    // request.
    u.stall.low_speed_seconds = 60;
    const auto start = std::chrono::steady_clock::now();
    // Starts to answer true after 300 ms, so the request is well under way when it is given up.
    // The start time is captured by value and the callback holds no reference to this function's
    // locals.
    u.stall.abandoned = [start] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
    auto got = download(u);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "the request was abandoned");
    // Abandoned, not given up on as a stall a minute later.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A fetch program stopped (SIGSTOP) mid-download moves no byte and tells of
// none: the app ends it once the stall rule's time has passed, and the
// download fails with that.
TEST_F(UpdateServer, AStoppedFetchProgramFailsTheDownloadAfterTheStallTime) {
    const std::string signature = sign("zolt.deb", "timestamp:1765785600\tfile:zolt.deb\tversion:1.0.1");
    // The server stalls too: left alone, the program would end the request
    // itself, with libcurl's own words.
    put("d/stopped.deb", package, {"stall"});
    Update u = update_for(address("d/stopped.deb"), signature, "1.0.1");
    // download() blocks, so it runs on a thread of its own while this one stops the program. It
    // uses u by reference, which holds because the future is declared later and its destructor
    // waits for the thread.
    auto downloading = std::async(std::launch::async, [&] { return download(u); });
    const pid_t program = fixture::wait_for_fetch_program();
    ASSERT_GT(program, 0) << "the download's fetch program never started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until the server has logged the request, so that the stop falls in the middle of a
    // transfer and not before it.
    while (asked("d/stopped.deb").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGSTOP cannot be caught or ignored, so the program has no chance to report anything.
    ASSERT_EQ(kill(program, SIGSTOP), 0);
    if (downloading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The future's destructor waits for the download to end. Without this kill, leaving
        // through FAIL would hang on the stopped program.
        kill(program, SIGKILL);
        FAIL() << "the download still waits on a stopped program after a minute";
    }
    auto got = downloading.get();
    ASSERT_FALSE(got.ok());
    // Only the beginning and the end are compared; the text between them is left open.
    EXPECT_TRUE(got.error().starts_with("error ")) << got.error();
    EXPECT_TRUE(got.error().ends_with("timed out: the HTTP client stopped answering")) << got.error();
    // A stopped process does not leave by itself, and a SIGTERM stays pending until it is
    // continued, so its absence shows that the app really ended it.
    EXPECT_TRUE(fixture::fetch_programs().empty()) << "the stopped program was left behind";
}

// A download that moves slowly but never stalls runs far past the stall
// time and the app's margin together, however long it takes.
TEST_F(UpdateServer, ASlowDownloadThatKeepsMovingIsNeverCutOff) {
    SKIP_WHERE_SANITIZED();
    const std::string signature = sign("zolt.deb", "timestamp:1765785600\tfile:zolt.deb\tversion:1.0.1");
    put("d/slow.deb", package, {"trickle 10"});
    // update_for() sets a stall time of 2 seconds, which must count lack of progress and not the
    // length of the whole download.
    auto got = download(update_for(address("d/slow.deb"), signature, "1.0.1"));
    ASSERT_TRUE(got.ok()) << got.error();
    // The size is enough here: download() has already checked the signature over the bytes.
    EXPECT_EQ(got->size(), package.size());
}

TEST_F(UpdateServer, DownloadsUnderWayShareOneBound) {
    SKIP_WHERE_SANITIZED();
    const std::string signature = sign("zolt.deb", "timestamp:1765785600\tfile:zolt.deb\tversion:1.0.1");
    // Room for one package: another download holding a little of it leaves
    // too little for this one, which fails as one past the package limit.
    updates::DownloadBudget budget(package.size() + 100);
    Update u = update_for(address("zolt.deb"), signature, "1.0.1");
    u.budget = &budget;
    // Of the 300,100 bytes 299,900 remain, which is 100 short of the package.
    ASSERT_TRUE(budget.take(200));
    auto refused = download(u);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "The update is larger than the 1 GiB an update may have.");
    // Still the 200 taken above: the refused download has returned whatever it took for itself.
    EXPECT_EQ(budget.held(), 200u);

    // Once the other gives its share back, the download fits; ended, it
    // holds nothing of the budget, kept package or not. A package of no
    // given length fits too, though the room it would be given in one step
    // does not.
    budget.give(200);
    put("b/unsized.deb", package, {"unsized"});
    // The signature covers bytes and not addresses, so one serves both, the second file being a
    // copy of the same package.
    for (const std::string& url : {address("zolt.deb"), address("b/unsized.deb")}) {
        u.download_url = url;
        auto got = download(u);
        ASSERT_TRUE(got.ok()) << url << ": " << got.error();
        EXPECT_EQ(got->size(), package.size()) << url;
        // Checked while got still holds the package, so the budget bounds downloads under way and
        // not packages that are kept.
        EXPECT_EQ(budget.held(), 0u) << url;
    }
}

TEST_F(UpdateServer, FetchTellsWhichStepFailed) {
    SKIP_WHERE_SANITIZED();
    // All three manifests are sound as far as a check can tell; the wrong key in the second shows
    // only once the package is downloaded.
    put("f/latest.json", manifest("1.0.1", address("zolt.deb"), sign("zolt.deb", "version:1.0.1")));
    put("f/bad-sig.json", manifest("1.0.1", address("zolt.deb"), sign("zolt.deb", "version:1.0.1", "b")));
    put("f/none.json", "", {"status 204"});

    auto ready = fetch(updater({address("f/latest.json")}));
    // Stops the test on any other outcome, as the update is dereferenced next.
    ASSERT_EQ(ready.outcome, Fetch::ready) << ready.error;
    EXPECT_EQ(ready.update->version, "1.0.1");
    // Comes from the executable callback given in updater(), by way of the check, so the caller
    // knows which file the package is to replace.
    EXPECT_EQ(ready.update->file_to_replace, "/usr/bin/zolt-desktop");
    EXPECT_EQ(ready.package.size(), package.size());

    EXPECT_EQ(fetch(updater({address("f/none.json")})).outcome, Fetch::current);
    // The check passes and the signature then fails, so this is a failed download and not a failed
    // check. The error is the text download() gives, unchanged.
    auto bad = fetch(updater({address("f/bad-sig.json")}));
    EXPECT_EQ(bad.outcome, Fetch::download_failed);
    EXPECT_EQ(bad.error, "The signature was created with a different key than the one provided");
    // Nothing was put at this path, so the check fails before there is any update to download.
    auto unreachable = fetch(updater({address("f/missing.json")}));
    EXPECT_EQ(unreachable.outcome, Fetch::check_failed);
    EXPECT_EQ(unreachable.error, "Could not fetch a valid release JSON from the remote");
}
