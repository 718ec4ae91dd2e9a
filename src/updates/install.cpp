#include "updates/install.hpp"

#include "shell/files.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"
#include "updates/unpack.hpp"
#include "updates/unpacker.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixoutputstream.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace updates {

namespace fs = std::filesystem;
using shell::fail;
using shell::Result;
using shell::Status;

namespace {

// What a Debian package and an RPM package begin with: an ar archive whose
// first member is debian-binary, and the RPM lead's magic.
constexpr std::string_view DEB_MAGIC = "!<arch>\ndebian-binary";
constexpr std::size_t DEB_MIN_BYTES = 21;
constexpr std::array<unsigned char, 4> RPM_MAGIC = {0xED, 0xAB, 0xEE, 0xDB};
constexpr std::size_t RPM_MIN_BYTES = 97;  // the 96-byte lead and something after it
constexpr std::array<unsigned char, 3> GZIP_MAGIC = {0x1F, 0x8B, 0x08};
static_assert(unpack::LIMIT == PACKAGE_LIMIT, "an unpacked program is bounded as its package is");

std::string system_error(std::string_view what, const fs::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + g_strerror(err);
}

// A failed write into the new program's file, which has no name of its own
// worth telling.
std::string write_error(int err) { return std::string("Could not write the new program: ") + g_strerror(err); }

bool starts_with(std::span<const unsigned char> bytes, std::span<const unsigned char> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A uniquely named folder of ours, removed with whatever is in it. It is
// locked (flock on the folder itself) from before anything is put in it
// until it is gone, so that a later start's sweep tells it from the folder
// of a run that was killed: the lock goes with the process, however it ends.
class TempFolder {
public:
    static Result<TempFolder> make(const fs::path& parent) {
        std::string tmpl = (parent / (std::string(TEMP_PREFIX) + "XXXXXX")).string();
        if (!mkdtemp(tmpl.data())) return fail(system_error("Could not create a folder in", parent, errno));
        TempFolder t;
        t.path_ = tmpl;
        // A file system without locks leaves the folder unlocked: the sweep
        // cannot lock it either, and passes it by.
        t.lock_ = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (t.lock_ >= 0) (void)::flock(t.lock_, LOCK_EX | LOCK_NB);
        return t;
    }
    TempFolder() = default;
    TempFolder(TempFolder&& o) noexcept : path_(std::exchange(o.path_, {})), lock_(std::exchange(o.lock_, -1)) {}
    TempFolder& operator=(TempFolder&& o) noexcept {
        if (this != &o) {
            remove();
            path_ = std::exchange(o.path_, {});
            lock_ = std::exchange(o.lock_, -1);
        }
        return *this;
    }
    ~TempFolder() { remove(); }
    const fs::path& path() const { return path_; }

private:
    void remove() {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
            path_.clear();
        }
        // Only once the folder is gone: the lock covers its whole life.
        if (lock_ >= 0) ::close(std::exchange(lock_, -1));
    }
    fs::path path_;
    int lock_ = -1;
};

}  // namespace

// A package handed to a privileged installer, or a backup put back over the
// program, lies below such a folder; another user able to move a folder (or
// a link) on that way could put their own file in its place between our
// write and the installer's read.
std::optional<fs::path> only_ours(const fs::path& folder) {
    std::error_code error;
    fs::path real = fs::canonical(folder, error);
    if (error) return std::nullopt;
    const uid_t me = getuid();
    fs::path at;
    for (const auto& part : real) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        if (st.st_uid != me && st.st_uid != 0) return std::nullopt;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) return std::nullopt;
    }
    return real;
}

std::vector<fs::path> temp_parents(const fs::path& file_to_replace) {
    std::vector<fs::path> wanted;
    const char* tmp = std::getenv("TMPDIR");
    wanted.emplace_back(tmp && *tmp ? tmp : "/tmp");
    if (auto cache = shell::cache_home()) wanted.emplace_back(*cache);
    if (file_to_replace.has_parent_path()) wanted.push_back(file_to_replace.parent_path());
    std::vector<fs::path> parents;
    for (const auto& folder : wanted)
        if (auto safe = only_ours(folder)) parents.push_back(std::move(*safe));
    return parents;
}

fs::path unfinished_program(const fs::path& file_to_replace, const fs::path& folder) {
    return file_to_replace.parent_path() /
           ("." + file_to_replace.filename().string() + "." + folder.filename().string());
}

namespace {

using shell::Fd;

// Creates path (which must not exist yet, so nothing planted there is
// followed) and writes bytes to it.
Status write_new_file(const fs::path& path, std::span<const unsigned char> bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(system_error("Could not create", path, errno));
    Fd file(fd);
    if (int err = shell::write_all(fd, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        return fail(system_error("Could not write", path, err));
    if (!file.close()) return fail(system_error("Could not write", path, errno));
    return {};
}

// ---- Running the system's programs ----

Result<shell::Obj<GSubprocess>> start(const std::vector<std::string>& argv, GSubprocessFlags flags) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* err = nullptr;
    GSubprocess* p = g_subprocess_newv(args.data(), flags, &err);
    if (!p) {
        shell::GErr owned(err);
        return fail(owned->message);
    }
    return shell::Obj<GSubprocess>::adopt(p);
}

// The text an installation ends with when the app ended it.
constexpr std::string_view STOPPED = "the app is ending";

// The programs of one installation, and what ends them.
struct Run {
    GCancellable* cancel = nullptr;
    bool stopped() const { return cancel && g_cancellable_is_cancelled(cancel); }
};

Result<bool> wait_succeeded(GSubprocess* p, const Run& run) {
    GError* err = nullptr;
    if (!g_subprocess_wait(p, run.cancel, &err)) {
        shell::GErr owned(err);
        // Nothing of ours is left behind: the program goes with the app.
        if (run.stopped()) {
            g_subprocess_force_exit(p);
            return fail(std::string(STOPPED));
        }
        return fail(owned->message);
    }
    return g_subprocess_get_successful(p) != FALSE;
}

// Runs argv with the app's own standard streams; true when it exits with 0.
Result<bool> run_program(const std::vector<std::string>& argv, const Run& run) {
    if (run.stopped()) return fail(std::string(STOPPED));
    auto p = start(argv, G_SUBPROCESS_FLAGS_NONE);
    if (!p) return fail(p.error());
    return wait_succeeded(p->get(), run);
}

// A buffer for a password: a fixed size so it never moves (no stray copies),
// wiped when it goes.
class Secret {
public:
    Secret() : bytes_(MAX_PASSWORD_BYTES + 2) {}
    ~Secret() { explicit_bzero(bytes_.data(), bytes_.size()); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    char* data() { return bytes_.data(); }
    std::size_t capacity() const { return bytes_.size(); }
    std::size_t size = 0;

private:
    std::vector<char> bytes_;
};

bool is_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// Turns the raw answer into the password in place: invalid UTF-8 replaced,
// white space trimmed at both ends. False when it no longer fits.
bool clean_password(Secret& s) {
    if (!g_utf8_validate(s.data(), gssize(s.size), nullptr)) {
        char* valid = g_utf8_make_valid(s.data(), gssize(s.size));
        std::size_t n = std::strlen(valid);
        bool fits = n <= MAX_PASSWORD_BYTES;
        if (fits) {
            std::memcpy(s.data(), valid, n);
            s.size = n;
        }
        explicit_bzero(valid, n);
        g_free(valid);
        if (!fits) return false;
    }
    char* begin = s.data();
    char* end = s.data() + s.size;
    while (begin < end && is_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !is_space(g_utf8_get_char(prev))) break;
        end = prev;
    }
    std::size_t n = std::size_t(end - begin);
    std::memmove(s.data(), begin, n);
    explicit_bzero(s.data() + n, s.capacity() - n);
    s.size = n;
    return true;
}

// Runs a password dialog; its answer when it exits with 0 and gave one that
// fits. Output beyond the bound is read and wiped, so the dialog never
// blocks on a full pipe.
bool ask_password(const std::vector<std::string>& argv, Secret& out, const Run& run) {
    if (run.stopped()) return false;
    auto p = start(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    if (!p) return false;
    GInputStream* in = g_subprocess_get_stdout_pipe(p->get());
    bool too_long = false;
    out.size = 0;
    for (;;) {
        char chunk[512];
        gssize n = g_input_stream_read(in, chunk, sizeof chunk, run.cancel, nullptr);
        if (n <= 0) {
            explicit_bzero(chunk, sizeof chunk);
            break;
        }
        if (!too_long && out.size + std::size_t(n) <= MAX_PASSWORD_BYTES) {
            std::memcpy(out.data() + out.size, chunk, std::size_t(n));
            out.size += std::size_t(n);
        } else {
            too_long = true;
        }
        explicit_bzero(chunk, sizeof chunk);
    }
    auto ok = wait_succeeded(p->get(), run);
    if (too_long || !ok || !ok.value()) {
        explicit_bzero(out.data(), out.capacity());
        out.size = 0;
        return false;
    }
    return clean_password(out);
}

// sudo -S with the password down its standard input, its output hidden.
Result<bool> sudo_with_password(std::vector<std::string> command, Secret& password, const Run& run) {
    if (run.stopped()) return fail(std::string(STOPPED));
    command.insert(command.begin(), {"sudo", "-S"});
    auto p = start(command, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                             G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    if (!p) return fail(p.error());
    password.data()[password.size] = '\n';
    GOutputStream* input = g_subprocess_get_stdin_pipe(p->get());
    int err = shell::write_to_program(g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(input)),
                                      {password.data(), password.size + 1});
    explicit_bzero(password.data(), password.capacity());
    password.size = 0;
    if (err || !g_output_stream_close(input, nullptr, nullptr)) {
        g_subprocess_force_exit(p->get());
        (void)wait_succeeded(p->get(), {});
        return fail(std::strerror(err ? err : EIO));
    }
    return wait_succeeded(p->get(), run);
}

// pkexec; then a password from zenity or kdialog for sudo -S; then plain sudo
// in the app's own terminal, if it has one.
Status install_as_admin(const std::vector<std::string>& command, const Run& run) {
    std::vector<std::string> pkexec = command;
    pkexec.insert(pkexec.begin(), "pkexec");
    if (auto done = run_program(pkexec, run); done && done.value()) return {};
    if (run.stopped()) return fail(std::string(STOPPED));

    {
        Secret password;
        bool given =
            ask_password({"zenity", "--password", "--title=" + std::string(PASSWORD_TITLE),
                          "--text=" + std::string(PASSWORD_PROMPT)},
                         password, run) ||
            ask_password({"kdialog", "--password", std::string(PASSWORD_PROMPT)}, password, run);
        if (given) {
            auto done = sudo_with_password(command, password, run);
            if (!done) return fail(done.error());
            if (done.value()) return {};
        }
    }

    std::vector<std::string> sudo = command;
    sudo.insert(sudo.begin(), "sudo");
    auto done = run_program(sudo, run);
    if (!done) return fail(done.error());
    if (!done.value()) return fail(std::string(INSTALL_FAILED));
    return {};
}

Status install_system_package(PackageKind kind, const fs::path& file_to_replace,
                              std::span<const unsigned char> package, const Run& run) {
    bool deb = kind == PackageKind::deb;
    bool right_kind =
        deb ? package.size() >= DEB_MIN_BYTES &&
                  starts_with(package, {reinterpret_cast<const unsigned char*>(DEB_MAGIC.data()), DEB_MAGIC.size()})
            : package.size() >= RPM_MIN_BYTES && starts_with(package, RPM_MAGIC);
    if (!right_kind) return fail(std::string(WRONG_PACKAGE));

    TempFolder folder;
    fs::path file;
    for (const auto& parent : temp_parents(file_to_replace)) {
        auto made = TempFolder::make(parent);
        if (!made) continue;
        fs::path candidate = made->path() / (deb ? DEB_FILE : RPM_FILE);
        if (!write_new_file(candidate, package, 0644)) continue;
        folder = std::move(made.value());
        file = candidate;
        break;
    }
    if (file.empty()) return fail(std::string(NO_TEMP_FOLDER));

    if (deb) return install_as_admin({"dpkg", "-i", file.string()}, run);
    return install_as_admin({"rpm", "-U", file.string()}, run);
}

// ---- Replacing an AppImage in place ----

// Unpacks the first regular file named *.AppImage in a gzip-compressed tar
// into fd. The archive is read in a boxed process of its own
// (updates/unpacker.hpp), handed the new file as the one thing it may write.
Status unpack_appimage(std::span<const unsigned char> package, int fd) {
    auto unpacked = unpack_into(fd, package);
    if (!unpacked) return fail(unpacked.error());
    if (unpacked.value() == Unpacked::not_found) return fail(std::string(NOT_IN_ARCHIVE));
    if (unpacked.value() == Unpacked::too_large) return fail(std::string(UNPACKED_TOO_LARGE));
    return {};
}

// The new program's file beside the old one, removed unless kept.
struct Unfinished {
    fs::path path;
    bool kept = false;
    ~Unfinished() {
        if (kept || path.empty()) return;
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// Flushes a folder's entries (a rename in it) to the disk.
int sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// The path always holds a whole program, the old or the new: the new one is
// written beside it, flushed to the disk and renamed over it in one step. A
// kill at any moment leaves the old program in place (and at worst the
// unfinished file beside it, which the next start's sweep removes).
Status replace_in_place(const fs::path& target, std::span<const unsigned char> package) {
    struct stat app{};
    if (::stat(target.c_str(), &app) != 0) return fail(system_error("Could not read", target, errno));

    // The backup is the old program's second name in the temporary folder,
    // which therefore lies on its file system. Should the path ever lack
    // its program after a run that did not end, the next start puts the
    // backup back from there.
    TempFolder folder;
    for (const auto& parent : temp_parents(target)) {
        auto made = TempFolder::make(parent);
        if (!made) return fail(made.error());
        struct stat where{};
        if (::stat(made->path().c_str(), &where) == 0 && where.st_dev == app.st_dev) {
            folder = std::move(made.value());
            break;
        }
    }
    if (folder.path().empty()) return fail(std::string(NOT_SAME_MOUNT));

    if (::chmod(folder.path().c_str(), 0700) != 0)
        return fail(system_error("Could not restrict", folder.path(), errno));
    const std::string replaces = target.string();
    if (Status noted = write_new_file(folder.path() / REPLACES_FILE,
                                      {reinterpret_cast<const unsigned char*>(replaces.data()), replaces.size()}, 0600);
        !noted)
        return noted;
    // A file system without hard links keeps no backup; the swap below
    // needs none to leave a whole program.
    [[maybe_unused]] const int backed_up = ::link(target.c_str(), (folder.path() / BACKUP_FILE).c_str());

    Unfinished beside{.path = unfinished_program(target, folder.path())};
    int fd = ::open(beside.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        int err = errno;
        std::string text = system_error("Could not create", beside.path, err);
        beside.path.clear();  // not ours
        return fail(text);
    }
    Fd file(fd);
    if (Status written = write_program_into(fd, package); !written) return written;
    // The replaced program's mode, whatever the package asked for.
    if (::fchmod(fd, app.st_mode & 07777) != 0)
        return fail(system_error("Could not set the permissions of", target, errno));
    // Whole on the disk before its name is: a crash after the rename must
    // not find an empty or partial program at the path.
    if (::fsync(fd) != 0 || !file.close()) return fail(system_error("Could not write", target, errno));
    if (::rename(beside.path.c_str(), target.c_str()) != 0) return fail(system_error("Could not replace", target, errno));
    beside.kept = true;
    (void)sync_folder(target.parent_path());
    return {};
}

}  // namespace

Status write_program_into(int fd, std::span<const unsigned char> package) {
    if (starts_with(package, GZIP_MAGIC)) return unpack_appimage(package, fd);
    if (int err = shell::write_all(fd, {reinterpret_cast<const char*>(package.data()), package.size()}))
        return fail(write_error(err));
    return {};
}

Status install_package(PackageKind kind, const fs::path& file_to_replace, std::span<const unsigned char> package,
                       const InstallStop* stop) {
    if (kind == PackageKind::deb || kind == PackageKind::rpm)
        return install_system_package(kind, file_to_replace, package, Run{stop ? stop->cancellable() : nullptr});
    return replace_in_place(file_to_replace, package);
}

}  // namespace updates
