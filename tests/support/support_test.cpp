/*
 * Exercises the test helpers themselves, so that a fault in one shows here and not as a puzzling
 * failure elsewhere. The matcher tests check the verdict with EXPECT_THAT and the wording through
 * explain. The environment and directory tests hold the helper in an inner block and look again
 * after it closes, since the destructor does the restoring and removing.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/result_matchers.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using base::Error;
using support::FailsWith;
using support::FailsWithKind;
using support::Succeeds;
using ::testing::HasSubstr;
using ::testing::Not;
using Kind = base::Error::Kind;

base::Result<int> failure(std::string text, Kind kind) { return std::unexpected(Error(std::move(text), kind)); }

// What a failed expectation says: it must hold the error's text, so that a failing test
// shows why without help.
template <class M, class T>
std::string explain(const M& matcher, const T& value) {
    ::testing::StringMatchResultListener listener;
    (void)::testing::ExplainMatchResult(matcher, value, &listener);
    return listener.str();
}

TEST(ResultMatchers, MatchAndExplainWithTheErrorText) {
    const base::Result<int> ok = 7;
    const base::Result<> okVoid;
    const auto closed = failure("connection closed by peer", Kind::Closed);

    EXPECT_THAT(ok, Succeeds());
    EXPECT_THAT(okVoid, Succeeds());
    EXPECT_THAT(closed, Not(Succeeds()));
    EXPECT_THAT(explain(Succeeds(), closed), HasSubstr("connection closed by peer"));

    EXPECT_THAT(closed, FailsWith("connection closed by peer"));
    EXPECT_THAT(closed, FailsWith(HasSubstr("closed by")));
    // A plain string must equal the whole text: "connection closed" is only the start of
    // "connection closed by peer", so it does not match, while HasSubstr accepts a part.
    EXPECT_THAT(closed, Not(FailsWith("connection closed")));
    // A result holding a value is refused before the text matcher is asked, so no text matcher can
    // accept it.
    EXPECT_THAT(ok, Not(FailsWith(HasSubstr(""))));
    EXPECT_THAT(explain(FailsWith("other"), closed), HasSubstr("connection closed by peer"));
    EXPECT_THAT(explain(FailsWith("other"), ok), HasSubstr("succeeded"));

    EXPECT_THAT(closed, FailsWithKind(Kind::Closed));
    EXPECT_THAT(closed, Not(FailsWithKind(Kind::Eof)));
    EXPECT_THAT(ok, Not(FailsWithKind(Kind::Generic)));
    // The explanation names the kind the result has, Closed, and not the kind the matcher asked
    // for, Eof.
    EXPECT_THAT(explain(FailsWithKind(Kind::Eof), closed), HasSubstr("Closed: \"connection closed by peer\""));
}

TEST(StderrCapture, GivesTheTextAndTheLinesWithoutTheirStamps) {
    support::StderrCapture capture;
    // The second line has no stamp and must be kept whole; the third has no line end, so it
    // reaches the branch of Lines that adds what is left after the last newline.
    std::fputs("2024/01/02 03:04:05 first\nno stamp here\n2024/01/02 03:04:05 last", stderr);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"first", "no stamp here", "last"}));
    // Lines has already ended the capture; Stop now returns the stored text, with the stamps that
    // Lines left out of its own copies.
    EXPECT_EQ(capture.Stop(), "2024/01/02 03:04:05 first\nno stamp here\n2024/01/02 03:04:05 last");
    // A later call gives the same text.
    EXPECT_EQ(capture.Stop(), "2024/01/02 03:04:05 first\nno stamp here\n2024/01/02 03:04:05 last");
}

TEST(Listener, TellsWhetherAClientConnectedEvenOneThatHasGone) {
    support::Listener listener;
    ASSERT_TRUE(listener.Endpoint().starts_with("127.0.0.1:"));
    EXPECT_FALSE(listener.Connected());
    const int port = std::stoi(listener.Endpoint().substr(10));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_TRUE(listener.Connected());
    EXPECT_TRUE(listener.Connected());
}

TEST(ScopedEnv, PutsEveryVariableBackAsItWas) {
    ::setenv("FERROW_SUPPORT_SET", "before", 1);
    ::unsetenv("FERROW_SUPPORT_UNSET");
    {
        support::ScopedEnv env;
        env.Set("FERROW_SUPPORT_SET", "one");
        env.Set("FERROW_SUPPORT_SET", "two");
        env.Set("FERROW_SUPPORT_UNSET", "now set");
        EXPECT_STREQ(::getenv("FERROW_SUPPORT_SET"), "two");
        EXPECT_STREQ(::getenv("FERROW_SUPPORT_UNSET"), "now set");
        env.Unset("FERROW_SUPPORT_SET");
        EXPECT_EQ(::getenv("FERROW_SUPPORT_SET"), nullptr);
    }
    // Three values were saved for this name, in the order "before", "one", "two". The destructor
    // puts them back from last to first, so "before" is written last and stays; going forwards
    // would leave "two".
    EXPECT_STREQ(::getenv("FERROW_SUPPORT_SET"), "before");
    // A variable that did not exist is saved as having no value, so it is unset again and not left
    // as an empty string.
    EXPECT_EQ(::getenv("FERROW_SUPPORT_UNSET"), nullptr);
    ::unsetenv("FERROW_SUPPORT_SET");
}

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
    std::string path;
    {
        support::TempDir dir;
        path = dir.Path();
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::filesystem::is_empty(path));
        const std::string file = dir.Write("a.txt", "text");
        EXPECT_EQ(file, path + "/a.txt");
        EXPECT_EQ(std::filesystem::file_size(file), 4u);
        // A subdirectory beside the file means that the removal has to be recursive to succeed.
        std::filesystem::create_directory(path + "/sub");
        // Made while the first directory still exists, so the two must have different paths.
        support::TempDir other;
        EXPECT_NE(other.Path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
