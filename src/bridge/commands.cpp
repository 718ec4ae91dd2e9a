#include "bridge/commands.hpp"

#include "badge/badge.hpp"
#include "build_settings.hpp"
#include "config/config.hpp"
#include "config/trust.hpp"
#include "desktop/launcher_entry.hpp"
#include "desktop/notify.hpp"
#include "net/probe.hpp"
#include "desktop/opener.hpp"
#include "shell/trays.hpp"
#include "shell/windows.hpp"
#include "tray/tray.hpp"
#include "updates/cycle.hpp"

#include <limits>

namespace bridge {

namespace {

using shell::fail;
using shell::Json;
using shell::Result;
using shell::Status;

constexpr std::string_view MAIN = "main";

std::string argument_error(const shell::Invocation& call, const char* name, const char* kind) {
    return "invalid args `" + std::string(name) + "` for command `" + call.command + "`: expected " + kind;
}

Result<std::string> string_arg(const shell::Invocation& call, const char* name) {
    auto it = call.args.find(name);
    if (it == call.args.end() || !it->is_string()) return fail(argument_error(call, name, "a string"));
    return it->get<std::string>();
}

// Absent and null both mean none.
Result<std::optional<std::string>> optional_string_arg(const shell::Invocation& call, const char* name) {
    auto it = call.args.find(name);
    if (it == call.args.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(argument_error(call, name, "a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::int64_t> integer_arg(const shell::Invocation& call, const char* name) {
    auto it = call.args.find(name);
    if (it != call.args.end()) {
        if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
        if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::int64_t(it->get<std::uint64_t>());
    }
    return fail(argument_error(call, name, "a whole number"));
}

// What a call answers: a value, or the rejection's text.
using Answer = Result<Json>;

Answer desktop_info(const shell::Invocation& call) {
    if (Status s = from_either(call); !s) return fail(s.error());
    auto ready = updates::ready(call.app);
    Json info = Json::object();
    info["version"] = build::APP_VERSION;
    info["platform"] = build::PLATFORM;
    info["server"] = config::server(call.app).href();
    info["update_ready"] = ready ? Json(*ready) : Json(nullptr);
    return info;
}

Answer set_server(const shell::Invocation& call) {
    auto address = string_arg(call, "url");
    if (!address) return fail(address.error());
    if (Status s = from_launcher(call); !s) return fail(s.error());
    auto server = config::parse(address.value());
    if (!server) return fail(not_a_server_address());
    std::string text = server->href();
    if (Status saved = config::save(call.app, text); !saved) return fail(saved.error());
    call.app.state<config::State>().server.set(std::move(server));
    if (Status granted = config::allow_site(call.app); !granted) return fail(granted.error());
    return Json(text);
}

Answer notify(const shell::Invocation& call) {
    auto title = string_arg(call, "title");
    if (!title) return fail(title.error());
    auto body = string_arg(call, "body");
    if (!body) return fail(body.error());
    if (Status s = from_site(call); !s) return fail(s.error());
    call.app.state<desktop::Notifier>().send(std::move(title.value()), std::move(body.value()));
    return Json(nullptr);
}

Answer set_badge(const shell::Invocation& call) {
    auto requested = integer_arg(call, "count");
    if (!requested) return fail(requested.error());
    if (Status s = from_site(call); !s) return fail(s.error());
    std::int64_t n = badge::count(requested.value());
    if (call.app.windows().exists(MAIN))
        call.app.state<desktop::LauncherEntry>().set_count(n > 0 ? std::optional<std::int64_t>(n) : std::nullopt);
    (void)call.app.trays().set_tooltip(tray::ID, badge::tooltip(n));
    return Json(nullptr);
}

Answer open_url(const shell::Invocation& call) {
    auto address = string_arg(call, "url");
    if (!address) return fail(address.error());
    if (Status s = from_either(call); !s) return fail(s.error());
    auto parsed = url::parse_with_reason(address.value());
    if (!parsed.url) return fail(std::string(parsed.reason()));
    std::string scheme = parsed.url->scheme();
    if (scheme != "mailto" && scheme != "tel" && scheme != "https" && scheme != "http") return fail(scheme + std::string(STAYS_IN_APP));
    if (Status opened = desktop::open_uri(parsed.url->href()); !opened) return fail(opened.error());
    return Json(nullptr);
}

// What the launcher is told: true when the window may go to the server,
// false when nothing answered, and {"moved": address} when the server's
// answer sends the window to another site, which the launcher offers the
// user as the server instead of sending the window there. A redirect to
// the sign-in provider is the server at work: the window follows it.
//
// Why nothing answered goes to the launcher too, as {"failed": why}, with
// the certificate when one stopped the probe, so its offline view can say
// what is wrong instead of only that something is.
Json certificate_answer(const net::Certificate& c) {
    return Json{{"subject", c.subject},   {"issuer", c.issuer}, {"not_before", c.not_before},
                {"not_after", c.not_after}, {"sha256", c.sha256}, {"problems", c.problems},
                {"trustable", !c.pem.empty()}};
}

Json reachable_answer(const url::Url& target, const net::Reach& reached) {
    if (!reached.answered) {
        if (reached.failure.empty()) return Json(false);
        Json answer{{std::string(FAILED), reached.failure}};
        if (reached.certificate) answer[std::string(CERTIFICATE)] = certificate_answer(*reached.certificate);
        if (reached.failure == net::failure::PROXY_AUTH) {
            auto proxy = url::parse(reached.proxy);
            answer[std::string(PROXY)] = proxy ? proxy->host() : reached.proxy;
            answer[std::string(LOGIN_REFUSED)] = reached.login_refused;
        }
        return answer;
    }
    if (reached.moved_to.empty()) return Json(true);
    auto to = url::parse(reached.moved_to);
    if (!to) return Json(false);
    if (config::origin(*to) == config::origin(target) || config::is_sign_in(*to)) return Json(true);
    return Json{{std::string(MOVED), to->href()}};
}

Answer reachable(const shell::Invocation& call) {
    auto address = optional_string_arg(call, "url");
    if (!address) return fail(address.error());
    if (Status s = from_launcher(call); !s) return fail(s.error());
    std::optional<url::Url> target = config::server(call.app);
    if (address.value()) {
        target = config::parse(*address.value());
        if (!target) return fail(std::string(NOT_A_WEB_ADDRESS));
    }
    auto& state = call.app.state<config::State>();
    auto early = call.app.state<EarlyProbe>().take(target->href());
    auto reached = early ? std::move(*early)
                         : net::probe(*target, config::pin_for(call.app, *target), state.proxy_login.get());
    if (!reached) return fail(reached.error());
    if (reached->failure == net::failure::PROXY_AUTH) state.proxy_asking.set(reached->proxy);
    auto origin = config::trust_origin(*target);
    if (origin && reached->certificate) call.app.state<SeenCertificates>().saw(*origin, *reached->certificate);
    return reachable_answer(*target, reached.value());
}

// The launcher's server, from its "url" argument, for the certificate
// commands: an https address, or the rejection's text.
Result<url::Url> certificate_server(const shell::Invocation& call) {
    auto address = string_arg(call, "url");
    if (!address) return fail(address.error());
    if (Status s = from_launcher(call); !s) return fail(s.error());
    auto target = config::parse(address.value());
    if (!target) return fail(std::string(NOT_A_WEB_ADDRESS));
    return std::move(*target);
}

// The user trusts the certificate the server showed the launcher's probe,
// named by its fingerprint: it is kept, and the window's engine takes it
// from now on. Only a certificate this run saw can be trusted.
Answer trust_certificate(const shell::Invocation& call) {
    auto sha256 = string_arg(call, "sha256");
    if (!sha256) return fail(sha256.error());
    auto server = certificate_server(call);
    if (!server) return fail(server.error());
    auto origin = config::trust_origin(server.value());
    auto seen = origin ? call.app.state<SeenCertificates>().seen(*origin, sha256.value()) : std::nullopt;
    if (!seen || seen->pem.empty()) return fail(std::string(NOT_SEEN));
    if (Status kept = config::trust(call.app, server.value(), *seen); !kept) return fail(kept.error());
    // A window that cannot take it yet takes it at the next start.
    (void)call.app.windows().allow_certificate(server->hostname(), seen->pem, seen->sha256);
    return Json(nullptr);
}

Answer forget_certificate(const shell::Invocation& call) {
    auto server = certificate_server(call);
    if (!server) return fail(server.error());
    if (Status forgotten = config::forget_trust(call.app, server.value()); !forgotten) return fail(forgotten.error());
    return Json(nullptr);
}

// The fingerprint of the certificate trusted for the server, or null.
Answer trusted_certificate(const shell::Invocation& call) {
    auto server = certificate_server(call);
    if (!server) return fail(server.error());
    auto kept = config::trusted_for(call.app, server.value());
    return kept ? Json(kept->sha256) : Json(nullptr);
}

// The user's answer to the proxy that asked the launcher's probe for a
// password: kept in memory for the run, for that proxy alone.
Answer proxy_login(const shell::Invocation& call) {
    auto user = string_arg(call, "user");
    if (!user) return fail(user.error());
    auto password = string_arg(call, "password");
    if (!password) return fail(password.error());
    if (Status s = from_launcher(call); !s) return fail(s.error());
    if (user.value().size() > net::MAX_PROXY_LOGIN || password.value().size() > net::MAX_PROXY_LOGIN)
        return fail(std::string(LOGIN_TOO_LONG));
    auto& state = call.app.state<config::State>();
    std::string proxy = state.proxy_asking.get();
    if (proxy.empty()) return fail(std::string(NO_PROXY_ASKED));
    state.proxy_login.set(net::ProxyLogin{.proxy = proxy, .user = user.value(), .password = password.value()});
    return Json(nullptr);
}

Answer check_for_updates(const shell::Invocation& call) {
    if (Status s = from_either(call); !s) return fail(s.error());
    auto checked = updates::check(call.app, true);
    if (!checked) return fail(checked.error());
    return Json(checked.value());
}

}  // namespace

void SeenCertificates::saw(const std::string& origin, net::Certificate certificate) {
    std::lock_guard lock(mu_);
    std::erase_if(seen_, [&](const auto& entry) { return entry.first == origin; });
    seen_.emplace_back(origin, std::move(certificate));
    if (seen_.size() > MOST) seen_.erase(seen_.begin());
}

std::optional<net::Certificate> SeenCertificates::seen(const std::string& origin, const std::string& sha256) {
    std::lock_guard lock(mu_);
    for (const auto& [o, c] : seen_)
        if (o == origin && c.sha256 == sha256) return c;
    return std::nullopt;
}

void EarlyProbe::prepare() {
    std::lock_guard lock(mu_);
    standby_.emplace();
}

void EarlyProbe::start(const shell::App& app) {
    url::Url target = config::server(app);
    std::optional<net::Pin> pin = config::pin_for(app, target);
    std::shared_ptr<std::packaged_task<shell::Result<net::Reach>()>> job;
    {
        std::lock_guard lock(mu_);
        job = std::make_shared<std::packaged_task<shell::Result<net::Reach>()>>(
            [target, pin, standby = std::exchange(standby_, std::nullopt)]() mutable {
                return standby ? net::probe(target, std::move(*standby), pin) : net::probe(target, pin);
            });
        address_ = target.href();
        answer_ = job->get_future().share();
    }
    app.tasks().spawn([job] { (*job)(); });
}

std::optional<shell::Result<net::Reach>> EarlyProbe::take(const std::string& address) {
    std::optional<std::shared_future<shell::Result<net::Reach>>> answer;
    {
        std::lock_guard lock(mu_);
        if (answer_ && address_ == address) answer = std::move(answer_);
        answer_.reset();
    }
    if (!answer) return std::nullopt;
    // A task stopped at exit before it ran leaves a broken promise: ask again.
    try {
        return answer->get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

bool EarlyProbe::let_in(const url::Url& address) {
    std::lock_guard lock(mu_);
    if (!answer_ || address_ != address.href()) return false;
    if (answer_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
        const shell::Result<net::Reach>& reached = answer_->get();
        if (!reached || reachable_answer(address, reached.value()) != Json(true)) return false;
    } catch (const std::future_error&) {
        return false;
    }
    answer_.reset();
    return true;
}

void EarlyProbe::drop() {
    std::lock_guard lock(mu_);
    answer_.reset();
}

std::string not_a_server_address() {
    return "That is not a web address. It looks like " + std::string(build::EXAMPLE_SERVER_URL) + ".";
}

Result<url::Url> caller(const shell::Invocation& call) {
    auto address = call.page_address();
    if (!address) return fail(address.error());
    auto parsed = url::parse_with_reason(address.value());
    if (!parsed.url) return fail(std::string(parsed.reason()));
    return std::move(*parsed.url);
}

Status from_launcher(const shell::Invocation& call) {
    auto page = caller(call);
    if (!page) return fail(page.error());
    if (config::is_launcher(page.value())) return {};
    return fail(std::string(ONLY_LAUNCHER));
}

Status from_site(const shell::Invocation& call) {
    auto page = caller(call);
    if (!page) return fail(page.error());
    if (config::is_server(call.app, page.value())) return {};
    return fail(std::string(ONLY_SITE));
}

Status from_either(const shell::Invocation& call) {
    if (from_site(call)) return {};
    return from_launcher(call);
}

bool handle(shell::Invocation& call) {
    using Command = Answer (*)(const shell::Invocation&);
    static constexpr std::pair<std::string_view, Command> at_once[] = {
        {"desktop_info", desktop_info}, {"set_server", set_server}, {"notify", notify},
        {"set_badge", set_badge},       {"open_url", open_url},
        {"trust_certificate", trust_certificate}, {"forget_certificate", forget_certificate},
        {"trusted_certificate", trusted_certificate}, {"proxy_login", proxy_login},
    };
    for (auto [name, run] : at_once) {
        if (call.command != name) continue;
        call.reply(run(call));
        return true;
    }
    // These wait on the network: a task answers, the page's thread goes on.
    if (call.command == "reachable") {
        call.app.tasks().spawn([call] { call.reply(reachable(call)); });
        return true;
    }
    if (call.command == "check_for_updates") {
        call.app.tasks().spawn([call] { call.reply(check_for_updates(call)); });
        return true;
    }
    return false;
}

}  // namespace bridge
