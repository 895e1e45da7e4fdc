#include "platform/net/dial.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/conn.hpp"
#include "platform/net/line_reader.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/silent_listener.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/support/free_port.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The text of every address in order, for comparing lists.
std::string texts(const std::vector<net::Address>& addresses) {
    std::string out;
    for (const net::Address& a : addresses) out += (out.empty() ? "" : " ") + a.Text();
    return out;
}

std::vector<net::Address> addresses(std::initializer_list<std::string_view> ips) {
    std::vector<net::Address> out;
    for (std::string_view ip : ips) out.push_back(net::Address::FromIp(ip, 993));
    return out;
}

TEST(InterleaveFamilies, AlternatesFromTheFirstFamilyKeepingEachFamilysOrder) {
    struct Case {
        std::vector<net::Address> in;
        std::string_view out;
    };
    // clang-format off
    const Case cases[] = {
        {{}, ""},
        {addresses({"127.0.0.1"}), "127.0.0.1"},
        {addresses({"127.0.0.1", "127.0.0.2", "127.0.0.3"}), "127.0.0.1 127.0.0.2 127.0.0.3"},
        {addresses({"127.0.0.1", "127.0.0.2", "::1", "::2"}), "127.0.0.1 [::1] 127.0.0.2 [::2]"},
        {addresses({"::1", "::2", "::3", "127.0.0.1"}), "[::1] 127.0.0.1 [::2] [::3]"},
        {addresses({"127.0.0.1", "::1", "::2", "::3"}), "127.0.0.1 [::1] [::2] [::3]"},
        {addresses({"::1", "127.0.0.1", "::2", "127.0.0.2"}), "[::1] 127.0.0.1 [::2] 127.0.0.2"},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(texts(net::InterleaveFamilies(c.in)), c.out) << texts(c.in);
}

// A name is not looked up: "localhost" comes back with Length 0, which is how a caller tells that
// the text was no literal.
TEST(Address, FromIpTakesOnlyLiterals) {
    EXPECT_EQ(net::Address::FromIp("127.0.0.1", 1).Text(), "127.0.0.1");
    EXPECT_EQ(net::Address::FromIp("::1", 1).Text(), "[::1]");
    EXPECT_EQ(net::Address::FromIp("localhost", 1).Length, 0u);
}

// A loopback socket of one family on an ephemeral port, playing one kind of peer.
class Peer {
public:
    enum class Kind {
        Answers,     // listens: the connect completes at once
        Refuses,     // bound without listening: the connect is refused
        BlackHoled,  // listens with a full accept queue: connection requests are dropped
    };

    Peer(Kind kind, int family) {
        const std::string_view ip = family == AF_INET ? "127.0.0.1" : "::1";
        if (kind == Kind::BlackHoled) {
            silent = std::make_unique<fakes::SilentListener>(family);
            EXPECT_TRUE(silent->Ok()) << "no silent listener on " << ip;
            addr = net::Address::FromIp(ip, silent->Port());
            return;
        }
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd, 0);
        addr = net::Address::FromIp(ip, 0);
        EXPECT_TRUE(support::BindToFreePort(fd, reinterpret_cast<sockaddr*>(&addr.Storage), addr.Length));
        socklen_t len = sizeof addr.Storage;
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr.Storage), &len), 0);
        if (kind == Kind::Answers) {
            EXPECT_EQ(::listen(fd, 8), 0);
        }
    }
    ~Peer() {
        if (fd >= 0) ::close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const net::Address& Addr() const { return addr; }
    std::uint16_t Port() const {
        // The port sits in a different structure for each family and is stored in network byte
        // order, hence the cast by family and ntohs.
        return ntohs(addr.Family() == AF_INET ? reinterpret_cast<const sockaddr_in*>(&addr.Storage)->sin_port
                                              : reinterpret_cast<const sockaddr_in6*>(&addr.Storage)->sin6_port);
    }

private:
    // Stays -1 for a black-holed peer.
    int fd = -1;
    // Set only for a black-holed peer, and keeps its port occupied for as long as the peer lives.
    std::unique_ptr<fakes::SilentListener> silent;
    net::Address addr;
};

using Kind = Peer::Kind;

// A resolver that gives `answer` and counts its calls.
struct FakeResolver {
    std::vector<net::Address> answer;
    int calls = 0;

    // The returned function holds a pointer to this object, so the object must stay in place and
    // alive until the dial is over. The requested host is ignored.
    net::Resolver Get() {
        return [this](const net::HostPort&) -> base::Result<std::vector<net::Address>> {
            ++calls;
            return answer;
        };
    }
};

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

std::string peerOf(int fd) {
    net::Address a;
    socklen_t len = sizeof a.Storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a.Storage), &len) != 0) return "not connected";
    a.Length = len;
    uint16_t port = ntohs(a.Family() == AF_INET ? reinterpret_cast<const sockaddr_in*>(&a.Storage)->sin_port
                                                : reinterpret_cast<const sockaddr_in6*>(&a.Storage)->sin6_port);
    return a.Text() + ":" + std::to_string(port);
}

// The name every test dials; the fake resolvers answer for it, and were one left out by
// mistake the system would find it in its hosts file, never asking a name server.
const net::HostPort localhost{.Host = "localhost", .Port = "993", .IsIp = false};
constexpr std::string_view endpoint = "localhost:993";

// Describes a peer without opening anything, so a whole table can be written down while only the
// current case has sockets.
struct Side {
    Kind kind;
    int family;
};

std::string describe(const std::vector<Side>& sides) {
    std::string out;
    for (const Side& s : sides) {
        out += out.empty() ? "" : ", ";
        out += s.kind == Kind::Answers ? "answers" : s.kind == Kind::Refuses ? "refuses" : "black-holed";
        out += s.family == AF_INET ? " 127.0.0.1" : " ::1";
    }
    return out;
}

class Race : public testing::Test {
protected:
    void SetUp() override {
        if (!fakes::LoopbackIpv6Available()) GTEST_SKIP() << "no IPv6 loopback";
    }

    // Peers for `sides`, and a resolver giving their addresses in that order.
    void make(const std::vector<Side>& sides) {
        // Clearing closes the sockets of the previous case, and the fresh resolver starts again
        // with no addresses and zero calls. Callers count descriptors after this, or the new peers
        // would look like leaks.
        peers.clear();
        resolver = {};
        for (const Side& s : sides) {
            peers.push_back(std::make_unique<Peer>(s.kind, s.family));
            resolver.answer.push_back(peers.back()->Addr());
        }
    }

    // Held by pointer because a Peer can be neither copied nor moved.
    std::vector<std::unique_ptr<Peer>> peers;
    FakeResolver resolver;
};

TEST_F(Race, ABlackHoledAddressDoesNotHoldBackTheOneThatAnswers) {
    // clang-format off
    const std::vector<std::vector<Side>> cases = {
        {{Kind::BlackHoled, AF_INET}, {Kind::Answers, AF_INET}},
        {{Kind::BlackHoled, AF_INET6}, {Kind::Answers, AF_INET6}},
        {{Kind::BlackHoled, AF_INET6}, {Kind::Answers, AF_INET}},
        {{Kind::BlackHoled, AF_INET}, {Kind::Answers, AF_INET6}},
        {{Kind::Answers, AF_INET}, {Kind::BlackHoled, AF_INET6}},
        {{Kind::Answers, AF_INET6}, {Kind::BlackHoled, AF_INET}},
        // Interleaving puts the answering address of the other family second, not third.
        {{Kind::BlackHoled, AF_INET6}, {Kind::BlackHoled, AF_INET6}, {Kind::Answers, AF_INET}},
        // A refusal starts the next attempt at once.
        {{Kind::Refuses, AF_INET}, {Kind::BlackHoled, AF_INET6}, {Kind::Answers, AF_INET}},
    };
    // clang-format on
    for (const auto& sides : cases) {
        SCOPED_TRACE(describe(sides));
        make(sides);
        const std::size_t answering =
            std::ranges::find_if(sides, [](const Side& s) { return s.kind == Kind::Answers; }) - sides.begin();
        const int before = openDescriptors();
        const auto started = Clock::now();
        auto fd = net::DialTcp(localhost, endpoint, net::Deadline::After(30s), {.Resolve = resolver.Get()});
        const auto took = Clock::now() - started;
        ASSERT_TRUE(fd) << fd.error().Text();
        EXPECT_EQ(peerOf(*fd), peers[answering]->Addr().Text() + ":" + std::to_string(peers[answering]->Port()));
        // Only the winner stays open: every attempt that lost was closed.
        EXPECT_EQ(openDescriptors(), before + 1);
        ::close(*fd);
        EXPECT_EQ(resolver.calls, 1);
        // A head start of 250 ms per address; far below the 30 s a dialer that waits for
        // each address in turn would spend.
        EXPECT_LT(took, 5s);
    }
}

TEST_F(Race, EveryAddressFailingFailsAtOnceNamingWhatEachDid) {
    struct Case {
        std::vector<Side> sides;
        std::string_view want;
    };
    // clang-format off
    const Case cases[] = {
        {{{Kind::Refuses, AF_INET}}, "net: connect to localhost:993: Connection refused"},
        {{{Kind::Refuses, AF_INET6}, {Kind::Refuses, AF_INET}},
         "net: connect to localhost:993: every address failed ([::1] Connection refused; 127.0.0.1 Connection "
         "refused)"},
        {{{Kind::Refuses, AF_INET}, {Kind::Refuses, AF_INET}, {Kind::Refuses, AF_INET6}},
         "net: connect to localhost:993: every address failed (127.0.0.1 Connection refused; [::1] Connection "
         "refused; 127.0.0.1 Connection refused)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.sides));
        make(c.sides);
        const int before = openDescriptors();
        const auto started = Clock::now();
        // A head start so long that only starting at once on a failure ends in time.
        auto fd = net::DialTcp(localhost, endpoint, net::Deadline::After(30s),
                               {.AttemptDelay = 20s, .Resolve = resolver.Get()});
        ASSERT_FALSE(fd);
        EXPECT_LT(Clock::now() - started, 10s);
        EXPECT_EQ(fd.error().Text(), c.want);
        EXPECT_TRUE(fd.error().Is(base::Error::Kind::Generic));
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST_F(Race, TheBoundCoversTheWholeRace) {
    struct Case {
        std::vector<Side> sides;
        std::chrono::milliseconds attemptDelay;
        std::string_view want;
    };
    // The bound is long beside the attempt delay of 50ms, so that the second address has had
    // its turn even when the dialing thread waits a long time to be scheduled.
    // clang-format off
    const Case cases[] = {
        {{{Kind::BlackHoled, AF_INET}}, 250ms, "net: connect to localhost:993 timed out after 2s"},
        // The second address would have its turn long after the bound.
        {{{Kind::BlackHoled, AF_INET}, {Kind::BlackHoled, AF_INET6}}, 20s,
         "net: connect to localhost:993 timed out after 2s (127.0.0.1 no answer; [::1] not tried)"},
        {{{Kind::BlackHoled, AF_INET}, {Kind::BlackHoled, AF_INET6}}, 50ms,
         "net: connect to localhost:993 timed out after 2s (127.0.0.1 no answer; [::1] no answer)"},
        {{{Kind::Refuses, AF_INET6}, {Kind::BlackHoled, AF_INET}}, 50ms,
         "net: connect to localhost:993 timed out after 2s ([::1] Connection refused; 127.0.0.1 no answer)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.sides));
        make(c.sides);
        const int before = openDescriptors();
        const auto started = Clock::now();
        auto fd = net::DialTcp(localhost, endpoint, net::Deadline::After(2s),
                               {.AttemptDelay = c.attemptDelay, .Resolve = resolver.Get()});
        ASSERT_FALSE(fd);
        EXPECT_LT(Clock::now() - started, 30s);
        EXPECT_EQ(fd.error().Text(), c.want);
        EXPECT_TRUE(fd.error().Is(base::Error::Kind::Timeout));
        EXPECT_EQ(openDescriptors(), before);
    }
}

TEST(DialTcp, ResolverFailuresPassThrough) {
    struct Case {
        net::Resolver resolve;
        std::string_view want;
    };
    // clang-format off
    const Case cases[] = {
        {[](const net::HostPort&) -> base::Result<std::vector<net::Address>> {
             return base::Fail("net: cannot resolve \"localhost\": Name or service not known");
         },
         "net: cannot resolve \"localhost\": Name or service not known"},
        {[](const net::HostPort&) -> base::Result<std::vector<net::Address>> { return {}; },
         "net: cannot resolve \"localhost\": no addresses"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto fd = net::DialTcp(localhost, endpoint, net::Deadline::After(5s), {.Resolve = c.resolve});
        ASSERT_FALSE(fd);
        EXPECT_EQ(fd.error().Text(), c.want);
    }
}

// The bound starts before the lookup. A resolver cannot be stopped, so one that returns
// after the deadline fails the dial then, by its own name, though the address it found
// would answer at once.
TEST(DialTcp, AResolverThatUsesUpTheBoundFailsNamingTheLookup) {
    constexpr auto bound = 50ms;
    Peer answering(Kind::Answers, AF_INET);
    const net::Resolver slow = [&answering, bound](const net::HostPort&) -> base::Result<std::vector<net::Address>> {
        // Sleeps at least this long, so it returns after a deadline set before the call.
        std::this_thread::sleep_for(bound + 50ms);
        return std::vector<net::Address>{answering.Addr()};
    };
    const std::string want = "net: cannot resolve \"localhost\": timed out after 50ms";

    const int before = openDescriptors();
    auto fd = net::DialTcp(localhost, endpoint, net::Deadline::After(bound), {.Resolve = slow});
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().Text(), want);
    EXPECT_TRUE(fd.error().Is(base::Error::Kind::Timeout));
    EXPECT_EQ(fd.error().Cause(), base::Cause::Resolve);
    EXPECT_EQ(openDescriptors(), before);

    // Dialing TLS gives the lookup the same bound as the connect and the handshake.
    auto conn = net::Conn::DialTLS(endpoint, {.Dial = bound, .Io = 5s}, slow);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Text(), want);
    EXPECT_TRUE(conn.error().Is(base::Error::Kind::Timeout));
}

// IsIp is set by hand here, since SplitHostPort is not involved. A second address in the result
// would show up in the joined text and fail the comparison.
TEST(SystemResolve, AnIpLiteralIsOneAddress) {
    struct Case {
        std::string_view host;
        std::string_view want;
    };
    const Case cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}};
    for (const Case& c : cases) {
        auto found = net::SystemResolve({.Host = std::string(c.host), .Port = "993", .IsIp = true});
        ASSERT_TRUE(found) << found.error().Text();
        EXPECT_EQ(texts(*found), c.want);
    }
}

// The handshake runs on the connection that won, whichever family answered.
TEST_F(Race, TlsRunsOnTheWinner) {
    fakes::TrustOnly trust(fakes::TestCa::Shared().CaFile());
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "answers on ::1" : "answers on 127.0.0.1");
        fakes::FakeServer server({fakes::Send("* OK ready\r\n"), fakes::ExpectNothingMore()}, {.Ipv6 = v6});
        // The hole takes the family the server does not use and is listed first, so the server can
        // only be reached by the second attempt.
        Peer hole(Kind::BlackHoled, v6 ? AF_INET : AF_INET6);
        FakeResolver r{.answer = {hole.Addr(), net::Address::FromIp(v6 ? "::1" : "127.0.0.1", server.Port())}};
        // The endpoint carries the name localhost, while the fake resolver decides which addresses
        // and ports are really dialed.
        auto conn = net::Conn::DialTLS(server.Endpoint("localhost"), {.Dial = 30s, .Io = 5s}, r.Get());
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        auto greeting = reader.ReadLine(100);
        ASSERT_TRUE(greeting) << greeting.error().Text();
        // The reader drops the line feed but keeps the carriage return.
        EXPECT_EQ(*greeting, "* OK ready\r");
        (*conn)->Close();
        // Checked after the client has closed; on failure the transcript shows what the server
        // saw.
        EXPECT_TRUE(server.Finished()) << server.Transcript();
        EXPECT_EQ(r.calls, 1);
    }
}

}  // namespace
