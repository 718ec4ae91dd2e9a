#include "config/answers.hpp"

#include "config/config.hpp"
#include "shell/files.hpp"
#include "shell/paths.hpp"

#include <nlohmann/json.hpp>


namespace config {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view ALLOW = "allow";
constexpr std::string_view DENY = "deny";

// The whole file as an object of origins; an unreadable or foreign file is
// taken as empty, so the user is asked again rather than never.
Json read_answers(const std::string& path) {
    auto bytes = shell::read_small_file(path, ANSWERS_BYTES);
    if (!bytes) return Json::object();
    Json doc = Json::parse(*bytes, nullptr, false);
    return doc.is_object() ? doc : Json::object();
}

}  // namespace

std::optional<std::string> answers_path(const shell::App& app) {
    auto dir = shell::app_config_dir(app.settings().identity.identifier);
    if (!dir) return std::nullopt;
    return *dir + "/" + std::string(ANSWERS_FILE);
}

std::optional<bool> answered(const shell::App& app, std::string_view origin, std::string_view kind) {
    auto p = answers_path(app);
    if (!p) return std::nullopt;
    Json doc = read_answers(*p);
    auto site = doc.find(std::string(origin));
    if (site == doc.end() || !site->is_object()) return std::nullopt;
    auto answer = site->find(std::string(kind));
    if (answer == site->end() || !answer->is_string()) return std::nullopt;
    if (*answer == ALLOW) return true;
    if (*answer == DENY) return false;
    return std::nullopt;
}

shell::Status remember(const shell::App& app, std::string_view origin, const std::vector<std::string>& kinds,
                       bool allowed) {
    auto p = answers_path(app);
    if (!p) return shell::fail(std::string(NO_FOLDER));
    Json doc = read_answers(*p);
    Json& site = doc[std::string(origin)];
    if (!site.is_object()) site = Json::object();
    for (const auto& kind : kinds) site[kind] = allowed ? ALLOW : DENY;
    return shell::write_file_atomic(*p, doc.dump(2) + "\n");
}

}  // namespace config
