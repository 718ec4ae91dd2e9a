#include "shell/library.hpp"

#include <dlfcn.h>

namespace shell {

Result<Library> Library::open(const char* soname) {
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(why ? why : std::string("Could not open ") + soname);
    }
    return Library(handle);
}

void* Library::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace shell
