// Every text the updater can answer with, in one place. Texts that come from
// a library (libcurl, the JSON reader, the version and date readers) are
// formed where they arise; these are the updater's own.
#pragma once

#include <string_view>

namespace updates::text {

// Holds the updater's fixed messages as constants. Some are whole sentences; others are pieces
// whose outer spaces and punctuation matter, because a value is joined on before or after them.
inline constexpr std::string_view no_endpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view insecure_endpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view no_valid_release = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view decoding = "error decoding response body: ";
// For the dynamic form only; an entry under `platforms` gets a text that names the entry.
inline constexpr std::string_view url_not_set = "the `url` field was not set on the updater response";
inline constexpr std::string_view signature_not_set = "the `signature` field was not set on the updater response";
inline constexpr std::string_view invalid_pub_date = "invalid value for `pub_date`: ";
// choose_target puts the quoted list of keys, in backticks, between this and fallback_after.
inline constexpr std::string_view fallback_before = "None of the fallback platforms ";
inline constexpr std::string_view fallback_after = " were found in the response `platforms` object";
inline constexpr std::string_view download_failed = "Download request failed with status: ";
inline constexpr std::string_view manifest_too_large = "The update manifest is larger than the 1 MiB a manifest may have.";
// The figure is plain text, so it has to be changed by hand along with the limit.
inline constexpr std::string_view package_too_large = "The update is larger than the 1 GiB an update may have.";

inline constexpr std::string_view not_utf8 =
    "The signature or public key could not be decoded as text: each must be the base64 of a minisign file's "
    "contents.";
inline constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
// For a key this means any tag but "Ed", for a signature any but "Ed" and "ED".
inline constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view other_key = "The signature was created with a different key than the one provided";
// Shared by both checks in verify, so it does not tell which signature failed.
inline constexpr std::string_view verification_failed = "The signature verification failed";
inline constexpr std::string_view signed_for = "The update was signed for version ";
inline constexpr std::string_view but_announced = " but the update endpoint announced version ";
inline constexpr std::string_view tampered =
    ". The endpoint response may have been tampered with to force installing a different release.";

}  // namespace updates::text
