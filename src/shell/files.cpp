#include "shell/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace shell {

namespace {
// A new file's name: the file's own, this, then decimal digits.
constexpr std::string_view NEW_FILE_INFIX = ".new-";
}  // namespace

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> bytes;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= off_t(max_bytes)) {
        // Room for the size fstat told and one byte more, to see the end;
        // a file that grew since is read on, and past the bound it is too
        // large all the same. The bound is never allocated for a small file.
        std::string buf(std::size_t(st.st_size) + 1, '\0');
        size_t got = 0;
        for (;;) {
            if (got == buf.size()) {
                if (buf.size() > max_bytes) break;
                buf.resize(std::min(buf.size() * 2, max_bytes + 1));
            }
            ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                buf.resize(got);
                bytes = std::move(buf);
                break;
            }
            got += size_t(n);
        }
    }
    close(fd);
    return bytes;
}

int write_all(int fd, std::string_view bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) return errno;
        if (n > 0) done += size_t(n);
    }
    return 0;
}

int write_to_program(int fd, std::string_view bytes) {
    sigset_t pipe_only, old, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigemptyset(&pending);
    bool was_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    int err = write_all(fd, bytes);
    if (err && !was_pending) {
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            timespec none{0, 0};
            sigtimedwait(&pipe_only, nullptr, &none);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return err;
}

Status write_file_atomic(const std::string& path, std::string_view bytes, Durability durability) {
    std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && g_mkdir_with_parents(dir.c_str(), 0777) != 0) return fail(std::strerror(errno));

    // Created like a plain file (0666 less the umask), under a name no one
    // else picks.
    std::string tmp = path + std::string(NEW_FILE_INFIX) + std::to_string(g_random_int());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::strerror(errno));

    int err = write_all(fd, bytes);
    if (!err && durability == Durability::Kept && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err) {
        unlink(tmp.c_str());
        return fail(std::strerror(err));
    }
    if (durability == Durability::Scratch) return {};
    // Make the rename itself durable.
    if (int dfd = open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

void remove_unfinished_writes(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string prefix = path.substr(slash + 1) + std::string(NEW_FILE_INFIX);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* entry = readdir(d)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
        if (name.substr(prefix.size()).find_first_not_of("0123456789") != std::string_view::npos) continue;
        struct stat st {};
        if (fstatat(dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(d), entry->d_name, 0);
    }
    closedir(d);
}

int start_program(pid_t& pid, const std::string& run, std::string name, std::initializer_list<Given> given,
                  int close_from, char* const* environment) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies; every other descriptor of the
    // app closes.
    for (const Given& g : given) {
        if (g.fd >= 0) posix_spawn_file_actions_adddup2(&actions, g.fd, g.as);
        else posix_spawn_file_actions_addclose(&actions, g.as);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, close_from);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {name.data(), nullptr};
    int err = ::posix_spawn(&pid, run.c_str(), &actions, &attributes, argv, environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

}  // namespace shell
