/*
 * Turns the body of an update server's reply into a Manifest and later picks one Target out of it.
 * read_manifest parses the text and hands the document to manifest_from, which checks the members
 * in a fixed order and stops at the first fault, so one error text comes back. A `platforms`
 * member decides the form: with it every entry goes through platform_entry, without it the address
 * and signature are read from the top level. choose_target then tries the keys from
 * platform_candidates in the order given.
 */
#include "updates/manifest.hpp"

#include "updates/texts.hpp"
#include "url/url.hpp"

#include <nlohmann/json.hpp>

namespace updates {

namespace {

using json = nlohmann::json;

// The default case takes in signed, unsigned and floating values, which the JSON reader keeps as
// separate kinds.
std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::string: return "string";
        case json::value_t::object: return "map";
        case json::value_t::array: return "sequence";
        case json::value_t::discarded: return "nothing";
        default: return "number";
    }
}

// A version given as 5 comes out as "invalid type: number, expected a string for `version`".
shell::Error wrong_type(const json& v, std::string_view member, std::string_view expected) {
    return shell::fail("invalid type: " + type_name(v) + ", expected " + std::string(expected) + " for `" +
                       std::string(member) + "`");
}

// An optional string member: absent and null both mean none.
shell::Result<std::optional<std::string>> optional_string(const json& object, const char* member,
                                                           std::string_view where = "") {
    // The lookup uses member alone; where only lengthens the name in the error, as in
    // `platforms.linux-x86_64.url`. An empty string is returned as a value, not as none.
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return wrong_type(*it, std::string(where) + member, "a string");
    return std::optional<std::string>(it->get<std::string>());
}

// A download address must be an absolute URL.
shell::Status check_url(const std::string& address, std::string_view member) {
    // Parsed only for the verdict: the callers store the address as it was sent, not a normalized
    // form.
    auto parsed = url::parse_with_reason(address);
    if (!parsed.url)
        return shell::fail("invalid value for `" + std::string(member) + "`: " + std::string(parsed.reason()));
    return {};
}

// Both members are checked for type before either is checked for absence, so {"signature": 5} is
// reported as a wrong type, not as a missing `url`.
shell::Result<Target> platform_entry(const std::string& key, const json& entry) {
    std::string where = "platforms." + key + ".";
    if (!entry.is_object()) return wrong_type(entry, "platforms." + key, "a platform entry (a map)");
    auto address = optional_string(entry, "url", where);
    if (!address) return shell::fail(address.error());
    auto signature = optional_string(entry, "signature", where);
    if (!signature) return shell::fail(signature.error());
    if (!address.value()) return shell::fail("missing field `url` in `platforms." + key + "`");
    if (!signature.value()) return shell::fail("missing field `signature` in `platforms." + key + "`");
    if (auto ok = check_url(*address.value(), where + "url"); !ok) return shell::fail(ok.error());
    return Target{std::move(*address.value()), std::move(*signature.value())};
}

shell::Result<Manifest> manifest_from(const json& doc) {
    if (!doc.is_object()) return shell::fail("invalid type: " + type_name(doc) + ", expected a release manifest (a map)");
    Manifest m;

    // "name" stands for "version"; the JSON reader keeps the later of two
    // equal keys, but the two names together are one field given twice.
    bool has_version = doc.contains("version"), has_name = doc.contains("name");
    if (has_version && has_name) return shell::fail("duplicate field `version`");
    if (!has_version && !has_name) return shell::fail("missing field `version`");
    const char* version_key = has_version ? "version" : "name";
    // at() throws on a missing key; the two checks above rule that out.
    const json& version = doc.at(version_key);
    if (!version.is_string()) return wrong_type(version, version_key, "a string");
    auto parsed = parse_offered_version(version.get<std::string>());
    if (!parsed) return shell::fail(parsed.error());
    m.version = std::move(parsed.value());

    auto notes = optional_string(doc, "notes");
    if (!notes) return shell::fail(notes.error());
    m.notes = std::move(notes.value());

    auto date = optional_string(doc, "pub_date");
    if (!date) return shell::fail(date.error());
    if (date.value()) {
        // The check only accepts or refuses; the date is stored as the text the server sent.
        if (auto ok = check_rfc3339(*date.value()); !ok) return shell::fail(std::string(text::invalid_pub_date) + ok.error());
        m.pub_date = std::move(date.value());
    }

    // A null `platforms` counts as absent and falls through to the dynamic form below.
    if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return wrong_type(*it, "platforms", "a map of platform entries");
        // Set before the entries are read, so an empty map still makes a static manifest; it is
        // choose_target that then finds nothing.
        m.is_static = true;
        // Every entry is checked, other systems' too: one bad entry refuses the whole manifest.
        for (const auto& [key, entry] : it->items()) {
            auto target = platform_entry(key, entry);
            if (!target) return shell::fail(target.error());
            m.platforms.emplace(key, std::move(target.value()));
        }
        // A top-level `url` or `signature` is not looked at in the static form.
        return m;
    }

    auto address = optional_string(doc, "url");
    if (!address) return shell::fail(address.error());
    if (!address.value()) return shell::fail(std::string(text::url_not_set));
    auto signature = optional_string(doc, "signature");
    if (!signature) return shell::fail(signature.error());
    if (!signature.value()) return shell::fail(std::string(text::signature_not_set));
    if (auto ok = check_url(*address.value(), "url"); !ok) return shell::fail(ok.error());
    m.dynamic = Target{std::move(*address.value()), std::move(*signature.value())};
    return m;
}

}  // namespace

// The body `{` fails as not JSON (first flag true), while `[]` parses and fails in manifest_from
// as a sequence where a map was expected (flag false).
ManifestRead read_manifest(std::string_view body) {
    json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) {
        // Parsed again only to learn why: the message names the place.
        std::string why = "not valid JSON";
        try {
            // The same text fails the same way, this time by throwing; the value itself is never
            // used.
            [[maybe_unused]] json again = json::parse(body);
        } catch (const json::exception& e) {  // a syntax fault, or a number out of range
            why = e.what();
        }
        return {std::nullopt, {true, std::string(text::decoding) + why}};
    }
    auto m = manifest_from(doc);
    if (!m) return {std::nullopt, {false, m.error()}};
    return {std::move(m.value()), {}};
}

// "linux", "x86_64" and "deb" give "linux-x86_64-deb", then "linux-x86_64"; with "unknown" only
// the second is returned.
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch, std::string_view kind) {
    std::string base = std::string(os) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (kind != "unknown") keys.push_back(base + "-" + std::string(kind));
    keys.push_back(base);
    return keys;
}

// The order of candidates is the preference, so the more specific key must come first. With no
// candidates even a dynamic manifest gives the error, since it is looked at inside the loop.
shell::Result<Target> choose_target(const Manifest& manifest, const std::vector<std::string>& candidates) {
    for (const auto& key : candidates) {
        if (manifest.dynamic) return *manifest.dynamic;
        if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
    }
    std::string list = "[";
    // Two keys are written as ["linux-x86_64-deb", "linux-x86_64"]: the comma goes before each key
    // but the first.
    for (size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return shell::fail(std::string(text::fallback_before) + "`" + list + "`" + std::string(text::fallback_after));
}

}  // namespace updates
