#include "updates/unpacker.hpp"

#include "shell/files.hpp"
#include "shell/paths.hpp"
#include "updates/unpack.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace updates {

using shell::fail;

namespace {

constexpr const char* NO_ANSWER = "The update's unpacker ended without an answer.";
constexpr const char* TOO_SLOW = "The update's unpacker took too long and was stopped.";

// The started unpacker, never left running after its answer is read.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid <= 0) return;
        // Until it is reaped the pid stays its own, so this kills nobody else.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Its exit status; -1 when it did not exit by itself.
    int wait() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

}  // namespace

shell::Result<Unpacked> unpack_into(int output, std::span<const unsigned char> archive) {
    // The archive goes over a socket, not a pipe: a write to an unpacker
    // that has stopped reading then fails (MSG_NOSIGNAL) instead of raising
    // SIGPIPE in the app.
    shell::Fd stream(-1), stream_child(-1), report(-1), report_child(-1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
    stream.fd = pair[0];
    stream_child.fd = pair[1];
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    report.fd = ends[0];
    report_child.fd = ends[1];

    std::string path = shell::beside_program(unpack::PROGRAM);
    char* no_environment[] = {nullptr};
    Child child;
    int err = shell::start_program(child.pid, path, path,
                                   {{stream_child.fd, 0}, {report_child.fd, 1}, {output, unpack::OUTPUT_FD}},
                                   unpack::OUTPUT_FD + 1, no_environment);
    if (err) {
        child.pid = -1;
        return fail("Could not start " + path + ": " + std::strerror(err));
    }
    (void)stream_child.close();
    (void)report_child.close();

    // The archive goes out while the report is watched for: an unpacker
    // that has found its entry stops reading and reports at once.
    const auto deadline = std::chrono::steady_clock::now() + UNPACK_TIME_LIMIT;
    std::size_t sent = 0;
    std::string said;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail(TOO_SLOW);
        pollfd watched[2] = {{.fd = report.fd, .events = POLLIN, .revents = 0},
                             {.fd = stream.fd, .events = POLLOUT, .revents = 0}};
        int n = ::poll(watched, stream.fd >= 0 ? 2 : 1, int(left.count()));
        if (n < 0 && errno != EINTR) return fail(std::strerror(errno));
        if (n <= 0) continue;
        if (watched[0].revents) {
            char chunk[512];
            ssize_t got = ::read(report.fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (said.size() + std::size_t(got) > unpack::MAX_REPORT) return fail(NO_ANSWER);
            said.append(chunk, std::size_t(got));
        }
        if (stream.fd >= 0 && watched[1].revents) {
            ssize_t put = ::send(stream.fd, archive.data() + sent, archive.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (put > 0) sent += std::size_t(put);
            // All of it, or an unpacker that reads no more: the stream ends.
            if (put < 0 || sent == archive.size()) (void)stream.close();
        }
    }
    if (child.wait() != 0 || said.empty()) return fail(NO_ANSWER);
    switch (said[0]) {
        case unpack::DONE: return Unpacked::done;
        case unpack::NOT_FOUND: return Unpacked::not_found;
        case unpack::TOO_LARGE: return Unpacked::too_large;
        case unpack::FAILED: return fail(said.size() > 1 ? said.substr(1) : std::string(NO_ANSWER));
        default: return fail(NO_ANSWER);
    }
}

}  // namespace updates
