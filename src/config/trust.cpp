#include "config/trust.hpp"

#include "config/config.hpp"
#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace config {

namespace {

constexpr std::string_view PEM_BEGIN = "-----BEGIN CERTIFICATE-----";

std::optional<std::string> trust_path(const shell::App& app) {
    auto dir = shell::app_config_dir(app.settings().identity.identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(TRUST_FILE_NAME);
}

bool is_sha256(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<Trusted> load_trusted(const shell::App& app) {
    auto p = trust_path(app);
    if (!p) return {};
    auto bytes = shell::read_small_file(*p, MAX_TRUST_FILE);
    return bytes ? read_trusted(*bytes) : std::vector<Trusted>{};
}

shell::Status save_trusted(const shell::App& app, const std::vector<Trusted>& trusted) {
    auto p = trust_path(app);
    if (!p) return shell::fail(std::string(NO_FOLDER));
    return shell::write_file_atomic(*p, encode_trusted(trusted));
}

}  // namespace

std::optional<std::string> trust_origin(const url::Url& server) {
    if (server.scheme() != "https" || server.hostname().empty()) return std::nullopt;
    std::string port = server.port().empty() ? "443" : server.port();
    return "https://" + server.hostname() + ":" + port;
}

std::vector<Trusted> read_trusted(std::string_view bytes) {
    std::vector<Trusted> trusted;
    if (bytes.size() > MAX_TRUST_FILE) return trusted;
    auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return trusted;
    for (const auto& [origin, entry] : doc.items()) {
        if (!entry.is_object()) continue;
        auto parsed = url::parse(origin);
        auto sha = entry.find("sha256");
        auto pem = entry.find("pem");
        if (!parsed || trust_origin(*parsed) != origin || sha == entry.end() || !sha->is_string() ||
            pem == entry.end() || !pem->is_string() || !is_sha256(sha->get<std::string>()) ||
            pem->get<std::string>().size() > net::MAX_CERTIFICATE_PEM ||
            pem->get<std::string>().find(PEM_BEGIN) == std::string::npos)
            continue;
        if (trusted.size() == MAX_TRUSTED) break;
        trusted.push_back({origin, sha->get<std::string>(), pem->get<std::string>()});
    }
    return trusted;
}

std::string encode_trusted(const std::vector<Trusted>& trusted) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const Trusted& t : trusted) doc[t.origin] = {{"sha256", t.sha256}, {"pem", t.pem}};
    return doc.dump(2) + "\n";
}

std::optional<Trusted> trusted_for(const shell::App& app, const url::Url& server) {
    auto origin = trust_origin(server);
    if (!origin) return std::nullopt;
    for (Trusted& t : load_trusted(app))
        if (t.origin == *origin) return std::move(t);
    return std::nullopt;
}

std::optional<net::Pin> pin_for(const shell::App& app, const url::Url& server) {
    auto kept = trusted_for(app, server);
    if (!kept) return std::nullopt;
    std::string port = server.port().empty() ? "443" : server.port();
    return net::Pin{.host = server.hostname(), .port = std::stoi(port), .sha256 = kept->sha256};
}

shell::Status trust(const shell::App& app, const url::Url& server, const net::Certificate& certificate) {
    auto origin = trust_origin(server);
    if (!origin || !is_sha256(certificate.sha256) || certificate.pem.empty())
        return shell::fail("That certificate cannot be trusted here.");
    std::vector<Trusted> trusted = load_trusted(app);
    std::erase_if(trusted, [&](const Trusted& t) { return t.origin == *origin; });
    trusted.push_back({*origin, certificate.sha256, certificate.pem});
    // The file's order is the order of trusting: the oldest goes first.
    if (trusted.size() > MAX_TRUSTED) trusted.erase(trusted.begin(), trusted.end() - MAX_TRUSTED);
    return save_trusted(app, trusted);
}

shell::Status forget_trust(const shell::App& app, const url::Url& server) {
    auto origin = trust_origin(server);
    if (!origin) return {};
    std::vector<Trusted> trusted = load_trusted(app);
    if (std::erase_if(trusted, [&](const Trusted& t) { return t.origin == *origin; }) == 0) return {};
    return save_trusted(app, trusted);
}

}  // namespace config
