/*
 * Checks how a download gets its name on disk and how attachment fields are taken out of mail
 * addresses. A suggested name is made one plain file name, reserved as a .part file while data
 * arrives, and at the end moved to the first free numbered name, leaving existing files alone.
 * settle_download handles that end for success and failure alike. The file tests work in fresh
 * folders under /tmp and remove them afterwards.
 */
#include "desktop/downloads.hpp"
#include "desktop/opener.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Downloads, ServerNamesBecomeOnePlainFileName) {
    // What follows the last slash or backslash is kept, dots and spaces are cut from both ends,
    // and "download" is used when nothing remains, as for "..". Control characters and the
    // direction override become _, while a byte that is not UTF-8 becomes U+FFFD.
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
    for (const auto& c : cases) EXPECT_EQ(desktop::safe_file_name(c.suggested), c.name) << c.suggested;
}

TEST(Downloads, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string stem;
    // 150 characters of two bytes and the 7 bytes of .tar.gz make 307, more than the 255 that
    // common Linux file systems allow in a name.
    for (int i = 0; i < 150; ++i) stem += "\u00e9";  // two bytes each
    std::string name = desktop::safe_file_name(stem + ".tar.gz");
    EXPECT_LE(name.size(), desktop::DOWNLOAD_NAME_BYTES);
    // The cut falls in the stem, before the double extension; the UTF-8 check below would fail if
    // it split a character.
    EXPECT_TRUE(name.ends_with("\u00e9.tar.gz")) << name;
    EXPECT_TRUE(g_utf8_validate(name.c_str(), gssize(name.size()), nullptr));
}

TEST(Downloads, NumberedNames) {
    // 0 leaves the name alone. The number goes before the extension, and .tar.gz counts as one,
    // but in v1.2.zip the .2 belongs to the stem.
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
    for (const auto& c : cases) EXPECT_EQ(desktop::numbered_name(c.name, c.n), c.numbered) << c.name;
}

TEST(Downloads, APartialFileEndsUnderAFreeNameAndNeverReplacesOne) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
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

    auto first = desktop::reserve_partial(folder, "report.csv");
    auto second = desktop::reserve_partial(folder, "report.csv");
    ASSERT_TRUE(first.ok() && second.ok());
    // Reserving looks for a free .part name, so the existing report.csv does not matter yet; the
    // second gets (1) because the first holds report.csv.part.
    EXPECT_EQ(first.value(), file("report.csv.part"));
    EXPECT_EQ(second.value(), file("report (1).csv.part"));
    write(first.value(), "one");
    write(second.value(), "two");

    // Someone takes the next free name while the download runs.
    write(file("report (1).csv"), "also mine");
    auto one = desktop::finish_partial(first.value(), folder, "report.csv");
    auto two = desktop::finish_partial(second.value(), folder, "report.csv");
    ASSERT_TRUE(one.ok() && two.ok());
    // The final number is found afresh: report.csv and report (1).csv are taken, so the first
    // becomes (2) and the second (3), although its partial file was numbered (1).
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

TEST(Downloads, AnEndedDownloadIsSavedWholeOrLeavesNothingBehind) {
    char tmpl[] = "/tmp/zolt-downloads-XXXXXX";
    std::string folder = mkdtemp(tmpl);
    auto file = [&](const std::string& name) { return folder + "/" + name; };
    auto exists = [](const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS) != FALSE; };
    g_file_set_contents(file("report.csv").c_str(), "mine", -1, nullptr);
    const std::string failed(desktop::DOWNLOAD_FAILED);
    // Whatever the system says, in the user's language.
    const std::string system_reason = "(the system's reason)";
    struct Case {
        const char* what;
        const char* partial;  // the reserved file, made with content; "" for none
        bool partial_made;    // false: reserved, then gone before the end
        std::string error;
        desktop::DownloadOutcome want;  // path as a name in the folder
    } cases[] = {
        {"saved beside the user's file", "report.csv.part", true, "", {"report (1).csv", "report (1).csv", ""}},
        {"stopped by the engine", "report.csv.part", true, "connection reset", {"report.csv", "", "connection reset"}},
        {"no name free to reserve", "", true, "there is no free name", {"report.csv", "", "there is no free name"}},
        {"ended with no reason given", "", true, "", {"report.csv", "", failed}},
        {"its partial file deleted meanwhile", "report.csv.part", false, "", {"report.csv", "", system_reason}},
    };
    for (const auto& c : cases) {
        std::string partial = *c.partial ? file(c.partial) : "";
        if (!partial.empty() && c.partial_made) g_file_set_contents(partial.c_str(), "bytes", -1, nullptr);
        // A failure gives back the suggested name with an empty path; success gives the free name
        // and its path. With neither partial file nor error text, DOWNLOAD_FAILED is the reason.
        auto got = desktop::settle_download(partial, folder, "report.csv", c.error);
        EXPECT_EQ(got.name, c.want.name) << c.what;
        EXPECT_EQ(got.path, c.want.path.empty() ? "" : file(c.want.path)) << c.what;
        // The system's wording varies with the locale, so this row asks for some text rather than
        // an exact one.
        if (c.want.error == system_reason) {
            EXPECT_FALSE(got.error.empty()) << c.what;
        } else {
            EXPECT_EQ(got.error, c.want.error) << c.what;
        }
        if (!partial.empty()) {
            EXPECT_FALSE(exists(partial)) << c.what;
        }
        if (!got.path.empty()) {
            gchar* text = nullptr;
            ASSERT_TRUE(g_file_get_contents(got.path.c_str(), &text, nullptr, nullptr)) << c.what;
            EXPECT_STREQ(text, "bytes") << c.what;
            g_free(text);
            // Frees report (1).csv, so the next row starts from the same folder.
            unlink(got.path.c_str());
        }
    }
    // Only the user's own file is left.
    EXPECT_TRUE(exists(file("report.csv")));
    EXPECT_EQ(unlink(file("report.csv").c_str()), 0);
    // rmdir refuses a folder that is not empty, so success proves that nothing was left behind.
    EXPECT_EQ(rmdir(folder.c_str()), 0);
}

TEST(Opener, MailAddressesLoseTheirAttachmentFields) {
    // Field names are compared after percent-decoding, trimming and ignoring case, and must be
    // exactly attach or attachment, so attachments and attached stay. A match behind a ; drops the
    // whole part up to the next &, subject included. The ? goes when no field is left, and a
    // fragment stays.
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
    for (const auto& c : cases) EXPECT_EQ(desktop::without_attachments(c.in), c.out) << c.in;
}
