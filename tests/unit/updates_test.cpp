// The updater's readers, without a network: versions, dates, manifests,
// platform choice, endpoint templates and the minisign formats.
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/package.hpp"
#include "updates/texts.hpp"
#include "updates/updater.hpp"
#include "updates/version.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace updates;
using namespace updates::minisign;

namespace {

// Parses a version the test takes to be valid. A bad one fails the test and yields a default
// Version, so the remaining comparisons still run.
Version v(const char* text) {
    auto r = parse_version(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    return r.ok() ? r.value() : Version{};
}

}  // namespace

TEST(Version, ReadsOnlySemanticVersions) {
    // The last entry is 2^64 - 1, the largest number a 64-bit field holds. Leading zeros are fine
    // in build metadata, as in "+001".
    for (const char* good : {"0.1.0", "1.2.3", "1.0.0-beta.1", "1.0.0-0.3.7", "1.0.0-x-y-z.--", "1.0.0+20130313144700",
                             "1.0.0-alpha+001", "18446744073709551615.0.0"})
        EXPECT_TRUE(parse_version(good).ok()) << good;
    // One more than 2^64 - 1 is refused and does not wrap round to 0. A leading zero is an error
    // in the three main numbers and in a numeric pre-release part such as "-01". Spaces are not
    // trimmed, and a leading v is refused here although parse_offered_version takes it.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01",
                            "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3",
                            "18446744073709551616.0.0", "1.2.3-é"})
        EXPECT_FALSE(parse_version(bad).ok()) << bad;
    // The text comes back whole, with pre-release, build metadata and their leading zeros.
    EXPECT_EQ(v("1.0.0-alpha+001").text(), "1.0.0-alpha+001");
}

TEST(Version, LeadingVsAreDroppedFromOfferedVersions) {
    // Every leading lower-case v goes, not just one; a capital V is not dropped and makes the
    // version invalid.
    for (const char* text : {"v1.2.0", "vv1.2.0", "1.2.0"}) {
        auto r = parse_offered_version(text);
        ASSERT_TRUE(r.ok()) << text;
        EXPECT_EQ(r->text(), "1.2.0");
    }
    EXPECT_FALSE(parse_offered_version("V1.2.0").ok());
}

TEST(Version, Precedence) {
    // Each row is strictly lower than the next.
    const char* ascending[] = {"0.9.9",          "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",     "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",
                               "1.0.0",          "1.0.0+build.1",    "1.0.0+build.2", "1.0.1",
                               "1.1.0",          "2.0.0",            "10.0.0"};
    // Neighbours are compared both ways, so a comparison that is not symmetric fails too. The
    // table tells numbers from text: beta.2 is below beta.11 and 2.0.0 below 10.0.0, which
    // comparing as text would turn round, and the number in alpha.1 is below the word in
    // alpha.beta.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Equality takes in the build metadata. Semantic versioning leaves it out of precedence, but
    // here it breaks ties: 1.0.0 is below 1.0.0+build.1, which is below 1.0.0+build.2.
    EXPECT_TRUE(compare(v("1.0.0+b"), v("1.0.0+b")) == 0);
}

TEST(Rfc3339, AcceptsTheFormAndNothingLooser) {
    // Small t and z count as well as capitals, and second 60 is allowed for leap seconds. The
    // third entry is 22:59:60 in UTC, so the reader does not ask whether a leap second can fall
    // there. February 29 passes in 2024, a leap year.
    for (const char* good : {"2026-12-15T08:00:00Z", "2026-12-15t08:00:00z", "2024-02-29T23:59:60.123456+01:00",
                             "2026-01-01T00:00:00-23:59"})
        EXPECT_TRUE(check_rfc3339(good).ok()) << good;
    // Days are checked against month and year: 2025 has no February 29 and April no 31st. A space
    // for the T, a point without digits, an offset without its colon and anything after the end
    // are refused as well.
    for (const char* bad : {"", "2026-12-15", "2026-12-15T08:00:00", "2026-12-15 08:00:00Z", "2026-13-01T00:00:00Z",
                            "2025-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-12-15T24:00:00Z",
                            "2026-12-15T08:60:00Z", "2026-12-15T08:00:61Z", "2026-12-15T08:00:00.Z",
                            "2026-12-15T08:00:00+0100", "2026-12-15T08:00:00+24:00", "2026-12-15T08:00:00Zjunk",
                            "20261215T080000Z", "+2026-12-15T08:00:00Z"})
        EXPECT_FALSE(check_rfc3339(bad).ok()) << bad;
}

namespace {

// One manifest and what reading it must give. In each row exactly one of version and error is set,
// and a null version is what marks a row that must fail.
struct ManifestCase {
    const char* name;
    const char* json;
    const char* version;    // expected version text, or nullptr when an error is expected
    const char* error;      // the start of the expected error
};

}  // namespace

TEST(Manifest, ReadsMembersAndRefusesWhatIsWrong) {
    const std::string sig = "\"signature\":\"c2ln\"";
    // "name" is another word for "version", so having both is a duplicate field even when they
    // agree, while repeating the same key lets the last one win. Once "platforms" is there, the
    // top-level url and signature are not looked at: a url of 5 passes. An empty platforms object
    // is valid too; finding no match in it is left to choose_target.
    const ManifestCase cases[] = {
        {"static", R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
         "1.0.1", nullptr},
        {"dynamic", R"({"version":"1.0.1","url":"https://h/p","signature":"s","notes":"n","pub_date":"2026-12-15T08:00:00Z"})",
         "1.0.1", nullptr},
        {"name for version", R"({"name":"v2.0.0","url":"https://h/p","signature":"s"})", "2.0.0", nullptr},
        {"later duplicate wins", R"({"version":"1.0.1","version":"3.0.0","url":"https://h/p","signature":"s"})",
         "3.0.0", nullptr},
        {"null optionals", R"({"version":"1.0.1","notes":null,"pub_date":null,"url":"https://h/p","signature":"s"})",
         "1.0.1", nullptr},
        {"static ignores top-level url", R"({"version":"1.0.1","platforms":{},"url":5})", "1.0.1", nullptr},
        {"version and name", R"({"version":"1.0.1","name":"1.0.1","url":"https://h/p","signature":"s"})", nullptr,
         "duplicate field `version`"},
        {"no version", R"({"url":"https://h/p","signature":"s"})", nullptr, "missing field `version`"},
        {"version not a string", R"({"version":1,"url":"https://h/p","signature":"s"})", nullptr,
         "invalid type: number, expected a string for `version`"},
        {"version not semantic", R"({"version":"1.0","url":"https://h/p","signature":"s"})", nullptr,
         "invalid version `1.0`"},
        {"neither form", R"({"version":"1.0.1"})", nullptr, "the `url` field was not set on the updater response"},
        {"dynamic without signature", R"({"version":"1.0.1","url":"https://h/p"})", nullptr,
         "the `signature` field was not set on the updater response"},
        {"relative url", R"({"version":"1.0.1","url":"/p","signature":"s"})", nullptr,
         "invalid value for `url`: relative URL without a base"},
        {"bad pub_date", R"({"version":"1.0.1","pub_date":"yesterday","url":"https://h/p","signature":"s"})",
         nullptr, "invalid value for `pub_date`: "},
        {"entry without url", R"({"version":"1.0.1","platforms":{"linux-x86_64":{"signature":"s"}}})", nullptr,
         "missing field `url` in `platforms.linux-x86_64`"},
        {"entry without signature", R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
         nullptr, "missing field `signature` in `platforms.linux-x86_64`"},
        {"platforms not a map", R"({"version":"1.0.1","platforms":[]})", nullptr, "invalid type: sequence"},
        {"not an object", R"(["1.0.1"])", nullptr, "invalid type: sequence"},
    };
    for (const auto& c : cases) {
        auto read = read_manifest(c.json);
        if (c.version) {
            ASSERT_TRUE(read.manifest) << c.name << ": " << read.error.text;
            EXPECT_EQ(read.manifest->version.text(), c.version) << c.name;
        } else {
            ASSERT_FALSE(read.manifest) << c.name;
            // These bodies are all well-formed JSON, so the error must be of the other kind: wrong
            // content, not unreadable text.
            EXPECT_FALSE(read.error.not_json) << c.name;
            EXPECT_TRUE(read.error.text.starts_with(c.error)) << c.name << ": " << read.error.text;
        }
    }
    // Index 1 is the row named "dynamic", the one with notes and a date, so rows must not be put
    // before it. The loop has already asserted that it reads.
    auto dynamic = read_manifest(cases[1].json);
    EXPECT_EQ(dynamic.manifest->notes, "n");
    EXPECT_EQ(dynamic.manifest->pub_date, "2026-12-15T08:00:00Z");
}

TEST(Manifest, TextThatIsNotJsonEndsTheCheck) {
    // A number too large for a double is refused by the reader, not thrown.
    for (const char* body : {"", "<html>", "{\"version\":", "{} trailing", "{\"name\":6e6666}"}) {
        // The bodies cover nothing at all, another format, an object cut short, text after a
        // complete object and a number beyond the range of a double, which ends near 1.8e308.
        auto read = read_manifest(body);
        EXPECT_FALSE(read.manifest);
        // The flag separates this from the content errors of the test above, which leave it false.
        EXPECT_TRUE(read.error.not_json) << body;
        EXPECT_TRUE(read.error.text.starts_with("error decoding response body: ")) << read.error.text;
    }
}

TEST(Manifest, ChoosesThePlatformInOrder) {
    // The name with the package kind comes first, so a manifest can offer a deb of its own beside
    // a general entry.
    auto candidates = platform_candidates("linux", "x86_64", "deb");
    ASSERT_EQ(candidates, (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
    // An unknown package kind adds no name of its own, leaving only the general one.
    EXPECT_EQ(platform_candidates("linux", "x86_64", "unknown"), std::vector<std::string>{"linux-x86_64"});

    // Wraps a platforms object in a full manifest and chooses from it with the deb candidates
    // above.
    auto pick = [&](const char* platforms) {
        auto read = read_manifest(std::string(R"({"version":"1.0.1","platforms":)") + platforms + "}");
        EXPECT_TRUE(read.manifest) << read.error.text;
        return choose_target(*read.manifest, candidates);
    };
    // The general entry stands first in the JSON, yet the deb entry must win: the order of the
    // candidates decides, not that of the manifest.
    auto both = pick(R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"},
                          "linux-x86_64-deb":{"url":"https://h/deb","signature":"b"}})");
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both->url, "https://h/deb");
    auto plain = pick(R"({"linux-x86_64":{"url":"https://h/plain","signature":"a"}})");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->signature, "a");
    // An entry for another package kind is no substitute, even when it is the only one there.
    auto none = pick(R"({"linux-x86_64-appimage":{"url":"https://h/a","signature":"a"}})");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(),
              "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
}

TEST(Updater, FillsTheEndpointTemplate) {
    // The version has a plus sign and dots in it, to show which characters are escaped when it
    // goes into an address.
    Config config{.endpoints = {"https://u.example/x"}, .public_key = "", .current_version = "1.0.0-rc.1+b.7",
                  .kind = PackageKind::deb, .os = "linux", .arch = "x86_64", .environment = nullptr,
                  .executable = [] { return std::string("/usr/bin/zolt-desktop"); }, .stall = {}};
    auto u = make_updater(config);
    ASSERT_TRUE(u.ok()) << u.error();
    // The plus becomes %2B, since servers commonly read a bare one in a query as a space. Dots and
    // hyphens stay as they are.
    EXPECT_EQ(endpoint_address(u.value(), "https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}"),
              "https://u.example/linux/x86_64/1.0.0-rc.1%2Bb.7/deb");
    // %7B and %7D are the braces in percent-encoded form, as an address has them after passing
    // through a URL parser. They must be filled in just like plain ones, in the path and in the
    // query.
    EXPECT_EQ(endpoint_address(u.value(), "https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D"
                                   "&k=%7B%7Bbundle_type%7D%7D"),
              "https://u.example/linux-x86_64?v=1.0.0-rc.1%2Bb.7&k=deb");
    // An address without placeholders comes back unchanged.
    EXPECT_EQ(endpoint_address(u.value(), "https://u.example/latest.json"), "https://u.example/latest.json");
    EXPECT_EQ(u->file_to_replace, "/usr/bin/zolt-desktop");
}

TEST(Updater, BuildRefusesWhatCannotWork) {
    // Builds an updater whose only possible environment variable is APPIMAGE, with null meaning
    // unset, so the real environment of the test run plays no part.
    auto make = [](std::vector<std::string> endpoints, const char* appimage) {
        Config c;
        c.endpoints = std::move(endpoints);
        c.current_version = "0.1.0";
        c.environment = [appimage](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "APPIMAGE" && appimage) return std::string(appimage);
            return std::nullopt;
        };
        c.executable = [] { return std::string("/opt/zolt/zolt-desktop"); };
        return make_updater(c);
    };
    EXPECT_EQ(make({}, nullptr).error(), "Updater does not have any endpoints set.");
    // The insecure address comes after a good one, so every endpoint has to be checked: a single
    // bad one refuses the whole updater.
    for (const char* insecure : {"http://u.example/latest.json", "ftp://u.example/x"})
        EXPECT_EQ(make({"https://ok.example/", insecure}, nullptr).error(),
                  "The configured updater endpoint must use a secure protocol like `https`.")
            << insecure;
    // When running from an AppImage, the file to replace is the image named by the variable and
    // not the program inside it.
    EXPECT_EQ(make({"https://u.example/"}, "/home/me/zolt.AppImage")->file_to_replace, "/home/me/zolt.AppImage");
    // An empty APPIMAGE counts as unset, and the path of the running program is used.
    EXPECT_EQ(make({"https://u.example/"}, "")->file_to_replace, "/opt/zolt/zolt-desktop");
    // Endpoints are checked as templates, before anything is filled in, so the braces must not
    // make them invalid.
    EXPECT_TRUE(check_endpoints({"https://u.example/{{target}}/latest.json"}).ok());
}

TEST(Minisign, MalformedFilesAreInvalidEncoding) {
    // The shapes of a key ("Ed", id, key) and of a signature ("ED", id,
    // signature; global signature), with made-up bytes.
    const std::string key_line = "RWQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJico";
    const std::string sig_line =
        "RUQBAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhscHR4fICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0g=";
    const std::string global = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoOEhYaHiImKi4yNjo+QkZKTlJWWl5iZmpucnZ6foKGiow==";
    // Puts the four lines of a signature file together, each ended by a newline, so a case can
    // spoil one line and keep the rest valid.
    auto signature = [&](std::string untrusted, std::string sig, std::string trusted, std::string glob) {
        return untrusted + "\n" + sig + "\n" + trusted + "\n" + glob + "\n";
    };
    EXPECT_TRUE(parse_public_key("untrusted comment: k\n" + key_line + "\n").ok());
    // Windows line ends and a missing final newline are both tolerated.
    EXPECT_TRUE(parse_public_key("untrusted comment: k\r\n" + key_line).ok());
    auto good = parse_signature(signature("untrusted comment: u", sig_line, "trusted comment: a\tversion:1", global));
    ASSERT_TRUE(good.ok()) << good.error();
    // True because of the "ED" tag, under which the signature is over a hash of the file; "Ed"
    // signs the file itself.
    EXPECT_TRUE(good->prehashed);
    // The prefix is cut off and the tab kept, since the fields of the comment are separated by
    // tabs.
    EXPECT_EQ(good->trusted_comment, "a\tversion:1");

    const std::string invalid(text::invalid_encoding);
    // In order: nothing, a key without its comment line, a line too many, a wrong comment prefix,
    // a key three bytes short with its tag gone, and a space before the key.
    const std::vector<std::string> bad_keys = {
        "", key_line, "untrusted comment: k\n" + key_line + "\nextra\n", "comment: k\n" + key_line + "\n",
        "untrusted comment: k\n" + key_line.substr(4) + "\n", "untrusted comment: k\n " + key_line + "\n"};
    for (const auto& k : bad_keys) EXPECT_EQ(parse_public_key(k).error(), invalid) << k;
    // The same faults in a signature file. Cutting the signature line to 96 characters leaves 72
    // bytes, valid base64 but two short of 74, so the length must be checked after decoding.
    const std::vector<std::string> bad_signatures = {
        "",
        signature("untrusted comment: u", sig_line, "trusted comment: a", global) + "more\n",
        signature("untrusted comment: u", sig_line, "comment: a", global),
        signature("untrusted comment: u", sig_line, "trusted comment: a", global.substr(4)),
        signature("untrusted comment: u", sig_line.substr(0, 96), "trusted comment: a", global),
        signature("comment: u", sig_line, "trusted comment: a", global),
    };
    for (const auto& s : bad_signatures) EXPECT_EQ(parse_signature(s).error(), invalid) << s;
    // A tag other than "Ed" and "ED": "Eb" with the same tail.
    std::string other_tag = sig_line;
    // Only the second byte of the tag changes, from "D" to "b": "RUQB" becomes "RWIB", and the
    // length and the bytes after the tag stay the same. The error must therefore name the
    // algorithm and not the encoding.
    other_tag[1] = 'W';
    other_tag[2] = 'I';
    EXPECT_EQ(parse_signature(signature("untrusted comment: u", other_tag, "trusted comment: a", global)).error(),
              "This signature algorithm is not supported by this implementation");
}

TEST(Minisign, Base64IsStrict) {
    EXPECT_EQ(decode_base64("aGk=").value(), "hi");
    EXPECT_EQ(decode_base64("").value(), "");
    // In order: padding missing, a newline at the end, a space inside, a character outside the
    // alphabet, data after the padding, stray bits and too much padding. In "aGl=" the last two
    // bits of the "l" belong to no byte and are not zero; accepting it would give "hi" a second
    // spelling.
    for (const char* bad : {"aGk", "aGk=\n", "a Gk=", "aG*=", "aGk=aGk=", "aGl=", "aGk==="})
        EXPECT_FALSE(decode_base64(bad).ok()) << bad;
}

// What the fetch program wrote into the app's memory file is sealed before
// the signature is checked; a writer that could still change it afterwards,
// or that wrote more than it was given room for, is refused.
TEST(Package, SealedBytesCannotChange) {
    struct Case {
        const char* what;
        // The bytes really in the file, the body length reported for it, and the most the writer
        // was allowed to write. Sealing has to compare all three.
        std::size_t written, length, granted;
        // Keeps a shared, writable mapping of the file open while it is being sealed.
        bool writable_mapping;
        const char* error;  // nullptr: sealed
    } cases[] = {
        {"as written", 300'000, 300'000, 300'000, false, nullptr},
        {"cut to the body's length", 300'000, 250'000, 300'000, false, nullptr},
        {"nothing written", 0, 0, 0, false, nullptr},
        {"past the room given", 300'000, 300'000, 200'000, false, "the body outgrew the room it was given"},
        {"longer than written", 300'000, 400'000, 400'000, false, "the body is shorter than its writer said"},
        {"a writer still mapped", 300'000, 300'000, 300'000, true, "the body could not be sealed"},
    };
    for (const auto& c : cases) {
        int fd = net::memory_file("test");
        // The file must not take descriptors 0 to 4, which include the standard streams.
        ASSERT_GE(fd, 5) << c.what;
        std::string bytes(c.written, '\0');
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so
        // zero-filled or slightly shifted content would not compare equal.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
        // Writes at a given offset, which leaves the descriptor's own position at the start.
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())) << c.what;
        // Linux refuses to seal a file against writing while such a mapping exists, because a
        // write through it would go past the seal.
        void* writer = c.writable_mapping ? mmap(nullptr, c.written, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : nullptr;
        // The error cases turn on three comparisons: 300,000 written against 200,000 granted is
        // too much, 400,000 claimed against 300,000 written is too little, and a mapping still
        // open blocks the seal itself. Claiming less than was written is fine and cuts the file.
        auto sealed = net::seal(fd, c.length, c.granted);
        if (c.error) {
            ASSERT_FALSE(sealed.ok()) << c.what;
            EXPECT_TRUE(sealed.error().starts_with(c.error)) << c.what << ": " << sealed.error();
        } else {
            ASSERT_TRUE(sealed.ok()) << c.what << ": " << sealed.error();
            Package package = std::move(sealed.value());
            ASSERT_EQ(package.size(), c.length) << c.what;
            // When the body was cut to 250,000, the package must hold exactly that many of the
            // first bytes.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(package.data()), package.size()),
                      bytes.substr(0, c.length))
                << c.what;
            // Neither the app nor a writer that kept the descriptor can
            // change, grow, shrink or map it for writing any more.
            EXPECT_EQ(pwrite(fd, "x", 1, 0), -1) << c.what;
            EXPECT_EQ(ftruncate(fd, off_t(c.length + 4096)), -1) << c.what;
            // Cutting an empty file to 0 shrinks nothing, so the seal would not refuse it and the
            // case is left out.
            if (c.length > 0) {
                EXPECT_EQ(ftruncate(fd, 0), -1) << c.what;
            }
            // Mapping past the end of a file is normally allowed, so even for the empty case the
            // refusal comes from the seal.
            EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED) << c.what;
            // Adds no seal at all, yet fails because the set of seals is itself sealed; otherwise
            // the call would succeed.
            EXPECT_EQ(fcntl(fd, F_ADD_SEALS, 0), -1) << c.what;
        }
        // Released in each round, so the next case starts with no mapping or descriptor left from
        // this one.
        if (writer) munmap(writer, c.written);
        close(fd);
    }
}
