// What the fetch program may still do once it has boxed itself, before it
// reads the first byte of a request: every byte a server sends is parsed in
// it, by libcurl and its TLS library, so code a server managed to run there
// must find nothing of the user's to read, nowhere to write and nothing to
// start. What it needs is name resolution, the trust store, the libraries
// loaded late, and sockets to the server or a proxy. Internal to src/net.
#pragma once

#include "shell/confine.hpp"

#include <array>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace net::fetch_policy {

using shell::confine::ArgTest;
using shell::confine::CallRule;
using shell::confine::PathRule;
using shell::confine::Rights;

// Read only, each beneath its path; a path this system lacks grants nothing.
inline constexpr std::array PATHS = {
    PathRule{"/etc/hosts", {}, Rights::read, "names the system answers itself (localhost, the machine's own)"},
    PathRule{"/etc/host.conf", {}, Rights::read, "the resolver's order, read by glibc before a lookup"},
    PathRule{"/etc/nsswitch.conf", {}, Rights::read, "which of files, dns, resolve a lookup asks"},
    PathRule{"/etc/resolv.conf", {}, Rights::read, "the name servers a lookup asks"},
    PathRule{"/etc/gai.conf", {}, Rights::read, "the order of addresses a lookup returns"},
    PathRule{"/run/systemd/resolve", {}, Rights::read, "where resolv.conf points on a system with systemd-resolved"},
    PathRule{"/etc/localtime", {}, Rights::read, "the time zone, read when a certificate's dates are checked"},
    PathRule{"/usr/share/zoneinfo", {}, Rights::read, "where /etc/localtime points"},
    PathRule{"/etc/ssl", {}, Rights::read, "the system's trust store (Debian, openSUSE) and OpenSSL's settings"},
    PathRule{"/etc/pki", {}, Rights::read, "the system's trust store (Fedora and its kin)"},
    PathRule{"/etc/ca-certificates", {}, Rights::read, "the trust store's sources, where its files point"},
    PathRule{"/usr/share/ca-certificates", {}, Rights::read, "the certificates the trust store's links point to"},
    PathRule{"/usr/lib/ssl", {}, Rights::read, "OpenSSL's settings (openssl.cnf), read when a TLS handle is made"},
    PathRule{"/etc/crypto-policies", {}, Rights::read, "the system-wide TLS policy OpenSSL's settings include (Fedora)"},
    PathRule{"/proc/sys/crypto", {}, Rights::read, "whether the system runs in FIPS mode, asked by OpenSSL"},
    PathRule{"/etc/ld.so.cache", {}, Rights::read, "where a library loaded late (a name service module) is found"},
    PathRule{"/usr/lib", {}, Rights::read, "libraries loaded late: name service modules, OpenSSL's providers"},
    PathRule{"/usr/lib64", {}, Rights::read, "the same, where a distribution keeps 64-bit libraries apart"},
    PathRule{"/lib", {}, Rights::read, "the same, on a system whose /lib is not a link to /usr/lib"},
    PathRule{"/lib64", {}, Rights::read, "the same"},
    PathRule{"/usr/local/lib", {}, Rights::read, "the same, for libraries the administrator installed"},
    PathRule{{}, "SSL_CERT_FILE", Rights::read, "the trust store the user's environment names instead"},
    PathRule{{}, "SSL_CERT_DIR", Rights::read, "the same, as a folder"},
};

// Opening for reading only: neither creating, truncating nor writing.
inline constexpr std::uint64_t OPEN_WRITES = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | __O_TMPFILE;
inline constexpr std::uint64_t ALL_BITS = ~std::uint64_t(0);

// Every call the program makes after the box, and nothing else; any other
// fails with an error (shell::confine::REFUSED). Not here, among others:
// execve and execveat (no program is run), fork, vfork and a clone without
// CLONE_THREAD (no process is made), ptrace and process_vm_* (no other
// process is reached), every call that creates, renames, links or removes
// a file, mount, bind and listen.
inline constexpr std::array CALLS = {
    // Memory.
    CallRule{"brk", {}, 0, "the heap"},
    CallRule{"mmap", {}, 0, "memory, and libraries loaded late (Landlock decides which files)"},
    CallRule{"munmap", {}, 0, "memory given back"},
    CallRule{"mremap", {}, 0, "buffers grown by realloc"},
    CallRule{"mprotect", {}, 0, "a library's segments as it loads, a thread's stack guard"},
    CallRule{"madvise", {}, 0, "memory a thread or malloc no longer needs"},
    // Threads: libcurl resolves names on a thread of its own.
    CallRule{"clone", ArgTest{0, CLONE_THREAD, CLONE_THREAD}, 0, "a thread, never a process"},
    CallRule{"clone3", {}, ENOSYS, "its arguments cannot be read by a filter; glibc then makes the thread by clone"},
    CallRule{"set_robust_list", {}, 0, "a new thread's lock list"},
    CallRule{"rseq", {}, 0, "a new thread's registration with the scheduler"},
    CallRule{"set_tid_address", {}, 0, "a thread's start"},
    CallRule{"futex", {}, 0, "locks and waiting for a thread"},
    CallRule{"gettid", {}, 0, "a thread's own id"},
    CallRule{"getpid", {}, 0, "OpenSSL's fork check"},
    CallRule{"exit", {}, 0, "a thread's end"},
    CallRule{"exit_group", {}, 0, "the program's end"},
    CallRule{"sched_getaffinity", {}, 0, "the number of processors, asked by glibc"},
    CallRule{"sched_yield", {}, 0, "a lock that spins"},
    // Signals: its own only (Landlock scopes them to the box).
    CallRule{"rt_sigaction", {}, 0, "signal handlers libraries set"},
    CallRule{"rt_sigprocmask", {}, 0, "a thread's signals blocked while it starts"},
    CallRule{"rt_sigreturn", {}, 0, "the end of a signal handler"},
    CallRule{"sigaltstack", {}, 0, "a thread's signal stack"},
    CallRule{"tgkill", {}, 0, "abort(), ending the program itself"},
    CallRule{"restart_syscall", {}, 0, "a wait resumed after a signal"},
    // Files: Landlock decides which may be read; none may be written.
    CallRule{"openat", ArgTest{2, OPEN_WRITES, 0}, 0, "reading the trust store, the resolver's files, libraries"},
    CallRule{"read", {}, 0, "the request, and files opened for reading"},
    CallRule{"pread64", {}, 0, "a library's headers as it loads"},
    CallRule{"write", {}, 0, "answers to the app, on its pipe"},
    CallRule{"pwrite64", {}, 0, "the body into the app's memory file"},
    CallRule{"lseek", {}, 0, "reading a file opened for reading"},
    CallRule{"close", {}, 0, "a descriptor done with"},
    CallRule{"fcntl", {}, 0, "a socket made non-blocking, close-on-exec"},
    CallRule{"newfstatat", {}, 0, "a file's size: the memory file's room, a library's"},
    CallRule{"fstat", {}, 0, "the same, by older callers"},
    CallRule{"statx", {}, 0, "the same, by newer ones"},
    CallRule{"getdents64", {}, 0, "a trust-store folder (SSL_CERT_DIR) listed"},
    CallRule{"access", {}, 0, "whether a file the resolver or OpenSSL may read is there"},
    CallRule{"faccessat", {}, 0, "the same"},
    CallRule{"faccessat2", {}, 0, "the same"},
    CallRule{"readlink", {}, 0, "OpenSSL finding its own module"},
    CallRule{"ioctl", ArgTest{1, ALL_BITS, FIONREAD}, 0, "the resolver asking how much an answer holds"},
    // The network: sockets to the server, a proxy or a name server.
    CallRule{"socket", ArgTest{0, ALL_BITS, AF_INET}, 0, "a connection over IPv4"},
    CallRule{"socket", ArgTest{0, ALL_BITS, AF_INET6}, 0, "a connection over IPv6, and libcurl's check that IPv6 works"},
    CallRule{"socketpair", {}, 0, "libcurl's wake-up of a request waiting on its resolver thread"},
    CallRule{"connect", {}, 0, "to the server, a proxy or a name server"},
    CallRule{"getsockopt", {}, 0, "whether a connection was made"},
    CallRule{"setsockopt", {}, 0, "TCP_NODELAY, keep-alive"},
    CallRule{"getsockname", {}, 0, "the connection's own address, which libcurl records"},
    CallRule{"getpeername", {}, 0, "the server's address, which libcurl records"},
    CallRule{"sendto", {}, 0, "bytes to the server"},
    CallRule{"recvfrom", {}, 0, "bytes from the server"},
    CallRule{"sendmsg", {}, 0, "a query to a name server"},
    CallRule{"sendmmsg", {}, 0, "the two queries (IPv4 and IPv6) of one lookup"},
    CallRule{"recvmsg", {}, 0, "a name server's answer"},
    CallRule{"shutdown", {}, 0, "a connection ended"},
    CallRule{"poll", {}, 0, "waiting on a socket or the app's pipe"},
    CallRule{"ppoll", {}, 0, "the same"},
    CallRule{"pselect6", {}, 0, "the same"},
    // Time and randomness.
    CallRule{"clock_gettime", {}, 0, "time-outs (where the vDSO cannot answer)"},
    CallRule{"gettimeofday", {}, 0, "the same"},
    CallRule{"clock_nanosleep", {}, 0, "a short wait between tries"},
    CallRule{"nanosleep", {}, 0, "the same"},
    CallRule{"getrandom", {}, 0, "TLS keys"},
    // What libraries ask of the system.
    CallRule{"sysinfo", {}, 0, "the memory size, asked by OpenSSL"},
    CallRule{"prlimit64", {}, 0, "the stack limit, asked when a thread starts"},
    CallRule{"uname", {}, 0, "the kernel's version, asked by the resolver"},
    CallRule{"getuid", {}, 0, "who runs the program, asked by libraries"},
    CallRule{"geteuid", {}, 0, "the same"},
    CallRule{"getgid", {}, 0, "the same"},
    CallRule{"getegid", {}, 0, "the same"},
};

inline constexpr shell::confine::Policy POLICY{
    .program = "zolt-desktop-fetch",
    .paths = PATHS,
    .calls = CALLS,
};

}  // namespace net::fetch_policy
