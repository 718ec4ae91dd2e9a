#include "desktop/downloads.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace desktop {

using shell::Result;
using shell::fail;

namespace {

// Characters that would let a name carry a line break into a file list, or
// make "exe.txt" read as "txt.exe" on screen.
bool is_control(gunichar c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool is_blank(gunichar c) { return g_unichar_isspace(c) || c == 0xA0; }

// Cuts s to at most max bytes without splitting a UTF-8 sequence.
std::string utf8_prefix(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return std::string(s.substr(0, end));
}

// Where the extension starts; a leading dot is no extension, and ".tar"
// stays with what follows it ("logs.tar.gz" numbers as "logs (1).tar.gz").
std::size_t extension_start(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name.size();
    std::string_view stem = name.substr(0, dot);
    if (stem.size() > 4 && g_ascii_strcasecmp(std::string(stem.substr(stem.size() - 4)).c_str(), ".tar") == 0)
        return dot - 4;
    return dot;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    std::size_t slash = suggested.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);

    char* valid = g_utf8_make_valid(last.data(), gssize(last.size()));
    std::string cleaned;
    for (const char* p = valid; *p; p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (is_control(c)) {
            cleaned += '_';
            continue;
        }
        // A hidden dot-file, or one that reads as blank, is no name to save under.
        if (cleaned.empty() && (c == '.' || is_blank(c))) continue;
        cleaned.append(p, size_t(g_utf8_next_char(p) - p));
    }
    g_free(valid);
    while (!cleaned.empty() && (cleaned.back() == ' ' || cleaned.back() == '.')) cleaned.pop_back();
    if (cleaned.empty()) return std::string(DOWNLOAD_FALLBACK_NAME);

    if (cleaned.size() > DOWNLOAD_NAME_BYTES) {
        std::size_t ext = extension_start(cleaned);
        std::string extension = cleaned.size() - ext <= 16 ? cleaned.substr(ext) : std::string();
        std::string stem = cleaned.substr(0, cleaned.size() - extension.size());
        cleaned = utf8_prefix(stem, DOWNLOAD_NAME_BYTES - extension.size()) + extension;
    }
    return cleaned;
}

std::string numbered_name(std::string_view name, int n) {
    if (n <= 0) return std::string(name);
    std::size_t ext = extension_start(name);
    return std::string(name.substr(0, ext)) + " (" + std::to_string(n) + ")" + std::string(name.substr(ext));
}

std::string download_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return downloads && *downloads ? downloads : g_get_home_dir();
}

Result<std::string> reserve_partial(const std::string& folder, const std::string& name) {
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return fail(std::strerror(errno));
    for (int n = 0; n < DOWNLOAD_NAME_TRIES; ++n) {
        std::string path = join(folder, numbered_name(name, n) + std::string(PARTIAL_SUFFIX));
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        if (errno != EEXIST) return fail(std::strerror(errno));
    }
    return fail("there is no free name for " + name);
}

Result<std::string> finish_partial(const std::string& partial, const std::string& folder, const std::string& name) {
    for (int n = 0; n < DOWNLOAD_NAME_TRIES; ++n) {
        std::string path = join(folder, numbered_name(name, n));
        if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return fail(std::strerror(errno));
        // A file system that cannot refuse to replace in a rename: a hard
        // link fails on an existing name just the same.
        if (link(partial.c_str(), path.c_str()) == 0) {
            unlink(partial.c_str());
            return path;
        }
        if (errno != EEXIST) return fail(std::strerror(errno));
    }
    return fail("there is no free name for " + name);
}

DownloadOutcome settle_download(const std::string& partial, const std::string& folder, const std::string& name,
                                const std::string& error) {
    std::string failed = error;
    if (failed.empty() && !partial.empty()) {
        auto saved = finish_partial(partial, folder, name);
        if (saved) return {.name = saved.value().substr(saved.value().rfind('/') + 1), .path = saved.value(), .error = {}};
        failed = saved.error();
    }
    // Half a file is no file: what arrived goes.
    if (!partial.empty()) unlink(partial.c_str());
    return {.name = name, .path = {}, .error = failed.empty() ? std::string(DOWNLOAD_FAILED) : failed};
}

}  // namespace desktop
