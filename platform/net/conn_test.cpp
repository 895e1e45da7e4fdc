/*
 * Dials scripted servers on the local machine and checks what the TLS connection reports: which
 * certificates and names pass, the exact failure texts with their kind and cause, both time-outs,
 * and what reads and writes give once either side has closed. Most tests install the trusted roots
 * first, start a server with a script, dial it, and then compare the client's result with what the
 * server recorded. The server's record is read after waiting for its script to end wherever the
 * client's own result does not settle it.
 */
#include "platform/net/conn.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/net/line_reader.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/free_port.hpp"

namespace {

using namespace std::chrono_literals;
using fakes::FakeServer;
using fakes::FakeServerOptions;
using fakes::Leaf;
using fakes::ServerMode;
using fakes::TestCa;
using fakes::TrustOnly;
using testing::StartsWith;

// Sets Dial and Io, in that order; NextAddress keeps its default.
const net::Timeouts testTimeouts{5s, 5s};

// Reads everything up to the end signal, failing the test on any other error.
std::string readToEnd(net::Conn& conn) {
    // The bytes are appended before the error is looked at, so data that arrives together with the
    // end signal is not lost.
    std::string all;
    char buf[4096];
    // The bound turns a connection that never signals its end into a test failure instead of an
    // endless loop.
    for (int i = 0; i < 100000; ++i) {
        auto [n, err] = conn.ReadSome(buf);
        all.append(buf, n);
        if (!err) continue;
        EXPECT_TRUE(err->Is(base::Error::Kind::Eof)) << err->Text();
        return all;
    }
    ADD_FAILURE() << "no end signal";
    return all;
}

TEST(DialTLS, RefusedConnectionNamesTheEndpoint) {
    const support::ClosedPort closed;
    const std::string& endpoint = closed.Endpoint();

    auto conn = net::Conn::DialTLS(endpoint, testTimeouts);
    ASSERT_FALSE(conn);
    // This is the short form of the message, used when the host has a single address; with
    // several, the text would list what each one did.
    EXPECT_EQ(conn.error().Text(), "net: connect to " + endpoint + ": Connection refused");
    EXPECT_TRUE(conn.error().Is(base::Error::Kind::Generic));
    EXPECT_EQ(conn.error().Cause(), base::Cause::Connect);
}

// The trust and names a client dials with, against the certificate the server presents.
struct VerifyCase {
    // Also becomes the last part of the test's name through the generator given to the suite, so
    // it must be unique and hold only characters GoogleTest accepts there.
    std::string_view name;
    Leaf leaf;
    bool trustOtherCa;
    std::string_view host;                  // what the client dials
    std::string_view fails;                 // the whole failure text; empty when the dial must succeed
    base::Cause cause = base::Cause::None;  // what the failure says it is about
};

// GoogleTest finds this overload by its name and argument type and uses it to print a parameter;
// without it a failing case would be shown as raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class Verification : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verification, PassesOnlyTheRightCaAndName) {
    const VerifyCase& c = GetParam();
    // Only the "::1" row depends on IPv6, so a machine without it skips that row and still runs
    // the others.
    const bool v6 = c.host == "::1";
    if (v6 && !fakes::LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback";
    const TestCa& ca = TestCa::Shared();
    // Declared before the dial and kept to the end of the test, so the choice of roots is in force
    // while the certificate is verified.
    TrustOnly trust(c.trustOtherCa ? ca.OtherCaFile() : ca.CaFile());

    // The full exchange is scripted even for rows that must fail: if a bad certificate were
    // accepted, the dial assertion below would catch it, and the record of received bytes shows
    // whether anything was sent.
    FakeServer server({fakes::Send("* OK ready\r\n"), fakes::Expect("A1 NOOP"), fakes::Send("A1 OK done\r\n"),
                       fakes::ExpectNothingMore()},
                      {.Identity = c.leaf, .Ipv6 = v6});
    auto conn = net::Conn::DialTLS(server.Endpoint(c.host), testTimeouts);
    // An empty text selects the path on which the dial must succeed; any other text is compared
    // whole, so a row also fixes the wording that users of the error see.
    if (!c.fails.empty()) {
        ASSERT_FALSE(conn) << "dialed " << server.Endpoint(c.host);
        EXPECT_EQ(conn.error().Text(), c.fails);
        EXPECT_EQ(conn.error().Cause(), c.cause);
        // The handshake failed before the client could send a byte of its own.
        ASSERT_TRUE(server.WaitEnded()) << server.Transcript();
        EXPECT_EQ(server.Received(), "") << server.Transcript();
        return;
    }
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    auto greeting = reader.ReadLine(1000);
    ASSERT_TRUE(greeting) << greeting.error().Text();
    // The line comes back without its "\n" but with the "\r" before it.
    EXPECT_EQ(*greeting, "* OK ready\r");
    ASSERT_TRUE((*conn)->Write("A1 NOOP\r\n"));
    auto done = reader.ReadLine(1000);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ(*done, "A1 OK done\r");
    (*conn)->Close();
    // Asked after the client has closed, because the script's last step is about what follows the
    // final reply.
    EXPECT_TRUE(server.Finished()) << server.Transcript();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Matrix, Verification,
    testing::Values(
        VerifyCase{"NameOfCertificate", Leaf::Good, false, "localhost", ""},
        VerifyCase{"Ipv4InCertificate", Leaf::Good, false, "127.0.0.1", ""},
        VerifyCase{"Ipv6InCertificate", Leaf::Good, false, "::1", ""},
        VerifyCase{"OtherCa", Leaf::Good, true, "localhost",
                   R"(tls: certificate verify failed for "localhost": self-signed certificate in certificate chain)",
                   base::Cause::Untrusted},
        VerifyCase{"OtherCaByAddress", Leaf::Good, true, "127.0.0.1",
                   R"(tls: certificate verify failed for "127.0.0.1": self-signed certificate in certificate chain)",
                   base::Cause::Untrusted},
        VerifyCase{"WrongHostName", Leaf::WrongHost, false, "localhost",
                   R"(tls: certificate verify failed for "localhost": hostname mismatch)",
                   base::Cause::WrongName},
        VerifyCase{"AddressNotInCertificate", Leaf::WrongHost, false, "127.0.0.1",
                   R"(tls: certificate verify failed for "127.0.0.1": IP address mismatch)",
                   base::Cause::WrongName},
        VerifyCase{"AddressOnlyInCommonName", Leaf::IpInCommonNameOnly, false, "127.0.0.1",
                   R"(tls: certificate verify failed for "127.0.0.1": IP address mismatch)",
                   base::Cause::WrongName},
        VerifyCase{"Expired", Leaf::Expired, false, "localhost",
                   R"(tls: certificate verify failed for "localhost": certificate has expired)",
                   base::Cause::BadCertificate},
        VerifyCase{"SelfSigned", Leaf::SelfSigned, false, "localhost",
                   R"(tls: certificate verify failed for "localhost": self-signed certificate)",
                   base::Cause::Untrusted}),
    [](const testing::TestParamInfo<VerifyCase>& c) { return std::string(c.param.name); });
// clang-format on

TEST(DialTLS, SendsTheServerNameOnlyForHostNames) {
    // One choice of roots serves both rows, as the dial has to succeed for the name and for the
    // address before the recorded server name means anything.
    TrustOnly trust(TestCa::Shared().CaFile());
    struct Case {
        std::string_view host;
        std::string_view serverName;
    };
    const Case cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}};
    for (const Case& c : cases) {
        FakeServer server({fakes::Send("* OK\r\n"), fakes::ExpectNothingMore()});
        auto conn = net::Conn::DialTLS(server.Endpoint(c.host), testTimeouts);
        ASSERT_TRUE(conn) << c.host << ": " << conn.error().Text();
        (*conn)->Close();
        // The name is read once the server has ended, when it can no longer change.
        ASSERT_TRUE(server.WaitEnded());
        EXPECT_EQ(server.ServerName(), c.serverName) << c.host;
    }
}

TEST(DialTLS, SystemRootsDoNotTrustTheTestCa) {
    // With the machine's own roots (whatever SSL_CERT_FILE / SSL_CERT_DIR say, or their
    // defaults), a certificate of the throwaway CA must not pass.
    FakeServer server({fakes::Send("* OK ready\r\n")});
    // Unlike its neighbours, this test sets up no TrustOnly before dialing; adding one would
    // defeat it.
    auto conn = net::Conn::DialTLS(server.Endpoint("localhost"), testTimeouts);
    ASSERT_FALSE(conn);
    // Only the start of the text is compared, since the reason given after it may differ with the
    // machine's roots.
    EXPECT_THAT(conn.error().Text(), StartsWith(R"(tls: certificate verify failed for "localhost": )"));
    ASSERT_TRUE(server.WaitEnded());
    EXPECT_EQ(server.Received(), "");
}

TEST(DialTLS, PlaintextServerFailsTheHandshakeCleanly) {
    TrustOnly trust(TestCa::Shared().CaFile());
    struct Case {
        std::string_view name;
        // The two greeting scripts stall after sending, so the connection stays open and the
        // client must give up because of the bytes it got, not because the peer left.
        std::vector<fakes::Step> script;
        bool mayFailConnect;  // a reset can arrive before the connect is reported done
        bool notTls;          // the bytes that came were not TLS
    };
    // clang-format off
    const Case cases[] = {
        {"greets in plaintext", {fakes::Send("* OK IMAP ready\r\n"), fakes::Stall()}, false, true},
        {"greets like POP3", {fakes::Send("+OK POP3 ready\r\n"), fakes::Stall()}, false, true},
        {"closes at once", {fakes::Close()}, false, false},
        {"resets at once", {fakes::CloseAbruptly()}, true, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        FakeServer server(c.script, {.Mode = ServerMode::Plaintext});
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_FALSE(conn) << c.name;
        const std::string& text = conn.error().Text();
        // What follows either prefix depends on how the connection ended, so the test stops at the
        // colon.
        const bool handshakeFailed = text.starts_with("tls: handshake with " + server.Endpoint() + " failed: ");
        const bool connectFailed = text.starts_with("net: connect to " + server.Endpoint() + ": ");
        // A connect failure is accepted for the reset row alone; in the other rows it would mean
        // that the server was never reached.
        EXPECT_TRUE(handshakeFailed || (c.mayFailConnect && connectFailed)) << c.name << ": " << text;
        // The dial has 5 seconds here; a time-out would mean that the client sat waiting instead
        // of recognising the broken handshake.
        EXPECT_FALSE(conn.error().Is(base::Error::Kind::Timeout)) << c.name;
        const base::Cause cause = conn.error().Cause();
        // A greeting that starts with "*" or "+" cannot be a TLS record, which is told apart from
        // a peer that merely closes during the handshake.
        if (c.notTls) {
            EXPECT_EQ(cause, base::Cause::NotTls) << c.name << ": " << text;
        } else {
            EXPECT_TRUE(cause == base::Cause::Handshake || (connectFailed && cause == base::Cause::Connect))
                << c.name << ": " << text;
        }
    }
}

TEST(DialTLS, SilentServerHitsTheDialTimeout) {
    TrustOnly trust(TestCa::Shared().CaFile());
    FakeServer server({}, {.Mode = ServerMode::SilentHandshake});
    // The two bounds are far apart, so the text checked below, with its 200ms, proves that the
    // handshake runs under Dial and not under Io.
    auto conn = net::Conn::DialTLS(server.Endpoint(), {.Dial = 200ms, .Io = 60s});
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().Is(base::Error::Kind::Timeout)) << conn.error().Text();
    EXPECT_EQ(conn.error().Text(), "tls: handshake with " + server.Endpoint() + " timed out after 200ms");
    EXPECT_EQ(conn.error().Cause(), base::Cause::Handshake);
    EXPECT_EQ(server.Received(), "");
}

TEST(DialTLS, FullListenQueueHitsTheConnectTimeout) {
    // A listener with no room left in its accept queue drops new connection requests, so
    // the connect itself never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_TRUE(support::BindToFreePort(listener, reinterpret_cast<sockaddr*>(&addr), len));
    // On Linux a backlog of 0 still leaves room for one waiting connection, which the filler
    // takes.
    ASSERT_EQ(::listen(listener, 0), 0);
    // Reads back the port that was bound; the filler and the dialed endpoint both need it.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The filler is a blocking socket, so when this returns its connection is established and the
    // queue is already full before the dial starts.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), len), 0);
    const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // Both sockets stay open during the dial, as closing either could free the queue or turn the
    // silence into a refusal. They are closed before the result is asserted, because a failing
    // ASSERT leaves the function.
    auto conn = net::Conn::DialTLS(endpoint, {.Dial = 200ms, .Io = 60s});
    ::close(filler);
    ::close(listener);
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().Is(base::Error::Kind::Timeout)) << conn.error().Text();
    // With one address there is no list of outcomes after the bound.
    EXPECT_EQ(conn.error().Text(), "net: connect to " + endpoint + " timed out after 200ms");
    EXPECT_EQ(conn.error().Cause(), base::Cause::Connect);
}

TEST(Conn, StalledServerHitsTheIoTimeout) {
    TrustOnly trust(TestCa::Shared().CaFile());
    FakeServer server({fakes::Send("* OK ready\r\n"), fakes::Stall()});
    // Io starts at 2s and is lowered to 250ms after the dial, so the "250ms" in the texts below
    // shows that the later value is the one in force.
    auto conn = net::Conn::DialTLS(server.Endpoint(), {.Dial = 5s, .Io = 2s});
    ASSERT_TRUE(conn) << conn.error().Text();
    (*conn)->SetIoTimeout(250ms);
    net::LineReader reader(**conn);
    // Takes the greeting off the connection, so the next read finds nothing and has to wait.
    ASSERT_TRUE(reader.ReadLine(100));

    auto line = reader.ReadLine(100);
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().Is(base::Error::Kind::Timeout)) << line.error().Text();
    EXPECT_EQ(line.error().Text(), "net: read from " + server.Endpoint() + " timed out after 250ms");

    // A server that reads nothing fills the socket buffers; the write then times out too.
    const std::string big(32 << 20, 'x');
    // Uses the connection whose read has just timed out: the write must be attempted and report
    // its own time-out, not repeat the read's.
    auto wrote = (*conn)->Write(big);
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(wrote.error().Is(base::Error::Kind::Timeout)) << wrote.error().Text();
    EXPECT_EQ(wrote.error().Text(), "net: write to " + server.Endpoint() + " timed out after 250ms");
}

TEST(Conn, BothWaysOfClosingGiveTheEndSignal) {
    TrustOnly trust(TestCa::Shared().CaFile());
    for (const fakes::Closing& c : fakes::OrderlyClosings()) {
        // The final step differs from round to round while the data before it stays the same, so
        // both endings must deliver all of it.
        FakeServer server({fakes::Send("last words"), c.Last});
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << c.Name << ": " << conn.error().Text();
        EXPECT_EQ(readToEnd(**conn), "last words") << c.Name;
        // The end is lasting.
        char buf[8];
        EXPECT_TRUE((*conn)->ReadSome(buf).Err->Is(base::Error::Kind::Eof)) << c.Name;
    }
}

TEST(Conn, WritingToAGonePeerFailsWithoutSigpipe) {
    // Proves the test means something: with the default disposition, SIGPIPE would end the
    // process.
    struct sigaction current {};
    // With a null new action, sigaction only reports the current one and changes nothing.
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    ASSERT_EQ(current.sa_handler, SIG_DFL);

    TrustOnly trust(TestCa::Shared().CaFile());
    struct Case {
        std::string_view name;
        fakes::Step close;
    };
    const Case cases[] = {{"reset", fakes::CloseAbruptly()}, {"TCP close", fakes::CloseWithoutNotify()}};
    for (const Case& c : cases) {
        FakeServer server({fakes::Send("bye\r\n"), c.close});
        auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
        ASSERT_TRUE(conn) << c.name << ": " << conn.error().Text();
        net::LineReader reader(**conn);
        ASSERT_TRUE(reader.ReadLine(100)) << c.name;
        // The writes must not begin until the peer has closed; otherwise early ones would go to a
        // live server and prove nothing.
        ASSERT_TRUE(server.WaitEnded()) << c.name;

        // The first writes may still land in the socket buffer; the peer's reset then makes
        // every later one fail.
        std::optional<base::Error> failure;
        const std::string chunk(1024, 'x');
        // Stops at the first failure and gives up after 1000 chunks of 1024 bytes, about 1 MB, so
        // a connection that never notices the loss fails the test instead of hanging it.
        for (int i = 0; i < 1000 && !failure; ++i)
            if (auto wrote = (*conn)->Write(chunk); !wrote) failure = wrote.error();
        ASSERT_TRUE(failure) << c.name << ": every write succeeded";
        EXPECT_THAT(failure->Text(), StartsWith("net: write to " + server.Endpoint() + " failed: ")) << c.name;
        EXPECT_TRUE(failure->Is(base::Error::Kind::Closed)) << c.name << ": " << failure->Text();
        // The failure is lasting: a further write gives the same text again.
        auto again = (*conn)->Write(chunk);
        ASSERT_FALSE(again) << c.name;
        EXPECT_EQ(again.error().Text(), failure->Text()) << c.name;
    }
}

TEST(Conn, CloseIsFinalAndRepeatable) {
    TrustOnly trust(TestCa::Shared().CaFile());
    // The script expects nothing after its greeting, so any application bytes from the client
    // would break it.
    FakeServer server({fakes::Send("* OK ready\r\n"), fakes::ExpectNothingMore()});
    auto conn = net::Conn::DialTLS(server.Endpoint(), testTimeouts);
    ASSERT_TRUE(conn) << conn.error().Text();
    net::LineReader reader(**conn);
    ASSERT_TRUE(reader.ReadLine(100));
    (*conn)->Close();
    (*conn)->Close();
    char buf[16];
    // After a local close the two directions differ: a read gives the end signal with no bytes, as
    // if the peer had ended, while a write is refused with kind Closed.
    auto read = (*conn)->ReadSome(buf);
    EXPECT_EQ(read.N, 0u);
    ASSERT_TRUE(read.Err);
    EXPECT_TRUE(read.Err->Is(base::Error::Kind::Eof));
    auto wrote = (*conn)->Write("A1 NOOP\r\n");
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(wrote.error().Is(base::Error::Kind::Closed));
    // The server saw the TLS close and nothing else.
    EXPECT_TRUE(server.Finished()) << server.Transcript();
    // Also shows that the refused "A1 NOOP" did not reach the server.
    EXPECT_EQ(server.Received(), "");
}

}  // namespace
