// zolt-desktop-fetch: one HTTP request on the app's behalf. The app starts it
// for each probe, update check and download, so the HTTP and TLS libraries
// and everything they load live as long as a request and never stay in the
// app between requests.
#include "net/curl.hpp"
#include "net/curl_handle.hpp"
#include "net/fetch_policy.hpp"
#include "net/wire.hpp"
#include "shell/confine.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>

namespace {

using Json = nlohmann::json;

bool read_exact(char* to, std::size_t n) { return std::fread(to, 1, n, stdin) == n; }

bool send(char kind, std::string_view payload) {
    auto head = net::wire::header(kind, std::uint32_t(payload.size()));
    return std::fwrite(head.data(), 1, head.size(), stdout) == head.size() &&
           std::fwrite(payload.data(), 1, payload.size(), stdout) == payload.size() && std::fflush(stdout) == 0;
}

bool send_json(char kind, const Json& value) {
    return send(kind, value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

int finish(const Json& outcome) { return send_json(net::wire::DONE, outcome) ? 0 : 1; }

// The app has gone (ended, or given the request up) once its end of our
// input is closed: the request stops instead of running on unseen. libcurl
// asks after every chunk while bytes flow, thousands of times a second, and
// a system call each time showed in the download's CPU time: looked at
// five times a second, a request given up still ends at once to the user.
bool app_gone() {
    static std::chrono::steady_clock::time_point next;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return false;
    next = now + std::chrono::milliseconds(200);
    pollfd in{.fd = 0, .events = POLLIN, .revents = 0};
    return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR));
}

std::optional<Json> read_request() {
    std::string greeting(net::wire::GREETING.size(), '\0');
    if (!read_exact(greeting.data(), greeting.size()) || greeting != net::wire::GREETING) return std::nullopt;
    char head[net::wire::HEADER_SIZE];
    if (!read_exact(head, sizeof head) || head[0] != net::wire::REQUEST) return std::nullopt;
    std::uint32_t length = net::wire::length_of(head);
    if (length > net::wire::MAX_FRAME) return std::nullopt;
    std::string text(length, '\0');
    if (!read_exact(text.data(), length)) return std::nullopt;
    Json request = Json::parse(text, nullptr, false);
    if (!request.is_object()) return std::nullopt;
    return request;
}

// The body's memory file, when the app gave one: checked before any library
// of ours can open a file of its own at that descriptor.
bool body_file_given = false;

// The proxy the app chose for the request, when it named one: then the
// environment is not read.
std::optional<net::ProxyChoice> route_of(const Json& request) {
    auto route = request.find("proxy");
    if (route == request.end() || !route->is_object()) return std::nullopt;
    net::ProxyChoice choice{.proxy = route->value("proxy", ""), .no_proxy = route->value("no_proxy", "")};
    // The proxy's login, when the app sends one: both texts, within bounds,
    // or none at all.
    auto user = route->find("user");
    auto password = route->find("password");
    if (user != route->end() && password != route->end() && user->is_string() && password->is_string() &&
        user->get_ref<const std::string&>().size() <= net::MAX_PROXY_LOGIN &&
        password->get_ref<const std::string&>().size() <= net::MAX_PROXY_LOGIN && !choice.proxy.empty()) {
        choice.user = user->get<std::string>();
        choice.password = password->get<std::string>();
    }
    return choice;
}

bool lower_hex(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The certificate the user trusted for one host and port, when the request
// names one that reads as such.
std::optional<net::Pin> pin_of(const Json& request) {
    auto pin = request.find("pin");
    if (pin == request.end() || !pin->is_object()) return std::nullopt;
    net::Pin p{.host = pin->value("host", ""), .port = pin->value("port", 0), .sha256 = pin->value("sha256", "")};
    if (p.host.empty() || p.port <= 0 || p.port > 65535 || !lower_hex(p.sha256, 64)) return std::nullopt;
    return p;
}

Json certificate_json(const net::Certificate& c) {
    return Json{{"subject", c.subject},   {"issuer", c.issuer}, {"not_before", c.not_before},
                {"not_after", c.not_after}, {"sha256", c.sha256}, {"pem", c.pem},
                {"problems", c.problems}};
}

int get(const Json& request) {
    net::Get get;
    get.url = request.value("url", "");
    get.headers = request.value("headers", std::vector<std::string>{});
    get.user_agent = request.value("user_agent", "");
    get.protocols = request.value("protocols", "https");
    get.redirect_protocols = request.value("redirect_protocols", "https");
    get.stall.connect_ms = request.value("connect_ms", get.stall.connect_ms);
    get.stall.low_speed_bytes = request.value("low_speed_bytes", get.stall.low_speed_bytes);
    get.stall.low_speed_seconds = request.value("low_speed_seconds", get.stall.low_speed_seconds);
    get.stall.abandoned = app_gone;

    bool app_listens = true;
    const bool into_file = request.value("into_file", false);
    if (into_file && !body_file_given) return finish({{"error", "the request did not come from this version of the app"}});
    std::uint64_t written = 0;  // of the body, into the file
    std::uint64_t room = 0;     // the file's size when last looked at
    std::chrono::steady_clock::time_point next_moved;  // when the app is next told bytes moved
    auto file_size = [] {
        struct stat st {};
        return fstat(net::wire::BODY_FD, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    };
    // The chunk at the end of what was written, into the app's memory file.
    // The app sets the file's size; past it, this asks for more room first.
    auto write_to_file = [&](std::string_view chunk) -> std::optional<std::string> {
        if (written + chunk.size() > room) room = file_size();
        if (written + chunk.size() > room) {
            char answer = 0;
            app_listens = send_json(net::wire::ROOM, Json{{"total", written + chunk.size()}}) && read_exact(&answer, 1);
            if (!app_listens) return std::string("the app stopped listening");
            room = file_size();
            if (answer != net::wire::WANTED || written + chunk.size() > room)
                return std::string("the app gave the body no more room");
        }
        while (!chunk.empty()) {
            ssize_t n = pwrite(net::wire::BODY_FD, chunk.data(), chunk.size(), off_t(written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::string(std::strerror(n < 0 ? errno : ENOSPC));
            written += std::uint64_t(n);
            chunk.remove_prefix(std::size_t(n));
        }
        if (const auto now = std::chrono::steady_clock::now(); now >= next_moved) {
            next_moved = now + std::chrono::milliseconds(net::wire::MOVED_EVERY_MS);
            app_listens = send(net::wire::MOVED, {});
            if (!app_listens) return std::string("the app stopped listening");
        }
        return std::nullopt;
    };
    net::Body body{
        .wanted =
            [&](long status, std::optional<std::uint64_t> length) {
                Json head{{"status", status}, {"length", length ? Json(*length) : Json(nullptr)}};
                char answer = 0;
                app_listens = send_json(net::wire::HEAD, head) && read_exact(&answer, 1);
                return app_listens && answer == net::wire::WANTED;
            },
        .append =
            [&](std::string_view chunk) -> std::optional<std::string> {
                if (into_file) return write_to_file(chunk);
                while (app_listens && !chunk.empty()) {
                    auto part = chunk.substr(0, net::wire::MAX_FRAME);
                    app_listens = send(net::wire::DATA, part);
                    chunk.remove_prefix(part.size());
                }
                if (!app_listens) return std::string("the app stopped listening");
                return std::nullopt;
            },
    };
    auto response = net::curl::get(get, body, route_of(request));
    if (!app_listens) return 1;
    if (!response) return finish({{"error", response.error()}});
    if (into_file) return finish({{"status", response->status}, {"length", written}});
    return finish({{"status", response->status}});
}

int probe(const Json& request) {
    auto reached = net::curl::probe(request.value("url", ""), pin_of(request), route_of(request));
    if (!reached) return finish({{"error", reached.error()}});
    Json outcome{{"reached", reached->answered}};
    if (!reached->moved_to.empty()) outcome["moved_to"] = reached->moved_to;
    if (!reached->failure.empty()) outcome["failure"] = reached->failure;
    if (reached->certificate) outcome["certificate"] = certificate_json(*reached->certificate);
    return finish(outcome);
}

// The program's one point of boxing itself: from here on it reads, writes
// and starts nothing but what net::fetch_policy lists. Standard error goes
// nowhere first, so that all it holds of the app are its two pipes and the
// body's memory file; what the box has to say goes to the app's standard
// error through a copy closed at once. Fails closed: a box that cannot be
// entered ends the program, before any request.
[[maybe_unused]] bool enter_box() {
    const int app_errors = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, 2);
        ::close(null);
    }
    const std::string name(net::fetch_policy::POLICY.program);
    auto entered = shell::confine::enter(net::fetch_policy::POLICY);
    if (!entered)
        ::dprintf(app_errors, "%s: %s\n", name.c_str(), entered.error().c_str());
    else if (entered->landlock_missing)
        ::dprintf(app_errors,
                  "%s: this kernel offers no Landlock: requests run with their system calls limited, but "
                  "could read any file the user can\n",
                  name.c_str());
    if (app_errors >= 0) ::close(app_errors);
    return entered.ok();
}

}  // namespace

int main(int, char** argv) {
    // The app starts us from a descriptor of our own file (so the system
    // names us after the descriptor): we take our name back from the path
    // the app gives as ours, for process lists, and keep nothing of the app
    // but the two pipes and, for a body kept in a file, that file.
    if (argv[0]) prctl(PR_SET_NAME, basename(argv[0]));
    close(3);
    closefrom(net::wire::BODY_FD + 1);
    body_file_given = fcntl(net::wire::BODY_FD, F_GETFD) >= 0;
    // A write to an app that has gone fails with EPIPE instead of ending us
    // before the request is given up.
    std::signal(SIGPIPE, SIG_IGN);
    // Ready before the request comes: the app may start us ahead of it.
    (void)net::detail::global_init();
#ifndef ZOLT_FETCH_UNBOXED  // defined only by the benchmark's own build (bench/confine)
    if (!enter_box()) return 1;
#endif
    auto request = read_request();
    if (!request) return finish({{"error", "the request did not come from this version of the app"}});
    try {
        if (body_file_given && !request->value("into_file", false)) close(net::wire::BODY_FD);
        std::string kind = request->value("kind", "");
        if (kind == "get") return get(*request);
        if (kind == "probe") return probe(*request);
    } catch (const Json::exception&) {
        // A member of the wrong type: the same as an unknown request.
    }
    return finish({{"error", "the request did not come from this version of the app"}});
}
