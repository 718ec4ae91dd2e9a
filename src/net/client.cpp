// net::get and net::probe as the app sees them: each request runs in the
// fetch program beside the app's own, which this side starts, feeds the
// request and listens to. What the program reports is checked like any
// other outside input: a frame out of turn or too large ends the request,
// and so does a program that stays silent past the request's own limits.
#include "net/get.hpp"
#include "net/probe.hpp"
#include "net/route.hpp"
#include "net/sealed.hpp"
#include "net/texts.hpp"
#include "net/wire.hpp"

#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace net {

// One run of the fetch program. Whatever it is doing when this ends is no
// longer wanted, so it never runs on after the request is over.
struct Program {
    pid_t pid = -1;
    int input = -1;   // the program's standard input, written here
    int output = -1;  // its standard output, read here

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid <= 0) return;
        // Until it is reaped the pid stays its own, so this kills nobody else.
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

namespace {

using Json = nlohmann::json;
using shell::fail;

constexpr const char* PROGRAM = "zolt-desktop-fetch";
constexpr const char* NO_ANSWER = "the HTTP client ended without an answer";

struct Frame {
    char kind = 0;
    std::string payload;
};

enum class Read { Done, Ended, Abandoned, TimedOut };

using Clock = std::chrono::steady_clock;

// The program enforces every request's limits itself, but a program that is
// stopped (SIGSTOP, a debugger, a machine thrashing) enforces nothing, and the
// app would wait on it for ever: the app keeps a deadline of its own, the
// request's limit and this much more. The margin covers the program's own
// start (libraries loaded, the trust store read) and its answer on a machine
// loaded several times over its cores, where both took up to a couple of
// seconds; it keeps the launcher's longest wait for a probe at ten seconds.
constexpr std::chrono::seconds MARGIN{4};

// The words a request ends with when its program stayed silent past the
// app's deadline, after whose request it was.
constexpr const char* STOPPED_ANSWERING = "timed out: the HTTP client stopped answering";

// A deadline that never comes, for a limit the request does not have.
constexpr Clock::time_point NEVER = Clock::time_point::max();

Clock::time_point after(std::chrono::milliseconds limit) {
    if (limit <= std::chrono::milliseconds::zero()) return NEVER;
    return Clock::now() + limit + MARGIN;
}

// Reads exactly n bytes, asking `abandoned` (when set) before each read and
// at least once a second while nothing comes, and giving up at deadline.
Read read_exact(int fd, char* to, std::size_t n, const std::function<bool()>& abandoned, Clock::time_point deadline) {
    while (n > 0) {
        if (abandoned && abandoned()) return Read::Abandoned;
        int wait_ms = abandoned ? 1000 : -1;
        if (deadline != NEVER) {
            const auto now = Clock::now();
            if (now >= deadline) return Read::TimedOut;
            // Rounded up, so that a wake before the deadline is not a busy loop.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wait_ms = int(std::min<long long>(wait_ms < 0 ? left : std::min<long long>(wait_ms, left), 60'000));
        }
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno != EINTR) return Read::Ended;
        if (polled <= 0) continue;
        ssize_t got = ::read(fd, to, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return Read::Ended;
        to += got;
        n -= std::size_t(got);
    }
    return Read::Done;
}

Read read_frame(const Program& program, Frame& frame, const std::function<bool()>& abandoned,
                Clock::time_point deadline) {
    char head[wire::HEADER_SIZE];
    if (Read r = read_exact(program.output, head, sizeof head, abandoned, deadline); r != Read::Done) return r;
    std::uint32_t length = wire::length_of(head);
    if (length > wire::MAX_FRAME) return Read::Ended;
    frame.kind = head[0];
    frame.payload.resize(length);
    return read_exact(program.output, frame.payload.data(), length, abandoned, deadline);
}

// The app's side of a download's stall rule: how long the program may go
// without a frame. Until the final response's head, the connection and then
// the wait for an answer; after it, the time a transfer may all but stop.
// The program ends a request that breaks its rule itself and says so, well
// within these, so only a program that has stopped is ever cut off here.
Clock::time_point next_sign(const Stall& stall, bool started) {
    // A request without the stall rule has no bound here either.
    if (stall.low_speed_seconds <= 0) return NEVER;
    const std::chrono::milliseconds quiet = std::chrono::seconds(stall.low_speed_seconds);
    if (started) return after(quiet);
    return after(std::chrono::milliseconds(stall.connect_ms) + quiet);
}

// A frame's JSON object; nothing when it is not one.
std::optional<Json> object_of(const Frame& frame) {
    Json value = Json::parse(frame.payload, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// The error text an outcome frame carries, if it carries one.
std::optional<std::string> error_in(const Json& outcome) {
    auto error = outcome.find("error");
    if (error == outcome.end() || !error->is_string()) return std::nullopt;
    return error->get<std::string>();
}

// Both ends of a pipe that no program inherits, closed when this ends.
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
    bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
    int take(int end) { return std::exchange(ends[end], -1); }
};

// The fetch program as it was when the app started, held open from the first
// request (which starts with the app): a package upgrade beneath the running
// app replaces the file beside it, and a program of another version need not
// speak this one's protocol. Every request runs the program the app came
// with, from this handle. -1 when it could not be opened.
int pinned_program() {
    static const int fd = ::open(shell::beside_program(PROGRAM).c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// The descriptor the pinned program has in the started one while it starts:
// the program is run by its path under /proc, which needs it open until then.
constexpr int PINNED_FD = 3;

// The program beside the running one, started; the text says why when it
// cannot be. body_file, when not -1, becomes the program's wire::BODY_FD.
shell::Result<std::unique_ptr<Program>> launch(int body_file = -1) {
    std::string path = shell::beside_program(PROGRAM);
    const int pinned = pinned_program();
    std::string run = pinned >= 0 ? "/proc/self/fd/" + std::to_string(PINNED_FD) : path;

    Pipe down, up;
    if (!down.open() || !up.open()) return fail(std::strerror(errno));
    auto program = std::make_unique<Program>();
    int err = shell::start_program(
        program->pid, run, path,
        {{down.ends[0], 0}, {up.ends[1], 1}, {pinned, PINNED_FD}, {body_file, wire::BODY_FD}},
        wire::BODY_FD + 1, environ);
    if (err) {
        program->pid = -1;
        return fail(std::strerror(err));
    }
    program->input = down.take(1);
    program->output = up.take(0);
    return program;
}

// Hands a started program its request; the text says why it could not.
shell::Status send(const Program& program, const Json& request) {
    std::string text = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto head = wire::header(wire::REQUEST, std::uint32_t(text.size()));
    std::string message = std::string(wire::GREETING) + std::string(head.data(), head.size()) + text;
    if (int failed = shell::write_to_program(program.input, message)) return fail(std::strerror(failed));
    return {};
}

// A program started for the request, and handed it.
shell::Result<std::unique_ptr<Program>> start(const Json& request, int body_file = -1) {
    auto program = launch(body_file);
    if (!program) return program;
    if (shell::Status sent = send(*program.value(), request); !sent) return fail(sent.error());
    return program;
}

// The proxy for address, as the app chose it, in a request's words: the
// program then reads no environment of its own. The user's login goes along
// only when it is for that very proxy; route names the proxy taken.
Json route_request(const std::string& address, const std::optional<ProxyLogin>& login, ProxyChoice& route) {
    route = route_for(address);
    Json named{{"proxy", route.proxy}, {"no_proxy", route.no_proxy}};
    if (login && !route.proxy.empty() && same_proxy(login->proxy, route.proxy) && login->user.size() <= MAX_PROXY_LOGIN &&
        login->password.size() <= MAX_PROXY_LOGIN) {
        named["user"] = login->user;
        named["password"] = login->password;
    }
    return named;
}

Json get_request(const Get& request) {
    ProxyChoice route;
    return Json{
        {"proxy", route_request(request.url, request.proxy_login, route)},
        {"kind", "get"},
        {"url", request.url},
        {"headers", request.headers},
        {"user_agent", request.user_agent},
        {"protocols", request.protocols},
        {"redirect_protocols", request.redirect_protocols},
        {"connect_ms", request.stall.connect_ms},
        {"low_speed_bytes", request.stall.low_speed_bytes},
        {"low_speed_seconds", request.stall.low_speed_seconds},
    };
}

// A frame's answer to the program: one byte.
bool answer(const Program& program, bool yes) {
    return shell::write_to_program(program.input, std::string(1, yes ? wire::WANTED : wire::UNWANTED)) == 0;
}

// The final response's head: its status, and the length it declared.
std::optional<std::pair<long, std::optional<std::uint64_t>>> head_of(const Frame& frame) {
    auto head = object_of(frame);
    const Json status = head ? head->value("status", Json()) : Json();
    if (!status.is_number_integer()) return std::nullopt;
    const Json length = head->value("length", Json());
    std::optional<std::uint64_t> declared;
    if (length.is_number_unsigned()) declared = length.get<std::uint64_t>();
    return std::pair{status.get<long>(), declared};
}

// The status an outcome carries, or the error it reports; nothing when it
// is neither.
std::optional<shell::Result<long>> outcome_of(const Json& outcome) {
    if (auto error = error_in(outcome)) return shell::Result<long>(fail(*error));
    auto status = outcome.find("status");
    if (status == outcome.end() || !status->is_number_integer()) return std::nullopt;
    return shell::Result<long>(status->get<long>());
}

}  // namespace

shell::Result<Response> get(const Get& request, const Body& body) {
    auto program = start(get_request(request));
    if (!program) return fail(std::string(text::sending) + request.url + "): " + text::no_client + program.error());

    bool started = false;  // the final response's head has come
    auto broken = [&] {
        return fail(std::string(started ? text::reading : text::sending) + request.url + "): " + NO_ANSWER);
    };
    auto silent = [&] {
        return fail(std::string(started ? text::reading : text::sending) + request.url + "): " + STOPPED_ANSWERING);
    };
    for (Frame frame;;) {
        Read read = read_frame(*program.value(), frame, request.stall.abandoned, next_sign(request.stall, started));
        if (read == Read::Abandoned) return fail(text::abandoned);
        if (read == Read::TimedOut) return silent();
        if (read == Read::Ended) return broken();
        if (frame.kind == wire::HEAD && !started) {
            auto head = head_of(frame);
            if (!head) return broken();
            started = true;
            bool wanted = !body.wanted || body.wanted(head->first, head->second);
            if (!answer(*program.value(), wanted)) return broken();
        } else if (frame.kind == wire::DATA && started) {
            if (auto refused = body.append(frame.payload)) return fail(*refused);
        } else if (frame.kind == wire::DONE) {
            auto outcome = object_of(frame);
            auto code = outcome ? outcome_of(*outcome) : std::nullopt;
            if (!code) return broken();
            if (!*code) return fail(code->error());
            return Response{.status = code->value(), .reason = std::string(reason_phrase(code->value()))};
        } else {
            return broken();
        }
    }
}

namespace {

// A body of unknown length is given room in steps this large: a few
// requests for a package of a hundred megabytes, and little of the download
// budget held beyond what came.
constexpr std::uint64_t ROOM_STEP = 8 << 20;

using shell::Fd;

}  // namespace

shell::Result<Kept> get_sealed(const Get& request, const FileBody& body) {
    Fd file{memory_file("zolt-desktop-body")};
    if (file.fd < 0) return fail(std::string(text::sending) + request.url + "): " + std::strerror(errno));
    Json ask = get_request(request);
    ask["into_file"] = true;
    auto program = start(ask, file.fd);
    if (!program) return fail(std::string(text::sending) + request.url + "): " + text::no_client + program.error());

    bool started = false;
    bool wanted = false;
    bool fixed = false;          // the declared length, sealed against growth
    std::uint64_t granted = 0;   // the file's size as this side set it
    auto broken = [&] {
        return fail(std::string(started ? text::reading : text::sending) + request.url + "): " + NO_ANSWER);
    };
    // The file made total bytes large, when the caller allows it.
    auto grant = [&](std::uint64_t total) -> std::optional<std::string> {
        if (auto refused = body.room(total)) return refused;
        if (::ftruncate(file.fd, off_t(total)) != 0) return std::string(std::strerror(errno));
        granted = total;
        return std::nullopt;
    };
    auto silent = [&] {
        return fail(std::string(started ? text::reading : text::sending) + request.url + "): " + STOPPED_ANSWERING);
    };
    for (Frame frame;;) {
        Read read = read_frame(*program.value(), frame, request.stall.abandoned, next_sign(request.stall, started));
        if (read == Read::Abandoned) return fail(text::abandoned);
        if (read == Read::TimedOut) return silent();
        if (read == Read::Ended) return broken();
        if (frame.kind == wire::MOVED && wanted) {
            continue;  // a sign of life, for the stall rule only
        } else if (frame.kind == wire::HEAD && !started) {
            auto head = head_of(frame);
            if (!head) return broken();
            started = true;
            wanted = !body.wanted || body.wanted(head->first, head->second);
            if (wanted && head->second) {
                if (auto refused = grant(*head->second)) return fail(*refused);
                // The program can then write no byte past the length.
                fixed = ::fcntl(file.fd, F_ADD_SEALS, F_SEAL_GROW) == 0;
            }
            if (!answer(*program.value(), wanted)) return broken();
        } else if (frame.kind == wire::ROOM && wanted) {
            auto asked = object_of(frame);
            const Json total = asked ? asked->value("total", Json()) : Json();
            if (!total.is_number_unsigned()) return broken();
            const std::uint64_t needed = total.get<std::uint64_t>();
            if (needed > granted) {
                if (fixed) {
                    (void)answer(*program.value(), false);
                    return fail(std::string(text::reading) + request.url + "): the body is longer than it said");
                }
                const std::uint64_t step = (needed + ROOM_STEP - 1) / ROOM_STEP * ROOM_STEP;
                auto refused = grant(step);
                if (refused && step > needed) refused = grant(needed);
                if (refused) {
                    (void)answer(*program.value(), false);
                    return fail(*refused);
                }
            }
            if (!answer(*program.value(), true)) return broken();
        } else if (frame.kind == wire::DONE) {
            auto outcome = object_of(frame);
            auto code = outcome ? outcome_of(*outcome) : std::nullopt;
            if (!code) return broken();
            if (!*code) return fail(code->error());
            const Json length = outcome->value("length", Json());
            if (!length.is_number_unsigned()) return broken();
            // The program has written its last; what stays in the file is
            // sealed once it has gone.
            program.value().reset();
            auto sealed = seal(file.fd, wanted ? length.get<std::uint64_t>() : 0, granted);
            if (!sealed) return fail(std::string(text::reading) + request.url + "): " + sealed.error());
            return Kept{.response = {.status = code->value(), .reason = std::string(reason_phrase(code->value()))},
                        .body = std::move(sealed.value())};
        } else {
            return broken();
        }
    }
}

Standby::Standby() {
    auto program = launch();
    if (program) program_ = std::move(program.value());
    else failure_ = program.error();
}

Standby::~Standby() = default;
Standby::Standby(Standby&&) noexcept = default;
Standby& Standby::operator=(Standby&&) noexcept = default;

shell::Result<Reach> probe(const url::Url& target) { return probe(target, Standby()); }

shell::Result<Reach> probe(const url::Url& target, const std::optional<Pin>& pin,
                           const std::optional<ProxyLogin>& login) {
    return probe(target, Standby(), pin, login);
}

namespace {

// A text of the program's outcome, cut to a bound; "" when it is not one.
std::string bounded_text(const Json& object, const char* name, std::size_t most) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    std::string text = it->get<std::string>();
    if (text.size() > most) text.resize(most);
    return text;
}

bool is_problem(const std::string& name) {
    for (std::string_view known : {problem::SELF_SIGNED, problem::UNKNOWN_ISSUER, problem::EXPIRED,
                                   problem::NOT_YET_VALID, problem::WRONG_NAME, problem::CHANGED})
        if (name == known) return true;
    return false;
}

bool is_failure(const std::string& name) {
    for (std::string_view known : {failure::CERTIFICATE, failure::NOT_FOUND, failure::REFUSED, failure::TIMEOUT,
                                   failure::PROXY, failure::PROXY_AUTH, failure::OTHER})
        if (name == known) return true;
    return false;
}

// The certificate the program described, checked as the server's words it
// carries: bounded, a fingerprint that reads as one, known problems only.
std::optional<Certificate> certificate_of(const Json& outcome) {
    auto it = outcome.find("certificate");
    if (it == outcome.end() || !it->is_object()) return std::nullopt;
    const Json& c = *it;
    Certificate cert{
        .subject = bounded_text(c, "subject", MAX_NAME_TEXT),
        .issuer = bounded_text(c, "issuer", MAX_NAME_TEXT),
        .not_before = bounded_text(c, "not_before", 64),
        .not_after = bounded_text(c, "not_after", 64),
        .sha256 = bounded_text(c, "sha256", 64),
        .pem = bounded_text(c, "pem", MAX_CERTIFICATE_PEM),
        .problems = {},
    };
    if (cert.sha256.size() != 64 || cert.sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    auto problems = c.find("problems");
    if (problems == c.end() || !problems->is_array()) return std::nullopt;
    for (const Json& p : *problems)
        if (p.is_string() && is_problem(p.get<std::string>()) && cert.problems.size() < 8)
            cert.problems.push_back(p.get<std::string>());
    if (cert.problems.empty()) return std::nullopt;
    return cert;
}

}  // namespace

shell::Result<Reach> probe(const url::Url& target, Standby standby, const std::optional<Pin>& pin,
                           const std::optional<ProxyLogin>& login) {
    if (!standby.program_) return fail(std::string(text::no_client) + standby.failure_);
    const Program& program = *standby.program_;
    ProxyChoice route;
    Json named = route_request(target.href(), login, route);
    const bool login_sent = named.contains("user");
    Json request{{"kind", "probe"}, {"url", target.href()}, {"proxy", std::move(named)}};
    if (pin) request["pin"] = {{"host", pin->host}, {"port", pin->port}, {"sha256", pin->sha256}};
    if (auto sent = send(program, request); !sent)
        return fail(std::string(text::no_client) + sent.error());
    Frame frame;
    const Read read = read_frame(program, frame, nullptr, after(PROBE_LIMIT));
    // Silent past its limit: no answer came within it, which is the probe's
    // answer, whatever the program might still say.
    if (read == Read::TimedOut)
        return Reach{.answered = false, .moved_to = {}, .failure = std::string(failure::TIMEOUT), .certificate = {}};
    if (read != Read::Done || frame.kind != wire::DONE) return fail(std::string(text::no_client) + NO_ANSWER);
    auto outcome = object_of(frame);
    if (outcome) {
        if (auto error = error_in(*outcome)) return fail(*error);
        auto reached = outcome->find("reached");
        auto moved = outcome->find("moved_to");
        bool moved_ok = moved == outcome->end() || moved->is_string();
        if (reached != outcome->end() && reached->is_boolean() && moved_ok) {
            Reach reach{.answered = reached->get<bool>(),
                        .moved_to = moved == outcome->end() ? std::string() : moved->get<std::string>(),
                        .failure = {},
                        .certificate = {}};
            if (!reach.answered) {
                std::string why = bounded_text(*outcome, "failure", 32);
                reach.failure = is_failure(why) ? why : std::string(failure::OTHER);
                if (reach.failure == failure::CERTIFICATE) reach.certificate = certificate_of(*outcome);
                if (!reach.certificate && reach.failure == failure::CERTIFICATE) reach.failure = failure::OTHER;
                // Only a proxy of the app's choosing can have asked.
                if (reach.failure == failure::PROXY_AUTH && route.proxy.empty()) reach.failure = failure::PROXY;
                if (reach.failure == failure::PROXY_AUTH) {
                    reach.proxy = route.proxy;
                    reach.login_refused = login_sent;
                }
            }
            return reach;
        }
    }
    return fail(std::string(text::no_client) + NO_ANSWER);
}

}  // namespace net
