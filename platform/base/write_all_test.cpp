#include "platform/base/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// More than a pipe holds, so writing it takes several writes and waits for the reader.
std::string bigText() {
    std::string text;
    for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

// Reads `fd` to its end on a thread of its own, pausing `pause` before each read so that
// the writer meets a full pipe again and again.
class Drain {
public:
    Drain(int fd, std::chrono::microseconds pause)
        : thread([this, fd, pause] {
              char buf[8192];
              for (;;) {
                  std::this_thread::sleep_for(pause);
                  const ssize_t n = ::read(fd, buf, sizeof buf);
                  if (n < 0 && errno == EINTR) continue;
                  if (n <= 0) break;
                  got.append(buf, static_cast<std::size_t>(n));
              }
              ::close(fd);
          }) {}

    std::string Join() {
        thread.join();
        return got;
    }

private:
    std::string got;
    std::thread thread;
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Hands the read end to its new owner.
    int TakeReadEnd() { return std::exchange(fds[0], -1); }
    void CloseWriteEnd() { ::close(std::exchange(fds[1], -1)); }
};

TEST(WriteAll, WritesEveryByteInOrder) {
    const std::string text = bigText();
    struct Case {
        std::string name;
        bool nonBlocking;
    };
    for (const Case& c : std::vector<Case>{{"blocking", false}, {"non-blocking descriptor", true}}) {
        SCOPED_TRACE(c.name);
        Pipe p;
        if (c.nonBlocking) ::fcntl(p.fds[1], F_SETFL, ::fcntl(p.fds[1], F_GETFL) | O_NONBLOCK);
        Drain drain(p.TakeReadEnd(), 20us);
        const auto written = base::WriteAll(p.fds[1], text);
        EXPECT_TRUE(written) << written.error().Text();
        p.CloseWriteEnd();
        EXPECT_TRUE(drain.Join() == text) << "the bytes that arrived differ from those written";
    }
}

TEST(WriteAll, ASignalDuringTheWriteLosesNothing) {
    // A handler installed without SA_RESTART makes a blocked write return early: with
    // EINTR when nothing went out yet, or with a short count.
    struct sigaction act = {}, old = {};
    act.sa_handler = [](int) {};
    sigemptyset(&act.sa_mask);
    act.sa_flags = 0;
    ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);

    const std::string text = bigText();
    Pipe p;
    std::atomic<bool> done = false;
    base::Result<> written;
    const pthread_t self = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(200us);
        }
    });
    Drain drain(p.TakeReadEnd(), 50us);
    written = base::WriteAll(p.fds[1], text);
    done = true;
    interrupter.join();
    p.CloseWriteEnd();
    const std::string got = drain.Join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_TRUE(written) << written.error().Text();
    EXPECT_TRUE(got == text) << "got " << got.size() << " of " << text.size() << " bytes";
}

TEST(WriteAll, FailuresCarryTheSystemsReason) {
    // Writing to a pipe without a reader gives EPIPE instead of the signal only when the
    // signal is ignored, as the command does.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);

    struct Case {
        std::string name;
        // Opens the descriptor to write to (-1 for one that is not open).
        std::function<int()> open;
        std::string text;
        base::Error::Kind kind;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"reader gone", [] {
             int fds[2];
             if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
             ::close(fds[0]);
             return fds[1];
         },
         "Broken pipe", base::Error::Kind::Closed},
        {"full device", [] { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); }, "No space left on device",
         base::Error::Kind::Generic},
        {"descriptor not open", [] { return -1; }, "Bad file descriptor", base::Error::Kind::Generic},
        {"descriptor open for reading only", [] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
         "Bad file descriptor", base::Error::Kind::Generic},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.open();
        const auto written = base::WriteAll(fd, "some text\n");
        if (fd >= 0) ::close(fd);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().Text(), c.text);
        EXPECT_EQ(written.error().GetKind(), c.kind);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(WriteAll, NothingToWriteSucceedsWithoutTouchingTheDescriptor) { EXPECT_TRUE(base::WriteAll(-1, "")); }

}  // namespace
