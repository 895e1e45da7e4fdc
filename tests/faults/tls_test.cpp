// The built command against servers whose certificate or transport must be refused: each
// run fails with the TLS layer's text before a single byte of the login goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/faults/sessions.hpp"
#include "tests/faults/support.hpp"

namespace faults {
namespace {

using fakes::Leaf;

// Seven cases run over each protocol, each with its own server, account and process. A case passes
// on three things together: the exit code, the exact text on standard error, and what the server
// received.
TEST(TlsMatrix, EveryBadPeerFailsBeforeTheLogin) {
    struct Case {
        std::string name;
        Leaf leaf;
        // Goes into the endpoint the command dials and is also the name its certificate check
        // uses, so the expected text quotes it.
        std::string host;
        // Changes the client's side only: the server keeps its good certificate while
        // SSL_CERT_FILE names another CA's file.
        bool otherCa = false;
        bool plaintext = false;
        // The error's text; for the plaintext server only its start, the rest being OpenSSL's.
        std::string error;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"expired", Leaf::Expired, "localhost", false, false,
         R"(tls: certificate verify failed for "localhost": certificate has expired)"},
        {"self-signed", Leaf::SelfSigned, "localhost", false, false,
         R"(tls: certificate verify failed for "localhost": self-signed certificate)"},
        {"unknown CA", Leaf::Good, "localhost", true, false,
         R"(tls: certificate verify failed for "localhost": self-signed certificate in certificate chain)"},
        {"wrong host", Leaf::WrongHost, "localhost", false, false,
         R"(tls: certificate verify failed for "localhost": hostname mismatch)"},
        {"address not in the certificate", Leaf::WrongHost, "127.0.0.1", false, false,
         R"(tls: certificate verify failed for "127.0.0.1": IP address mismatch)"},
        {"IP only in the common name", Leaf::IpInCommonNameOnly, "127.0.0.1", false, false,
         R"(tls: certificate verify failed for "127.0.0.1": IP address mismatch)"},
        {"plaintext on the TLS port", Leaf::Good, "127.0.0.1", false, true, "tls: handshake with "},
    };
    // clang-format on
    const fakes::TestCa& ca = fakes::TestCa::Shared();
    for (Protocol via : {Protocol::IMAP, Protocol::POP3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE((via == Protocol::IMAP ? "IMAP, " : "POP3, ") + c.name);
            // A fresh password for each run, so a canary that turns up can only come from this
            // run.
            const Account a = NewAccount();
            const Recording rec = via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a);
            RunOptions opts = Via(via);
            opts.Server.Identity = c.leaf;
            if (c.plaintext) opts.Server.Mode = fakes::ServerMode::Plaintext;
            // Left empty otherwise, which makes BaseEnvironment fall back to the shared test CA.
            if (c.otherCa) opts.CaFile = ca.OtherCaFile();
            opts.Host = c.host;
            opts.Timeout = std::chrono::seconds(20);
            // The certificate cases get the whole session to play, so a client that wrongly
            // accepted the peer could go on to log in and its bytes would show in Received. The
            // plaintext server sends the first reply unencrypted and closes.
            const std::vector<fakes::Step> steps =
                c.plaintext ? std::vector<fakes::Step>{fakes::Send(rec.Exchanges.front().Reply), fakes::Close()}
                            : Whole(rec);
            auto o = RunAgainst(steps, a, opts);
            // Stops the whole test, not just this case, because o is dereferenced next; it is
            // empty only when the command could not be started.
            ASSERT_TRUE(o) << o.error().Text();
            const e2e::RunResult& r = o->Result;
            EXPECT_EQ(r.ExitCode, 2) << r.Describe();
            EXPECT_EQ(r.Out, "");
            // With no TLS layer on the server, Received holds the raw bytes of the handshake and
            // cannot be required to be empty, so the user name and password are searched for
            // instead.
            if (c.plaintext) {
                EXPECT_TRUE(ErrorLine(r.Err).starts_with(c.error)) << r.Err;
                // The plain server sees the client's TLS hello, and nothing of the session.
                EXPECT_TRUE(o->Received.starts_with("\x16\x03")) << o->Received;
                EXPECT_EQ(o->Received.find(a.User), std::string::npos);
            } else {
                EXPECT_EQ(ErrorLine(r.Err), c.error) << r.Err;
                // Received counts bytes after the TLS layer, so empty means the client sent no
                // application data.
                EXPECT_EQ(o->Received, "");
            }
            EXPECT_EQ(o->Received.find(a.Password), std::string::npos);
            EXPECT_TRUE(e2e::CanaryAbsent(r, a.Password));
            EXPECT_TRUE(OnlyLogLines(r.Err, r.ExitCode)) << r.Err;
        }
        // The same session with a certificate that holds: the matrix refuses only what it must.
        SCOPED_TRACE(via == Protocol::IMAP ? "IMAP, good certificate" : "POP3, good certificate");
        const Account a = NewAccount();
        const Recording rec = via == Protocol::IMAP ? ImapSession(a) : Pop3Session(a);
        RunOptions opts = Via(via);
        opts.Host = "localhost";
        auto o = RunAgainst(Whole(rec), a, opts);
        ASSERT_TRUE(o) << o.error().Text();
        EXPECT_EQ(o->Result.ExitCode, 0) << o->Result.Describe();
        // Exit code 0 alone would not show that the session was read; the output must equal the
        // recording's text, and Finished confirms that every scripted step matched.
        EXPECT_EQ(o->Result.Out, rec.Text());
        EXPECT_TRUE(o->Finished) << o->Problems;
        EXPECT_TRUE(e2e::CanaryAbsent(o->Result, a.Password));
    }
}

}  // namespace
}  // namespace faults
