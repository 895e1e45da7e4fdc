// without_confinement landlock|seccomp|both PROGRAM [ARG...]
//
// Runs PROGRAM as a kernel without Landlock, without seccomp, or without either would: under
// a system-call filter that answers ENOSYS to landlock_create_ruleset, landlock_add_rule and
// landlock_restrict_self, or to seccomp and prctl(PR_SET_SECCOMP), or to all of them. It
// checks that the calls are refused before it runs the program, and exits with 125, saying
// why, when it cannot set this up.
#include <errno.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "without_confinement: %s\n", what);
    return 125;
}

// Whether `rc` is the failure a kernel without the call gives.
bool missing(long rc) { return rc == -1 && errno == ENOSYS; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return fail("usage: without_confinement landlock|seccomp|both PROGRAM [ARG...]");
    const std::string_view mode = argv[1];
    const bool landlock = mode == "landlock" || mode == "both";
    const bool seccomp = mode == "seccomp" || mode == "both";
    if (!landlock && !seccomp) return fail("the first argument is landlock, seccomp or both");

    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) return fail("cannot make a filter");
    const auto refuse = [ctx](int call, unsigned count = 0, scmp_arg_cmp cmp = {}) {
        return count == 0 ? seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 0)
                          : seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), call, 1, cmp);
    };
    int rc = 0;
    if (landlock) {
        for (int call :
             {SCMP_SYS(landlock_create_ruleset), SCMP_SYS(landlock_add_rule), SCMP_SYS(landlock_restrict_self)})
            rc |= refuse(call);
    }
    if (seccomp) {
        rc |= refuse(SCMP_SYS(seccomp));
        rc |= refuse(SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    }
    if (rc != 0) return fail("cannot add the rules");
    const int loaded = seccomp_load(ctx);
    seccomp_release(ctx);
    if (loaded != 0) return fail("cannot install the filter");

    if (landlock && !missing(::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION)))
        return fail("landlock_create_ruleset is still there");
    // A null filter would only fail with EFAULT where the calls are there.
    if (seccomp && (!missing(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, nullptr)) ||
                    !missing(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, nullptr))))
        return fail("seccomp is still there");

    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "without_confinement: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 125;
}
