// The temporary folders of installations that were killed: a copy of a
// package (a hundred megabytes for an AppImage) each, which nothing else
// would ever remove. Worker threads only: it reads folders and removes files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

namespace updates {

// A folder of ours that is empty and unlocked may be one an installation has
// just made and not yet locked: it is left until it is this old.
inline constexpr std::chrono::minutes EMPTY_FOLDER_AGE{1};

// The system's temporary folder is shared: another user can fill it with
// names, and each is looked at. Past this many entries in one folder the
// sweep stops there; a folder of ours beyond them waits for a start when
// the folder holds fewer.
inline constexpr std::size_t MAX_ENTRIES_LOOKED_AT = 100'000;

// In each place temp_parents names for file_to_replace, removes the
// installations' temporary folders (named TEMP_PREFIX and six letters or
// digits) that are this user's and that no running installation holds
// locked, with what they hold. Before a folder goes, the program it was
// made to replace is seen to: the unfinished new program beside it is
// removed, and the backup inside is put back when the path has no program
// (never over one). A folder whose backup cannot be told where it belongs
// (made by an older version) is kept: it may be the only copy.
void sweep_leftovers(const std::filesystem::path& file_to_replace);

}  // namespace updates
