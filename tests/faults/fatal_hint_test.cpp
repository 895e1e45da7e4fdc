// Every way a run can end with a fatal error, through the built command: the error's own text
// comes first and exactly as before, and one line of advice follows it that names what
// failed and what to do. The password shows in neither.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cmd/ferrow/hint.hpp"
#include "email_internal.hpp"
#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"
#include "tests/e2e/dovecot.hpp"
#include "tests/e2e/run.hpp"
#include "tests/fakes/fake_server.hpp"
#include "tests/fakes/test_ca.hpp"
#include "tests/faults/support.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/stderr_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace faults {
namespace {

using namespace std::chrono_literals;
using fakes::Expect;
using fakes::ExpectNothingMore;
using fakes::Leaf;
using fakes::Send;
using fakes::Step;

// With LITERAL+ announced a client may send a literal without waiting for the server's go-ahead.
// The two cases about a refused literal use another greeting without it, declared in the first
// test.
const std::string imapGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";
// The expected hints and USER lines are built from this constant, while the LOGIN line takes its
// name from the Account. The two must therefore agree: a NewAccount with another user would break
// the hint comparisons, though the LOGIN script would still match.
const std::string user = "user@example.org";

std::string loginLine(const Account& a) { return "A1 LOGIN \"" + a.User + "\" \"" + a.Password + "\""; }

// A loopback listener whose accept queue is full, so a new connection request is dropped and
// the connect itself never completes.
class FullQueue {
public:
    // With a backlog of 0 Linux still queues one finished connection. The filler takes that place
    // and nothing ever calls accept, so the place is not given back and the next connection
    // request gets no answer.
    FullQueue() {
        // Close-on-exec keeps both sockets out of the child processes that tests start. A child
        // that inherited the listener would hold the port open after this object is gone.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port in the address is still zero here. The getsockname call after listen reads back
        // the one that was really bound, which both the filler's connect and the endpoint text
        // need.
        support::BindToFreePort(listener, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        // This blocking connect returns without an accept on the other side, since the kernel
        // completes the TCP handshake for a listening socket by itself. It must come after listen,
        // or it would be refused and leave the queue empty.
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&addr), len);
        // The port is in network byte order in the address, so it is converted before it is
        // printed.
        endpoint = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }
    // The listener has to stay open for as long as a test uses the endpoint: once it is closed, a
    // connect is refused at once instead of running into its time-out.
    ~FullQueue() {
        ::close(filler);
        ::close(listener);
    }
    // A copy would close the same two descriptors a second time, and by then their numbers may
    // belong to other files.
    FullQueue(const FullQueue&) = delete;
    FullQueue& operator=(const FullQueue&) = delete;

    const std::string& Endpoint() const { return endpoint; }

private:
    // Both start at -1, which is no valid descriptor, until the constructor opens the sockets.
    int listener = -1;
    int filler = -1;
    std::string endpoint;
};

// The search goes on behind the inserted text, so a replacement that itself contains the pattern
// is not replaced again. In "{E} and {E}" with h:1 the first hit is at 0, the search resumes at 3
// and finds the second at 8. The pattern must not be empty, as an empty one matches at each
// position and the loop would not end.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
}

// Files that the roots variables of some cases name.
struct RootFiles {
    // This member has to stay first: members are initialised in the order of their declaration,
    // and the three paths below are made from it. The files are used by name, so the object must
    // outlive the runs that read them.
    support::TempDir tmp;
    std::filesystem::path dir = tmp.Path();
    // The name is never created, but its directory exists, so opening it fails with "No such file
    // or directory", the reason that the hint quotes.
    std::string missing = (dir / "missing.pem").string();
    // The file is readable and not empty but has no PEM block, so what fails is finding a
    // certificate and not reading the file. The same path also serves as an SSL_CERT_DIR that is
    // not a directory.
    std::string noCertificate = tmp.Write("empty.pem", "no certificate in here\n");
};

// One row of the table in the first test. Each member has a default, so a row names just what
// differs from a plain IMAP run against a TLS server. Designated initialisers must follow the
// order of declaration, so moving a member here means reordering the rows too.
struct Case {
    std::string name = {};
    // Chooses the reader and, in runCase, whether the endpoint goes to -imap or to -pop3.
    Protocol via = Protocol::IMAP;
    // The fake server's script; without a server the endpoint below is given as it is.
    bool serve = true;
    // Played against the client in this order. A row that expects the client to stop talking ends
    // with ExpectNothingMore.
    std::vector<Step> steps = {};
    // Changes how the server behaves below the mail protocol, such as which certificate it shows
    // or whether it speaks TLS at all.
    fakes::FakeServerOptions server = {};
    std::string host = "127.0.0.1";
    // Read when no server is started. If it is empty as well, no endpoint flag is passed, which
    // lets the row with an empty IMAP variable reach the command through the environment.
    std::string endpoint = {};
    // These come after the endpoint flag on the command line.
    std::vector<std::string> flags = {};
    // Variables on top of the base environment; nothing unsets one.
    std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
    // The error's text, exactly, or its beginning when `errorPrefix` is set (the rest is
    // OpenSSL's own). {E} stands for the endpoint, {CA}, {OTHER}, {MISSING} and {NOCERT}
    // for the files of trusted roots.
    std::string error = {};
    // The whole line of advice, with the same placeholders as the error. It is compared exactly
    // even where the error is matched by its beginning.
    std::string hint = {};
    bool errorPrefix = false;
    // The flag parser has written its message and the usage listing before the error.
    bool usage = false;
};

// What a run leaves for the checks. The endpoint is kept because a fake server's port is known
// only once it runs, and {E} cannot be filled in without it.
struct Done {
    e2e::RunResult result;
    std::string endpoint;
};

// Runs one row from start to end. It is called from several threads at once, so the server, the
// environment and the options are its own, and it asserts nothing: whatever goes wrong is handed
// back in the result for the test to judge.
Done runCase(const Case& c, const Account& a) {
    std::optional<fakes::FakeServer> server;
    // Started before the command, whose flags need its endpoint, and kept until this function
    // returns, so it is there for the whole run.
    if (c.serve) server.emplace(c.steps, c.server);
    e2e::Environment env = BaseEnvironment(a);
    // A value sets the variable and nullopt removes it. The difference matters: an empty P is a
    // password that was given but is empty, while a missing U together with a missing FROM means
    // that no user name was given.
    for (const auto& [key, value] : c.env) {
        if (value)
            env.Set(key, *value);
        else
            env.Unset(key);
    }
    // Without a server the row's text is passed on as it stands, malformed or not, since the
    // endpoint cases test just that.
    std::string endpoint = c.endpoint;
    if (server) endpoint = server->Endpoint(c.host);
    RunOptions opts = Via(c.via, c.flags);
    // Every case fails at once; the bound only ends a run that hangs.
    opts.Timeout = 20s;
    if (c.serve || !c.endpoint.empty()) {
        opts.Flags.insert(opts.Flags.begin(), {c.via == Protocol::IMAP ? "-imap" : "-pop3", endpoint});
    }
    auto r = RunCommand(std::move(env), opts);
    Done done;
    done.endpoint = endpoint;
    // The command could not be started. The reason goes where its error output would have been, so
    // the failing comparisons print it along with the name of the row.
    if (!r) {
        done.result.Err = "cannot run the command: " + r.error().Text();
        return done;
    }
    done.result = std::move(*r);
    // Gives the script up to two seconds to finish before the server is destroyed. The outcome is
    // dropped, as the row is judged by the command's output.
    if (server) (void)server->WaitDone(2s);
    return done;
}

std::string filled(std::string text, const std::string& endpoint, const RootFiles& files) {
    const fakes::TestCa& ca = fakes::TestCa::Shared();
    replaceAll(text, "{E}", endpoint);
    replaceAll(text, "{CA}", ca.CaFile());
    replaceAll(text, "{OTHER}", ca.OtherCaFile());
    replaceAll(text, "{MISSING}", files.missing);
    replaceAll(text, "{NOCERT}", files.noCertificate);
    return text;
}

// The table is run first, many rows at a time, and checked afterwards row by row. All rows share
// one account, so one password is searched for throughout.
TEST(FatalHints, EveryFatalErrorEndsWithItsLine) {
    const Account a = NewAccount();
    const RootFiles files;
    // Lives until the end of the test, because two rows rely on its port refusing connections
    // while they run.
    const support::ClosedPort closed;
    const fakes::TestCa& ca = fakes::TestCa::Shared();
    // The end of each POP3 login that was refused: the client sends RSET, is answered, and must
    // then send nothing further.
    const std::vector<Step> pop3Reset = {Expect("RSET"), Send("+OK\r\n"), ExpectNothingMore()};
    // A login that succeeds, up to the client's EXAMINE as its second command, hence the tag A2.
    // The reply is left open, and each row that uses this adds its own refusal.
    const std::vector<Step> imapLoggedIn = {Send(imapGreeting), Expect(loginLine(a)), Send("A1 OK logged in\r\n"),
                                            Expect("A2 EXAMINE INBOX")};
    // Joins two scripts, since a brace list cannot be extended in place. The first is a copy, so
    // imapLoggedIn can start several rows.
    auto then = [](std::vector<Step> steps, const std::vector<Step>& more) {
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    };
    // The server talks in the clear from the first byte, so the client's TLS handshake meets a
    // mail greeting.
    fakes::FakeServerOptions plaintext;
    plaintext.Mode = fakes::ServerMode::Plaintext;
    // Here the chain is in order but the certificate names another host. The next one fails by its
    // dates instead, and the two must lead to different advice.
    fakes::FakeServerOptions wrongHost;
    wrongHost.Identity = Leaf::WrongHost;
    fakes::FakeServerOptions expired;
    expired.Identity = Leaf::Expired;

    // Without LITERAL+, so that a literal waits for the server's continuation request.
    const std::string plainGreeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
    // The letter ü takes two bytes in UTF-8, so the name has 1 + 2 + 4 = 7 bytes, which is the {7}
    // that the scripts expect. The hexadecimal escape ends before the r because r is no
    // hexadecimal digit.
    const std::string literalUser = "j\xc3\xbcrgen";
    // Starts with a semicolon because it continues a hint right after the quoted user name.
    const std::string loginAdvice = "; check the user name (-u, U, FROM) and the password (-p, P, PASSWORD)";
    // Shared by the IMAP rows whose endpoint leaves no single correction to suggest: a bad port,
    // an IPv6 address without brackets, and an empty text. A missing port or a URL scheme gets
    // more exact advice.
    const std::string imapEndpointForm =
        "ferrow: the IMAP endpoint must have the form host:port, e.g. mail.example.org:993 (an IPv6 address in "
        "brackets, e.g. [2001:db8::1]:993); set it with -imap or IMAP";
    // Names both usual ports, so the same text serves the IMAP and the POP3 row. Its {E} is filled
    // in after the run like any other.
    const std::string notTls =
        "ferrow: the server at {E} does not start with TLS; ferrow needs TLS from the first byte, usually port 993 "
        "for IMAP and 995 for POP3";
    // Ends the hints for a certificate that the usable roots do not cover, whereas the next one is
    // for a roots variable that is itself wrong.
    const std::string trustCa = "; to trust a private CA, set SSL_CERT_FILE to its certificate (PEM)";
    const std::string pointIt = "; point it to your trusted certificates (PEM), or unset it to use the system's roots";
    // Five rows end in this same error although their causes differ, from another CA to a missing
    // roots file. There the hint alone tells the causes apart.
    const std::string chain =
        R"(tls: certificate verify failed for "127.0.0.1": self-signed certificate in certificate chain)";

    // clang-format off
    const std::vector<Case> cases = {
        // Refused logins, with the server's text and without any.
        {.name = "IMAP LOGIN refused",
         .steps = {Send(imapGreeting), Expect(loginLine(a)),
                   Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), ExpectNothingMore()},
         .error = "Authentication failed.",
         .hint = "ferrow: the IMAP server at {E} refused the login of \"" + user + "\"" + loginAdvice},
        {.name = "IMAP LOGIN refused without text",
         .steps = {Send(imapGreeting), Expect(loginLine(a)), Send("A1 NO\r\n"), ExpectNothingMore()},
         .error = "imap: LOGIN refused: NO",
         .hint = "ferrow: the IMAP server at {E} refused the login of \"" + user + "\"" + loginAdvice},
        // A user name outside ASCII goes out as a literal, which the server may refuse
        // instead of asking for it.
        {.name = "IMAP LOGIN literal refused",
         .steps = {Send(plainGreeting), Expect("A1 LOGIN {7}"), Send("A1 NO [CANNOT] no literals here\r\n"),
                   ExpectNothingMore()},
         .env = {{"U", literalUser}},
         .error = "no literals here",
         .hint = "ferrow: the IMAP server at {E} refused the login of \"" + literalUser + "\"" + loginAdvice},
        {.name = "IMAP LOGIN literal refused without text",
         .steps = {Send(plainGreeting), Expect("A1 LOGIN {7}"), Send("A1 NO\r\n"), ExpectNothingMore()},
         .env = {{"U", literalUser}},
         .error = "imap: LOGIN refused: NO",
         .hint = "ferrow: the IMAP server at {E} refused the login of \"" + literalUser + "\"" + loginAdvice},
        {.name = "POP3 USER refused",
         .via = Protocol::POP3,
         .steps = then({Send("+OK ready\r\n"), Expect("CAPA"), Send("-ERR unknown command\r\n"), Expect("USER " + user),
                        Send("-ERR no such user\r\n")},
                       pop3Reset),
         .error = "no such user",
         .hint = "ferrow: the POP3 server at {E} refused the login of \"" + user + "\"" + loginAdvice},
        {.name = "POP3 PASS refused without text",
         .via = Protocol::POP3,
         .steps = then({Send("+OK ready\r\n"), Expect("CAPA"), Send("-ERR unknown command\r\n"), Expect("USER " + user),
                        Send("+OK\r\n"), Expect("PASS " + a.Password), Send("-ERR\r\n")},
                       pop3Reset),
         .error = "pop3: PASS refused: -ERR",
         .hint = "ferrow: the POP3 server at {E} refused the login of \"" + user + "\"" + loginAdvice},
        {.name = "IMAP LOGIN refused, no user name given",
         .steps = {Send(imapGreeting), Expect("A1 LOGIN \"\" \"" + a.Password + "\""),
                   Send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), ExpectNothingMore()},
         .env = {{"U", std::nullopt}, {"FROM", std::nullopt}},
         .error = "Authentication failed.",
         .hint = "ferrow: the IMAP server at {E} refused the login: no user name was given; give one with -u, U or "
                 "FROM"},
        {.name = "POP3 PASS refused, no password given",
         .via = Protocol::POP3,
         .steps = then({Send("+OK ready\r\n"), Expect("CAPA"), Send("-ERR unknown command\r\n"), Expect("USER " + user),
                        Send("+OK\r\n"), Expect("PASS "), Send("-ERR [AUTH] Authentication failed.\r\n")},
                       pop3Reset),
         .env = {{"P", ""}},
         .error = "[AUTH] Authentication failed.",
         .hint = "ferrow: the POP3 server at {E} refused the login of \"" + user +
                 "\": the password is empty; give one with -p, P or PASSWORD"},
        // INBOX not opened.
        {.name = "EXAMINE refused",
         .steps = then(imapLoggedIn, {Send("A2 NO Mailbox doesn't exist: INBOX\r\n"), ExpectNothingMore()}),
         .error = "Mailbox doesn't exist: INBOX",
         .hint = "ferrow: the IMAP server at {E} would not open INBOX read-only for \"" + user +
                 "\"; the account may have no INBOX or no right to read it"},
        {.name = "EXAMINE refused without text",
         .steps = then(imapLoggedIn, {Send("A2 BAD\r\n"), ExpectNothingMore()}),
         .error = "imap: EXAMINE refused: BAD",
         .hint = "ferrow: the IMAP server at {E} would not open INBOX read-only for \"" + user +
                 "\"; the account may have no INBOX or no right to read it"},
        // The other protocol answered.
        {.name = "POP3 reader greeted by an IMAP server",
         .via = Protocol::POP3,
         .steps = {Send("* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n"), ExpectNothingMore()},
         .error = "[CAPABILITY IMAP4rev1] Dovecot ready.",
         .hint = "ferrow: the server at {E} greeted as an IMAP server; use -imap {E}, without -pop3 or POP3"},
        {.name = "IMAP reader greeted by a POP3 server",
         .steps = {Send("+OK Dovecot ready.\r\n"), ExpectNothingMore()},
         .error = "invalid greeting received from server: not a status response",
         .hint = "ferrow: the server at {E} greeted as a POP3 server; use -pop3 {E}"},
        // Not TLS from the first byte.
        {.name = "IMAP on a plaintext port",
         .steps = {Send("* OK ready\r\n"), fakes::Close()},
         .server = plaintext,
         .error = "tls: handshake with {E} failed: ",
         .hint = notTls,
         .errorPrefix = true},
        {.name = "POP3 on a plaintext port",
         .via = Protocol::POP3,
         .steps = {Send("+OK ready\r\n"), fakes::Close()},
         .server = plaintext,
         .error = "tls: handshake with {E} failed: ",
         .hint = notTls,
         .errorPrefix = true},
        // Certificates that fail, and the roots that were used.
        {.name = "certificate from another CA",
         .steps = {ExpectNothingMore()},
         .env = {{"SSL_CERT_FILE", ca.OtherCaFile()}},
         .error = chain,
         .hint = "ferrow: the certificate of the IMAP server at {E} is not trusted for \"127.0.0.1\" by the roots in "
                 "SSL_CERT_FILE ({OTHER}) and the system's directory" +
                 trustCa},
        {.name = "certificate checked against the system's roots",
         .via = Protocol::POP3,
         .steps = {ExpectNothingMore()},
         .env = {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}},
         .error = chain,
         .hint = "ferrow: the certificate of the POP3 server at {E} is not trusted for \"127.0.0.1\" by the system's "
                 "trusted roots" +
                 trustCa},
        {.name = "certificate for another address",
         .steps = {ExpectNothingMore()},
         .server = wrongHost,
         .error = R"(tls: certificate verify failed for "127.0.0.1": IP address mismatch)",
         .hint = "ferrow: the certificate of the IMAP server at {E} is not issued for \"127.0.0.1\"; connect by a "
                 "name or address that the certificate holds"},
        {.name = "certificate for another host name",
         .via = Protocol::POP3,
         .steps = {ExpectNothingMore()},
         .server = wrongHost,
         .host = "localhost",
         .error = R"(tls: certificate verify failed for "localhost": hostname mismatch)",
         .hint = "ferrow: the certificate of the POP3 server at {E} is not issued for \"localhost\"; connect by a "
                 "name or address that the certificate holds"},
        {.name = "expired certificate",
         .steps = {ExpectNothingMore()},
         .server = expired,
         .host = "localhost",
         .error = R"(tls: certificate verify failed for "localhost": certificate has expired)",
         .hint = "ferrow: the certificate of the IMAP server at {E} was refused for the reason above; only its "
                 "administrator can replace it"},
        {.name = "SSL_CERT_FILE cannot be read",
         .steps = {ExpectNothingMore()},
         .env = {{"SSL_CERT_FILE", files.missing}},
         .error = chain,
         .hint = "ferrow: SSL_CERT_FILE names {MISSING}, which cannot be read: No such file or directory" + pointIt},
        {.name = "SSL_CERT_FILE holds no certificate",
         .via = Protocol::POP3,
         .steps = {ExpectNothingMore()},
         .env = {{"SSL_CERT_FILE", files.noCertificate}},
         .error = chain,
         .hint = "ferrow: SSL_CERT_FILE names {NOCERT}, which holds no certificate" + pointIt},
        {.name = "SSL_CERT_DIR not a directory",
         .steps = {ExpectNothingMore()},
         .env = {{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", files.noCertificate}},
         .error = chain,
         .hint = "ferrow: SSL_CERT_DIR names {NOCERT}, which is not a directory" + pointIt},
        // Endpoints that are not host:port.
        {.name = "endpoint without port",
         .serve = false,
         .endpoint = "127.0.0.1",
         .error = R"(net: bad endpoint "127.0.0.1": missing port)",
         .hint = "ferrow: the IMAP endpoint needs a port; add it, as in 127.0.0.1:993; set it with -imap or IMAP"},
        {.name = "endpoint with an empty port",
         .via = Protocol::POP3,
         .serve = false,
         .endpoint = "127.0.0.1:",
         .error = R"(net: bad endpoint "127.0.0.1:": missing port)",
         .hint = "ferrow: the POP3 endpoint needs a port; add it, as in 127.0.0.1:995; set it with -pop3 or POP3"},
        {.name = "endpoint written as a URL",
         .serve = false,
         .endpoint = "imaps://127.0.0.1:993",
         .error = R"(net: bad endpoint "imaps://127.0.0.1:993": too many colons (write an IPv6 address in brackets, )"
                  R"(as in "[::1]:993"))",
         .hint = "ferrow: the IMAP endpoint is host:port without a scheme, here 127.0.0.1:993; set it with -imap or "
                 "IMAP"},
        {.name = "endpoint with a bad port",
         .serve = false,
         .endpoint = "127.0.0.1:99999",
         .error = R"(net: bad endpoint "127.0.0.1:99999": bad port "99999")",
         .hint = imapEndpointForm},
        {.name = "IPv6 endpoint without brackets",
         .serve = false,
         .endpoint = "::1:993",
         .error =
             R"(net: bad endpoint "::1:993": too many colons (write an IPv6 address in brackets, as in "[::1]:993"))",
         .hint = imapEndpointForm},
        {.name = "IPv6 endpoint without its closing bracket",
         .via = Protocol::POP3,
         .serve = false,
         .endpoint = "[::1:995",
         .error = R"(net: bad endpoint "[::1:995": missing "]")",
         .hint =
             "ferrow: the POP3 endpoint must have the form host:port, e.g. mail.example.org:995 (an IPv6 address in "
             "brackets, e.g. [2001:db8::1]:995); set it with -pop3 or POP3"},
        {.name = "empty IMAP endpoint",
         .serve = false,
         .env = {{"IMAP", ""}},
         .error = R"(net: bad endpoint "": empty)",
         .hint = imapEndpointForm},
        // Nothing listens, or nothing answers.
        {.name = "IMAP connection refused",
         .serve = false,
         .endpoint = closed.Endpoint(),
         .error = "net: connect to {E}: Connection refused",
         .hint = "ferrow: connecting to the IMAP server at {E} failed; check the host and port (-imap, IMAP) and that "
                 "the server runs"},
        {.name = "POP3 connection refused",
         .via = Protocol::POP3,
         .serve = false,
         .endpoint = closed.Endpoint(),
         .error = "net: connect to {E}: Connection refused",
         .hint = "ferrow: connecting to the POP3 server at {E} failed; check the host and port (-pop3, POP3) and that "
                 "the server runs"},
        // The server ends the session without refusing anything.
        {.name = "BYE greeting",
         .steps = {Send("* BYE too busy\r\n"), fakes::Close()},
         .error = "imap: connection closed",
         .hint = "ferrow: logging in to the IMAP server at {E} as \"" + user +
                 "\" failed; the server closed the connection"},
        {.name = "POP3 greeting refuses the session",
         .via = Protocol::POP3,
         .steps = {Send("-ERR\r\n"), ExpectNothingMore()},
         .error = "pop3: session refused: -ERR",
         .hint = "ferrow: the POP3 server at {E} refused the session; try again later or ask its administrator"},
        // Values that do not convert, with where they came from; a command line that does not read.
        {.name = "flag value",
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .flags = {"-n", "abc"},
         .error = R"(invalid value "abc" for flag -n: parse error)",
         .hint = "ferrow: the flag -n takes a value of type int",
         .usage = true},
        {.name = "boolean flag value",
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .flags = {"-json=maybe"},
         .error = R"(invalid boolean value "maybe" for -json: parse error)",
         .hint = "ferrow: the flag -json takes a value of type bool",
         .usage = true},
        {.name = "variable value",
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .env = {{"N", "abc"}},
         .error = R"(strconv.Atoi: parsing "abc": invalid syntax)",
         .hint = "ferrow: the variable N must hold a value of type int; correct it or unset it"},
        {.name = "variable value of a flag given too",
         .via = Protocol::POP3,
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .flags = {"-b", "10"},
         .env = {{"B", "1.5"}},
         .error = R"(strconv.Atoi: parsing "1.5": invalid syntax)",
         .hint = "ferrow: the variable B must hold a value of type int; correct it or unset it"},
        {.name = "unknown flag",
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .flags = {"-x"},
         .error = "flag provided but not defined: -x",
         .hint = "ferrow: the command line could not be read; the usage listing above shows every flag",
         .usage = true},
        {.name = "flag without its value",
         .serve = false,
         .endpoint = "127.0.0.1:1",
         .flags = {"-n"},
         .error = "flag needs an argument: -n",
         .hint = "ferrow: the command line could not be read; the usage listing above shows every flag",
         .usage = true},
    };
    // clang-format on

    std::vector<Done> done(cases.size());
    // The vector has its full size beforehand and each call writes just its own element, so no
    // lock is needed. The captured references stay valid because the checks below start after all
    // the runs are done.
    ForEachParallel(cases.size(), [&](std::size_t i) { done[i] = runCase(cases[i], a); });
    // The checks run on the test's own thread, since SCOPED_TRACE marks failures only for the
    // thread that set it.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const e2e::RunResult& r = done[i].result;
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(r.TimedOut) << r.Describe();
        // A fatal error ends the command with status 2, whether it comes from the command line,
        // the network or the server.
        EXPECT_EQ(r.ExitCode, 2) << r.Describe();
        // Standard output stays empty, so a program that reads the results never gets part of an
        // error message there.
        EXPECT_EQ(r.Out, "");
        const FatalLines lines = Fatal(r.Err);
        // Filled with the endpoint of this very run, because each fake server has a port of its
        // own.
        const std::string error = filled(c.error, done[i].endpoint, files);
        // After "tls: handshake with {E} failed: " follows the library's own wording, which may
        // differ between its versions, so that part is left open.
        if (c.errorPrefix) {
            EXPECT_TRUE(lines.Error.starts_with(error)) << r.Err;
        } else {
            EXPECT_EQ(lines.Error, error) << r.Err;
        }
        EXPECT_EQ(lines.Hint, filled(c.hint, done[i].endpoint, files)) << r.Err;
        // A usage listing is not made of log lines, so these rows look for the listing in place of
        // the stricter check. The line break before "Usage of" shows that the parser's message
        // stands ahead of it.
        if (c.usage) {
            EXPECT_NE(r.Err.find("\nUsage of "), std::string::npos) << r.Err;
        } else {
            EXPECT_TRUE(OnlyLogLines(r.Err, r.ExitCode)) << r.Err;
        }
        // Checked for each row, as a password could slip out through a quoted server reply, a hint
        // or a usage listing alike.
        EXPECT_TRUE(e2e::CanaryAbsent(r, a.Password));
    }
}

// A connect or TLS handshake that never finishes, through the readers in this process with
// the time-out shortened as the transport allows, since the command itself waits its full
// 30 s: the error names the bound, and the advice the step that waited. The advice is the
// command's own, from the error as the reader returns it.
TEST(FatalHints, TimeOutsNameTheStepThatWaited) {
    // Both cases wait for their time-out in parallel, so the test takes about as long as one of
    // them.
    const Account a = NewAccount();
    // Here the TCP connect itself must hang; the fake server below accepts the connection and
    // leaves the handshake unanswered. Both have to live until the readers have returned.
    const FullQueue full;
    fakes::FakeServerOptions silent;
    silent.Mode = fakes::ServerMode::SilentHandshake;
    // The script is empty because the session never gets past the handshake.
    fakes::FakeServer handshakeNeverEnds({}, silent);
    const fakes::TrustOnly trust(fakes::TestCa::Shared().CaFile());
    // Long enough that a loaded machine still connects to a listening loopback port within
    // it, so the handshake is what times out.
    const net::Timeouts shortDial{.Dial = 2s, .Io = 2s};

    // Filled by position in the table below, so the order of the members matters, and swapping two
    // of the strings would still compile.
    struct TimeoutCase {
        std::string name;
        Protocol via;
        std::string endpoint;
        std::string error;
        std::string hint;
    };
    // clang-format off
    const std::vector<TimeoutCase> cases = {
        {"connect", Protocol::POP3, full.Endpoint(), "net: connect to {E} timed out after 2s",
         "ferrow: connecting to the POP3 server at {E} timed out; check the host and port (-pop3, POP3), the network "
         "and any firewall"},
        {"TLS handshake", Protocol::IMAP, handshakeNeverEnds.Endpoint(), "tls: handshake with {E} timed out after 2s",
         "ferrow: the TLS handshake with {E} did not finish in time; check that {E} serves IMAP over TLS from the "
         "first byte (usually port 993)"},
    };
    // clang-format on
    auto at = [](std::string text, const std::string& endpoint) {
        // These texts hold no placeholder but {E}. The handshake hint holds it twice, and both are
        // replaced.
        replaceAll(text, "{E}", endpoint);
        return text;
    };
    // The readers run inside this process, so what they log goes to the test's own standard error.
    // Capturing starts before the first reader and stops after the last has returned, so none of
    // their output escapes the password check.
    StderrCapture capture;
    // An element stays empty if its read succeeds, which the checks below report as a failure.
    std::vector<std::optional<base::Error>> failed(cases.size());
    ForEachParallel(cases.size(), [&](std::size_t i) {
        velkin::Emailer e;
        e.From = a.User;
        e.Password = a.Password;
        e.Limit = 10;
        const bool pop3 = cases[i].via == Protocol::POP3;
        (pop3 ? e.POP3 : e.IMAP) = cases[i].endpoint;
        auto q = pop3 ? velkin::ReadPOP3With(e, shortDial) : velkin::ReadIMAPWith(e, shortDial);
        // Each call writes its own element, so the threads need no lock.
        if (!q) failed[i] = std::move(q).error();
    });
    // Not a real run: it gathers the captured output and, further down, each error and hint, so
    // that the password check for commands can be applied to all of it at once.
    e2e::RunResult printed;
    printed.Err = capture.Stop();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TimeoutCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // Stops the test here, because the next line reads the optional.
        ASSERT_TRUE(failed[i].has_value());
        const base::Error& err = *failed[i];
        // Besides the text, the kind is checked, since it marks the error as a time-out without
        // anyone having to read the wording.
        EXPECT_TRUE(err.Is(base::Error::Kind::Timeout));
        EXPECT_EQ(err.Text(), at(c.error, c.endpoint));
        // In a normal run the command knows these facts itself. Here the reader was called
        // directly, so they are put together by hand, with the same protocol, endpoint and user
        // that the read used.
        ferrow::RunContext ctx{.Reading = true,
                               .Pop3 = c.via == Protocol::POP3,
                               .Endpoint = c.endpoint,
                               .Host = "127.0.0.1",
                               .User = a.User};
        const auto hint = ferrow::Hint(err, ctx);
        ASSERT_TRUE(hint.has_value());
        EXPECT_EQ(*hint, at(c.hint, c.endpoint));
        printed.Err += err.Text() + "\n" + *hint + "\n";
    }
    EXPECT_TRUE(e2e::CanaryAbsent(printed, a.Password));
}

// A name that does not resolve, looked up only in a private mount namespace whose name
// service reads the hosts file alone (and whose resolver, should it be asked, is loopback),
// so the machine's resolver is never asked. Skipped where such a namespace cannot be made.
TEST(FatalHints, UnresolvedNameNamesTheEndpoint) {
    // Holds the two replacement files, which must exist until the last command has run.
    const RootFiles files;
    const std::string nss = (files.dir / "nsswitch.conf").string();
    const std::string resolv = (files.dir / "resolv.conf").string();
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a shell mounts it.
    std::ofstream(nss) << "hosts: files\n";
    std::ofstream(resolv) << "nameserver 127.0.0.1\n";
    // Runs the rest of the arguments once both files are in place, and only then.
    const std::string inside = "/bin/mount --bind \"$0\" /etc/nsswitch.conf && /bin/mount --bind \"$1\" "
                               "/etc/resolv.conf && shift && exec \"$@\"";
    // With sh -c the first argument after the script becomes $0 and the next $1, here the two
    // files. The shift drops $1 and leaves $0 alone, so "$@" is then exactly the given command. As
    // exec replaces the shell, the exit status seen outside is that command's own.
    auto isolated = [&](std::vector<std::string> argv) {
        e2e::Command cmd;
        // The -m option gives the command a mount namespace of its own, so the two bind mounts
        // stay inside it and the machine's /etc is not changed.
        cmd.Argv = {"/usr/bin/unshare", "-m", "/bin/sh", "-c", inside, nss, resolv};
        cmd.Argv.insert(cmd.Argv.end(), argv.begin(), argv.end());
        return cmd;
    };
    // Looks for the exact line from the replacement file, so it proves that the mount took effect
    // and not merely that unshare ran. Without this the lookups below could go to the machine's
    // real resolver.
    e2e::Command probe =
        isolated(std::vector<std::string>{"/bin/sh", "-c", "grep -qx 'hosts: files' /etc/nsswitch.conf"});
    probe.Timeout = 10s;
    auto probed = e2e::Run(probe);
    // Covers a command that could not be started as well as one that failed, for instance because
    // the user may not create a namespace or mount in it.
    if (!probed || probed->ExitCode != 0)
        GTEST_SKIP() << "no private mount namespace here: " << (probed ? probed->Describe() : probed.error().Text());

    // Created after the probe, so nothing of the real run is prepared on a machine that skips the
    // test.
    const Account a = NewAccount();
    auto binary = e2e::FerrowBinary();
    ASSERT_TRUE(binary) << binary.error().Text();
    struct Case {
        std::string flag;
        std::string protocol;
        std::string variable;
    };
    // The protocol and the variable are spelled alike but stand in different places of the hint,
    // so each has its own member.
    const Case cases[] = {{"-imap", "IMAP", "IMAP"}, {"-pop3", "POP3", "POP3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // The top-level domain invalid is reserved and never names a real host. The port is the
        // same for both protocols, as the lookup fails before it is used.
        const std::string endpoint = "mail.ferrow.invalid:993";
        e2e::Command cmd = isolated(std::vector<std::string>{*binary, c.flag, endpoint});
        // This environment passes through unshare and the shell to the command. Those helpers are
        // named by absolute paths, so they do not depend on its PATH.
        cmd.Env = BaseEnvironment(a);
        cmd.Timeout = 20s;
        auto r = e2e::Run(cmd);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->ExitCode, 2) << r->Describe();
        EXPECT_EQ(r->Out, "");
        const FatalLines lines = Fatal(r->Err);
        // The reason after the colon is left open, because the wording of a failed lookup is not
        // the command's own.
        EXPECT_TRUE(lines.Error.starts_with("net: cannot resolve \"mail.ferrow.invalid\": ")) << r->Err;
        // The hint carries the whole endpoint with its port, while the error quotes just the host
        // name that was looked up.
        EXPECT_EQ(lines.Hint, "ferrow: looking up the host of the " + c.protocol + " endpoint " + endpoint +
                                  " failed; check the name (" + c.flag + ", " + c.variable +
                                  ") and the network's name service")
            << r->Err;
        EXPECT_TRUE(OnlyLogLines(r->Err, r->ExitCode)) << r->Err;
        EXPECT_TRUE(e2e::CanaryAbsent(*r, a.Password));
    }
}

// The help is answered by the usage listing; nothing follows its line.
TEST(FatalHints, HelpAddsNothing) {
    const Account a = NewAccount();
    // The three spellings must give the same result; none of them may count as an unknown flag.
    for (const std::string flag : {"-h", "-help", "--help"}) {
        SCOPED_TRACE(flag);
        // A usable endpoint comes first, so the run would go on to connect if the help flag did
        // not end it.
        RunOptions opts = Via(Protocol::IMAP, {"-imap", "127.0.0.1:1", flag});
        auto r = RunCommand(BaseEnvironment(a), opts);
        ASSERT_TRUE(r) << r.error().Text();
        // Asking for help ends with the same status as a fatal error, so the status alone cannot
        // tell the two apart.
        EXPECT_EQ(r->ExitCode, 2) << r->Describe();
        EXPECT_EQ(r->Out, "");
        // The listing comes first of all, unlike after a bad flag, where the parser's message
        // stands ahead of it.
        EXPECT_TRUE(r->Err.starts_with("Usage of ")) << r->Err;
        // The error's own line must be the very last output, which leaves no room for a hint after
        // it.
        EXPECT_TRUE(r->Err.ends_with("\nflag: help requested\n")) << r->Err;
        // The hints expected in this file all begin with this text, so its absence from the whole
        // output rules one out anywhere and not just at the end.
        EXPECT_EQ(r->Err.find("ferrow: "), std::string::npos) << r->Err;
        EXPECT_TRUE(e2e::CanaryAbsent(*r, a.Password));
    }
}

}  // namespace
}  // namespace faults
