#include "config/config.hpp"

#include "build_settings.hpp"
#include "page/asset_origin.hpp"
#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace config {

namespace {

// Unicode's White_Space characters, which a typed address may carry at
// either end (pasted text often ends in a no-break space or a line break).
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid.
size_t decode(std::string_view s, size_t i, char32_t& c) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb >> 6) != 2) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    return n;
}

std::string_view trim(std::string_view s) {
    size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        size_t n = decode(s, start, c);
        if (n == 0 || !is_white_space(c)) break;
        start += n;
    }
    size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last sequence.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) >> 6) == 2) --k;
        char32_t c;
        size_t n = decode(s, k, c);
        if (n == 0 || k + n != end || !is_white_space(c)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

bool is_http(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

}  // namespace

std::optional<std::string> path(const shell::App& app) {
    auto dir = shell::app_config_dir(app.settings().identity.identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(FILE_NAME);
}

std::optional<url::Url> parse(std::string_view text) {
    std::string_view trimmed = trim(text);
    std::string input = trimmed.find("://") != std::string_view::npos ? std::string(trimmed)
                                                                       : "https://" + std::string(trimmed);
    auto u = url::parse(input);
    if (!u || !is_http(*u) || !u->has_host()) return std::nullopt;
    u->set_path("/");
    u->clear_query();
    u->clear_fragment();
    return u;
}

std::string origin(const url::Url& u) { return u.origin(); }

url::Url server(const shell::App& app) {
    if (auto kept = app.state<State>().server.get()) return *kept;
    auto fallback = url::parse(build::DEFAULT_SERVER);
    if (!fallback) {
        g_printerr("the default server is a URL\n");
        std::abort();
    }
    return *fallback;
}

bool is_server(const shell::App& app, const url::Url& u) {
    if (!is_http(u)) return false;
    return origin(u) == origin(server(app));
}

bool is_launcher(const url::Url& u) { return shell::is_asset_origin(u); }

bool is_sign_in(const url::Url& u) {
    const std::string host = u.hostname();
    return std::find(build::SIGN_IN_HOSTS.begin(), build::SIGN_IN_HOSTS.end(), host) != build::SIGN_IN_HOSTS.end();
}

std::string launcher_address(std::string_view query) {
    std::string address = std::string(shell::ASSET_SCHEME) + "://" + std::string(shell::ASSET_SCHEME_HOST) + "/index.html";
    if (!query.empty()) address.append("?").append(query);
    return address;
}

std::optional<File> read(std::string_view bytes) {
    using nlohmann::json;
    // The JSON reader would skip a byte-order mark; the file's rules allow
    // only white space around the value.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    int server_keys = 0;
    json::parser_callback_t count_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed == "server") ++server_keys;
        return true;
    };
    json doc = json::parse(bytes.begin(), bytes.end(), count_keys, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return std::nullopt;

    const json* value = nullptr;
    if (doc.is_object()) {
        if (server_keys > 1) return std::nullopt;
        if (auto it = doc.find("server"); it != doc.end()) value = &*it;
    } else if (doc.is_array()) {
        if (doc.size() > 1) return std::nullopt;
        if (doc.size() == 1) value = &doc[0];
    } else {
        return std::nullopt;
    }

    File file;
    if (!value || value->is_null()) return file;
    if (!value->is_string()) return std::nullopt;
    file.server = value->get<std::string>();
    return file;
}

std::string encode(std::string_view server) {
    return "{\n  \"server\": " + nlohmann::json(std::string(server)).dump() + "\n}";
}

void load(const shell::App& app) {
    auto u = [&]() -> std::optional<url::Url> {
        auto p = path(app);
        if (!p) return std::nullopt;
        shell::remove_unfinished_writes(*p);
        auto bytes = shell::read_small_file(*p, MAX_FILE_SIZE);
        if (!bytes) return std::nullopt;
        auto file = read(*bytes);
        if (!file || !file->server) return std::nullopt;
        return parse(*file->server);
    }();
    app.state<State>().server.set(u ? std::move(u) : std::optional<url::Url>(server(app)));
}

shell::Status save(const shell::App& app, std::string_view server) {
    auto p = path(app);
    if (!p) return shell::fail(std::string(NO_FOLDER));
    return shell::write_file_atomic(*p, encode(server));
}

}  // namespace config
