// Writing a file so that readers only ever see the old content or the new
// content, whole.
#pragma once

#include "shell/result.hpp"

#include <unistd.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

// The bytes of a small file the app keeps (settings, window state, zoom
// levels, device answers, the link handler's entry): only a regular file of
// at most max_bytes, opened without blocking, so that a FIFO or a device in
// its place cannot hold the caller; anything else, and any error, is no file.
std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes);

// Writes all of bytes to fd, going on after interrupted and short writes.
// A file descriptor closed when it goes, unless closed (and checked) first.
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // close() can report a failed write-back; it is an error of the write.
    bool close() { return ::close(std::exchange(fd, -1)) == 0; }
    int fd;
};

// 0, or the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// write_all into a pipe to another program, which may have ended: the write
// then fails with EPIPE, and the SIGPIPE that would end a process that does
// not ignore it is held back on this thread and dropped.
int write_to_program(int fd, std::string_view bytes);

// A descriptor of the app that a started program holds at a number of its
// own; with fd -1, that number is closed for it.
struct Given {
    int fd;
    int as;
};

// Starts the program at run (named name in its argv) holding exactly the
// given descriptors, each at its number; every other descriptor from
// close_from up is closed for it, and it starts with no signal blocked. environment is its whole environment. Started without
// copying the app's memory map (posix_spawn, not fork): a copy would stall
// the calling thread while it is made and fault on the app's writes
// afterwards, all for a program that replaces itself at once. Sets pid and
// answers 0, or the error.
int start_program(pid_t& pid, const std::string& run, std::string name, std::initializer_list<Given> given,
                  int close_from, char* const* environment);

// Creates the file's folder with its missing parents (0777 less the umask),
// writes bytes to a new file beside `path` and renames it over `path`. A
// full disk or a crash mid-write leaves the old file, never half a file. The
// error is the system's own text.
//
// A file kept for the user waits for the disk before and after the rename;
// a scratch file, remade by every run, does not: it need not outlive a crash.
enum class Durability { Kept, Scratch };
Status write_file_atomic(const std::string& path, std::string_view bytes, Durability durability = Durability::Kept);

// Removes the new files that writes to `path` killed before their rename left
// beside it (regular files named as write_file_atomic names them), and
// nothing else.
void remove_unfinished_writes(const std::string& path);

}  // namespace shell
