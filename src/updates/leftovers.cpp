#include "updates/leftovers.hpp"

#include "shell/files.hpp"
#include "updates/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace updates {

namespace fs = std::filesystem;

namespace {

bool named_as_ours(std::string_view name) {
    if (name.size() != TEMP_PREFIX.size() + TEMP_UNIQUE || !name.starts_with(TEMP_PREFIX)) return false;
    auto unique = name.substr(TEMP_PREFIX.size());
    return std::all_of(unique.begin(), unique.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A folder's entries, but for . and ..; nothing when it cannot be read.
std::vector<std::string> entries_of(int folder) {
    std::vector<std::string> names;
    int fd = ::dup(folder);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        if (names.size() > MAX_ENTRIES_LOOKED_AT) break;
    }
    ::closedir(dir);
    return names;
}

bool is_mine(const struct stat& st) { return st.st_uid == getuid(); }

// The program the folder's installation replaced, as it noted it; empty
// when it noted none that reads as an absolute path.
fs::path replaced_by(const fs::path& folder) {
    auto noted = shell::read_small_file((folder / REPLACES_FILE).string(), PATH_MAX);
    if (!noted || noted->empty() || noted->front() != '/' || noted->find('\0') != std::string::npos) return {};
    return fs::path(*noted).lexically_normal();
}

// What a killed installation left beside the program, and the program itself
// when its path has none. False when the folder must be kept: its backup may
// be the only copy of the program, and where it belongs is unknown.
bool see_to_program(const fs::path& folder) {
    const fs::path backup = folder / BACKUP_FILE;
    struct stat held {};
    const bool has_backup = ::lstat(backup.c_str(), &held) == 0 && S_ISREG(held.st_mode);
    const fs::path program = replaced_by(folder);
    if (program.empty()) return !has_backup;
    // Only where nobody else can swap a folder beneath us: a link made, or a
    // file removed, through a folder another user controls could land
    // anywhere.
    const auto place = only_ours(program.parent_path());
    if (!place) return true;
    const fs::path at = *place / program.filename();
    const fs::path unfinished = unfinished_program(at, folder);
    struct stat st {};
    if (::lstat(unfinished.c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_mine(st)) ::unlink(unfinished.c_str());
    // link, not rename: it never replaces a program that is there, however
    // it came.
    if (has_backup && ::lstat(at.c_str(), &st) != 0 && errno == ENOENT && ::link(backup.c_str(), at.c_str()) != 0)
        return false;  // the backup stays for a later start
    return true;
}

void sweep_folder(const fs::path& parent) {
    int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    shell::Fd parent_fd(dir);
    for (const std::string& name : entries_of(dir)) {
        if (!named_as_ours(name)) continue;
        int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Held until the folder is gone.
        shell::Fd lock(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !is_mine(st)) continue;
        // Held by a running installation, or on a file system without locks,
        // where whether one runs cannot be told.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
        const fs::path folder = parent / name;
        if (entries_of(fd).empty()) {
            if (std::time(nullptr) - st.st_ctime >= std::chrono::seconds(EMPTY_FOLDER_AGE).count())
                ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            continue;
        }
        if (!see_to_program(folder)) continue;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace

void sweep_leftovers(const fs::path& file_to_replace) {
    std::vector<fs::path> swept;
    for (const auto& parent : temp_parents(file_to_replace)) {
        // The cache folder and the program's may be one.
        if (std::find(swept.begin(), swept.end(), parent) != swept.end()) continue;
        swept.push_back(parent);
        sweep_folder(parent);
    }
}

}  // namespace updates
