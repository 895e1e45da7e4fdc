#include "platform/confine/confine.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/base/scope_exit.hpp"

// Rights and flags of Landlock ABIs later than the system's headers may know. They are stable
// kernel ABI values.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef LANDLOCK_RESTRICT_SELF_TSYNC
#define LANDLOCK_RESTRICT_SELF_TSYNC (1U << 3)
#endif

namespace confine {

namespace {

// The ruleset's attribute in its longest known form; shorter ABIs take a prefix of it.
struct RulesetAttr {
    std::uint64_t HandledAccessFs = 0;
    std::uint64_t HandledAccessNet = 0;
    std::uint64_t Scoped = 0;
};

// One right with the first ABI that knows it.
struct Right {
    int Abi;
    std::uint64_t Bit;
};

// clang-format off
constexpr Right fileRights[] = {
    {1, LANDLOCK_ACCESS_FS_EXECUTE},     {1, LANDLOCK_ACCESS_FS_WRITE_FILE},  {1, LANDLOCK_ACCESS_FS_READ_FILE},
    {1, LANDLOCK_ACCESS_FS_READ_DIR},    {1, LANDLOCK_ACCESS_FS_REMOVE_DIR},  {1, LANDLOCK_ACCESS_FS_REMOVE_FILE},
    {1, LANDLOCK_ACCESS_FS_MAKE_CHAR},   {1, LANDLOCK_ACCESS_FS_MAKE_DIR},    {1, LANDLOCK_ACCESS_FS_MAKE_REG},
    {1, LANDLOCK_ACCESS_FS_MAKE_SOCK},   {1, LANDLOCK_ACCESS_FS_MAKE_FIFO},   {1, LANDLOCK_ACCESS_FS_MAKE_BLOCK},
    {1, LANDLOCK_ACCESS_FS_MAKE_SYM},    {2, LANDLOCK_ACCESS_FS_REFER},       {3, LANDLOCK_ACCESS_FS_TRUNCATE},
    {5, LANDLOCK_ACCESS_FS_IOCTL_DEV},
};
constexpr Right netRights[] = {
    {4, LANDLOCK_ACCESS_NET_BIND_TCP},   {4, LANDLOCK_ACCESS_NET_CONNECT_TCP},
};
constexpr Right scopes[] = {
    {6, LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET}, {6, LANDLOCK_SCOPE_SIGNAL},
};
// clang-format on

// The first ABI whose restrict_self takes LANDLOCK_RESTRICT_SELF_TSYNC.
constexpr int everyThreadAbi = 8;

template <std::size_t N>
std::uint64_t known(const Right (&rights)[N], int abi) {
    std::uint64_t mask = 0;
    for (const Right& r : rights)
        if (r.Abi <= abi) mask |= r.Bit;
    return mask;
}

int landlockAbi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

// Lets the leak checker's tracer read the process's own /proc entries: its threads, its
// memory map.
void allowOwnProcEntries(int ruleset) {
    const int self = ::open("/proc/self", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (self < 0) return;
    base::ScopeExit closeSelf([self] { ::close(self); });
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    beneath.parent_fd = self;
    (void)::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0);
}

// Gives up every file right of the kernel's ABI, and its network rights and scopes, with no
// exception (but the leak checker's). Tells which ABI's rights went, none when LandlockAbi is
// 0, and whether the threads already running are bound too.
Confinement restrictFiles() {
    Confinement done;
    const int abi = landlockAbi();
    if (abi == 0) return done;
    RulesetAttr attr;
    attr.HandledAccessFs = known(fileRights, abi);
    attr.HandledAccessNet = known(netRights, abi);
    attr.Scoped = known(scopes, abi);
    const std::size_t size = abi >= 6   ? sizeof attr
                             : abi >= 4 ? offsetof(RulesetAttr, Scoped)
                                        : offsetof(RulesetAttr, HandledAccessNet);
    const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, size, 0);
    if (ruleset < 0) return done;
    const int fd = static_cast<int>(ruleset);
    base::ScopeExit closeRuleset([fd] { ::close(fd); });
    if constexpr (LeakCheckerBuild) allowOwnProcEntries(fd);
    const auto restrictSelf = [fd](unsigned flags) { return ::syscall(SYS_landlock_restrict_self, fd, flags) == 0; };
    // A kernel that refuses the flag although it reports the ABI still binds the caller.
    const bool everyThread = abi >= everyThreadAbi && restrictSelf(LANDLOCK_RESTRICT_SELF_TSYNC);
    if (!everyThread && !restrictSelf(0)) return done;
    done.LandlockAbi = abi;
    done.LandlockEveryThread = everyThread;
    return done;
}

// The system calls that fail with EPERM.
// clang-format off
constexpr int refused[] = {
    // running programs and making processes (clone is filtered on its flags below)
    SCMP_SYS(execve), SCMP_SYS(execveat), SCMP_SYS(fork), SCMP_SYS(vfork),
    // other processes' memory
    SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev),
    // sockets, and io_uring, whose requests would make them without these calls
    SCMP_SYS(socket), SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(bind), SCMP_SYS(listen),
    SCMP_SYS(accept), SCMP_SYS(accept4), SCMP_SYS(io_uring_setup),
    // mounting, in both interfaces, and the root
    SCMP_SYS(mount), SCMP_SYS(umount2), SCMP_SYS(pivot_root), SCMP_SYS(chroot), SCMP_SYS(fsopen),
    SCMP_SYS(fsconfig), SCMP_SYS(fsmount), SCMP_SYS(fspick), SCMP_SYS(move_mount), SCMP_SYS(open_tree),
    SCMP_SYS(mount_setattr),
    // namespaces, kernel code, keyrings, the execution domain
    SCMP_SYS(unshare), SCMP_SYS(setns), SCMP_SYS(init_module), SCMP_SYS(finit_module), SCMP_SYS(delete_module),
    SCMP_SYS(kexec_load), SCMP_SYS(kexec_file_load), SCMP_SYS(add_key), SCMP_SYS(request_key), SCMP_SYS(keyctl),
    SCMP_SYS(personality),
};
// clang-format on

// Installs the filter on every thread. A rule the library cannot add for this architecture
// is left out; the rest still applies.
bool filterSystemCalls() {
    scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) return false;
    base::ScopeExit release([ctx] { ::seccomp_release(ctx); });
    // Only the native architecture is described; calls made through another one's entry
    // would pass around every rule, and the library's default for them ends the process.
    (void)::seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ERRNO(EPERM));
    (void)::seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    // A binary tree of the calls instead of a list: the kernel, which tries the filter on
    // every system call number as it installs it, does so in half the time.
    (void)::seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    for (const int call : refused) (void)::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0);
    // A clone is a new process unless it makes a thread; the leak checker's tracer is the
    // one CLONE_UNTRACED clone that its build lets through.
    const scmp_datum_t processMask = CLONE_THREAD | (LeakCheckerBuild ? CLONE_UNTRACED : 0);
    (void)::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             SCMP_A0(SCMP_CMP_MASKED_EQ, processMask, 0));
    // The C library starts threads with clone3 and falls back to clone only when clone3
    // does not exist; clone3's flags lie in memory, out of the filter's reach.
    (void)::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if constexpr (!LeakCheckerBuild) (void)::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ptrace), 0);
    return ::seccomp_load(ctx) == 0;
}

// Reads now what the C library would otherwise read from files on first use, later.
void loadLazyState() {
    // The local time zone, from TZ or /etc/localtime; later calls find it loaded.
    ::tzset();
}

}  // namespace

Support Probe() {
    Support s;
    s.LandlockAbi = landlockAbi();
    // Whether the filter mode and the action the filter uses are there, without using them.
    std::uint32_t action = SECCOMP_RET_ERRNO;
    s.Seccomp = ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
    return s;
}

Confinement Confine() {
    loadLazyState();
    // Landlock requires it of a process without CAP_SYS_ADMIN, and the filter of any.
    (void)::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    Confinement done = restrictFiles();
    done.Seccomp = filterSystemCalls();
    return done;
}

}  // namespace confine
