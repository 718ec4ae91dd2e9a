// The update server's manifest: reading it, and choosing this platform's
// package from it.
#pragma once

#include "shell/result.hpp"
#include "updates/version.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

// Where one platform's package is and its signature (base64 of the text of
// a minisign signature file).
struct Target {
    std::string url;
    std::string signature;
};

struct Manifest {
    Version version;           // any leading "v" dropped
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, checked
    // Static form: one entry per platform key. Empty in the dynamic form.
    std::map<std::string, Target> platforms;
    bool is_static = false;
    // Dynamic form: the package for whoever asked.
    std::optional<Target> dynamic;
};

// Reads a manifest body. Two kinds of failure, since an update server that
// sends something other than JSON ends the check, while JSON that is not a
// manifest lets the next endpoint be asked:
//   not_json: the text was not JSON ("error decoding response body: ...");
//   otherwise: the JSON reader's words for the member at fault.
struct ManifestError {
    bool not_json = false;
    std::string text;
};
struct ManifestRead {
    std::optional<Manifest> manifest;
    ManifestError error;  // meaningful only without a manifest
};
ManifestRead read_manifest(std::string_view body);

// The platform keys this build looks for, in order: "<os>-<arch>-<kind>"
// when the kind is known, then "<os>-<arch>". kind is the package kind's
// manifest name ("deb", "rpm", "appimage" or "unknown").
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch, std::string_view kind);

// The first candidate the manifest has both an address and a signature for;
// the dynamic form serves every candidate.
shell::Result<Target> choose_target(const Manifest& manifest, const std::vector<std::string>& candidates);

}  // namespace updates
