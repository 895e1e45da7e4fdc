/*
 * Checks a scripted fake server, and the guard that redirects certificate trust, by acting as the
 * client. Each server test builds a FakeServer from a list of steps, connects through net::Conn
 * for TLS or PlainClient for plaintext, then compares the server's verdict and records with what
 * was exchanged. TLS tests make the TrustOnly guard before the server and the dial, because the
 * client accepts the certificate only while the test CA is trusted. The last test needs no server
 * and works on the environment directly.
 */
#include "tests/fakes/fake_server.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/net/conn.hpp"
#include "platform/net/line_reader.hpp"
#include "tests/fakes/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using namespace fakes;
using testing::HasSubstr;

const net::Timeouts testTimeouts{5s, 5s};

// A plain TCP client for the plaintext mode.
class PlainClient {
public:
    // Reports failure through `connected` instead of throwing. If socket fails, fd is -1, connect
    // on it fails too and `connected` stays false, so a test has to check it before sending.
    explicit PlainClient(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~PlainClient() { ::close(fd); }
    // A partial send counts as failure. MSG_NOSIGNAL makes a send to a closed peer return an
    // error; without it SIGPIPE would end the whole test process. An empty string sends nothing
    // and returns true, which the last row of the case table relies on.
    bool Send(std::string_view bytes) {
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes.
    std::string ReadAll() {
        std::string all;
        char buf[512];
        // recv gives 0 when the peer closes and -1 on an error, and both end the loop, so a broken
        // connection shows up as shorter text. The socket has no timeout: the script must close
        // the connection or this blocks.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
        return all;
    }
    void ShutdownWrite() { ::shutdown(fd, SHUT_WR); }

    int fd = -1;
    bool connected = false;
};

TEST(FakeServer, PlaysAScriptOverTls) {
    TrustOnly trust(TestCa::Shared().CaFile());
    // The client's four lines fall to the steps in turn: Expect takes the A1 line, SkipUntil
    // passes over "noise" and stops at "A2 GO", and ExpectPrefix accepts "A3 LOGIN u p" by its
    // beginning.
    FakeServer server({Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), SkipUntil("A2 GO"), ExpectPrefix("A3 LOGIN "),
                       Send("A3 OK\r\n"), ExpectNothingMore()});
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    EXPECT_EQ(reader.ReadLine(100).value_or("?"), "* OK ready\r");
    ASSERT_TRUE((*conn)->Write("A1 CAPABILITY\r\nnoise\r\nA2 GO\r\nA3 LOGIN u p\r\n"));
    EXPECT_EQ(reader.ReadLine(100).value_or("?"), "A3 OK\r");
    (*conn)->Close();
    // The client closes before this check because ExpectNothingMore can't hold while more could
    // still be sent.
    EXPECT_TRUE(server.Finished()) << server.Transcript();
    EXPECT_EQ(server.Received(), "A1 CAPABILITY\r\nnoise\r\nA2 GO\r\nA3 LOGIN u p\r\n");
    EXPECT_THAT(server.Transcript(), HasSubstr("C: \"noise\\r\\n\""));
}

// The script has ended at the TLS close, but what the client sends afterwards is known only
// once the server is done with the connection.
TEST(FakeServer, DoneOnlyAfterReadingWhatTheClientSentLast) {
    TrustOnly trust(TestCa::Shared().CaFile());
    FakeServer server({Send("* BYE\r\n"), Close()});
    {
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        EXPECT_EQ(reader.ReadLine(100).value_or("?"), "* BYE\r");
        ASSERT_TRUE(server.WaitEnded());
        // A zero wait only polls: the script has ended, but the connection is still open, so the
        // server must not count as done yet.
        EXPECT_FALSE(server.WaitDone(0ms)) << "done while the client is still connected";
        ASSERT_TRUE((*conn)->Write("A1 LOGOUT\r\n"));
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Received(), "A1 LOGOUT\r\n");
}

// The fake must catch a client that sends the wrong thing, or tests built on it pass
// vacuously.
TEST(FakeServer, ReportsWhatTheClientGotWrong) {
    // One row per mistake. `problem` is matched as a substring of the server's report, so it holds
    // only the telling part.
    struct Case {
        std::string_view name;
        std::vector<Step> script;
        std::string_view clientSends;
        std::string_view problem;
    };
    // clang-format off
    const Case cases[] = {
        {"other line", {Expect("A1 NOOP")}, "A1 NOOPS\r\n", R"(expected "A1 NOOP", got "A1 NOOPS")"},
        {"bare LF", {Expect("A1 NOOP")}, "A1 NOOP\n", R"(line not ended by CRLF: "A1 NOOP\n")"},
        {"other prefix",
         {ExpectPrefix("A1 LOGIN")},
         "A1 LIST\r\n",
         R"(expected a line starting "A1 LOGIN", got "A1 LIST")"},
        {"more than nothing", {ExpectNothingMore()}, "A9 LOGOUT\r\n", R"(expected nothing more, got "A9 LOGOUT\r\n")"},
        {"closed too early", {Expect("A1 NOOP"), Expect("A2 NOOP")}, "A1 NOOP\r\n", "the client closed the connection"},
        {"never found", {SkipUntil("A5 DONE")}, "A1 X\r\nA2 Y\r\n", "the client closed the connection"},
        {"a line beyond the quiet",
         {Expect("A1 NOOP"), ExpectQuiet(2s)},
         "A1 NOOP\r\nA2 NOOP\r\n",
         R"(expected nothing for 2s, got "A2 NOOP\r\n")"},
        {"closed while quiet", {ExpectQuiet(2s)}, "", "expected nothing for 2s: the client closed the connection"},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(c.script, {.Mode = ServerMode::Plaintext});
        PlainClient client(server.Port());
        ASSERT_TRUE(client.connected) << c.name;
        ASSERT_TRUE(client.Send(c.clientSends)) << c.name;
        // Without this end of input, the rows that wait for a line that never comes, such as
        // SkipUntil("A5 DONE"), would keep the server waiting.
        client.ShutdownWrite();
        EXPECT_FALSE(server.Finished()) << c.name << "\n" << server.Transcript();
        EXPECT_THAT(server.Problems(), HasSubstr(std::string(c.problem))) << c.name;
    }
}

// A client that waits for the reply passes the quiet step, over TLS too, where the
// client's part of the handshake may still arrive after the line.
TEST(FakeServer, QuietStepPassesWhileTheClientWaits) {
    TrustOnly trust(TestCa::Shared().CaFile());
    // The client writes one line and then blocks in ReadLine, so nothing arrives during the 200 ms
    // and the reply follows. That delay is far below the client's 5 s bounds.
    FakeServer server({Expect("A1 NOOP"), ExpectQuiet(200ms), Send("A1 OK\r\n"), ExpectNothingMore()});
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    ASSERT_TRUE((*conn)->Write("A1 NOOP\r\n"));
    EXPECT_EQ(reader.ReadLine(100).value_or("?"), "A1 OK\r");
    (*conn)->Close();
    EXPECT_TRUE(server.Finished()) << server.Transcript();
    EXPECT_THAT(server.Transcript(), HasSubstr("- quiet for 200ms"));
}

TEST(FakeServer, PlaintextModeAndSplitSends) {
    FakeServer server({SendInPieces("+OK POP3 ready\r\n", 2), Expect("QUIT"), Send("+OK bye\r\n"), Close()},
                      {.Mode = ServerMode::Plaintext});
    PlainClient client(server.Port());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.Send("QUIT\r\n"));
    // TCP keeps no boundaries, so the pieces of the greeting and the later reply read as one
    // string, ended by the script's Close.
    EXPECT_EQ(client.ReadAll(), "+OK POP3 ready\r\n+OK bye\r\n");
    EXPECT_TRUE(server.Finished()) << server.Transcript();
}

TEST(FakeServer, DestructionNeverWaitsForTheClient) {
    // Each server is destroyed while its thread waits: for a client, for a line, in a stall,
    // and with the handshake never started.
    TrustOnly trust(TestCa::Shared().CaFile());
    { FakeServer idle({Expect("never")}); }
    {
        FakeServer waiting({Expect("never")}, {.Mode = ServerMode::Plaintext});
        PlainClient client(waiting.Port());
        ASSERT_TRUE(client.connected);
    }
    {
        FakeServer stalled({Send("* OK\r\n"), Stall()});
        auto conn = net::Conn::DialTLS(stalled.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        EXPECT_TRUE(stalled.Finished()) << stalled.Transcript();
    }
    {
        FakeServer silent({}, {.Mode = ServerMode::SilentHandshake});
        PlainClient client(silent.Port());
        ASSERT_TRUE(client.connected);
        EXPECT_TRUE(silent.Finished());
    }
}

TEST(FakeServer, ListensOnIpv6Loopback) {
    if (!LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback";
    TrustOnly trust(TestCa::Shared().CaFile());
    FakeServer server({Send("hi"), Close()}, {.Ipv6 = true});
    // The brackets keep the colons of the address apart from the one before the port: port 4000
    // gives "[::1]:4000".
    EXPECT_EQ(server.Endpoint(), "[::1]:" + std::to_string(server.Port()));
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_TRUE(server.Finished()) << server.Transcript();
}

TEST(TrustOnly, SetsAndRestoresTheTrustVariables) {
    struct Case {
        const char* file;
        const char* dir;
    };
    // Null stands for an unset variable. The rows cover both set, both unset and only the file
    // set.
    const Case cases[] = {{"/before/file", "/before/dir"}, {nullptr, nullptr}, {"/before/file", nullptr}};
    // The machine's own values come back after the table, for the tests that follow.
    TrustOnly outer("unused");
    for (const Case& c : cases) {
        auto put = [](const char* name, const char* value) {
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        put("SSL_CERT_FILE", c.file);
        put("SSL_CERT_DIR", c.dir);
        {
            TrustOnly trust("/test/ca.pem");
            EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), "/test/ca.pem");
            EXPECT_EQ(std::getenv("SSL_CERT_DIR"), nullptr);
        }
        // Treats unset as a value of its own: when `want` is null, an empty string is no match.
        // The null test on `got` keeps std::string from being built from a null pointer.
        auto same = [](const char* got, const char* want) {
            return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
        };
        EXPECT_TRUE(same(std::getenv("SSL_CERT_FILE"), c.file));
        EXPECT_TRUE(same(std::getenv("SSL_CERT_DIR"), c.dir));
    }
}

}  // namespace
