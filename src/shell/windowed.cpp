#include "shell/windowed.hpp"

#include "shell/paths.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace shell {

[[noreturn]] void run_windowed(const App& app, const char* module_file) {
    std::string self = executable_path();
    std::string dir = self.empty() ? "." : self.substr(0, self.rfind('/'));
    std::string module = dir + "/" + module_file;
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto entry = handle ? reinterpret_cast<WindowedMain>(dlsym(handle, WINDOWED_MAIN)) : nullptr;
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s could not start: %s\n", app.settings().identity.product_name.c_str(),
                     why ? why : "the window module is missing");
        app.core().finish(app, 101, false);
    }
    app.core().finish(app, entry(&app), false);
}

}  // namespace shell
