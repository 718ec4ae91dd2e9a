#include "shell/confine.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace shell::confine {

namespace {

// Landlock's rights by the version that brought them. The kernel's values
// never change; the headers of an older system (Debian 12's stop at
// version 2) lack the later ones, so they are written out here.
constexpr std::uint64_t FS_EXECUTE = 1ull << 0;
constexpr std::uint64_t FS_READ_FILE = 1ull << 2;
constexpr std::uint64_t FS_READ_DIR = 1ull << 3;
constexpr std::uint64_t FS_ALL_V1 = (1ull << 13) - 1;  // execute to make_sym
constexpr std::uint64_t FS_REFER = 1ull << 13;         // version 2
constexpr std::uint64_t FS_TRUNCATE = 1ull << 14;      // version 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ull << 15;     // version 5
constexpr std::uint64_t NET_BIND_TCP = 1ull << 0;      // version 4
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX = 1ull << 0;  // version 6
constexpr std::uint64_t SCOPE_SIGNAL = 1ull << 1;         // version 6
static_assert(FS_EXECUTE == LANDLOCK_ACCESS_FS_EXECUTE && FS_REFER == LANDLOCK_ACCESS_FS_REFER);

// The ruleset's attributes as the latest version knows them; the kernel is
// given as many bytes of it as its version reads.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;  // version 4
    std::uint64_t scoped = 0;              // version 6
};
constexpr std::size_t ATTR_SIZE_V1 = 8;
constexpr std::size_t ATTR_SIZE_V4 = 16;
constexpr std::size_t ATTR_SIZE_V6 = 24;

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string failed(std::string_view what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

// Every right the kernel knows of, so that each is refused unless a rule
// grants it.
std::uint64_t handled_fs(int abi) {
    std::uint64_t rights = FS_ALL_V1;
    if (abi >= 2) rights |= FS_REFER;
    if (abi >= 3) rights |= FS_TRUNCATE;
    if (abi >= 5) rights |= FS_IOCTL_DEV;
    return rights;
}

// The one path rule's rights, as Landlock grants them to what the path is.
std::uint64_t granted(Rights rights, bool folder) {
    switch (rights) {
        case Rights::read: return folder ? FS_READ_FILE | FS_READ_DIR : FS_READ_FILE;
    }
    return 0;
}

// Adds the policy's paths to the ruleset. A path that does not exist on
// this system (the certificate folder of another distribution) is left out:
// it grants nothing there.
Status add_paths(int ruleset, std::span<const PathRule> paths) {
    for (const PathRule& rule : paths) {
        std::string path(rule.path);
        if (path.empty()) {
            const char* value = std::getenv(std::string(rule.from_env).c_str());
            if (!value || !*value) continue;
            path = value;
        }
        Fd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (at.fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) continue;
            return fail(failed("Could not open " + path + " for the box", errno));
        }
        struct stat st {};
        if (::fstat(at.fd, &st) != 0) return fail(failed("Could not read " + path + " for the box", errno));
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = granted(rule.rights, S_ISDIR(st.st_mode));
        beneath.parent_fd = at.fd;
        if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0)
            return fail(failed("Could not let the box read " + path, errno));
    }
    return {};
}

// Landlock at the best version the kernel offers; nothing (and missing) on
// a kernel without it.
Status enter_landlock(const Policy& policy, Entered& entered) {
    long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) {
        // Not built into this kernel, or turned off at its start.
        if (errno == ENOSYS || errno == EOPNOTSUPP) {
            entered.landlock_missing = true;
            return {};
        }
        return fail(failed("Could not ask the kernel for Landlock", errno));
    }
    entered.landlock_abi = int(abi);
    RulesetAttr attr;
    attr.handled_access_fs = handled_fs(int(abi));
    std::size_t size = ATTR_SIZE_V1;
    if (abi >= 4) {
        // Connecting stays open: the server and a proxy may listen on any
        // port. Binding one is never needed.
        attr.handled_access_net = NET_BIND_TCP;
        size = ATTR_SIZE_V4;
    }
    if (abi >= 6) {
        attr.scoped = SCOPE_ABSTRACT_UNIX | SCOPE_SIGNAL;
        size = ATTR_SIZE_V6;
    }
    Fd ruleset(int(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (ruleset.fd < 0) return fail(failed("Could not make the box's ruleset", errno));
    if (Status added = add_paths(ruleset.fd, policy.paths); !added) return added;
    if (::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) != 0)
        return fail(failed("Could not enter the box's ruleset", errno));
    return {};
}

struct FilterDeleter {
    void operator()(void* ctx) const { seccomp_release(ctx); }
};

Status enter_seccomp(const Policy& policy) {
    std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ERRNO(REFUSED)));
    if (!filter) return fail("Could not make the box's call filter");
    for (const CallRule& rule : policy.calls) {
        std::string name(rule.name);
        int call = seccomp_syscall_resolve_name(name.c_str());
        if (call == __NR_SCMP_ERROR) return fail("The box's call filter names an unknown call: " + name);
        std::uint32_t action = rule.refused_with ? SCMP_ACT_ERRNO(std::uint32_t(rule.refused_with)) : SCMP_ACT_ALLOW;
        int added = rule.only ? seccomp_rule_add(filter.get(), action, call, 1,
                                                 SCMP_CMP(rule.only->index, SCMP_CMP_MASKED_EQ, rule.only->mask,
                                                          rule.only->value))
                              : seccomp_rule_add(filter.get(), action, call, 0);
        if (added != 0) return fail(failed("Could not add " + name + " to the box's call filter", -added));
    }
    if (int loaded = seccomp_load(filter.get()); loaded != 0)
        return fail(failed("Could not enter the box's call filter", -loaded));
    return {};
}

}  // namespace

Result<Entered> enter(const Policy& policy) {
    // Without it neither Landlock nor a filter may be entered unprivileged,
    // and nothing the process could still run would gain rights.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail(failed("Could not give up new privileges", errno));
    Entered entered;
    if (Status landlock = enter_landlock(policy, entered); !landlock) return fail(landlock.error());
    // Last: the filter refuses the calls that set up Landlock.
    if (Status filtered = enter_seccomp(policy); !filtered) return fail(filtered.error());
    return entered;
}

}  // namespace shell::confine
