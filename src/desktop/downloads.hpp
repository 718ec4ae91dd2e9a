// Where a downloaded file goes: a name of the server's choosing made safe for
// the download folder, a partial file while it arrives, and a final name that
// never replaces a file the user already has. GLib and POSIX only; any thread.
#pragma once

#include "shell/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace desktop {

// A name the server suggests is cut to this many bytes before " (n)" and
// ".part" are added, so the longest form stays within the 255 bytes most
// Linux file systems allow in one name.
inline constexpr std::size_t DOWNLOAD_NAME_BYTES = 200;
// How many numbered names are tried before a download gives up: a folder
// with that many copies of one name is not one a person keeps.
inline constexpr int DOWNLOAD_NAME_TRIES = 1000;
// The name a download gets when the server suggests nothing usable.
inline constexpr std::string_view DOWNLOAD_FALLBACK_NAME = "download";
inline constexpr std::string_view PARTIAL_SUFFIX = ".part";
// What a failed download reports when the engine gave no reason.
inline constexpr std::string_view DOWNLOAD_FAILED = "the download failed";

// The suggested name as one plain file name: only its last path component,
// without control characters, leading dots or blanks, or invalid UTF-8; never
// empty.
std::string safe_file_name(std::string_view suggested);

// "report.csv" numbered 2 is "report (2).csv"; 0 leaves it as it is.
std::string numbered_name(std::string_view name, int n);

// The folder downloads go to: the user's download folder, else the home folder.
std::string download_folder();

// Creates an empty partial file for name in folder under a name nobody else
// holds and returns its path.
shell::Result<std::string> reserve_partial(const std::string& folder, const std::string& name);

// Moves the finished partial file to the first free numbered form of name in
// folder, never over an existing file, and returns the final path.
shell::Result<std::string> finish_partial(const std::string& partial, const std::string& folder, const std::string& name);

// How a download ended, as the window reports it.
struct DownloadOutcome {
    std::string name;   // the file name as saved, or as it would have been
    std::string path;   // empty when it failed
    std::string error;  // empty when it was saved
    bool operator==(const DownloadOutcome&) const = default;
};

// Ends a download of name whose bytes are in partial (empty when none was
// reserved), with the error that stopped it (empty when none did): without
// an error the partial file takes its final name in folder; otherwise, or
// when that fails, the partial file is deleted.
DownloadOutcome settle_download(const std::string& partial, const std::string& folder, const std::string& name,
                                const std::string& error);

}  // namespace desktop
