/*
 * Checks endpoint parsing with three tables: endpoints that are accepted, endpoints that are
 * refused with their exact text, and the facts a refusal carries. Each row is parsed on its own
 * and shares no state with the others, so a new case needs only a new row. The refusal table also
 * passes its endpoints to the TLS dialer, which must fail with the same text as the parser.
 */
#include "platform/net/endpoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "platform/net/conn.hpp"

namespace {

using namespace std::chrono_literals;

// Required by DialTLS, though the endpoints dialed here are all refused before either bound could
// matter.
const net::Timeouts testTimeouts{5s, 5s};

// The ports 1 and 65535 are the two ends of the accepted range. Bracketed hosts are expected
// without their brackets, since HostPort holds the bare address.
TEST(SplitHostPort, TakesHostNamesAndAddressLiterals) {
    struct Case {
        std::string_view endpoint;
        std::string_view host;
        std::string_view port;
        bool isIp;
    };
    // clang-format off
    const Case cases[] = {
        {"imap.example.com:993", "imap.example.com", "993", false},
        {"localhost:1", "localhost", "1", false},
        {"127.0.0.1:995", "127.0.0.1", "995", true},
        {"[::1]:993", "::1", "993", true},
        {"[2001:db8::7]:65535", "2001:db8::7", "65535", true},
        {"999.1.1.1:993", "999.1.1.1", "993", false},  // not an address, so a name to resolve
    };
    // clang-format on
    for (const Case& c : cases) {
        // The row's endpoint is added to each message, because a failure inside the loop would
        // otherwise not tell which row it came from.
        auto hp = net::SplitHostPort(c.endpoint);
        // An assertion, not an expectation: the lines below read the parsed value, which a failed
        // result does not have.
        ASSERT_TRUE(hp) << c.endpoint << ": " << hp.error().Text();
        EXPECT_EQ(hp->Host, c.host) << c.endpoint;
        EXPECT_EQ(hp->Port, c.port) << c.endpoint;
        EXPECT_EQ(hp->IsIp, c.isIp) << c.endpoint;
    }
}

// The texts are compared whole, so rewording a message in the parser means changing its row here.
// The port rows cover both sides of the range, 0 and 65536, and a number of twenty digits that
// would not fit in 64 bits, which must be refused and not wrap round to a valid port.
TEST(SplitHostPort, RefusesBadEndpointsWithClearText) {
    struct Case {
        std::string_view endpoint;
        std::string_view text;
    };
    // clang-format off
    const Case cases[] = {
        {"", R"(net: bad endpoint "": empty)"},
        {"localhost", R"(net: bad endpoint "localhost": missing port)"},
        {"localhost:", R"(net: bad endpoint "localhost:": missing port)"},
        {":993", R"(net: bad endpoint ":993": missing host)"},
        {"[::1", R"(net: bad endpoint "[::1": missing "]")"},
        {"[::1]", R"(net: bad endpoint "[::1]": missing port)"},
        {"[::1]993", R"(net: bad endpoint "[::1]993": expected ":" after "]")"},
        {"[localhost]:993", R"(net: bad endpoint "[localhost]:993": only an IPv6 address goes in brackets)"},
        {"::1:993",
         R"(net: bad endpoint "::1:993": too many colons (write an IPv6 address in brackets, as in "[::1]:993"))"},
        {"host:imaps", R"(net: bad endpoint "host:imaps": bad port "imaps")"},
        {"host:0", R"(net: bad endpoint "host:0": bad port "0")"},
        {"host:65536", R"(net: bad endpoint "host:65536": bad port "65536")"},
        {"host:99999999999999999999",
         R"(net: bad endpoint "host:99999999999999999999": bad port "99999999999999999999")"},
        {"host:-1", R"(net: bad endpoint "host:-1": bad port "-1")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto hp = net::SplitHostPort(c.endpoint);
        ASSERT_FALSE(hp) << c.endpoint;
        EXPECT_EQ(hp.error().Text(), c.text);
        // Dialing refuses the same endpoint with the same text, before any network use.
        auto conn = net::Conn::DialTLS(c.endpoint, testTimeouts);
        // Stops the test if the dial succeeds, since there would be no error to read the text
        // from.
        ASSERT_FALSE(conn) << c.endpoint;
        EXPECT_EQ(conn.error().Text(), c.text);
    }
}

// The facts for advice: a URL gives the host and port inside it, an endpoint without a
// port the host as written; the texts stay those of the whole endpoint.
TEST(SplitHostPort, NamesWhatAdviceCanMend) {
    using base::EndpointFlaw;
    struct Case {
        std::string_view endpoint;
        EndpointFlaw flaw;
        std::string_view host;
        std::string_view port;
    };
    // clang-format off
    const Case cases[] = {
        {"imaps://127.0.0.1:993",       EndpointFlaw::Scheme,      "127.0.0.1",        "993"},
        {"imaps://mail.example.org/",   EndpointFlaw::Scheme,      "mail.example.org", ""},
        {"pop3s://[::1]:995/INBOX",     EndpointFlaw::Scheme,      "[::1]",            "995"},
        {"imap+tls://h:1",              EndpointFlaw::Scheme,      "h",                "1"},
        {"imaps://",                    EndpointFlaw::Scheme,      "",                 ""},
        {"imaps://h:x",                 EndpointFlaw::Scheme,      "",                 ""},
        {"127.0.0.1",                   EndpointFlaw::MissingPort, "127.0.0.1",        ""},
        {"localhost:",                  EndpointFlaw::MissingPort, "localhost",        ""},
        {"[::1]",                       EndpointFlaw::MissingPort, "[::1]",            ""},
        {"[::1]:",                      EndpointFlaw::MissingPort, "[::1]",            ""},
        {"://h:993",                    EndpointFlaw::None,        "",                 ""},
        {"1map://h:993",                EndpointFlaw::None,        "",                 ""},
        {"::1:993",                     EndpointFlaw::None,        "",                 ""},
        {"host:imaps",                  EndpointFlaw::None,        "",                 ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto hp = net::SplitHostPort(c.endpoint);
        ASSERT_FALSE(hp) << c.endpoint;
        const base::Facts& f = hp.error().Facts();
        // The cause is the same for every row, those with flaw None included, because it is set
        // for any bad endpoint and the flaw only for some.
        EXPECT_EQ(hp.error().Cause(), base::Cause::BadEndpoint) << c.endpoint;
        EXPECT_EQ(f.Flaw, c.flaw) << c.endpoint;
        // Unlike the host of a successful split, this one keeps its brackets: "[::1]:" must give
        // "[::1]", not "::1".
        EXPECT_EQ(f.Host, c.host) << c.endpoint;
        EXPECT_EQ(f.Port, c.port) << c.endpoint;
    }
    // A URL keeps the text of the whole endpoint.
    EXPECT_EQ(net::SplitHostPort("imaps://127.0.0.1:993").error().Text(),
              R"(net: bad endpoint "imaps://127.0.0.1:993": too many colons )"
              R"((write an IPv6 address in brackets, as in "[::1]:993"))");
}

}  // namespace
