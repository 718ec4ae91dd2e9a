#include "updates/install.hpp"
#include "updates/leftovers.hpp"

#include "fixtures/child.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using updates::PackageKind;

namespace {

// A file that cannot be opened reads as an empty string, not an error, so the log of a program
// that never ran looks like empty arguments.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of its statement, so the text is written out before the
// mode changes. Setting the mode explicitly keeps the umask out of it, also for a file that
// already existed.
void write(const fs::path& p, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

std::vector<unsigned char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

const std::string DEB = std::string("!<arch>\ndebian-binary   ") + "1709251200  0     0     100644  4         `\n2.0\n";
// 4 lead bytes and 120 of filler make 124. The length counts: the same bytes cut to 96 are refused
// in WrongKindOfPackageRunsNothing.
const std::string RPM = std::string("\xED\xAB\xEE\xDB", 4) + std::string(120, 'r');

// The environment a test changes, put back afterwards.
class Env {
public:
    // The old value has to be saved before setenv runs; the other order would save the test's own
    // value.
    void set(const char* name, const std::string& value) {
        remember(name);
        setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        unsetenv(name);
    }
    // A name that was not set before is removed again, not set to an empty string, because
    // programs can tell the two apart.
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    // Only the first call for a name saves anything, so a test that sets TMPDIR again after SetUp
    // still gets back the value from before SetUp. The text is copied because the pointer from
    // getenv may not outlive a later setenv.
    void remember(const char* name) {
        if (saved_.count(name)) return;
        const char* v = std::getenv(name);
        saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// A scratch machine: stand-ins for the system's programs on PATH (and
// nothing else), a temporary folder, a cache folder and the app's folder.
class Installer : public ::testing::Test {
protected:
    // With bin alone on PATH, a program the test did not stand in for is not found by name even if
    // the host has it. This is why the script bodies call /bin/cat and the like by full path. HOME
    // is named but not created.
    void SetUp() override {
        for (auto* d : {&bin, &log, &tmp, &cache, &apps}) fs::create_directories(*d);
        env.set("PATH", bin.string());
        env.set("TMPDIR", tmp.string());
        env.set("XDG_CACHE_HOME", cache.string());
        env.set("HOME", (root.path / "home").string());
    }

    // A program on PATH that records its arguments (one a line, "--" after
    // each call) and its environment, then runs body.
    void stand_in(const std::string& name, const std::string& body) {
        // printf repeats its format for each argument, so a call "pkexec dpkg -i P" appends the
        // lines dpkg, -i, P and --. log is set first so that body can write further files next to
        // the log, such as "$log.stdin". The exit status the installer sees is the one body ends
        // with.
        fs::path p = bin / name;
        write(p,
              "#!/bin/sh\nlog='" + (log / name).string() + "'\n" +
                  "printf '%s\\n' \"$@\" -- >> \"$log.args\"\n/usr/bin/env >> \"$log.env\"\n" + body + "\n",
              fs::perms::owner_all);
    }
    std::string args(const std::string& name) { return read(log / (name + ".args")); }
    // The args file appears with the first call, so removing it makes the fixture forget earlier
    // calls.
    bool ran(const std::string& name) { return fs::exists(log / (name + ".args")); }

    // Every file the stand-ins wrote, by name.
    std::map<std::string, std::string> records() {
        std::map<std::string, std::string> all;
        for (auto& e : fs::directory_iterator(log)) all[e.path().filename()] = read(e.path());
        return all;
    }

    bool empty(const fs::path& d) { return fs::is_empty(d); }

    // Members are built in this order and destroyed in reverse: the paths below are derived from
    // root.path, and env puts the environment back before root goes.
    fixture::TempDir root;
    fs::path bin = root.path / "bin", log = root.path / "log", tmp = root.path / "tmp", cache = root.path / "cache",
             apps = root.path / "apps";
    // No file is put here. The package tests need its folder, which is the last place tried for a
    // temporary folder.
    fs::path exe = apps / "zolt-desktop";
    Env env;
};

const std::string ACCEPT_STDIN = "/bin/cat >> \"$log.stdin\"";
// sudo that takes a password (and refuses) when given -S, and otherwise ends
// with SUDO_STATUS.
std::string sudo_body(int with_password, int plain) {
    // sudo_body(1, 0) ends with 1 after reading a password and with 0 when called plainly.
    // PrivilegeChain searches this text for "exit 1; fi", so the wording must match there.
    return "if [ \"$1\" = -S ]; then " + ACCEPT_STDIN + "; exit " + std::to_string(with_password) + "; fi; exit " +
           std::to_string(plain);
}

TEST_F(Installer, PkexecInstallsTheDebWrittenToAFreshFolder) {
    // The copy and the listing are taken while pkexec runs, because the folder is gone once
    // install_package returns. $3 is the package, after dpkg and -i.
    stand_in("pkexec", "/bin/cp \"$3\" \"$log.package\"; /bin/ls -ld \"$(/usr/bin/dirname \"$3\")\" > \"$log.folder\"");
    // Installed so that the check on ran("zenity") means something: a dialog could open, yet none
    // may after pkexec has succeeded.
    stand_in("zenity", "exit 0");

    auto done = updates::install_package(PackageKind::deb, exe, bytes(DEB));
    ASSERT_TRUE(done) << done.error();

    std::string a = args("pkexec");
    EXPECT_TRUE(a.starts_with("dpkg\n-i\n" + tmp.string() + "/" + std::string(updates::TEMP_PREFIX))) << a;
    EXPECT_TRUE(a.ends_with("/package.deb\n--\n")) << a;
    EXPECT_EQ(read(log / "pkexec.package"), DEB);
    // Only the owner may enter the folder, so another user cannot replace the package before it is
    // installed.
    EXPECT_TRUE(read(log / "pkexec.folder").starts_with("drwx------")) << read(log / "pkexec.folder");
    EXPECT_FALSE(ran("zenity"));
    EXPECT_TRUE(empty(tmp)) << "the temporary folder is left behind";
}

TEST_F(Installer, RpmGoesToRpmUpgrade) {
    stand_in("pkexec", "exit 0");
    auto done = updates::install_package(PackageKind::rpm, exe, bytes(RPM));
    ASSERT_TRUE(done) << done.error();
    std::string a = args("pkexec");
    EXPECT_TRUE(a.starts_with("rpm\n-U\n" + tmp.string())) << a;
    EXPECT_TRUE(a.ends_with("/package.rpm\n--\n")) << a;
    EXPECT_TRUE(empty(tmp));
}

// The chain after pkexec: a password from zenity, else kdialog, goes down
// sudo -S's standard input; without one, plain sudo.
TEST_F(Installer, PrivilegeChain) {
    // The space inside would show a password that is cut at the first word.
    const std::string pw = "correct horse";
    struct Case {
        const char* name;
        std::optional<std::string> pkexec, zenity, kdialog;  // body, or not installed
        std::string sudo;
        std::optional<std::string> password_seen;  // what sudo -S read, if it ran
        std::optional<std::string> error;          // nothing: success
    };
    // The script prints two spaces, the password, a space and a newline, while password_seen is
    // the password and one newline. The installer therefore has to trim both ends and end the line
    // itself, as sudo -S reads a line.
    const std::string says = "printf '%s' '  " + pw + " \n'; exit 0";
    // In "password refused, plain sudo succeeds" sudo -S ends with 1 and the plain call with 0, so
    // sudo runs twice and the installation succeeds. The octal byte 377 is never valid UTF-8 and
    // arrives as the three bytes of the replacement character. In the last row 100000 letters
    // count as no answer, so plain sudo runs and no password is sent.
    const Case cases[] = {
        {"pkexec fails, zenity answers", "exit 127", says, "exit 0", sudo_body(0, 1), pw + "\n", std::nullopt},
        {"no pkexec, zenity cancelled, kdialog answers", std::nullopt, "echo ignored; exit 1", says, sudo_body(0, 1),
         pw + "\n", std::nullopt},
        {"no dialogs: plain sudo", "exit 1", std::nullopt, std::nullopt, sudo_body(0, 0), std::nullopt, std::nullopt},
        {"password refused, plain sudo fails", "exit 1", says, std::nullopt, sudo_body(1, 1), pw + "\n",
         std::string(updates::INSTALL_FAILED)},
        {"password refused, plain sudo succeeds", "exit 1", says, std::nullopt, sudo_body(1, 0), pw + "\n",
         std::nullopt},
        {"nothing works", std::nullopt, "exit 1", "exit 1", sudo_body(0, 1), std::nullopt,
         std::string(updates::INSTALL_FAILED)},
        {"invalid UTF-8 is replaced", "exit 1", "printf 'p\\377w\\n'", std::nullopt, sudo_body(0, 1),
         "p\xEF\xBF\xBDw\n", std::nullopt},
        {"an endless answer is no password", "exit 1", "/usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\0' x",
         std::nullopt, sudo_body(0, 0), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bin);
        fs::remove_all(log);
        fs::create_directories(bin);
        fs::create_directories(log);
        if (c.pkexec) stand_in("pkexec", *c.pkexec);
        if (c.zenity) stand_in("zenity", *c.zenity);
        if (c.kdialog) stand_in("kdialog", *c.kdialog);
        stand_in("sudo", c.sudo);

        // The capture works on the file descriptor, so it also takes what child processes write to
        // an inherited stderr. It ends before the first ASSERT, which could otherwise leave the
        // test with the capture still on.
        testing::internal::CaptureStderr();
        auto done = updates::install_package(PackageKind::deb, exe, bytes(DEB));
        std::string own_stderr = testing::internal::GetCapturedStderr();

        if (c.error) {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), *c.error);
        } else {
            EXPECT_TRUE(done) << done.error();
        }
        if (c.zenity) {
            EXPECT_TRUE(args("zenity").starts_with(
                "--password\n--title=Authentication Required\n--text=Enter your password to install the update:\n--\n"));
        }
        // kdialog can be installed and still not be asked: in the first row zenity has already
        // answered.
        if (c.kdialog && ran("kdialog")) {
            EXPECT_EQ(args("kdialog"), "--password\nEnter your password to install the update:\n--\n");
        }

        // sudo -S when a password was given; plain sudo when there was none
        // or it did not do.
        std::vector<std::string> expected;
        if (c.password_seen) expected.push_back("-S\ndpkg\n-i\n" + tmp.string() + "/");
        // A plain call is due when there was no password or when the -S branch refuses it.
        // sudo_body(1, 1) contains "exit 1; fi" and gives two calls; sudo_body(0, 1) contains
        // "exit 0; fi" and gives one.
        if (!c.password_seen || c.sudo.find("exit 1; fi") != std::string::npos)
            expected.push_back("dpkg\n-i\n" + tmp.string() + "/");
        std::vector<std::string> calls;
        std::string all = args("sudo");
        // Each call ends with a line "--", three characters with its newline, and at moves past
        // it. A log of -S dpkg -i P -- dpkg -i P -- becomes two entries, both without the marker.
        for (std::size_t at = 0, end; (end = all.find("--\n", at)) != std::string::npos; at = end + 3)
            calls.push_back(all.substr(at, end - at));
        // This check is fatal because the loop below uses the positions in calls to index
        // expected.
        ASSERT_EQ(calls.size(), expected.size()) << all;
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_TRUE(calls[i].starts_with(expected[i])) << calls[i];
        if (c.password_seen) {
            EXPECT_EQ(read(log / "sudo.stdin"), *c.password_seen);
        } else {
            EXPECT_FALSE(fs::exists(log / "sudo.stdin"));
        }

        for (auto& [file, text] : records()) {
            if (file == "sudo.stdin") continue;
            EXPECT_EQ(text.find(pw), std::string::npos) << "the password is in " << file;
        }
        EXPECT_EQ(own_stderr.find(pw), std::string::npos);
        EXPECT_TRUE(empty(tmp));
    }
}

TEST_F(Installer, ProgramsThatCannotStartAreTheSystemsError) {
    // A password but no sudo to give it to, and no sudo at all.
    stand_in("zenity", "echo pw");
    // pkexec is missing too, so the chain moves on to zenity, gets "pw" and fails on starting sudo
    // -S. The error has to name sudo and differ from INSTALL_FAILED, which the chain gives when
    // sudo ran and refused.
    auto no_sudo = updates::install_package(PackageKind::deb, exe, bytes(DEB));
    ASSERT_FALSE(no_sudo);
    EXPECT_NE(no_sudo.error().find("sudo"), std::string::npos) << no_sudo.error();
    EXPECT_NE(no_sudo.error(), updates::INSTALL_FAILED);

    // With no dialog left the chain reaches plain sudo, which cannot start either.
    fs::remove(bin / "zenity");
    auto nothing = updates::install_package(PackageKind::deb, exe, bytes(DEB));
    ASSERT_FALSE(nothing);
    EXPECT_NE(nothing.error().find("sudo"), std::string::npos) << nothing.error();
    EXPECT_TRUE(empty(tmp));
}

TEST_F(Installer, WrongKindOfPackageRunsNothing) {
    // This pkexec would succeed, so a package let through by mistake shows up both as a success
    // and in the log.
    stand_in("pkexec", "exit 0");
    // DEB cut to 20 bytes keeps the 8 bytes of magic and "debian-binar", one letter short of the
    // member's name. The third row is a proper ar beginning whose first member is a different one.
    const std::pair<PackageKind, std::string> cases[] = {
        {PackageKind::deb, RPM},
        {PackageKind::deb, DEB.substr(0, 20)},
        {PackageKind::deb, "!<arch>\ncontrol.tar.gz" + std::string(40, ' ')},
        {PackageKind::rpm, DEB},
        {PackageKind::rpm, RPM.substr(0, 96)},
        {PackageKind::deb, ""},
    };
    for (const auto& [kind, package] : cases) {
        auto done = updates::install_package(kind, exe, bytes(package));
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), updates::WRONG_PACKAGE);
    }
    EXPECT_FALSE(ran("pkexec"));
    EXPECT_TRUE(empty(tmp));
}

// The order is TMPDIR, then XDG_CACHE_HOME, then the folder of the program. Each step below blocks
// one more of them.
TEST_F(Installer, TemporaryFolderFallsBackInOrder) {
    stand_in("pkexec", "exit 0");
    // A file where the temporary folder should be cannot hold a folder.
    fs::path not_a_folder = root.path / "plain-file";
    write(not_a_folder, "x");
    env.set("TMPDIR", not_a_folder.string());

    ASSERT_TRUE(updates::install_package(PackageKind::deb, exe, bytes(DEB)));
    EXPECT_TRUE(args("pkexec").starts_with("dpkg\n-i\n" + cache.string() + "/")) << args("pkexec");
    EXPECT_TRUE(empty(cache));

    fs::remove(log / "pkexec.args");
    env.set("XDG_CACHE_HOME", not_a_folder.string());
    ASSERT_TRUE(updates::install_package(PackageKind::deb, exe, bytes(DEB)));
    EXPECT_TRUE(args("pkexec").starts_with("dpkg\n-i\n" + apps.string() + "/")) << args("pkexec");
    EXPECT_TRUE(empty(apps));

    fs::remove(log / "pkexec.args");
    // The last candidate is the folder of the given path. This one does not exist, so no place is
    // left and pkexec must not start.
    auto none = updates::install_package(PackageKind::deb, root.path / "gone" / "zolt-desktop", bytes(DEB));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), updates::NO_TEMP_FOLDER);
    EXPECT_FALSE(ran("pkexec"));
}

TEST_F(Installer, AFolderOthersCouldMoveIsNeverUsed) {
    stand_in("pkexec", "exit 0");
    // Another user able to rename a folder on the way to the package could
    // swap in their own while the password dialog waits: pkexec would
    // install it as root.
    const fs::path shared = root.path / "shared";
    // make builds the folder and returns the value for TMPDIR. used tells whether the package is
    // expected there or in the cache folder, the next candidate.
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        bool used;
    } cases[] = {
        {"writable by all, without the sticky bit", [&] {
             fs::create_directories(shared);
             // create_directories leaves the mode to the umask, so the bits that matter are set
             // afterwards.
             fs::permissions(shared, fs::perms::all);
             return shared;
         }, false},
        {"writable by its group", [&] {
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::owner_all | fs::perms::group_all);
             return shared;
         }, false},
        {"owned by another user", [&] {
             fs::create_directories(shared);
             // Changing the owner takes root. The result is checked because a folder that stayed
             // ours would be accepted, and the case would prove nothing.
             EXPECT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
             return shared;
         }, false},
        {"inside a folder writable by all", [&] {
             // The mode of "mine" is not the point: whoever may write to shared can rename what is
             // inside it, so the parents count as well.
             fs::create_directories(shared / "mine");
             fs::permissions(shared, fs::perms::all);
             return shared / "mine";
         }, false},
        {"writable by all, with the sticky bit", [&] {
             // In a sticky folder other users cannot rename or remove entries that are not theirs,
             // so a folder made there stays in place, as in /tmp.
             fs::create_directories(shared);
             fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
             return shared;
         }, true},
        {"a link to a folder of ours", [&] {
             fs::create_directories(shared);
             fs::create_directory_symlink(shared, root.path / "link");
             return root.path / "link";
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so that mode and owner do not carry over. Removing a path that
        // is not there is no error, and removing the link leaves its target alone.
        fs::remove_all(shared);
        fs::remove(root.path / "link");
        fs::remove(log / "pkexec.args");
        env.set("TMPDIR", c.make().string());
        auto done = updates::install_package(PackageKind::deb, exe, bytes(DEB));
        ASSERT_TRUE(done) << done.error();
        // In the link case the package path has to begin with shared, not with link: the installer
        // resolves the link instead of passing on a path that goes through it.
        const fs::path used = c.used ? shared : cache;
        EXPECT_TRUE(args("pkexec").starts_with("dpkg\n-i\n" + used.string() + "/")) << args("pkexec");
    }

    // The same holds for the backup of a replaced program.
    fs::remove_all(shared);
    // TMPDIR, the cache folder and the program's own folder are now all the same open folder. No
    // candidate is left for the backup, so the installation has to stop with the old program
    // untouched.
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);
    env.set("TMPDIR", shared.string());
    env.set("XDG_CACHE_HOME", shared.string());
    fs::path app = shared / "zolt.AppImage";
    write(app, "old program", fs::perms::owner_all);
    auto replaced = updates::install_package(PackageKind::appimage, app, bytes("new program"));
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), updates::NOT_SAME_MOUNT);
    EXPECT_EQ(read(app), "old program");
}

// The real package manager, pointed at a scratch root by the stand-in pkexec.
TEST_F(Installer, RealDpkgUnpacksTheUpdate) {
    fs::path pkg = root.path / "pkg";
    fs::create_directories(pkg / "DEBIAN");
    fs::create_directories(pkg / "usr/bin");
    write(pkg / "DEBIAN/control",
          "Package: zolt-install-probe\nVersion: 0.2.0\nArchitecture: all\nMaintainer: Test <t@example.invalid>\n"
          "Description: test\n");
    write(pkg / "usr/bin/zolt-desktop", "#!/bin/sh\necho 0.2.0\n", fs::perms::owner_all | fs::perms::group_read);
    fs::path deb = root.path / "probe.deb";
    std::string build = "PATH=/usr/bin:/bin dpkg-deb --root-owner-group --build '" + pkg.string() + "' '" + deb.string() +
                        "' > /dev/null";
    ASSERT_EQ(std::system(build.c_str()), 0);

    fs::path target = root.path / "target";
    // dpkg keeps its database below the root it is given; these two folders and an empty status
    // file make up a system with no packages.
    fs::create_directories(target / "var/lib/dpkg/updates");
    fs::create_directories(target / "var/lib/dpkg/info");
    write(target / "var/lib/dpkg/status", "");
    // The installer calls pkexec with dpkg, -i and the package, and the script slips its options
    // in after $1. --root keeps files and database inside target, and --force-not-root lets dpkg
    // run without being root. PATH is widened because dpkg looks for its helper programs there.
    stand_in("pkexec", "PATH=/usr/sbin:/usr/bin:/sbin:/bin exec \"$1\" --root='" + target.string() +
                           "' --force-not-root --force-script-chrootless --log=/dev/null \"$2\" \"$3\" > /dev/null");

    auto done = updates::install_package(PackageKind::deb, exe, bytes(read(deb)));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(target / "usr/bin/zolt-desktop"), "#!/bin/sh\necho 0.2.0\n");
    EXPECT_NE(read(target / "var/lib/dpkg/status").find("Package: zolt-install-probe"), std::string::npos);
    EXPECT_TRUE(empty(tmp));
}

// ---- AppImage and unknown: replaced in place ----

class AppImage : public Installer {
protected:
    // The base SetUp creates apps, so it has to run first. The mode 0750 is neither the 0600 that
    // write gives by default nor the 0755 of tarball's entries, so a mode that is not carried over
    // shows.
    void SetUp() override {
        Installer::SetUp();
        write(app, "old program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }
    // Exactly one entry in apps means the program alone, with no half-written file beside it.
    void expect_old_back() {
        EXPECT_EQ(read(app), "old program");
        EXPECT_EQ(fs::status(app).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        for (auto* d : {&tmp, &cache}) EXPECT_TRUE(empty(*d));
        EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1);
    }
    // A gzip-compressed tar of the given files (name → content, mode 0755).
    std::string tarball(const std::map<std::string, std::string>& files,
                        fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec) {
        fs::path src = root.path / "tar-src";
        fs::remove_all(src);
        fs::create_directories(src);
        std::string names;
        // The map is walked in name order and tar gets the names one by one, so the entries are
        // stored sorted. GzipTarGivesItsFirstAppImage relies on that.
        for (auto& [name, content] : files) {
            fs::create_directories((src / name).parent_path());
            write(src / name, content, mode);
            names += " '" + name + "'";
        }
        fs::path out = root.path / "update.tar.gz";
        std::string cmd = "PATH=/usr/bin:/bin tar -czf '" + out.string() + "' -C '" + src.string() + "'" + names;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return read(out);
    }
    fs::path app = apps / "zolt.AppImage";
};

TEST_F(AppImage, ReplacedInPlaceWithItsMode) {
    for (auto kind : {PackageKind::appimage, PackageKind::unknown}) {
        // Written again for the second kind; otherwise the file would already hold "new program"
        // and the check would pass without an installation.
        write(app, "old program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        auto done = updates::install_package(kind, app, bytes("new program"));
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read(app), "new program");
        EXPECT_EQ(fs::status(app).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        EXPECT_TRUE(empty(tmp));
    }
}

TEST_F(AppImage, GzipTarGivesItsFirstAppImage) {
    SKIP_WHERE_SANITIZED();
    // The entries are stored in the order given here. The second is passed over because nothing
    // stands before its extension, the third is taken although it lies in a folder, and the fourth
    // comes too late.
    std::string package = tarball({{"README", "read me"},
                                   {"bin/.AppImage", "hidden, not an AppImage"},
                                   {"bin/zolt_0.2.0_amd64.AppImage", "new from archive"},
                                   {"zz.AppImage", "second"}});
    auto done = updates::install_package(PackageKind::appimage, app, bytes(package));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(app), "new from archive");
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(empty(tmp));
}

TEST_F(AppImage, TheArchivesModeAndSizeAreNotTheArchives) {
    SKIP_WHERE_SANITIZED();
    // An entry asking for set-user-id and writable by all gets the mode of
    // the program it replaces.
    std::string package = tarball({{"zolt.AppImage", "new from archive"}}, fs::perms::all | fs::perms::set_uid |
                                                                           fs::perms::set_gid);
    // The entry asks for mode 06777, and the installed program must still end up with the 0750 of
    // the old one.
    auto done = updates::install_package(PackageKind::appimage, app, bytes(package));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read(app), "new from archive");
    EXPECT_EQ(fs::status(app).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // A few kilobytes that unpack past the package limit: refused, the old
    // program back.
    write(app, "old program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::path src = root.path / "bomb";
    fs::create_directories(src);
    {
        // resize_file needs a file that exists, so an empty one is made first.
        std::ofstream(src / "zolt.AppImage");
    }
    // One byte over the limit. The added length is a hole that takes no disk space, and tar's -S
    // stores it as one, which keeps the archive small.
    fs::resize_file(src / "zolt.AppImage", updates::PACKAGE_LIMIT + 1);
    fs::path out = root.path / "bomb.tar.gz";
    std::string cmd = "PATH=/usr/bin:/bin tar -cSzf '" + out.string() + "' -C '" + src.string() + "' zolt.AppImage";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    fs::remove_all(src);
    auto bomb = updates::install_package(PackageKind::appimage, app, bytes(read(out)));
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error(), updates::UNPACKED_TOO_LARGE);
    expect_old_back();
}

TEST_F(AppImage, ArchiveWithoutAnAppImagePutsTheOldFileBack) {
    SKIP_WHERE_SANITIZED();
    auto done = updates::install_package(PackageKind::appimage, app, bytes(tarball({{"zolt.deb", "wrong"}})));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), updates::NOT_IN_ARCHIVE);
    expect_old_back();

    // A gzip stream that breaks off is the archive reader's own error.
    std::string cut = tarball({{"zolt.AppImage", std::string(200000, 'z')}});
    // The first half of the gzip stream is intact, so the reader starts well and fails on the way.
    // The error text is left open; what counts is the failure and the state afterwards.
    cut.resize(cut.size() / 2);
    auto broken = updates::install_package(PackageKind::appimage, app, bytes(cut));
    ASSERT_FALSE(broken);
    expect_old_back();
}

TEST_F(AppImage, MissingAppIsTheSystemsError) {
    // There is no old program to back up or to take a mode from. The error has to name the path,
    // and the temporary folder must go all the same.
    auto done = updates::install_package(PackageKind::appimage, apps / "gone.AppImage", bytes("new"));
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().find("gone.AppImage"), std::string::npos) << done.error();
    EXPECT_TRUE(empty(tmp));
}

// Mounting needs the rights to; without them these cases are skipped.
struct Mount {
    // A failed mount is only noted in ok, which leaves it to the test whether to skip or to fail.
    Mount(const std::string& source, const fs::path& where, const char* type, unsigned long flags, const char* data) {
        ok = ::mount(source.c_str(), where.c_str(), type, flags, data) == 0;
        path = where;
    }
    // A mount that never succeeded is left alone. MNT_DETACH takes the mount out of the tree at
    // once, even while something still uses it.
    ~Mount() {
        if (ok) ::umount2(path.c_str(), MNT_DETACH);
    }
    bool ok;
    fs::path path;
};

TEST_F(AppImage, TemporaryFolderOnAnotherFileSystem) {
    // The system's temporary folder on a small tmpfs: skipped for the cache.
    Mount small("tmpfs", tmp, "tmpfs", 0, "size=1m");
    if (!small.ok) GTEST_SKIP() << "cannot mount here";
    ASSERT_TRUE(updates::install_package(PackageKind::appimage, app, bytes("new program")));
    EXPECT_EQ(read(app), "new program");
    EXPECT_TRUE(empty(tmp));
    EXPECT_TRUE(empty(cache));

    // The app itself on another file system than every candidate folder.
    fs::path other = root.path / "other";
    fs::create_directories(other);
    Mount second("tmpfs", other, "tmpfs", 0, "size=1m");
    ASSERT_TRUE(second.ok);
    fs::path elsewhere = other / "zolt.AppImage";
    write(elsewhere, "old program", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // A bind mount needs a target that exists. This text is hidden for as long as the mount lasts.
    write(app, "placeholder");
    // Only the file is mounted over: app now lies on the tmpfs while its folder stays where it
    // was, so even that folder is on another mount. A bind mount ignores type and data, hence the
    // null pointers. The mounts are undone in reverse order, the bind before the tmpfs behind it.
    Mount bound(elsewhere.string(), app, nullptr, MS_BIND, nullptr);
    ASSERT_TRUE(bound.ok);
    auto done = updates::install_package(PackageKind::appimage, app, bytes("newer program"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), updates::NOT_SAME_MOUNT);
    EXPECT_EQ(read(app), "old program");
    for (auto* d : {&tmp, &cache}) EXPECT_TRUE(empty(*d));
    EXPECT_EQ(std::distance(fs::directory_iterator(apps), {}), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(other), {}), 1);
}


// Bytes that do not compress, so that a tar of them unpacks as slowly as a
// real program's.
std::string program_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        // Unsigned arithmetic wraps at 2^32, which the generator relies on. The top byte is used
        // because the low bits repeat after a few steps. Seed 1 becomes 1015568748, so the first
        // byte is 60; the same seed gives the same bytes on each run.
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    return out;
}

// The installation runs in a process of its own, which the test kills
// (SIGKILL) at a moment it sees come. Whenever that is, the path holds the
// old program or the new one, whole and with its mode; and the next start's
// sweep leaves no file of the installation behind.
TEST_F(AppImage, KilledAtAnyMomentOfTheSwapThePathHoldsAWholeProgram) {
    SKIP_WHERE_SANITIZED();
    // 4 MiB against 24 MiB from another seed: a mix of the two matches neither, and the larger
    // takes long enough to write for the polling below to see it half done.
    const std::string old_program = program_bytes(4 << 20, 1);
    const std::string new_program = program_bytes(24 << 20, 2);
    const fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
    const struct {
        const char* what;
        std::string package;
    } packages[] = {{"raw", new_program}, {"gzip tar", tarball({{"zolt.AppImage", new_program}})}};

    // The new program grows in the folder of the old one under a hidden name. Nothing is returned
    // before it is begun or once it has been moved into place.
    auto beside = [&]() -> std::optional<fs::path> {
        for (auto& e : fs::directory_iterator(apps))
            if (e.path().filename().string().starts_with(".zolt.AppImage.")) return e.path();
        return std::nullopt;
    };
    // The file can be moved away between beside() finding it and this call. It then counts as 0
    // bytes instead of throwing.
    auto size_of = [](const fs::path& p) {
        std::error_code gone;
        auto n = fs::file_size(p, gone);
        return gone ? 0 : n;
    };
    // The parent polls come while the child installs. Half written means 12 MiB of the 24. If the
    // child ends before a moment is noticed, the same checks run on the finished installation.
    const struct {
        const char* what;
        std::function<bool()> come;  // nullptr: when the installation has ended
    } moments[] = {
        {"at once", [] { return true; }},
        {"its temporary folder made", [&] { return !empty(tmp); }},
        {"the new program begun beside the old", [&] { return beside().has_value(); }},
        {"the new program half written", [&] { auto b = beside(); return b && size_of(*b) >= new_program.size() / 2; }},
        {"the installation ended", nullptr},
    };
    for (const auto& package : packages) {
        // Made before the fork, so that the child begins with the installation itself and not with
        // a long copy.
        const auto bytes_of = bytes(package.package);
        for (const auto& moment : moments) {
            SCOPED_TRACE(std::string(package.what) + ", killed " + moment.what);
            write(app, old_program, mode);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto done = updates::install_package(PackageKind::appimage, app, bytes_of);
                // _exit skips destructors and exit handlers. A child that returned instead would
                // run the fixture's clean-up on folders the parent still uses.
                _exit(done ? 0 : 1);
            }
            int status = 0;
            bool ended = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            // The wait ends when the moment comes, when the child has ended or after 60 seconds.
            // Without a come only the last two apply.
            while (!(moment.come && moment.come()) && std::chrono::steady_clock::now() < deadline) {
                // With WNOHANG the call returns at once while the child runs. A child that has
                // been waited for gives up its pid, so ended keeps the kill below from hitting
                // another process.
                if (waitpid(child, &status, WNOHANG) == child) {
                    ended = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!ended) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
            // Here the child must have ended by itself with 0. If it was killed at the deadline,
            // WIFEXITED is false and the check fails.
            if (!moment.come) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the installation failed";
            }

            // Read before the sweep, so the path has to hold a whole program without any repair,
            // and the sweep must leave the same bytes.
            const std::string held = read(app);
            EXPECT_TRUE(held == old_program || held == new_program) << "the path holds " << held.size() << " bytes";
            EXPECT_EQ(fs::status(app).permissions(), mode);

            updates::sweep_leftovers(app);
            EXPECT_EQ(read(app), held) << "the sweep changed the program";
            std::size_t files_left = 0;
            for (auto& e : fs::recursive_directory_iterator(tmp)) files_left += e.is_regular_file();
            EXPECT_EQ(files_left, 0u) << "the installation's files are left";
            EXPECT_FALSE(beside().has_value()) << "the unfinished program is left";
            // A folder killed before it was locked is empty, and waits out
            // its minute for a later start.
            fs::remove_all(tmp);
            fs::create_directories(tmp);
        }
    }
}

// A folder in the temporary folder, named as an installation names its own.
fs::path leftover(const fs::path& parent, const std::string& unique, const std::map<std::string, std::string>& files) {
    // No lock is taken, so to the sweep this is the folder of an installation that has ended. The
    // folders expected to go have six letters or digits as unique.
    fs::path folder = parent / (std::string(updates::TEMP_PREFIX) + unique);
    fs::create_directories(folder);
    for (auto& [name, content] : files) write(folder / name, content);
    return folder;
}

// Only the folders of installations that have ended go: this user's, named
// as an installation names them, and held by no running one.
TEST_F(AppImage, TheSweepRemovesOnlyTheFoldersOfEndedInstallations) {
    const std::map<std::string, std::string> package = {{"package.deb", DEB}};
    fs::path ended = leftover(tmp, "ended1", package);
    fs::path cached = leftover(cache, "Ab3dE6", package);
    fs::path held = leftover(tmp, "inuse1", package);
    // A flock belongs to the open file description, so it conflicts with the sweep's own attempt
    // even inside one process. LOCK_NB makes a lock held elsewhere fail the test instead of
    // hanging it.
    int lock = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

    struct Kept {
        const char* what;
        fs::path path;
    };
    // "ended12" has seven characters after the prefix and "end.d1" a dot, so neither counts as an
    // installation's name. The "legacy" folder has no "replaces" file to say where its copy
    // belongs, so the copy is kept. The file below zolt-updates1 is only listed here and is
    // written further down, before the sweep.
    std::vector<Kept> kept = {
        {"in use by a running installation", held},
        {"a longer name", leftover(tmp, "ended12", package)},
        {"another prefix", tmp / "zolt-updates1" / "x"},
        {"a name with a dot", leftover(tmp, "end.d1", package)},
        {"empty, perhaps just made", leftover(tmp, "empty1", {})},
        {"a backup of a program it does not name", leftover(tmp, "legacy", {{"current_app.AppImage", "only copy"}})},
    };
    write(tmp / "zolt-update-file01", "a file of that name");
    kept.push_back({"a file", tmp / "zolt-update-file01"});
    // A sweep that followed the link would delete what lies behind it, so the check looks at
    // package.deb in the target and not at the link.
    fs::path elsewhere = leftover(root.path, "target", package);
    fs::create_directory_symlink(elsewhere, tmp / "zolt-update-link01");
    kept.push_back({"a link to a folder", elsewhere / "package.deb"});
    // Giving a folder to another user takes root, so without it this case is left out.
    if (getuid() == 0) {
        fs::path theirs = leftover(tmp, "theirs", package);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        kept.push_back({"another user's", theirs});
    }
    fs::create_directories(tmp / "zolt-updates1");
    write(tmp / "zolt-updates1" / "x", "x");

    updates::sweep_leftovers(app);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(cached)) << "the user's cache folder is swept too";
    for (const auto& k : kept) EXPECT_TRUE(fs::exists(k.path)) << k.what;
    EXPECT_EQ(read(app), "old program");

    // This is the only descriptor holding the lock, so closing it releases the lock, just as the
    // end of a process would, and the next sweep takes the folder.
    close(lock);
    updates::sweep_leftovers(app);
    EXPECT_FALSE(fs::exists(held)) << "once its installation has ended";
}

// A killed run's backup is put back where the path lacks its program, and
// never over a program that is there.
TEST_F(AppImage, TheSweepPutsABackupBackOnlyWhereTheProgramIsMissing) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "the program missing" : "a program in place");
        write(app, "new program");
        if (missing) fs::remove(app);
        // "replaces" holds the path the backup belongs to, and the sweep needs it to put the
        // program back.
        fs::path folder = leftover(tmp, "back01", {{"current_app.AppImage", "old program"}, {"replaces", app.string()}});
        // The name joins the program's and the temporary folder's, which ties the unfinished file
        // to one installation.
        fs::path unfinished = apps / (".zolt.AppImage." + folder.filename().string());
        write(unfinished, "half a progr");

        updates::sweep_leftovers(app);
        // With a program in place the backup is dropped, not restored; the folder goes in both
        // cases.
        EXPECT_EQ(read(app), missing ? "old program" : "new program");
        EXPECT_FALSE(fs::exists(unfinished));
        EXPECT_TRUE(empty(tmp));
    }
}

}  // namespace
