// What every start of the app does before the app itself is loaded: hand the
// command line to a running instance, or load the module that holds the rest
// and run it. GLib and GIO only, so that a second start maps nothing else and
// ends in about the time of one bus call.
#pragma once

#include "shell/result.hpp"

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The bus contract other instances of the app speak, whatever their version.
inline constexpr const char* SINGLE_INSTANCE_INTERFACE = "org.SingleInstance.DBus";
inline constexpr const char* EXECUTE_METHOD = "ExecuteCallback";
inline constexpr std::string_view SINGLE_INSTANCE_SUFFIX = ".SingleInstance";

// A second start waits this long for the running instance's answer, not the
// bus's 25 s: the user is waiting for a window to come forward.
inline constexpr std::chrono::milliseconds HANDOFF_TIMEOUT{5000};

struct BusNames {
    std::string name;
    std::string path;
};

// The well-known name and object path for an application identifier;
// nothing when they would not be valid on the bus.
std::optional<BusNames> single_instance_names(std::string_view identifier);

// Text as UTF-8, every invalid byte sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The working folder as a second start reports it: valid UTF-8, "" when the
// folder cannot be found (it was deleted, for one).
std::string handoff_cwd();

// Refuses to run with AppImage variables set unless the program really runs
// from a mounted AppImage: those variables steer where an update is written.
Status check_appimage();

enum class Sent { Delivered, OwnerGone, Refused };

// Hands argv (made valid UTF-8) and cwd to the name's owner. OwnerGone when
// no live instance took the call: the name has no owner, or its owner left
// without answering, so this start may still become the first.
Sent execute(GDBusConnection* bus, const BusNames& names, const std::vector<std::string>& argv,
             const std::string& cwd);

// The early decision: true when a running instance took the command line (or
// a live one refused it), and this start should end with 0. False when it
// should go on to a full start, which decides again and settles any race: no
// instance answered, there is no session bus, or the environment is one the
// full start refuses with its own message.
bool hand_over(std::string_view identifier, const std::vector<std::string>& argv);

// The entry a module loaded by run_module exports.
using ModuleMain = int (*)(int argc, char** argv);
inline constexpr const char* MODULE_MAIN = "shell_module_main";

// Loads module_file from beside the executable and hands it the process;
// the module's exit status, or 101 with a message when it cannot be loaded.
int run_module(const char* module_file, std::string_view product_name, int argc, char** argv);

}  // namespace shell
