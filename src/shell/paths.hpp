#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The user's home folder: $HOME when set and not empty, otherwise the user
// database's. Nothing when neither says.
std::optional<std::string> home_dir();

// The user's data home: $XDG_DATA_HOME when it is an absolute path, otherwise
// ".local/share" in the home folder.
std::optional<std::string> data_home();

// The user's configuration home: $XDG_CONFIG_HOME when it is an absolute
// path, otherwise ".config" in the home folder ($HOME, or the user database
// when HOME is unset or empty). Nothing when no home folder can be found.
std::optional<std::string> config_home();

// The user's cache home: $XDG_CACHE_HOME when it is an absolute path,
// otherwise ".cache" in the home folder. Nothing when no home folder is found.
std::optional<std::string> cache_home();

// The application's own configuration folder: config_home() joined with the
// application identifier.
std::optional<std::string> app_config_dir(const std::string& identifier);

// The running program's own path ("" when the system will not say). A file
// replaced while the program runs (an update) shows with " (deleted)" after
// it; that suffix is dropped, so the path names the file there now.
std::string executable_path();

// The path of `name` in the running program's own folder ("." when the system
// will not say where the program is): where the program's other files are.
std::string beside_program(std::string_view name);

// The file name of the running program (the last component of its path).
std::string program_name();

}  // namespace shell
