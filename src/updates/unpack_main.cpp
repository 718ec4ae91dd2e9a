// zolt-desktop-unpack: the program of an update that comes as a
// gzip-compressed tar, unpacked by a process that can write nothing else.
// The app starts it for one archive (updates/unpack.hpp says how) and reads
// its one report.
#include "shell/confine.hpp"
#include "updates/unpack.hpp"
#include "updates/unpack_policy.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using namespace updates::unpack;

// The archive is read from its stream in blocks this large: a pipe or
// socket hands over no more at a time.
constexpr std::size_t READ_BLOCK = 64 << 10;

int report(char kind, std::string_view text = {}) {
    std::string message(1, kind);
    message += text.substr(0, MAX_REPORT - 1);
    std::string_view rest = message;
    while (!rest.empty()) {
        ssize_t n = ::write(1, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 1;
        rest.remove_prefix(std::size_t(n));
    }
    return 0;
}

bool has_appimage_extension(std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    // A leading dot makes a hidden name, not an extension.
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

int failed(archive* a) {
    const char* why = archive_error_string(a);
    return report(FAILED, why ? why : "Could not read the update archive");
}

// The first regular entry named *.AppImage, into OUTPUT_FD; entries that
// cannot be read are skipped.
int unpack() {
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    if (!a) return report(FAILED, "Could not read the update archive: out of memory");
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_fd(a.get(), 0, READ_BLOCK) != ARCHIVE_OK) return failed(a.get());
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) break;
        if (r == ARCHIVE_RETRY || !entry) continue;
        const char* name = archive_entry_pathname(entry);
        if (!name || archive_entry_filetype(entry) != AE_IFREG || !has_appimage_extension(name)) continue;

        const la_int64_t size = archive_entry_size(entry);
        if (size < 0 || std::uint64_t(size) > LIMIT) return report(TOO_LARGE);
        for (;;) {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            int got = archive_read_data_block(a.get(), &block, &length, &offset);
            if (got == ARCHIVE_EOF) break;
            if (got < ARCHIVE_WARN) return failed(a.get());
            if (offset < 0 || std::uint64_t(offset) + length > LIMIT) return report(TOO_LARGE);
            const char* bytes = static_cast<const char*>(block);
            while (length > 0) {
                ssize_t n = ::pwrite(OUTPUT_FD, bytes, length, off_t(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return report(FAILED, std::strerror(n < 0 ? errno : ENOSPC));
                bytes += n;
                offset += n;
                length -= std::size_t(n);
            }
        }
        // A sparse tail leaves the file short of its length; the entry's size is the truth.
        if (::ftruncate(OUTPUT_FD, off_t(size)) != 0) return report(FAILED, std::strerror(errno));
        return report(DONE);
    }
    return report(NOT_FOUND);
}

}  // namespace

int main(int, char** argv) {
    // Started from its path by the app with exactly these descriptors; any
    // other it was given goes before the box.
    if (argv[0]) prctl(PR_SET_NAME, basename(argv[0]));
    closefrom(OUTPUT_FD + 1);
    if (::fcntl(0, F_GETFD) < 0 || ::fcntl(1, F_GETFD) < 0 || ::fcntl(OUTPUT_FD, F_GETFD) < 0) return 2;
    const int app_errors = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, 2);
        ::close(null);
    }
    // Made ready before the box: libarchive sets its locale and character
    // conversions up on its first use, which could ask for files.
    archive_read_free(archive_read_new());
    // The one point of boxing: from here on nothing but updates::unpack_policy.
    const std::string name(updates::unpack_policy::POLICY.program);
    auto entered = shell::confine::enter(updates::unpack_policy::POLICY);
    if (!entered) ::dprintf(app_errors, "%s: %s\n", name.c_str(), entered.error().c_str());
    // A kernel without Landlock is said by the fetch program, which every
    // update comes through first; here the filter alone already keeps every
    // file out of reach, since no call that opens one is allowed.
    if (app_errors >= 0) ::close(app_errors);
    if (!entered) return 1;
    return unpack();
}
