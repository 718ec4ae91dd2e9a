/*
 * Turns the app's settings into an Updater, then walks one update check from endpoint to verified
 * package. make_updater refuses bad settings up front; find_update fills in each endpoint's
 * template, reads the first usable manifest and builds an Update only for a higher version.
 * download then streams the package into a sealed body and hands it out only after verify accepts
 * it, and fetch joins the two steps into one outcome. The Update carries the key, stall limits,
 * budget and proxy login along, so download needs nothing from the Updater. The one state shared
 * between calls is the optional DownloadBudget, guarded by its own mutex.
 */
#include "updates/updater.hpp"

#include "build_settings.hpp"
#include "shell/paths.hpp"
#include "updates/minisign.hpp"
#include "updates/texts.hpp"
#include "url/url.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

namespace updates {

namespace {

// The architecture's name in manifests and addresses.
#if defined(__x86_64__)
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view build_arch = "i686";
#elif defined(__arm__)
constexpr std::string_view build_arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
// __riscv is defined for 32-bit and 64-bit machines alike, so the width is tested too; a 32-bit
// one falls through to "unknown".
constexpr std::string_view build_arch = "riscv64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// The search resumes behind the inserted text, so a value that itself holds a placeholder is not
// expanded again. from must not be empty: an empty one is found at each position and the loop
// would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Control characters, characters outside ASCII and "+" ("+" would read as
// a space in a query).
std::string encode_version(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned char: a byte from 0x80 up would be negative in a signed char, and hex[c >>
    // 4] would index before the table. Example: "1.2.3+7" becomes "1.2.3%2B7", as "+" is 0x2B.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '+') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

// Used by verify for the key and the signature, both base64 around a text file. The validation
// takes the length instead of stopping at a terminator, so a zero byte inside the text is refused
// as well.
shell::Result<std::string> decode_text(std::string_view base64) {
    auto raw = minisign::decode_base64(base64);
    if (!raw) return raw;
    if (!g_utf8_validate_len(raw->data(), raw->size(), nullptr)) return shell::fail(std::string(text::not_utf8));
    return raw;
}

// The first tab-separated part of a trusted comment that names a version.
std::optional<std::string_view> signed_version(std::string_view comment) {
    // For "timestamp:1\tversion:1.2.3" the first part ends at 11 and does not match, the next
    // starts at 12 and yields "1.2.3". The result is a view into comment, which must outlive it. A
    // bare "version:" gives an empty view, not nullopt, so verify still compares it and refuses.
    constexpr std::string_view prefix = "version:";
    size_t start = 0;
    for (;;) {
        size_t end = comment.find('\t', start);
        std::string_view part = comment.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.starts_with(prefix)) return part.substr(prefix.size());
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

// Parsed first so that spelling does not matter: a signed "v1.2.0" matches an announced "1.2.0".
// When either side does not parse, only identical text counts as the same.
bool same_version(std::string_view signed_text, std::string_view offered) {
    auto a = parse_offered_version(signed_text);
    auto b = parse_offered_version(offered);
    if (a && b) return a.value() == b.value();
    return signed_text == offered;
}

// The common part of the manifest and package requests. The protocols are left at their default
// here; download widens them for its own request.
net::Get request(std::string address, const char* accept, const net::Stall& stall,
                 const std::optional<net::ProxyLogin>& login) {
    net::Get get;
    get.proxy_login = login;
    get.url = std::move(address);
    get.headers = {std::string("Accept: ") + accept};
    get.user_agent = std::string(USER_AGENT);
    get.stall = stall;
    return get;
}

}  // namespace

// The match is exact and case-sensitive: the build marker is "AppImage", while kind_name writes
// "appimage", so the output of one cannot be fed to the other.
PackageKind package_kind(std::string_view marker) {
    if (marker == "deb") return PackageKind::deb;
    if (marker == "rpm") return PackageKind::rpm;
    if (marker == "AppImage") return PackageKind::appimage;
    return PackageKind::unknown;
}

std::string_view kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::deb: return "deb";
        case PackageKind::rpm: return "rpm";
        case PackageKind::appimage: return "appimage";
        default: return "unknown";
    }
}

// os and stall keep the defaults of Config. The two functions are stored, not called, so the
// environment and the executable's path are looked up when replaced_file asks.
Config config_from(const shell::Settings& settings) {
    Config c;
    c.endpoints = settings.update_endpoints;
    c.public_key = settings.update_pubkey;
    c.current_version = settings.identity.version;
    c.kind = package_kind(build::PACKAGE_KIND);
    c.arch = std::string(build_arch);
    c.environment = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // Copied into a string at once, because the pointer from getenv may stop being valid when
        // the environment changes.
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    c.executable = [] { return shell::executable_path(); };
    return c;
}

// Looks at the endpoints as configured, with placeholders still in them, and stops at the first
// bad one. An empty list passes, which is why make_updater tests for that itself.
shell::Status check_endpoints(const std::vector<std::string>& endpoints) {
    for (const auto& endpoint : endpoints) {
        auto parsed = url::parse_with_reason(endpoint);
        if (!parsed.url) return shell::fail(std::string(parsed.reason()));
        if (parsed.url->scheme() != "https") return shell::fail(std::string(text::insecure_endpoint));
    }
    return {};
}

shell::Result<Updater> make_updater(const Config& config) {
    if (config.endpoints.empty()) return shell::fail(std::string(text::no_endpoints));
    if (auto ok = check_endpoints(config.endpoints); !ok) return shell::fail(ok.error());
    // parse_version, not parse_offered_version: the app's own version must be strict semver, so a
    // leading "v" is an error here.
    auto current = parse_version(config.current_version);
    if (!current) return shell::fail(current.error());
    // budget and proxy_login are not taken from the config: they stay empty until the owner of the
    // Updater sets them.
    Updater u{.endpoints = config.endpoints,
              .public_key = config.public_key,
              .current = std::move(current.value()),
              .kind = config.kind,
              .os = config.os,
              .arch = config.arch,
              .file_to_replace = {},
              .stall = config.stall};
    u.file_to_replace = replaced_file(config);
    // Applies to every package kind, although only some of them replace this file.
    if (u.file_to_replace.empty()) return shell::fail("No such file or directory (os error 2)");
    return u;
}

std::string replaced_file(const Config& config) {
    std::optional<std::string> appimage = config.environment ? config.environment("APPIMAGE") : std::nullopt;
    // A variable that is set but empty counts as unset; otherwise the path would be empty and
    // make_updater would fail despite a known executable.
    if (appimage && !appimage->empty()) return *appimage;
    return config.executable ? config.executable() : std::string();
}

// Only the version is escaped, since its build part can hold a "+"; the other values go in as they
// stand. "/{{target}}-{{arch}}/{{current_version}}" gives "/linux-x86_64/1.2.3%2B7" for version
// 1.2.3+7.
std::string endpoint_address(const Updater& updater, std::string_view endpoint) {
    std::string version = encode_version(updater.current.text());
    std::string kind(kind_name(updater.kind));
    std::string s(endpoint);
    replace_all(s, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(s, "%7B%7Btarget%7D%7D", updater.os);
    replace_all(s, "%7B%7Barch%7D%7D", updater.arch);
    replace_all(s, "%7B%7Bbundle_type%7D%7D", kind);
    replace_all(s, "{{current_version}}", version);
    replace_all(s, "{{target}}", updater.os);
    replace_all(s, "{{arch}}", updater.arch);
    replace_all(s, "{{bundle_type}}", kind);
    return s;
}

shell::Result<std::optional<Update>> find_update(const Updater& updater) {
    // The latest endpoint failure worth reporting. It is returned only when no later endpoint
    // supplies a manifest or answers 204.
    std::optional<std::string> remembered;
    std::optional<Manifest> manifest;
    for (const auto& endpoint : updater.endpoints) {
        auto parsed = url::parse_with_reason(endpoint_address(updater, endpoint));
        // An address that does not parse once filled in ends the whole check; the remaining
        // endpoints are not tried.
        if (!parsed.url) return shell::fail(std::string(parsed.reason()));

        std::string body;
        net::Body sink{
            .wanted = [](long status, std::optional<std::uint64_t>) { return is_2xx(status) && status != 204; },
            .append = [&body](std::string_view chunk) -> std::optional<std::string> {
                // body never exceeds the limit, so the subtraction cannot wrap, whereas adding the
                // sizes first could overflow. With 1,048,000 bytes held, a chunk of 576 still fits
                // and one of 577 is refused.
                if (chunk.size() > MANIFEST_LIMIT - body.size()) return std::string(text::manifest_too_large);
                body.append(chunk);
                return std::nullopt;
            }};
        auto response = net::get(request(parsed.url->href(), "application/json", updater.stall, updater.proxy_login), sink);
        if (!response) {
            remembered = response.error();
            continue;
        }
        // A 204 is a full answer: it ends the search as "nothing newer" and drops failures
        // remembered from earlier endpoints.
        if (response->status == 204) return std::optional<Update>();
        // Other statuses leave remembered alone, so when every endpoint answers 404 the check ends
        // with no_valid_release.
        if (!is_2xx(response->status)) continue;
        auto read = read_manifest(body);
        if (read.manifest) {
            // remembered is tested before manifest below, so without this reset an earlier
            // endpoint's failure would hide this success.
            remembered.reset();
            manifest = std::move(read.manifest);
            break;
        }
        // A body that is not JSON ends the check, while a JSON manifest with another defect only
        // moves on to the next endpoint.
        if (read.error.not_json) return shell::fail(read.error.text);
        remembered = read.error.text;
    }
    if (remembered) return shell::fail(*remembered);
    if (!manifest) return shell::fail(std::string(text::no_valid_release));

    // Compared before a target is chosen, so a manifest that lacks this platform is an error only
    // when its version is newer.
    if (compare(manifest->version, updater.current) <= 0) return std::optional<Update>();
    auto target =
        choose_target(*manifest, platform_candidates(updater.os, updater.arch, kind_name(updater.kind)));
    if (!target) return shell::fail(target.error());
    return std::optional<Update>(Update{.version = manifest->version.text(),
                                       .notes = std::move(manifest->notes),
                                       .pub_date = std::move(manifest->pub_date),
                                       .download_url = std::move(target->url),
                                       .signature = std::move(target->signature),
                                       .public_key = updater.public_key,
                                       .file_to_replace = updater.file_to_replace,
                                       .kind = updater.kind,
                                       .stall = updater.stall,
                                       .budget = updater.budget,
                                       .proxy_login = updater.proxy_login});
}

shell::Status verify(const Update& update, std::span<const std::uint8_t> package) {
    auto key_text = decode_text(update.public_key);
    if (!key_text) return shell::fail(key_text.error());
    auto key = minisign::parse_public_key(key_text.value());
    if (!key) return shell::fail(key.error());
    auto sig_text = decode_text(update.signature);
    if (!sig_text) return shell::fail(sig_text.error());
    auto sig = minisign::parse_signature(sig_text.value());
    if (!sig) return shell::fail(sig.error());
    if (auto ok = minisign::verify(key.value(), sig.value(), package); !ok) return ok;
    // Read only after the signature has been accepted. Without this test a genuine signature on an
    // older package would pass for the announced version; a comment that names no version leaves
    // the decision to the signature alone.
    if (auto named = signed_version(sig->trusted_comment); named && !same_version(*named, update.version))
        return shell::fail(std::string(text::signed_for) + std::string(*named) + std::string(text::but_announced) +
                           update.version + std::string(text::tampered));
    return {};
}

bool DownloadBudget::take(std::size_t bytes) {
    std::lock_guard lock(mu_);
    // held_ never passes limit_, so the subtraction cannot wrap. With a limit of 100 and 60 held,
    // 40 more are taken but 50 are refused and held_ stays at 60.
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
}

void DownloadBudget::give(std::size_t bytes) {
    std::lock_guard lock(mu_);
    // Clamped, because held_ is unsigned and giving back too much would wrap it to a huge value
    // that blocks each later take.
    held_ -= std::min(bytes, held_);
}

std::size_t DownloadBudget::held() const {
    std::lock_guard lock(mu_);
    return held_;
}

shell::Result<Package> download(const Update& update) {
    // What this download holds of the shared budget, given back when it
    // ends: a kept package is no longer a download under way.
    struct Taken {
        DownloadBudget* budget;
        std::size_t bytes = 0;
        ~Taken() {
            if (budget) budget->give(bytes);
        }
    } taken{update.budget};
    net::FileBody sink{
        .wanted = [](long status, std::optional<std::uint64_t>) { return is_2xx(status); },
        // The package's file grows only as far as this allows: a size given
        // ahead is the file's size for good, and a body of unknown size is
        // let grow a step at a time.
        .room = [&](std::uint64_t total) -> std::optional<std::string> {
            if (total > PACKAGE_LIMIT) return std::string(text::package_too_large);
            // total is the whole size so far, not an increment, so only the growth is charged: 4
            // MiB and then 6 MiB takes 4 and then 2. A total that is not larger costs nothing.
            if (total > taken.bytes) {
                if (taken.budget && !taken.budget->take(std::size_t(total) - taken.bytes))
                    return std::string(text::package_too_large);
                // Recorded only once take has succeeded, so the destructor gives back exactly what
                // was counted.
                taken.bytes = std::size_t(total);
            }
            return std::nullopt;
        }};
    // The manifest that names the package came over https and the signature
    // guards its bytes, so a plain http address is taken as given; a
    // redirect, which nobody signed, must stay on https.
    net::Get get = request(update.download_url, "application/octet-stream", update.stall, update.proxy_login);
    get.protocols = "http,https";
    auto kept = net::get_sealed(get, sink);
    if (!kept) return shell::fail(kept.error());
    const net::Response& response = kept->response;
    // The sink wanted no body for such a status, so only the status line is reported, as in "404
    // Not Found".
    if (!is_2xx(response.status)) {
        std::string status = std::to_string(response.status);
        if (!response.reason.empty()) status += " " + response.reason;
        return shell::fail("`" + std::string(text::download_failed) + status + "`");
    }
    // Sealed before this check: nothing can change the bytes after it.
    if (auto ok = verify(update, kept->body.bytes()); !ok) return shell::fail(ok.error());
    // The explicit move is needed: body is a member of kept, not a local variable, so a plain
    // return would not move it.
    return std::move(kept->body);
}

Fetch fetch(const Updater& updater) {
    Fetch result;
    auto found = find_update(updater);
    if (!found) {
        result.outcome = Fetch::check_failed;
        result.error = found.error();
        return result;
    }
    // outcome starts as current, so an untouched result already says that nothing newer exists.
    if (!found.value()) return result;
    auto package = download(*found.value());
    if (!package) {
        result.outcome = Fetch::download_failed;
        result.error = package.error();
        return result;
    }
    result.outcome = Fetch::ready;
    // Moved only now, since download above still read the update through found.
    result.update = std::move(*found.value());
    result.package = std::move(package.value());
    return result;
}

}  // namespace updates
