// The updater: asks the update server whether a newer version exists, and
// downloads and verifies its package. Blocks on the network: call it from a
// task on the async runtime, never the main thread. It keeps no state between
// calls and shares nothing, so several checks may run at once.
//
// For the update cycle, the whole road in one call:
//
//     auto updater = updates::make_updater(updates::config_from(app.settings()));
//     if (!updater) ... updater.error() (no notification for this one)
//     auto found = updates::fetch(*updater);
//     switch (found.outcome) {
//         case updates::Fetch::current: ...            // nothing newer
//         case updates::Fetch::ready: ...              // found.update, found.package
//         case updates::Fetch::check_failed: ...       // found.error
//         case updates::Fetch::download_failed: ...    // found.error
//     }
//
// or the two steps apart: find_update, then download.
#pragma once

#include "net/get.hpp"
#include "shell/result.hpp"
#include "shell/settings.hpp"
#include "updates/manifest.hpp"
#include "updates/package.hpp"
#include "updates/version.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace updates {

// A manifest is a few hundred bytes of JSON; a megabyte leaves room for long
// release notes while a server that streams without end is cut off early.
constexpr std::size_t MANIFEST_LIMIT = 1 << 20;
// The package is held in memory until it is installed; beyond this it could
// not be held on the machines the app runs on, and no release of ours comes
// near it.
constexpr std::size_t PACKAGE_LIMIT = std::size_t(1) << 30;

// What the downloads under way hold together. Overlapping checks each
// download (the one that ends last is kept), and a server that streams
// without end would otherwise cost the package limit once per check: a
// download that would take the sum past limit fails as one past the package
// limit does. Any thread.
class DownloadBudget {
public:
    explicit DownloadBudget(std::size_t limit = PACKAGE_LIMIT) : limit_(limit) {}
    // Counts bytes in; false, counting nothing, when that would pass limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes);
    std::size_t held() const;

private:
    mutable std::mutex mu_;
    const std::size_t limit_;
    std::size_t held_ = 0;
};

// The product token the updater sends as its User-Agent: its own name and
// version, not the app's.
inline constexpr std::string_view USER_AGENT = "zolt-updater/1.0";

// The package kinds, with the names manifests and addresses use for them.
enum class PackageKind { deb, rpm, appimage, unknown };
// The build's marker ("deb", "rpm", "AppImage"); anything else is unknown.
PackageKind package_kind(std::string_view marker);
std::string_view kind_name(PackageKind kind);

struct Config {
    std::vector<std::string> endpoints;
    // base64 of the text of a minisign public-key file.
    std::string public_key;
    std::string current_version;
    PackageKind kind = PackageKind::unknown;
    std::string os = "linux";
    std::string arch;  // "x86_64" on the machines we build for
    // Reads an environment variable (APPIMAGE); nothing when unset.
    std::function<std::optional<std::string>(const char*)> environment;
    // The running program's path; "" when the system will not say.
    std::function<std::string()> executable;
    net::Stall stall;
};

// The app's own configuration: the built-in settings, this build's package
// kind and architecture, the process's environment and executable.
Config config_from(const shell::Settings& settings);

struct Updater {
    std::vector<std::string> endpoints;
    std::string public_key;
    Version current;
    PackageKind kind = PackageKind::unknown;
    std::string os;
    std::string arch;
    // For an AppImage, the file an installation replaces.
    std::string file_to_replace;
    net::Stall stall;
    // Shared by every download of the app; none: each is bounded alone.
    DownloadBudget* budget = nullptr;
    // The login the user gave the proxy, when one asked.
    std::optional<net::ProxyLogin> proxy_login = {};
};

// The update record: what a check found, and what the download and the
// installer need.
struct Update {
    std::string version;  // normalised: no leading "v"
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string download_url;
    std::string signature;
    std::string public_key;
    std::string file_to_replace;
    PackageKind kind = PackageKind::unknown;
    net::Stall stall;
    DownloadBudget* budget = nullptr;
    std::optional<net::ProxyLogin> proxy_login = {};
};

// Every endpoint must be https; the error is the text start-up fails with.
shell::Status check_endpoints(const std::vector<std::string>& endpoints);

// The file an AppImage (or unknown kind) installation replaces: the one
// APPIMAGE names, else the running program; "" when neither is known.
std::string replaced_file(const Config& config);

// Fails without endpoints, with one that is not https, with a current
// version that does not read, or when the executable cannot be found.
shell::Result<Updater> make_updater(const Config& config);

// Asks the endpoints in order. Nothing when the server has nothing newer
// (a 204, or a version not above the current one).
shell::Result<std::optional<Update>> find_update(const Updater& updater);

// Downloads the package into memory and verifies its signature; only a
// verified package is returned.
shell::Result<Package> download(const Update& update);

// Checks a package against the update's signature and public key, and the
// version the signature names (if any) against the one announced.
shell::Status verify(const Update& update, std::span<const std::uint8_t> package);

// The form the update template takes: the endpoint with its placeholders
// filled in ({{current_version}}, {{target}}, {{arch}}, {{bundle_type}},
// plain or percent-encoded).
std::string endpoint_address(const Updater& updater, std::string_view endpoint);

struct Fetch {
    enum Outcome { current, ready, check_failed, download_failed } outcome = current;
    std::optional<Update> update;  // ready
    Package package;               // ready: verified, held once
    std::string error;             // check_failed, download_failed
};

// find_update, then download when something newer was found.
Fetch fetch(const Updater& updater);

}  // namespace updates
