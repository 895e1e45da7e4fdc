#pragma once

namespace confine {

// The leak checker of AddressSanitizer runs at exit from a tracer: a process cloned with
// CLONE_UNTRACED that attaches to every thread with ptrace and lists them in the process's own
// /proc entries. In a build with it, Confine lets exactly that through: the filter allows
// ptrace and CLONE_UNTRACED clones, and Landlock lets the process read beneath /proc/self.
// Landlock still keeps it from tracing any process outside its own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool LeakCheckerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool LeakCheckerBuild = true;
#else
inline constexpr bool LeakCheckerBuild = false;
#endif
#else
inline constexpr bool LeakCheckerBuild = false;
#endif

// What the running kernel offers for confining a process, found without changing anything.
struct Support {
    // The Landlock ABI version the kernel reports; 0 when it has none or refuses it.
    int LandlockAbi = 0;
    // Whether a system-call filter can be installed.
    bool Seccomp = false;
};

// Asks the kernel what Support it offers.
Support Probe();

// What Confine put in place.
struct Confinement {
    // The Landlock ABI whose rights were given up; 0 when none were.
    int LandlockAbi = 0;
    // Whether Landlock covers every thread that ran at the time, and not only the caller.
    bool LandlockEveryThread = false;
    // Whether the system-call filter is in place on every thread.
    bool Seccomp = false;
};

// Gives up, for good and for every thread of the process, what a reader of a connection that
// is already open never needs again, as far as the running kernel allows:
//   - through Landlock, with every file right of the kernel's ABI, opening, creating,
//     changing and executing any file, and from ABI 4 on binding and connecting TCP sockets;
//     from ABI 6 on also abstract Unix sockets and signals outside the process;
//   - gaining privileges on exec (no_new_privs);
//   - through a system-call filter, each failing with EPERM and never ending the process:
//     running programs, making processes (clone without CLONE_THREAD; clone3 fails with
//     ENOSYS so that thread creation falls back to clone), tracing and reading or writing
//     the memory of other processes, new sockets, connections, binds and listens, io_uring,
//     mounting, changing the root, namespaces, modules, kexec, keyrings and the personality.
//     System calls of another architecture fail with EPERM.
// What stays: the descriptors already open, memory, threads, clocks, futexes, signals, exit.
// What the C library reads lazily and later needs, the local time zone above all, is read
// first. Nothing is printed and nothing fails: where the kernel lacks a part or refuses it,
// the process goes on without that part. Landlock covers the threads that run at the time
// only from ABI 8 on; before that only the caller and the threads it starts afterwards, so
// call it while the process has one thread.
Confinement Confine();

}  // namespace confine
