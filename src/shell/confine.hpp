// A box for a program that reads hostile bytes: after `confine::enter`, the
// process can no longer gain privileges, reaches only the paths its policy
// lists (Landlock, at the best version the kernel offers) and makes only the
// system calls its policy allows (a seccomp filter; every other call fails
// with an error). Nothing of it can be undone by the process or its threads.
//
// A policy is data: the program's own header lists each path and each call
// with the reason it is there, so the box can be read without the code.
// Beyond its paths, a box never binds a TCP port (Landlock 4 and later),
// reaches no service listening on an abstract socket (the session bus among
// them) and signals no process outside itself (Landlock 6 and later).
// No GLib: the boxed programs link nothing of the app.
#pragma once

#include "shell/result.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace shell::confine {

// What a boxed program may do beneath a path. Nothing is ever written,
// created, removed or run: reading is the one right there is.
enum class Rights {
    read,  // read files, list folders
};

struct PathRule {
    // An absolute path; when empty, the path is the value of the environment
    // variable `from_env` (a rule for a variable that is unset or empty is
    // left out).
    std::string_view path;
    std::string_view from_env;
    Rights rights = Rights::read;
    std::string_view why;
};

// A call allowed only when argument `index`, masked with `mask`, equals
// `value`.
struct ArgTest {
    unsigned index = 0;
    std::uint64_t mask = 0;
    std::uint64_t value = 0;
};

struct CallRule {
    std::string_view name;          // as the kernel's table names it
    std::optional<ArgTest> only;    // several lines for one call: any may hold
    int refused_with = 0;           // not allowed, but failing with this error
    std::string_view why;
};

// Calls not in a policy fail with this: to the program's libraries a
// refused call looks like one the system does not permit, which each of
// them already handles as a failure.
constexpr int REFUSED = EPERM;

struct Policy {
    std::string_view program;  // how the program is named in what it says
    std::span<const PathRule> paths;
    std::span<const CallRule> calls;
};

// Boxes the calling process. Call it while the process has one thread:
// every thread started later inherits the box, but none already running
// would. Fails (with the reason) when any part of the box cannot be set up,
// except Landlock on a kernel that lacks it, which `landlock_missing` then
// reports; the caller must not go on after a failure.
struct Entered {
    bool landlock_missing = false;
    int landlock_abi = 0;
};
shell::Result<Entered> enter(const Policy& policy);

}  // namespace shell::confine
