// zolt-without-landlock PROGRAM [ARG...]: runs PROGRAM as a kernel without
// Landlock would, its Landlock calls failing as such a kernel's do (ENOSYS),
// everything else as usual. For the tests of what a boxed program does
// there; never shipped.
#include <seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zolt-without-landlock PROGRAM [ARG...]\n");
        return 2;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 2;
    for (const char* call : {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"})
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), seccomp_syscall_resolve_name(call), 0) != 0) return 2;
    if (seccomp_load(filter) != 0) return 2;
    seccomp_release(filter);
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 2;
}
