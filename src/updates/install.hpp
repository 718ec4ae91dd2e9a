// Installing a downloaded, verified update package. Debian and RPM packages go
// to the system's package manager with administrator rights; an AppImage (or
// a program of unknown kind) is replaced in place: the new program is
// written whole beside the old one and renamed over it, so that the path
// holds one of the two, whole, whenever the app is killed.
//
// Synchronous: it runs the system's programs one after another and waits for
// each, password prompts included, on the calling thread.
#pragma once

#include "shell/gobject.hpp"
#include "shell/result.hpp"
#include "updates/updater.hpp"

#include <gio/gio.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace updates {

// Texts the installation can end with (besides the system's own).
inline constexpr std::string_view WRONG_PACKAGE = "invalid updater binary format";
inline constexpr std::string_view NO_TEMP_FOLDER = "failed to create temporary directory";
inline constexpr std::string_view INSTALL_FAILED = "Failed to install package";
inline constexpr std::string_view NOT_SAME_MOUNT = "temp directory is not on the same mount point as the app";
inline constexpr std::string_view NOT_IN_ARCHIVE = "binary for the current target not found in the archive";
inline constexpr std::string_view UNPACKED_TOO_LARGE =
    "The program in the update archive is larger than the 1 GiB an update may have.";

// The password dialogs' texts.
inline constexpr std::string_view PASSWORD_TITLE = "Authentication Required";
inline constexpr std::string_view PASSWORD_PROMPT = "Enter your password to install the update:";

// Fixed file names inside the temporary folder.
inline constexpr std::string_view DEB_FILE = "package.deb";
inline constexpr std::string_view RPM_FILE = "package.rpm";
inline constexpr std::string_view BACKUP_FILE = "current_app.AppImage";
// Beside the backup: the path of the program it was taken from.
inline constexpr std::string_view REPLACES_FILE = "replaces";
// How the temporary folder's unique name begins; mkdtemp adds six
// characters.
inline constexpr std::string_view TEMP_PREFIX = "zolt-update-";
inline constexpr std::size_t TEMP_UNIQUE = 6;

// A password dialog's answer longer than this is no password a person typed;
// it is thrown away (and wiped) rather than held or handed to sudo.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 4096;

// Ends the programs an installation is running (pkexec, a password dialog,
// sudo) when the app is ending, so that neither the app nor they are left
// waiting on each other. A program already running with the rights gained
// (the package manager as root) cannot be signalled and finishes. Any thread.
class InstallStop {
public:
    InstallStop() : cancel_(shell::Obj<GCancellable>::adopt(g_cancellable_new())) {}
    void stop() { g_cancellable_cancel(cancel_.get()); }
    bool stopped() const { return g_cancellable_is_cancelled(cancel_.get()); }
    GCancellable* cancellable() const { return cancel_.get(); }

private:
    shell::Obj<GCancellable> cancel_;
};

// Installs package, of the given kind. file_to_replace is the AppImage (or
// the running program) that an AppImage or unknown kind replaces; for deb and
// rpm its folder is the last place tried for the temporary folder. The
// temporary folder is gone when this returns, whatever the outcome.
shell::Status install_package(PackageKind kind, const std::filesystem::path& file_to_replace,
                              std::span<const unsigned char> package, const InstallStop* stop = nullptr);

// Writes the program an AppImage (or unknown kind) update holds into fd, a
// new, empty file of ours opened for writing: the bytes of a plain program,
// or the first *.AppImage of a gzip-compressed tar. Nothing else is touched;
// the caller gives the file its mode, flushes it and renames it into place.
shell::Status write_program_into(int fd, std::span<const unsigned char> package);

// The real path of folder when nobody but this user (and root) can redirect
// it: each folder from the root down is ours or root's, and none that others
// may write lacks the sticky bit. Nothing otherwise.
std::optional<std::filesystem::path> only_ours(const std::filesystem::path& folder);

// The places an installation makes its temporary folder in, in the order
// tried: the system's temporary folder, the user's cache folder, the folder
// of file_to_replace; those that cannot be determined, and those others
// could move beneath us, are left out. A folder made there is locked (flock
// on the folder) by the installation for as long as it exists.
std::vector<std::filesystem::path> temp_parents(const std::filesystem::path& file_to_replace);

// Where the new program is written, beside file_to_replace, by the
// installation whose temporary folder is folder: hidden, and named after
// both, so a sweep after a killed run knows it.
std::filesystem::path unfinished_program(const std::filesystem::path& file_to_replace,
                                         const std::filesystem::path& folder);

}  // namespace updates
