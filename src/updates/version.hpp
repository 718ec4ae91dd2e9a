// Semantic versions (semver.org 2.0.0) and RFC 3339 dates, as update
// manifests and signatures carry them.
#pragma once

#include "shell/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers after "-"
    std::vector<std::string> build;  // dot-separated identifiers after "+"

    std::string text() const;
    // Every part, build metadata included, is the same.
    bool operator==(const Version&) const = default;
};

// Reads a version exactly: no leading "v", no spaces, no leading zeros in
// numbers. The error names what is wrong.
shell::Result<Version> parse_version(std::string_view text);

// As parse_version, after dropping any leading "v" characters.
shell::Result<Version> parse_offered_version(std::string_view text);

// Precedence: major, minor, patch, then pre-release (a version without one
// ranks above the same version with one; identifiers compared in turn,
// numeric ones as numbers and below alphanumeric ones); build metadata,
// compared last as text, only breaks a tie.
std::strong_ordering compare(const Version& a, const Version& b);

// Checks that text is an RFC 3339 date-time ("2026-12-15T08:00:00Z",
// "2026-12-15T09:00:00.5+01:00"); the error names what is wrong. Nothing
// looser, since a manifest with a date that does not read is refused.
shell::Status check_rfc3339(std::string_view text);

}  // namespace updates
