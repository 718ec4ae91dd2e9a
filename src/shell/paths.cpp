#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace shell {

std::optional<std::string> home_dir() {
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

namespace {
// A base directory per the XDG rule: the variable when it holds an absolute
// path, otherwise the fallback inside the home folder.
std::optional<std::string> xdg_home(const char* variable, const char* fallback) {
    const char* xdg = std::getenv(variable);
    if (xdg && xdg[0] == '/') return std::string(xdg);
    auto h = home_dir();
    if (!h || h->empty()) return std::nullopt;
    return *h + "/" + fallback;
}
}  // namespace

std::optional<std::string> config_home() { return xdg_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::string> cache_home() { return xdg_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> data_home() { return xdg_home("XDG_DATA_HOME", ".local/share"); }

std::optional<std::string> app_config_dir(const std::string& identifier) {
    auto base = config_home();
    if (!base) return std::nullopt;
    return *base + "/" + identifier;
}

std::string executable_path() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string path(self, size_t(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

std::string beside_program(std::string_view name) {
    std::string self = executable_path();
    std::string dir = self.empty() ? "." : self.substr(0, self.rfind('/'));
    return dir + "/" + std::string(name);
}

std::string program_name() {
    std::string path = executable_path();
    return path.substr(path.rfind('/') + 1);
}

}  // namespace shell
