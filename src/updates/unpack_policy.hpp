// What the update unpacker may still do once it has boxed itself, before it
// reads the first byte of the archive: libarchive and zlib parse every byte
// of it, so code an archive managed to run there can read no file at all,
// write only the one file the app gave it to unpack into, and start
// nothing. Internal to src/updates.
#pragma once

#include "shell/confine.hpp"
#include "updates/unpack.hpp"

#include <array>
#include <fcntl.h>

namespace updates::unpack_policy {

using shell::confine::ArgTest;
using shell::confine::CallRule;
using shell::confine::PathRule;

// No path at all: the archive and the output come as descriptors.
inline constexpr std::array<PathRule, 0> PATHS = {};

inline constexpr std::uint64_t ALL_BITS = ~std::uint64_t(0);

// Every call the unpacker makes after the box; any other fails with an
// error (shell::confine::REFUSED): no file is opened, no process made or
// program run, no socket opened.
inline constexpr std::array CALLS = {
    CallRule{"brk", {}, 0, "the heap"},
    CallRule{"mmap", {}, 0, "memory for the archive reader's buffers"},
    CallRule{"munmap", {}, 0, "memory given back"},
    CallRule{"mremap", {}, 0, "buffers grown by realloc"},
    CallRule{"madvise", {}, 0, "memory malloc no longer needs"},
    CallRule{"read", ArgTest{0, ALL_BITS, 0}, 0, "the archive, from its stream"},
    CallRule{"fstat", {}, 0, "the archive reader asking what its stream is"},
    CallRule{"newfstatat", ArgTest{3, AT_EMPTY_PATH, AT_EMPTY_PATH}, 0, "the same, as glibc asks it"},
    CallRule{"lseek", {}, 0, "the archive reader trying to skip on its stream (which refuses it)"},
    CallRule{"pwrite64", ArgTest{0, ALL_BITS, unpack::OUTPUT_FD}, 0, "the program, into the output file only"},
    CallRule{"ftruncate", ArgTest{0, ALL_BITS, unpack::OUTPUT_FD}, 0, "the output's length, for a sparse end"},
    CallRule{"write", ArgTest{0, ALL_BITS, 1}, 0, "the report, on its pipe only"},
    CallRule{"close", {}, 0, "the stream, at the end"},
    CallRule{"futex", {}, 0, "a lock in the C library"},
    CallRule{"getrandom", {}, 0, "malloc's first use"},
    CallRule{"rt_sigreturn", {}, 0, "the end of a signal handler"},
    CallRule{"rt_sigprocmask", {}, 0, "abort(), ending the program itself"},
    CallRule{"tgkill", {}, 0, "the same"},
    CallRule{"gettid", {}, 0, "the same"},
    CallRule{"getpid", {}, 0, "the same"},
    CallRule{"exit_group", {}, 0, "the end"},
};

inline constexpr shell::confine::Policy POLICY{
    .program = unpack::PROGRAM,
    .paths = PATHS,
    .calls = CALLS,
};

}  // namespace updates::unpack_policy
