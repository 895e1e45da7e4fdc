// The helpers that end-to-end tests rely on: running a program with an exact environment
// and a bound, finding a leaked password, and the encodings of the generated messages.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/messages.hpp"
#include "tests/e2e/run.hpp"

namespace {

// Runs the script through /bin/sh -c and hands back the bare result. A failure to start is
// recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function that returns a value;
// the caller then goes on with a default RunResult, whose ExitCode is -1 and whose outputs are
// empty.
e2e::RunResult run(std::string script, e2e::Environment env = e2e::Environment::Empty(),
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                   std::optional<std::string> input = std::nullopt) {
    // Aggregate initialisation follows the member order of Command: Argv, Env, Stdin, Timeout.
    // Reordering those members would break this line and the other initialisers below.
    e2e::Command c{{"/bin/sh", "-c", std::move(script)}, std::move(env), std::move(input), timeout};
    auto r = e2e::Run(c);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : e2e::RunResult{};
}

// Exactly one of exit code and signal is meaningful per case: the script that signals itself
// through $$ expects signal 11 and leaves ExitCode at its initial -1. The large case passes only
// if Run reads while the program still runs; waiting for the exit first would leave the writer
// blocked on a full pipe.
TEST(Run, CapturesBothOutputsAndHowTheProgramEnded) {
    struct Case {
        std::string script;
        std::string out, err;
        int exitCode, signal;
    };
    // clang-format off
    const Case cases[] = {
        {"printf 'a\\nb'; printf 'oops' >&2", "a\nb", "oops", 0, 0},
        {"echo out; echo err >&2; exit 3", "out\n", "err\n", 3, 0},
        {"kill -SEGV $$", "", "", -1, 11},
        // More than a pipe holds, on both outputs at once.
        {"head -c 300000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero | tr '\\0' y >&2",
         std::string(300000, 'x'), std::string(200000, 'y'), 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        const e2e::RunResult r = run(c.script, e2e::Environment::Empty().Set("PATH", "/usr/bin:/bin"));
        EXPECT_EQ(r.Out, c.out) << c.script;
        EXPECT_EQ(r.Err, c.err) << c.script;
        EXPECT_EQ(r.ExitCode, c.exitCode) << c.script;
        EXPECT_EQ(r.Signal, c.signal) << c.script;
        EXPECT_FALSE(r.TimedOut) << c.script;
    }
}

TEST(Run, GivesTheProgramExactlyTheEnvironmentAndInputGiven) {
    ::setenv("FERROW_E2E_LEAK", "from the test process", 1);
    // Started directly, not through a shell, which could add variables of its own such as PWD. The
    // expected text has EMPTY before ONLY because Entries walks a sorted map.
    e2e::Command env{{"/usr/bin/env"}, e2e::Environment::Empty().Set("ONLY", "this").Set("EMPTY", ""), std::nullopt};
    auto r = e2e::Run(env);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Out, "EMPTY=\nONLY=this\n");

    const std::string input(100000, 'i');
    // cat ends only at the end of its input, so this also needs Run to close the socket once
    // everything is written, and to read the output between writes.
    e2e::Command cat{{"/bin/cat"}, e2e::Environment::Empty(), input};
    r = e2e::Run(cat);
    ASSERT_TRUE(r) << r.error().Text();
    // Compared inside EXPECT_TRUE so that a failure prints two sizes instead of two strings of
    // 100000 bytes.
    EXPECT_TRUE(r->Out == input) << r->Out.size() << " bytes came back of " << input.size();
}

TEST(Run, KillsAProgramThatOutlivesItsTimeOutWithWhatItStarted) {
    // The background child keeps the outputs open; it must die with the group.
    const e2e::RunResult r =
        run("echo started; sleep 600 & sleep 600", e2e::Environment::Empty().Set("PATH", "/usr/bin:/bin"),
            std::chrono::milliseconds(300));
    EXPECT_TRUE(r.TimedOut);
    // The signal is that of the shell, the process Run waits for; the sleeping children show only
    // through the outputs they hold open.
    EXPECT_EQ(r.Signal, 9);
    EXPECT_EQ(r.Out, "started\n");
}

TEST(Run, SetsUpTheStandardDescriptorsAsAsked) {
    struct Case {
        std::string name;
        std::string script;
        e2e::Stream in, out, err;
        std::string wantOut, wantErr;
    };
    using e2e::Stream;
    // Each script reports on standard error what it found, where the stream under test
    // cannot carry the report itself.
    // clang-format off
    const std::vector<Case> cases = {
        {"standard input closed", "cat 2>/dev/null || echo cannot read >&2", Stream::Closed, Stream::Usual,
         Stream::Usual, "", "cannot read\n"},
        {"standard input /dev/null", "wc -c", Stream::DevNull, Stream::Usual, Stream::Usual, "0\n", ""},
        {"standard output closed", "echo x 2>/dev/null || echo cannot write >&2", Stream::Usual, Stream::Closed,
         Stream::Usual, "", "cannot write\n"},
        {"standard output /dev/full", "echo x 2>/dev/null || echo cannot write >&2", Stream::Usual,
         Stream::DevFull, Stream::Usual, "", "cannot write\n"},
        {"standard output a terminal, bytes unchanged", "test -t 1 && printf 'tty\\r\\n\\033[0m'", Stream::Usual,
         Stream::Terminal, Stream::Usual, "tty\r\n\x1b[0m", ""},
        {"standard output a pipe", "test -t 1 || echo pipe", Stream::Usual, Stream::Usual, Stream::Usual, "pipe\n",
         ""},
        {"standard error closed", "echo x >&2 || echo cannot write", Stream::Usual, Stream::Usual, Stream::Closed,
         "cannot write\n", ""},
        {"standard error a terminal, bytes unchanged", "test -t 2 && ! test -t 1 && printf 'tty\\r\\n\\033[0m' >&2",
         Stream::Usual, Stream::Usual, Stream::Terminal, "", "tty\r\n\x1b[0m"},
        {"both a terminal, each its own", "test -t 1 && test -t 2 && echo out && echo err >&2", Stream::Usual,
         Stream::Terminal, Stream::Terminal, "out\n", "err\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        e2e::Command cmd{
            {"/bin/sh", "-c", c.script}, e2e::Environment::Empty().Set("PATH", "/usr/bin:/bin"), std::nullopt};
        // In stays Usual in most cases, and as Stdin is not set the program then reads /dev/null.
        cmd.In = c.in;
        cmd.Out = c.out;
        cmd.Err = c.err;
        auto r = e2e::Run(cmd);
        // Stops the whole test, not just this case, because r holds no result to look into after a
        // failed start.
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->Out, c.wantOut) << c.name;
        EXPECT_EQ(r->Err, c.wantErr) << c.name;
        EXPECT_FALSE(r->TimedOut) << c.name;
    }
}

// The loop has no exit of its own, so without the closed output it would run into the 20 second
// time-out. The spawn resets signals to their defaults, so a SIGPIPE ignored by the test process
// would not keep the shell alive.
TEST(Run, ClosesTheOutputAfterSoManyLinesAsHeadDoes) {
    // An endless writer ends only because its output went away.
    e2e::Command cmd{{"/bin/sh", "-c", "while echo line; do :; done"},
                     e2e::Environment::Empty(),
                     std::nullopt,
                     std::chrono::milliseconds(20000)};
    cmd.CloseOutAfterLines = 1;
    auto r = e2e::Run(cmd);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_FALSE(r->TimedOut);
    // Only the beginning is fixed: one read may bring many lines before Run counts them, and all
    // of them are kept.
    EXPECT_TRUE(r->Out.starts_with("line\n")) << r->Out.substr(0, 100);
    // The shell's next echo met a pipe with no reader, and the default disposition of
    // SIGPIPE ended it.
    EXPECT_EQ(r->Signal, SIGPIPE) << r->Describe();
}

TEST(Run, FailsForAProgramThatDoesNotExist) {
    e2e::Command c{{"/nonexistent/program"}, e2e::Environment::Empty(), std::nullopt, std::chrono::milliseconds(5000)};
    // The failed exec comes back as an error from posix_spawn, so Run returns a failure and not a
    // result with some exit code.
    EXPECT_FALSE(e2e::Run(c));
}

// The last case splits the password, "canary-012" in one output and "3" in the other: each output
// is searched separately, so it counts as absent.
TEST(CanaryAbsent, FindsThePasswordInEitherOutput) {
    const std::string canary = "canary-0123";
    struct Case {
        std::string out, err;
        bool absent;
    };
    // clang-format off
    const Case cases[] = {
        {"login ok", "", true},
        {"pass canary-0123\n", "", false},
        {"", "error: canary-0123", false},
        {"canary-012", "3", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        e2e::RunResult r;
        r.Out = c.out;
        r.Err = c.err;
        // AssertionResult converts to bool only explicitly; the cast also lets an expected failure
        // be compared as a plain value.
        EXPECT_EQ(static_cast<bool>(e2e::CanaryAbsent(r, canary)), c.absent) << c.out << " / " << c.err;
    }
}

// "foob" shows the padding: three bytes give "Zm9v" and the one left over gives "Yg==". In
// quoted-printable a space or tab is escaped where it ends a line, while the newline itself stays.
TEST(Encodings, MatchKnownValues) {
    struct Case {
        std::string in, base64, qp;
    };
    // clang-format off
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "f"},
        {"fo", "Zm8=", "fo"},
        {"foo", "Zm9v", "foo"},
        {"foob", "Zm9vYg==", "foob"},
        {"caf\xc3\xa9 = 3\xe2\x82\xac ", "Y2Fmw6kgPSAz4oKsIA==", "caf=C3=A9 =3D 3=E2=82=AC=20"},
        {"tab\t\nend", "dGFiCQplbmQ=", "tab=09\nend"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(e2e::Base64(c.in), c.base64) << c.in;
        EXPECT_EQ(e2e::QuotedPrintable(c.in), c.qp) << c.in;
    }
    // Long input: lines of at most 76 characters, soft breaks in quoted-printable.
    const std::string b = e2e::Base64(std::string(200, 'x'));
    // Each byte becomes the three characters "=E9", 600 in all, so the text cannot fit on one
    // line.
    const std::string q = e2e::QuotedPrintable(std::string(200, '\xe9'));
    for (const std::string* s : {&b, &q})
        for (std::size_t at = 0, nl; at < s->size(); at = nl + 1) {
            nl = s->find('\n', at);
            // The last line may lack a newline; it then ends with the text, and the next start
            // lies past the end and stops the loop.
            if (nl == std::string::npos) nl = s->size();
            EXPECT_LE(nl - at, 76u);
        }
    // The input has no newline, so "=" right before one can only be a soft break, not an escape.
    EXPECT_NE(q.find("=\n"), std::string::npos);
}

}  // namespace
