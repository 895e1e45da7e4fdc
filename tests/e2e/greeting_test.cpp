// The TLS transport against the private mail server: the greetings arrive over IMAPS and
// POP3S when only the server's own authority is trusted, the handshake fails when it is
// not, and a seeded account can log in over both protocols.
#include <string>

#include <gtest/gtest.h>

#include "platform/net/conn.hpp"
#include "platform/net/line_reader.hpp"
#include "tests/e2e/dovecot.hpp"
#include "tests/fakes/test_ca.hpp"

namespace {

const net::Timeouts shortTimeouts{std::chrono::milliseconds(10000), std::chrono::milliseconds(10000)};

std::string portOf(const std::string& endpoint) { return endpoint.substr(endpoint.rfind(':') + 1); }

// Sends `line` with CR LF and returns the next line without its CR LF.
base::Result<std::string> exchange(net::Conn& conn, net::LineReader& reader, const std::string& line) {
    RETURN_IF_ERROR(conn.Write(line + "\r\n"));
    ASSIGN_OR_RETURN(std::string reply, reader.ReadLine(4096));
    // At most one CR is removed, and the empty check comes first because back() on an empty string
    // is undefined.
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    return reply;
}

class Greeting : public e2e::DovecotTest {};

TEST_F(Greeting, ArrivesWhenOnlyThePrivateAuthorityIsTrusted) {
    // Lives until the end of the test, so each dial in the loop happens while it is in force.
    fakes::TrustOnly trust(Server().CaFile());
    struct Case {
        std::string endpoint;
        std::string greeting;
    };
    // clang-format off
    const Case cases[] = {
        {Server().ImapsEndpoint(), "* OK "},
        {Server().Pop3sEndpoint(), "+OK "},
        // A host name is checked against the certificate's DNS name.
        {"localhost:" + portOf(Server().ImapsEndpoint()), "* OK "},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto conn = net::Conn::DialTLS(c.endpoint, shortTimeouts);
        ASSERT_TRUE(conn) << c.endpoint << ": " << conn.error().Text();
        // The first * unwraps the Result and the second the pointer inside it.
        net::LineReader reader(**conn);
        auto line = reader.ReadLine(4096);
        ASSERT_TRUE(line) << c.endpoint << ": " << line.error().Text();
        // Only the status prefix is compared, since the rest is the server's own text. A line
        // shorter than the prefix fails the comparison without throwing.
        EXPECT_EQ(line->substr(0, c.greeting.size()), c.greeting) << c.endpoint << ": " << *line;
        (*conn)->Close();
    }
}

TEST_F(Greeting, HandshakeFailsWithoutThePrivateAuthority) {
    struct Case {
        std::string bundle;
        std::string endpoint;
    };
    // The usual Debian path of the public authorities' bundle. Together with OtherCaFile() it
    // covers both a public bundle and a private authority that did not issue the certificate.
    const std::string system = "/etc/ssl/certs/ca-certificates.crt";
    // clang-format off
    const Case cases[] = {
        {system, Server().ImapsEndpoint()},
        {system, Server().Pop3sEndpoint()},
        {Server().OtherCaFile(), Server().ImapsEndpoint()},
        {Server().OtherCaFile(), Server().Pop3sEndpoint()},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Made anew in each pass, so a bundle applies only to the dial of its own case.
        fakes::TrustOnly trust(c.bundle);
        auto conn = net::Conn::DialTLS(c.endpoint, shortTimeouts);
        ASSERT_FALSE(conn) << c.endpoint << " trusted with " << c.bundle;
        // A dial that timed out would also satisfy the assertion above without showing that the
        // certificate was refused.
        EXPECT_FALSE(conn.error().Is(base::Error::Kind::Timeout)) << conn.error().Text();
        // The text says which host failed verification.
        EXPECT_NE(conn.error().Text().find("127.0.0.1"), std::string::npos) << conn.error().Text();
    }
}

TEST_F(Greeting, SeededUserLogsInOverBothProtocols) {
    fakes::TrustOnly trust(Server().CaFile());
    auto user = Server().NewUser("greeting");
    ASSERT_TRUE(user) << user.error().Text();
    // Three messages give one of each kind, and the EXISTS and STAT checks below expect that same
    // count.
    ASSERT_TRUE(Server().Seed(*user, e2e::Assortment(3)));

    {
        auto conn = net::Conn::DialTLS(Server().ImapsEndpoint(), shortTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        // The greeting has to be read before the first command, or exchange would return it as the
        // reply to LOGIN.
        ASSERT_TRUE(reader.ReadLine(4096));
        // Name and password hold only lower-case letters, digits and hyphens, so the quoted
        // strings need no escaping.
        auto login = exchange(**conn, reader, "a1 LOGIN \"" + user->Name + "\" \"" + user->Password + "\"");
        ASSERT_TRUE(login) << login.error().Text();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(login->rfind("a1 OK", 0), 0u) << *login;
        auto examine = exchange(**conn, reader, "a2 EXAMINE INBOX");
        ASSERT_TRUE(examine) << examine.error().Text();
        bool sawExists = false;
        std::string l = *examine;
        // EXAMINE answers with several untagged lines and then the one tagged "a2". exchange has
        // returned only the first of them, so the loop reads the rest, stripping the CR because
        // the EXISTS line is compared whole. EXAMINE opens the mailbox read-only, which the flag
        // check at the end depends on.
        while (l.rfind("a2 ", 0) != 0) {
            sawExists = sawExists || l == "* 3 EXISTS";
            auto next = reader.ReadLine(4096);
            ASSERT_TRUE(next) << next.error().Text();
            l = *next;
            if (!l.empty() && l.back() == '\r') l.pop_back();
        }
        EXPECT_EQ(l.rfind("a2 OK", 0), 0u) << l;
        EXPECT_TRUE(sawExists);
        (*conn)->Close();
    }
    {
        auto conn = net::Conn::DialTLS(Server().Pop3sEndpoint(), shortTimeouts);
        ASSERT_TRUE(conn) << conn.error().Text();
        net::LineReader reader(**conn);
        ASSERT_TRUE(reader.ReadLine(4096));
        auto userReply = exchange(**conn, reader, "USER " + user->Name);
        // Only the arrival of this reply is checked; the outcome of the login is judged by the
        // reply to PASS.
        ASSERT_TRUE(userReply) << userReply.error().Text();
        auto pass = exchange(**conn, reader, "PASS " + user->Password);
        ASSERT_TRUE(pass) << pass.error().Text();
        EXPECT_EQ(pass->rfind("+OK", 0), 0u) << *pass;
        auto stat = exchange(**conn, reader, "STAT");
        ASSERT_TRUE(stat) << stat.error().Text();
        // STAT replies with the message count and then the total size. The space after the 3 keeps
        // a count such as 30 from matching.
        EXPECT_EQ(stat->rfind("+OK 3 ", 0), 0u) << *stat;
        (*conn)->Close();
    }
    // Neither session marked anything as read.
    auto flags = Server().Flags(*user);
    ASSERT_TRUE(flags) << flags.error().Text();
    // Flags() has already left out \Recent, so an untouched message shows an empty string.
    for (const e2e::MessageFlags& m : flags->Messages) EXPECT_EQ(m.Flags, "") << "uid " << m.Uid;
}

}  // namespace
