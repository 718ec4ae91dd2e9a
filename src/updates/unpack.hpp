// How the app and its update unpacker speak. The app starts
// zolt-desktop-unpack, beside its own program, with three descriptors: the
// update archive as a stream to read (0), a pipe for the one report (1) and
// the file the program is unpacked into, open for writing (OUTPUT_FD). The
// unpacker boxes itself before it reads a byte of the archive; the output
// file is the one thing it can write. Internal to src/updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace updates::unpack {

constexpr std::string_view PROGRAM = "zolt-desktop-unpack";

constexpr int OUTPUT_FD = 3;

// The report: one of these bytes, and for FAILED the archive reader's text.
constexpr char DONE = 'K';          // the first *.AppImage entry is in the output
constexpr char NOT_FOUND = 'N';     // no entry names an AppImage
constexpr char TOO_LARGE = 'L';     // the entry unpacks past LIMIT
constexpr char FAILED = 'E';        // the archive could not be read

// No report is longer: the kind and a library's error text.
constexpr std::size_t MAX_REPORT = 4096;

// The most an unpacked program may be: what the download budget allows a
// package (updates::PACKAGE_LIMIT, which the app checks it against), since a
// small archive can unpack to far more than it holds.
constexpr std::uint64_t LIMIT = std::uint64_t(1) << 30;

}  // namespace updates::unpack
