// Installing a downloaded, verified update package. Debian and RPM packages go
// to the system's package manager with administrator rights; an AppImage (or
// a program of unknown kind) is replaced in place, with a backup that comes
// back if anything fails.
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
#include <span>
#include <string_view>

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
// How the temporary folder's unique name begins.
inline constexpr std::string_view TEMP_PREFIX = "zolt-update-";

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

}  // namespace updates
