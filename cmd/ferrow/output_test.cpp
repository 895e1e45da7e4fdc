#include "cmd/ferrow/output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Everything that can be read from `fd` at once.
std::string readAvailable(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST(OpenMissingStandardStreams, ClosedOnesBecomeDevNullTheOthersStay) {
    struct stat devNull {};
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        // The descriptors of this process are left alone: a child closes them and reports
        // in its exit status what it found afterwards, one bit per fault.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The streams that stay open are pipes, told apart from /dev/null by their type.
            int keep[2];
            if (::pipe(keep) != 0) ::_exit(64);
            for (int fd = 0; fd <= 2; ++fd) ::dup2(fd == 0 ? keep[0] : keep[1], fd);
            ::close(keep[0]);
            ::close(keep[1]);
            for (int fd : closed) ::close(fd);
            int faults = ferrow::OpenMissingStandardStreams() ? 0 : 32;
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat st {};
                if (::fstat(fd, &st) != 0) {
                    faults |= 1 << fd;
                    continue;
                }
                const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                const bool isNull = S_ISCHR(st.st_mode) && st.st_rdev == devNull.st_rdev;
                const int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
                if (wasClosed && (!isNull || mode != (fd == 0 ? O_RDONLY : O_WRONLY))) faults |= 1 << fd;
                if (!wasClosed && !S_ISFIFO(st.st_mode)) faults |= 1 << fd;
            }
            // What is opened next takes a number past the standard streams.
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (s >= 0 && s <= 2) faults |= 8;
            ::_exit(faults);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "faults (bit n: descriptor n wrong; 8: a socket took 0-2; 32: failed)";
    }
}

// Gathered text waits for Flush and then goes out as one write: each write on a packet
// socket arrives as one packet.
TEST(StandardOutput, GatheredTextGoesOutInOneWriteAtFlush) {
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, s), 0);
    ferrow::StandardOutput out(s[1], true);
    out.Buffer() += "one\x1b\n";
    out.Buffer() += "two\x1b\n";
    EXPECT_EQ(out.Gathered(), 10u);
    EXPECT_EQ(readAvailable(s[0]), "") << "written before the flush";
    out.Flush();
    EXPECT_EQ(out.Gathered(), 0u);
    char packet[64];
    const ssize_t n = ::recv(s[0], packet, sizeof packet, MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(packet, static_cast<std::size_t>(n)), "one\x1b\ntwo\x1b\n");
    out.Flush();
    EXPECT_EQ(readAvailable(s[0]), "") << "a flush with nothing gathered wrote";
    EXPECT_FALSE(out.Failed());
    ::close(s[0]);
    ::close(s[1]);
}

TEST(StandardOutput, KeepsTheFirstFailureAndWritesNothingAfterIt) {
    // How WriteAll tells the reasons apart is its own test; here the first failure must
    // stay, and nothing may be written after it.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ferrow::StandardOutput out(fd, false);
    out.Buffer() += "first\n";
    out.Flush();
    ASSERT_TRUE(out.Failed());
    EXPECT_EQ(out.Failure()->Text(), "No space left on device");
    // The same number now leads somewhere writable: nothing more may arrive there.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(::dup2(p[1], fd), fd);
    out.Buffer() += "second\n";
    out.Flush();
    out.Buffer() += "third\n";
    out.Flush();
    EXPECT_EQ(readAvailable(p[0]), "");
    EXPECT_EQ(out.Failure()->Text(), "No space left on device");
    for (int d : {p[0], p[1], fd}) ::close(d);
}

}  // namespace
