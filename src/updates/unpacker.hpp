// An update's program unpacked from its gzip-compressed tar by
// zolt-desktop-unpack, a process of its own boxed before it reads the
// archive (updates/unpack.hpp). Blocking: worker threads only.
#pragma once

#include "shell/result.hpp"

#include <chrono>
#include <span>

namespace updates {

// The most an unpacking may take: a gigabyte unpacks in seconds, and an
// archive the reader loops on must not keep the app from ending.
constexpr std::chrono::seconds UNPACK_TIME_LIMIT{300};

// What an unpacking found.
enum class Unpacked { done, not_found, too_large };

// Unpacks the first *.AppImage entry of archive into the file open for
// writing at output, from its start. The text says why it could not be
// read at all.
shell::Result<Unpacked> unpack_into(int output, std::span<const unsigned char> archive);

}  // namespace updates
