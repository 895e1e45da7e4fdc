// The built command with unusual standard streams: closed ones, a reader of the output that
// goes away, output that cannot be written, and a terminal as the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/utf8.hpp"
#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"
#include "tests/support/stderr_capture.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Send;
using fakes::Step;

// Far more than any of these runs needs; the bound only shows that nothing hangs.
constexpr auto noHang = 20s;

const std::string cannotWrite = "ferrow: cannot write standard output: No space left on device";

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Where `text` first holds something a terminal would obey: a control character other than
// TAB and LF, DEL, or a C1 control as UTF-8 or as a stray byte; npos when nothing.
std::size_t firstTerminalControl(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7f) return i;
        const base::DecodedRune d = base::DecodeRune(text.substr(i));
        if (d.Valid ? d.Rune >= 0x80 && d.Rune <= 0x9f : b >= 0x80 && b <= 0x9f) return i;
        i += d.Width;
    }
    return std::string_view::npos;
}

using e2e::Stream;

// A command with only its standard descriptors set; runWith fills in the rest.
e2e::Command streams(Stream in, Stream out, Stream err, std::size_t closeOutAfterLines = 0) {
    e2e::Command c;
    c.In = in;
    c.Out = out;
    c.Err = err;
    c.CloseOutAfterLines = closeOutAfterLines;
    return c;
}

// What one run did, and what the fake server saw.
struct Seen {
    e2e::RunResult Result;
    std::string Received;
    std::string Problems;
    std::string Transcript;
    bool Finished = false;
    // The server's send buffer as the kernel set it, when the run asked for one.
    int SendBuffer = 0;
    // Standard error without the time stamps and with the server's endpoint as ENDPOINT,
    // to compare the log of two runs.
    std::string Log;
};

// Runs the built command against a fresh fake server playing `steps`, with the descriptors
// of `cmd` and the environment of the other fault tests. Without steps the run is not meant
// to connect, and nothing waits for a connection.
Seen runWith(std::vector<Step> steps, const Account& account, Protocol via, const std::vector<std::string>& flags,
             e2e::Command cmd = {}, fakes::FakeServerOptions options = {}) {
    const bool connects = !steps.empty();
    fakes::FakeServer server(std::move(steps), options);
    e2e::Environment env = BaseEnvironment(account);
    env.Set(via == Protocol::IMAP ? "IMAP" : "POP3", server.Endpoint());
    auto binary = e2e::FerrowBinary();
    EXPECT_TRUE(binary) << binary.error().Text();
    cmd.Argv = {binary ? *binary : "ferrow"};
    cmd.Argv.insert(cmd.Argv.end(), flags.begin(), flags.end());
    cmd.Env = std::move(env);
    cmd.Timeout = noHang;
    auto r = e2e::Run(cmd);
    EXPECT_TRUE(r) << r.error().Text();
    Seen seen;
    if (r) seen.Result = std::move(*r);
    if (connects) (void)server.WaitDone(5s);
    seen.Finished = server.Finished(0ms);
    seen.Received = server.Received();
    seen.Problems = server.Problems();
    seen.Transcript = server.Transcript();
    seen.SendBuffer = server.SendBuffer();
    seen.Log = WithoutStamps(seen.Result.Err);
    const std::string endpoint = server.Endpoint();
    for (std::size_t at; (at = seen.Log.find(endpoint)) != std::string::npos;)
        seen.Log.replace(at, endpoint.size(), "ENDPOINT");
    return seen;
}

std::string protocolName(Protocol via) { return via == Protocol::IMAP ? "imap" : "pop3"; }

Recording sessionOf(Protocol via, const Account& a) { return via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a); }

TEST(ClosedStandardStreams, NeverBecomeTheMailConnection) {
    const Account a = NewAccount();
    for (Protocol via : {Protocol::IMAP, Protocol::POP3}) {
        const Recording rec = sessionOf(via, a);
        const std::vector<Step> steps = Whole(rec);
        const std::string commands = ExpectedCommands(steps);
        // With every stream open, for comparison.
        const Seen open = runWith(steps, a, via, {}, {});
        ASSERT_EQ(open.Result.ExitCode, 0) << open.Result.Describe();
        ASSERT_EQ(open.Result.Out, rec.Text());
        ASSERT_EQ(open.Received, commands);

        struct Case {
            std::string name;
            e2e::Command streams;
        };
        // clang-format off
        const std::vector<Case> cases = {
            {"standard input closed", streams(Stream::Closed, Stream::Usual, Stream::Usual)},
            {"standard output closed", streams(Stream::Usual, Stream::Closed, Stream::Usual)},
            {"standard error closed", streams(Stream::Usual, Stream::Usual, Stream::Closed)},
            {"all three closed", streams(Stream::Closed, Stream::Closed, Stream::Closed)},
        };
        // clang-format on
        for (const Case& c : cases) {
            SCOPED_TRACE(protocolName(via) + ", " + c.name);
            const Seen s = runWith(steps, a, via, {}, c.streams);
            EXPECT_FALSE(s.Result.TimedOut);
            EXPECT_EQ(s.Result.ExitCode, 0) << s.Result.Describe();
            // Only the protocol's own commands reached the server, and all of them.
            EXPECT_EQ(s.Received, commands);
            EXPECT_TRUE(s.Finished) << s.Problems;
            if (c.streams.Out == Stream::Usual) {
                EXPECT_EQ(s.Result.Out, rec.Text());
            }
            if (c.streams.Err == Stream::Usual) {
                EXPECT_EQ(s.Log, open.Log);
            }
            EXPECT_EQ(s.Result.Out.find(a.Password), std::string::npos);
            EXPECT_EQ(s.Result.Err.find(a.Password), std::string::npos);
        }
    }
}

// A message of the large mailbox, with a body of about 4 KiB.
std::string largeMessage(int n) {
    std::string body;
    while (body.size() < 4096)
        body += "line " + std::to_string(body.size()) + " of message " + std::to_string(n) + "\r\n";
    return "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nFrom: a@example.org\r\nSubject: m" + std::to_string(n) +
           "\r\n\r\n" + body;
}

std::string fetchResponse(int seq, const std::string& message) {
    return "* " + std::to_string(seq) + " FETCH (BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
           ")\r\n";
}

std::string loginLine(const Account& a) { return "A1 LOGIN \"" + a.User + "\" \"" + a.Password + "\""; }

// An IMAP server with `count` large messages that sends each FETCH response as a write of
// its own, so that the transcript tells how many it got out before the client went.
std::vector<Step> largeImapMailbox(const Account& a, int count) {
    std::vector<Step> steps = {Send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"),
                               Expect(loginLine(a)),
                               Send("A1 OK logged in\r\n"),
                               Expect("A2 EXAMINE INBOX"),
                               Send("* " + std::to_string(count) + " EXISTS\r\nA2 OK [READ-ONLY] done\r\n"),
                               Expect("A3 FETCH 1:" + std::to_string(count) + " (ENVELOPE BODY[])")};
    for (int n = 1; n <= count; ++n) steps.push_back(Send(fetchResponse(n, largeMessage(n))));
    steps.insert(steps.end(),
                 {Send("A3 OK done\r\n"), Expect("A4 LOGOUT"), Send("* BYE\r\nA4 OK done\r\n"), ExpectNothingMore()});
    return steps;
}

// A POP3 server with `count` large messages, for a whole conversation: CAPA (with
// pipelining), USER, PASS, LIST, RETR from the newest down, RSET.
std::vector<Step> largePop3Mailbox(const Account& a, int count) {
    std::string listing = "+OK\r\n";
    for (int n = 1; n <= count; ++n)
        listing += std::to_string(n) + " " + std::to_string(largeMessage(n).size()) + "\r\n";
    std::vector<Step> steps = {Send("+OK ready\r\n"),     Expect("CAPA"),  Send("+OK\r\nUSER\r\nPIPELINING\r\n.\r\n"),
                               Expect("USER " + a.User),  Send("+OK\r\n"), Expect("PASS " + a.Password),
                               Send("+OK logged in\r\n"), Expect("LIST"),  Send(listing + ".\r\n")};
    for (int n = count; n >= 1; --n) {
        steps.push_back(Expect("RETR " + std::to_string(n)));
        steps.push_back(Send("+OK\r\n" + largeMessage(n) + ".\r\n"));
    }
    steps.insert(steps.end(), {Expect("RSET"), Send("+OK\r\n"), ExpectNothingMore()});
    return steps;
}

// How many FETCH responses the server began to send: each is noted before its write.
int fetchResponsesIn(const std::string& transcript) {
    int n = 0;
    for (std::size_t at = 0; (at = transcript.find(" FETCH (BODY[] {", at)) != std::string::npos; ++at) ++n;
    return n;
}

// The largest client receive buffer loopback TCP may grow to, in bytes: the last figure of
// net.ipv4.tcp_rmem (the command sets no buffer size of its own); 0 when the kernel does not
// say.
std::size_t largestReceiveBuffer() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_rmem");
    std::size_t least = 0, initial = 0, largest = 0;
    return in >> least >> initial >> largest ? largest : 0;
}

// How many FETCH responses of `responseSize` bytes the server can have begun to send to a
// command that reads no more from the moment the output's reader went: what its send
// buffer holds with one segment of up to 64 KiB beyond it, and a TLS record in its hands;
// the command's receive buffer at its largest; and in the command, a TLS record, the IMAP
// client's 64 KiB read buffer with the batch of messages one read completed, the response
// being completed and the one being written, and one more to spare. The server notes a
// response before its write, so one more counts.
int mostResponsesSent(int sendBuffer, std::size_t receiveBuffer, std::size_t responseSize) {
    constexpr std::size_t segment = 64 * 1024, record = 17 * 1024, readBuffer = 64 * 1024;
    const std::size_t held = sendBuffer + segment + record + receiveBuffer + record + readBuffer;
    return static_cast<int>((held + responseSize - 1) / responseSize) + 3 + 1;
}

TEST(ReaderOfTheOutputGoes, TheRunEndsEarlyAndQuietly) {
    const Account a = NewAccount();
    const std::size_t receiveBuffer = largestReceiveBuffer();
    if (receiveBuffer == 0) GTEST_SKIP() << "the kernel does not tell net.ipv4.tcp_rmem";
    // A small send buffer, which the kernel does not grow, keeps the bound small; the
    // mailbox is a quarter larger than the bound, so a command that went on reading the
    // FETCH would have the server send all of it.
    fakes::FakeServerOptions smallBuffer;
    smallBuffer.SendBuffer = 32 * 1024;
    const std::size_t responseSize = fetchResponse(1, largeMessage(1)).size();
    const int bound = mostResponsesSent(2 * smallBuffer.SendBuffer, receiveBuffer, responseSize);
    const int count = bound + bound / 4;
    // The first line of the first block, which the reader takes before it goes.
    const std::string firstLine = "@24-01-01T10:00Z @a@example.org: \n";

    const e2e::Command headOne = streams(Stream::Usual, Stream::Usual, Stream::Usual, 1);
    // Over IMAP the text blocks and the JSON records are written as the messages arrive.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "imap -json" : "imap");
        std::vector<std::string> flags = {"-n", "0"};
        if (json) flags.push_back("-json");
        const Seen s = runWith(largeImapMailbox(a, count), a, Protocol::IMAP, flags, headOne, smallBuffer);
        EXPECT_FALSE(s.Result.TimedOut);
        EXPECT_EQ(s.Result.ExitCode, 0) << s.Result.Describe();
        EXPECT_EQ(s.Result.Signal, 0);
        EXPECT_EQ(s.Result.Err, "");
        EXPECT_TRUE(s.Result.Out.starts_with(json ? "[\n" : firstLine)) << s.Result.Out.substr(0, 200);
        // The reader stopped fetching and closed the connection: the server could send only
        // what the buffers between it and the command's reading hold before its writes failed.
        ASSERT_GT(s.SendBuffer, 0);
        const int sent = fetchResponsesIn(s.Transcript);
        EXPECT_LE(sent, mostResponsesSent(s.SendBuffer, receiveBuffer, responseSize))
            << "FETCH responses the server got out";
        EXPECT_FALSE(s.Finished);
        EXPECT_EQ(s.Received.find("A4 LOGOUT"), std::string::npos) << "waited for the rest of the FETCH";
        std::printf("reader gone after the first line%s: %d of %d FETCH responses sent, ended after %lld ms\n",
                    json ? " (JSON)" : "", sent, count, static_cast<long long>(s.Result.Took.count()));
    }

    // Over POP3 every message was retrieved before any output: the conversation runs as it
    // always does, and only the writing stops. The output is larger than a pipe holds, so a
    // write does fail.
    struct Case {
        std::string name;
        std::vector<std::string> flags;
        std::string firstLine;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"pop3", {"-n", "0"}, firstLine},
        {"pop3 -json", {"-n", "0", "-json"}, "[\n"},
    };
    // clang-format on
    constexpr int some = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Step> steps = largePop3Mailbox(a, some);
        const Seen p = runWith(steps, a, Protocol::POP3, c.flags, headOne);
        EXPECT_EQ(p.Result.ExitCode, 0) << p.Result.Describe();
        EXPECT_TRUE(p.Result.Out.starts_with(c.firstLine)) << p.Result.Out.substr(0, 200);
        EXPECT_LT(p.Result.Out.size(), some * 4096u) << "the reader went after its first line";
        EXPECT_TRUE(OnlyLogLines(p.Result.Err, 0)) << p.Result.Err;
        EXPECT_EQ(p.Result.Err.find("cannot write"), std::string::npos) << p.Result.Err;
        EXPECT_TRUE(p.Finished) << p.Problems;
        EXPECT_EQ(p.Received, ExpectedCommands(steps));
    }
}

TEST(OutputThatCannotBeWritten, EndsTheRunWithStatusTwoAndTheReason) {
    const Account a = NewAccount();
    struct Case {
        Protocol via;
        bool json;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {Protocol::IMAP, false}, {Protocol::IMAP, true}, {Protocol::POP3, false}, {Protocol::POP3, true}};
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(protocolName(c.via) + (c.json ? " -json" : ""));
        const Recording rec = sessionOf(c.via, a);
        const std::vector<Step> steps = Whole(rec);
        const std::vector<std::string> flags = c.json ? std::vector<std::string>{"-json"} : std::vector<std::string>{};
        const Seen open = runWith(steps, a, c.via, flags, {});
        ASSERT_EQ(open.Result.ExitCode, 0) << open.Result.Describe();

        const Seen s = runWith(steps, a, c.via, flags, streams(Stream::Usual, Stream::DevFull, Stream::Usual));
        EXPECT_FALSE(s.Result.TimedOut);
        EXPECT_EQ(s.Result.ExitCode, 2) << s.Result.Describe();
        // The log lines of a normal run, then the reason as the last line; nothing else.
        EXPECT_EQ(s.Log, open.Log + cannotWrite + "\n");
        // A failed write is not a fatal error of the reading: no line of advice follows it.
        const std::string lastLine = std::string(cannotWrite) + "\n";
        ASSERT_TRUE(s.Result.Err.ends_with(lastLine)) << s.Result.Err;
        EXPECT_TRUE(OnlyLogLines(std::string_view(s.Result.Err).substr(0, s.Result.Err.size() - lastLine.size()), 0))
            << s.Result.Err;
        EXPECT_EQ(s.Result.Err.find(a.Password), std::string::npos);
        // The server saw the protocol's commands only, in order; over POP3 and in JSON mode
        // the whole conversation ran before the first write.
        const std::string commands = ExpectedCommands(steps);
        EXPECT_TRUE(commands.starts_with(s.Received)) << s.Received;
        if (c.via == Protocol::POP3 || c.json) {
            EXPECT_EQ(s.Received, commands);
        }
    }
}

// Terminal-safe output: a message of the table as the server sends it and as a terminal
// shows it.
struct Hostile {
    std::string name;
    std::string from;
    std::string subject;
    // Without its line end.
    std::string body;
    std::string shownFrom;
    std::string shownSubject;
    std::string shownBody;
};

const std::vector<Hostile>& hostileMessages() {
    using namespace std::string_literals;
    // clang-format off
    static const std::vector<Hostile> all = {
        {"window title in the subject", "a@example.org", "\x1b]0;you have been owned\x07", "hello there",
         "a@example.org", "^[]0;you have been owned^G", "hello there"},
        {"clear screen in the sender", "\x1b[2J\x1b[H<a@example.org>", "s", "hello there",
         "^[[2J^[[H<a@example.org>", "s", "hello there"},
        {"clipboard write in the body", "a@example.org", "s", "\x1b]52;c;cm0gLXJmIH4=\x07 copy this",
         "a@example.org", "s", "^[]52;c;cm0gLXJmIH4=^G copy this"},
        {"cursor report query, 8-bit and as UTF-8", "a@example.org", "\x9b" "6n and \xc2\x9b" "6n",
         "\xc2\x9d" "0;x\xc2\x9c and \x90q\x9c", "a@example.org", "\xef\xbf\xbd" "6n and \xef\xbf\xbd" "6n",
         "\xef\xbf\xbd" "0;x\xef\xbf\xbd and \xef\xbf\xbdq\xef\xbf\xbd"},
        {"backspaces and DEL hide a word", "a@example.org", "urgent\b\b\b\b\b\b\x7f", "a\0b and c"s,
         "a@example.org", "urgent^H^H^H^H^H^H^?", "a^@b and c"},
        {"colours and bell", "\x1b[31mbank\x1b[0m <b@example.org>", "\a\aplease pay", "see \x1b[5mblink\x1b[0m",
         "^[[31mbank^[[0m <b@example.org>", "^G^Gplease pay", "see ^[[5mblink^[[0m"},
        {"DEL and C1 controls in subject and body", "a@example.org",
         "del\x7f csi\xc2\x9b" "31m next\xc2\x85", "gone\x7f\x7f osc\xc2\x9d" "0;x\xc2\x9c end\xc2\x80",
         "a@example.org",
         "del^? csi\xef\xbf\xbd" "31m next\xef\xbf\xbd", "gone^?^? osc\xef\xbf\xbd" "0;x\xef\xbf\xbd end\xef\xbf\xbd"},
        {"ordinary UTF-8 stays", "J\xc3\xbcrgen <j@example.org>",
         "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xe2\x80\x9cok\xe2\x80\x9d", "tab\there \xf0\x9f\x98\x80 fine",
         "J\xc3\xbcrgen <j@example.org>",
         "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xe2\x80\x9cok\xe2\x80\x9d", "tab\there \xf0\x9f\x98\x80 fine"},
    };
    // clang-format on
    return all;
}

std::string hostileWire(const Hostile& h) {
    return "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nFrom: " + h.from + "\r\nSubject: " + h.subject + "\r\n\r\n" +
           h.body + "\r\n";
}

std::string hostileBlock(const std::string& from, const std::string& subject, const std::string& body) {
    return "@24-01-01T10:00Z @" + from + ": \n\t" + subject + ": \n\t" + body + "\n\n";
}

std::vector<Step> hostileMailbox(const Account& a) {
    const std::vector<Hostile>& all = hostileMessages();
    const std::string n = std::to_string(all.size());
    std::string fetch;
    for (std::size_t i = 0; i < all.size(); ++i) fetch += fetchResponse(static_cast<int>(i + 1), hostileWire(all[i]));
    return {Send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"),
            Expect(loginLine(a)),
            Send("A1 OK logged in\r\n"),
            Expect("A2 EXAMINE INBOX"),
            Send("* " + n + " EXISTS\r\nA2 OK [READ-ONLY] done\r\n"),
            Expect("A3 FETCH 1:" + n + " (ENVELOPE BODY[])"),
            Send(fetch + "A3 OK done\r\n"),
            Expect("A4 LOGOUT"),
            Send("* BYE\r\nA4 OK done\r\n"),
            ExpectNothingMore()};
}

TEST(TerminalOutput, ControlsInMailAreShownNotObeyed) {
    const Account a = NewAccount();
    std::string raw, shown;
    for (const Hostile& h : hostileMessages()) {
        raw += hostileBlock(h.from, h.subject, h.body);
        shown += hostileBlock(h.shownFrom, h.shownSubject, h.shownBody);
    }
    const e2e::Command terminal = streams(Stream::Usual, Stream::Terminal, Stream::Usual);

    // Text mode: a terminal gets the safe form, a pipe the message's exact bytes.
    const Seen onTerminal = runWith(hostileMailbox(a), a, Protocol::IMAP, {}, terminal);
    EXPECT_EQ(onTerminal.Result.ExitCode, 0) << onTerminal.Result.Describe();
    EXPECT_EQ(onTerminal.Result.Err, "");
    const Seen onPipe = runWith(hostileMailbox(a), a, Protocol::IMAP, {}, {});
    EXPECT_EQ(onPipe.Result.ExitCode, 0) << onPipe.Result.Describe();
    ASSERT_EQ(onPipe.Result.Out, raw);
    // Block by block, so that a failure names the case.
    std::size_t at = 0;
    for (const Hostile& h : hostileMessages()) {
        const std::string want = hostileBlock(h.shownFrom, h.shownSubject, h.shownBody);
        EXPECT_EQ(onTerminal.Result.Out.substr(at, want.size()), want) << h.name;
        at += want.size();
    }
    EXPECT_EQ(onTerminal.Result.Out, shown);

    // JSON mode escapes the C0 controls everywhere; on a terminal DEL and the C1 controls
    // as well, as \u escapes of the same characters. A pipe gets them as they came.
    const Seen jsonTerminal = runWith(hostileMailbox(a), a, Protocol::IMAP, {"-json"}, terminal);
    const Seen jsonPipe = runWith(hostileMailbox(a), a, Protocol::IMAP, {"-json"}, {});
    EXPECT_EQ(jsonTerminal.Result.ExitCode, 0) << jsonTerminal.Result.Describe();
    EXPECT_EQ(jsonPipe.Result.ExitCode, 0) << jsonPipe.Result.Describe();
    ASSERT_TRUE(jsonPipe.Result.Out.starts_with("[\n")) << jsonPipe.Result.Out;
    const std::string subject = R"("subject": "del\u007f csi\u009b31m next\u0085")";
    const std::string body = R"("body": "gone\u007f\u007f osc\u009d0;x\u009c end\u0080\n")";
    EXPECT_NE(jsonTerminal.Result.Out.find(subject), std::string::npos) << jsonTerminal.Result.Out;
    EXPECT_NE(jsonTerminal.Result.Out.find(body), std::string::npos) << jsonTerminal.Result.Out;
    EXPECT_EQ(firstTerminalControl(jsonTerminal.Result.Out), std::string::npos) << jsonTerminal.Result.Out;
    const std::string rawSubject = "\"subject\": \"del\x7f csi\xc2\x9b"
                                   "31m next\xc2\x85\"";
    const std::string rawBody = "\"body\": \"gone\x7f\x7f osc\xc2\x9d"
                                "0;x\xc2\x9c end\xc2\x80\\n\"";
    EXPECT_NE(jsonPipe.Result.Out.find(rawSubject), std::string::npos) << jsonPipe.Result.Out;
    EXPECT_NE(jsonPipe.Result.Out.find(rawBody), std::string::npos) << jsonPipe.Result.Out;
    // Apart from those escapes the two are the same text.
    std::string unescaped = jsonTerminal.Result.Out;
    replaceAll(unescaped, "\\u007f", "\x7f");
    for (int c = 0x80; c < 0xa0; ++c) {
        const char hex[] = "0123456789abcdef";
        replaceAll(unescaped, std::string("\\u00") + hex[c >> 4] + hex[c & 0xf],
                   std::string("\xc2") + static_cast<char>(c));
    }
    EXPECT_EQ(unescaped, jsonPipe.Result.Out);
}

// Server text that would drive a terminal: retitle the window, turn the text red, go back to
// the start of the line to overwrite it, and a CSI as a C1 control in UTF-8.
const std::string hostileText = "\x1b]0;owned\x07\x1b[31mred\rOVERWRITTEN \xc2\x9b"
                                "6n";
// The same as a terminal shows it.
const std::string shownText = "^[]0;owned^G^[[31mred^MOVERWRITTEN \xef\xbf\xbd"
                              "6n";

// Whether `log` holds `line` as a whole line.
bool hasLine(const std::string& log, const std::string& line) {
    return ("\n" + log).find("\n" + line + "\n") != std::string::npos;
}

TEST(TerminalStandardError, ServerTextIsShownNotObeyed) {
    const Account a = NewAccount();
    const std::string imapGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";
    const std::vector<Step> imapLogin = {Send(imapGreeting), Expect(loginLine(a))};
    const std::vector<Step> pop3Login = {Send("+OK ready\r\n"),    Expect("CAPA"),  Send("-ERR unknown command\r\n"),
                                         Expect("USER " + a.User), Send("+OK\r\n"), Expect("PASS " + a.Password)};
    const auto then = [](std::vector<Step> steps, const std::vector<Step>& more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    struct Case {
        std::string name;
        Protocol via;
        std::vector<Step> steps;
        std::vector<std::string> flags;
        int exit;
        // The line of standard error, without its time stamp, that holds the text; {T}
        // stands for the server's text as it arrives there.
        std::string line;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"IMAP LOGIN refused", Protocol::IMAP,
         then(imapLogin, {Send("A1 NO [AUTHENTICATIONFAILED] " + hostileText + "\r\n"), ExpectNothingMore()}), {}, 2,
         "{T}"},
        {"POP3 PASS refused", Protocol::POP3,
         then(pop3Login, {Send("-ERR " + hostileText + "\r\n"), Expect("RSET"), Send("+OK\r\n"), ExpectNothingMore()}),
         {}, 2, "{T}"},
        {"fetch refused after the queue", Protocol::IMAP,
         then(imapLogin, {Send("A1 OK logged in\r\n"), Expect("A2 EXAMINE INBOX"),
                          Send("* 1 EXISTS\r\nA2 OK [READ-ONLY] done\r\n"), Expect("A3 FETCH 1 (ENVELOPE BODY[])"),
                          Send("A3 NO " + hostileText + "\r\n"), Expect("A4 LOGOUT"), Send("* BYE\r\nA4 OK done\r\n"),
                          ExpectNothingMore()}),
         {}, 0, "error fetching: {T}"},
        // Not server text, but the flag parser's message goes the same way.
        {"flag parser's message", Protocol::IMAP, {}, {"-" + hostileText}, 2, "flag provided but not defined: -{T}"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (const Stream err : {Stream::Terminal, Stream::Usual}) {
            const bool terminal = err == Stream::Terminal;
            SCOPED_TRACE(c.name + (terminal ? ", standard error a terminal" : ", standard error a pipe"));
            const Seen s = runWith(c.steps, a, c.via, c.flags, streams(Stream::Usual, Stream::Usual, err));
            EXPECT_FALSE(s.Result.TimedOut);
            EXPECT_EQ(s.Result.ExitCode, c.exit) << s.Result.Describe();
            EXPECT_EQ(s.Result.Out, "");
            if (!c.steps.empty()) {
                EXPECT_TRUE(s.Finished) << s.Problems;
            }
            std::string line = c.line;
            replaceAll(line, "{T}", terminal ? shownText : hostileText);
            EXPECT_TRUE(hasLine(s.Log, line)) << s.Result.Err;
            if (c.exit == 2) {
                EXPECT_TRUE(Fatal(s.Result.Err).Hint.starts_with("ferrow: ")) << s.Result.Err;
            }
            if (terminal) {
                EXPECT_EQ(firstTerminalControl(s.Result.Err), std::string::npos) << s.Result.Err;
            } else {
                EXPECT_NE(s.Result.Err.find(hostileText), std::string::npos) << s.Result.Err;
            }
            EXPECT_TRUE(e2e::CanaryAbsent(s.Result, a.Password));
        }
    }
}

// A password that holds control characters, echoed by the server: it is hidden before the
// controls are made visible for the terminal, or it would be shown in that changed form.
TEST(TerminalStandardError, EchoedPasswordWithControlsIsHidden) {
    Account a = NewAccount();
    // The canary, which shows whether the password went out in either form.
    const std::string canary = a.Password;
    a.Password += "\x1b[2J\x07";
    const std::vector<Step> steps = {Send("+OK ready\r\n"),
                                     Expect("CAPA"),
                                     Send("-ERR unknown command\r\n"),
                                     Expect("USER " + a.User),
                                     Send("+OK\r\n"),
                                     Expect("PASS " + a.Password),
                                     Send("-ERR not " + a.Password + " here\r\n"),
                                     Expect("RSET"),
                                     Send("+OK\r\n"),
                                     ExpectNothingMore()};
    for (const Stream err : {Stream::Terminal, Stream::Usual}) {
        SCOPED_TRACE(err == Stream::Terminal ? "standard error a terminal" : "standard error a pipe");
        const Seen s = runWith(steps, a, Protocol::POP3, {}, streams(Stream::Usual, Stream::Usual, err));
        EXPECT_EQ(s.Result.ExitCode, 2) << s.Result.Describe();
        EXPECT_TRUE(s.Finished) << s.Problems;
        EXPECT_TRUE(hasLine(s.Log, "not *** here")) << s.Result.Err;
        EXPECT_TRUE(e2e::CanaryAbsent(s.Result, canary));
    }
}

}  // namespace
}  // namespace faults
