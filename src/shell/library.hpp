// A system library opened when a feature first needs it. Every library linked
// to the app is mapped and relocated at each start, before the window shows,
// though most starts never check an update's signature or unpack one.
#pragma once

#include "shell/result.hpp"

namespace shell {

class Library {
public:
    // By the name its package installs (its soname). It stays open for the
    // rest of the process: another thread may be running its code at exit.
    static Result<Library> open(const char* soname);

    // Sets `to` to the named function; false when the library has none.
    template <typename F>
    bool bind(const char* name, F*& to) const {
        to = reinterpret_cast<F*>(symbol(name));
        return to != nullptr;
    }

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* symbol(const char* name) const;

    void* handle_;
};

}  // namespace shell
