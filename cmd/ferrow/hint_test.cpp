#include "cmd/ferrow/hint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrow {
namespace {

using base::Cause;
using base::Source;
using base::Step;
using Kind = base::Error::Kind;

// Every error below carries this text: the line is made from facts alone, so none of the
// text (which could hold anything a server or a user sent) shows in it.
constexpr const char* errorText = "canary-0123456789abcdef";

// What an error carries for advice besides its kind.
struct Marks {
    Cause cause = Cause::None;
    Step step = Step::None;
    base::Facts facts;
};

struct Case {
    std::string name;
    Marks marks;
    // Kept apart from the facts because the error takes it in its constructor. It changes the line
    // only for timeouts and closed connections; rows with Syntax or Range show that other kinds
    // leave the sentence as it is.
    Kind kind = Kind::Generic;
    RunContext ctx;
    // The whole line with its "ferrow: " prefix. An empty optional means that no line may come
    // back, which is not the same as an empty line.
    std::optional<std::string> line;
};

// Context of a run that had got as far as the mailbox, with the IMAP reader because Pop3 keeps its
// default of false. The default user lets rows that do not care about the name leave it out.
RunContext imapAt(std::string endpoint, std::string user = "alice") {
    RunContext ctx;
    // This sends Hint down the mailbox path. Without it the same facts would get a sentence about
    // the options, and the endpoint would not show.
    ctx.Reading = true;
    ctx.Endpoint = std::move(endpoint);
    ctx.User = std::move(user);
    return ctx;
}

// Built on imapAt so that the two contexts differ in the reader alone: the same facts then have to
// give POP3, -pop3 and port 995 in place of IMAP, -imap and 993.
RunContext pop3At(std::string endpoint, std::string user = "alice") {
    RunContext ctx = imapAt(std::move(endpoint), std::move(user));
    ctx.Pop3 = true;
    return ctx;
}

// The host that the certificate was verified for.
RunContext withHost(RunContext ctx, std::string host) {
    ctx.Host = std::move(host);
    return ctx;
}

// A run whose password was empty.
RunContext withoutPassword(RunContext ctx) {
    ctx.PasswordEmpty = true;
    return ctx;
}

Marks facts(Cause cause, Step step = Step::None) { return {.cause = cause, .step = step, .facts = {}}; }

// An endpoint that did not split, with what the advice can mend.
Marks endpoint(base::EndpointFlaw flaw, std::string host, std::string port = "") {
    Marks m = facts(Cause::BadEndpoint, Step::Connect);
    m.facts.Flaw = flaw;
    m.facts.Host = std::move(host);
    m.facts.Port = std::move(port);
    return m;
}

Marks badValue(Source from, std::string name, std::string type, std::string path = "") {
    Marks m = facts(Cause::BadValue);
    m.facts.From = from;
    m.facts.Name = std::move(name);
    m.facts.Type = std::move(type);
    m.facts.Path = std::move(path);
    return m;
}

// A chain that no root trusted, with the roots variables as they were set.
Marks untrusted(std::optional<std::string> file, std::optional<std::string> dir) {
    Marks m = facts(Cause::Untrusted, Step::Connect);
    m.facts.CertFile = std::move(file);
    m.facts.CertDir = std::move(dir);
    return m;
}

Marks roots(std::string variable, std::string path, std::string reason) {
    Marks m = facts(Cause::RootsUnusable, Step::Connect);
    m.facts.Name = std::move(variable);
    m.facts.Path = std::move(path);
    m.facts.Reason = std::move(reason);
    return m;
}

TEST(Hint, OneLineFromTheFactsOfTheFailure) {
    const std::string login = "; check the user name (-u, U, FROM) and the password (-p, P, PASSWORD)";
    const std::string trust = "; to trust a private CA, set SSL_CERT_FILE to its certificate (PEM)";
    const RunContext options;  // a failure while reading the options: nothing else is known
    // clang-format off
    const Case cases[] = {
        // Reading the options.
        {"help", facts(Cause::Help), Kind::Generic, options, std::nullopt},
        {"usage", facts(Cause::Usage), Kind::Generic, options,
         "ferrow: the command line could not be read; the usage listing above shows every flag"},
        {"flag value", badValue(Source::Flag, "n", "int"), Kind::Syntax, options,
         "ferrow: the flag -n takes a value of type int"},
        {"variable value", badValue(Source::Variable, "N", "int"), Kind::Syntax, options,
         "ferrow: the variable N must hold a value of type int; correct it or unset it"},
        {"configuration file value", badValue(Source::File, "n", "int", "/etc/ferrow.yaml"), Kind::Range, options,
         "ferrow: the key n in the configuration file /etc/ferrow.yaml must hold a value of type int"},
        {"configuration file with a space in its name", badValue(Source::File, "json", "bool", "my conf.json"),
         Kind::Generic, options,
         "ferrow: the key json in the configuration file \"my conf.json\" must hold a value of type bool"},
        {"default value", badValue(Source::Default, "b", "int"), Kind::Generic, options,
         "ferrow: the default of b is not a value of type int"},
        {"other failure of the options", facts(Cause::None), Kind::Generic, options,
         "ferrow: reading the options failed; nothing was contacted"},

        // Reaching the server.
        {"bad POP3 endpoint", facts(Cause::BadEndpoint, Step::Connect), Kind::Generic, pop3At("mail"),
         "ferrow: the POP3 endpoint must have the form host:port, e.g. mail.example.org:995 (an IPv6 address in "
         "brackets, e.g. [2001:db8::1]:995); set it with -pop3 or POP3"},
        {"URL as IMAP endpoint", endpoint(base::EndpointFlaw::Scheme, "127.0.0.1", "993"), Kind::Generic,
         imapAt("imaps://127.0.0.1:993"),
         "ferrow: the IMAP endpoint is host:port without a scheme, here 127.0.0.1:993; set it with -imap or IMAP"},
        {"URL without a port as POP3 endpoint", endpoint(base::EndpointFlaw::Scheme, "[::1]"), Kind::Generic,
         pop3At("pop3s://[::1]/"),
         "ferrow: the POP3 endpoint is host:port without a scheme, here [::1]:995; set it with -pop3 or POP3"},
        {"URL without a host", endpoint(base::EndpointFlaw::Scheme, ""), Kind::Generic, imapAt("imaps://"),
         "ferrow: the IMAP endpoint is host:port without a scheme, e.g. mail.example.org:993; set it with -imap or "
         "IMAP"},
        {"IMAP endpoint without port", endpoint(base::EndpointFlaw::MissingPort, "127.0.0.1"), Kind::Generic,
         imapAt("127.0.0.1"),
         "ferrow: the IMAP endpoint needs a port; add it, as in 127.0.0.1:993; set it with -imap or IMAP"},
        {"POP3 endpoint without port", endpoint(base::EndpointFlaw::MissingPort, "[::1]"), Kind::Generic,
         pop3At("[::1]"), "ferrow: the POP3 endpoint needs a port; add it, as in [::1]:995; set it with -pop3 or POP3"},
        {"host without port that could hide the line", endpoint(base::EndpointFlaw::MissingPort, "h\x1b[2J"),
         Kind::Generic, imapAt("h\x1b[2J"),
         "ferrow: the IMAP endpoint needs a port; add it, as in \"h\\x1b[2J:993\"; set it with -imap or IMAP"},
        {"name not resolved", facts(Cause::Resolve, Step::Connect), Kind::Generic, imapAt("mail.example.org:993"),
         "ferrow: looking up the host of the IMAP endpoint mail.example.org:993 failed; check the name (-imap, IMAP) "
         "and the network's name service"},
        {"connection refused", facts(Cause::Connect, Step::Connect), Kind::Generic, pop3At("[::1]:995"),
         "ferrow: connecting to the POP3 server at [::1]:995 failed; check the host and port (-pop3, POP3) and that "
         "the server runs"},
        {"connection timed out", facts(Cause::Connect, Step::Connect), Kind::Timeout, imapAt("192.0.2.1:993"),
         "ferrow: connecting to the IMAP server at 192.0.2.1:993 timed out; check the host and port (-imap, IMAP), "
         "the network and any firewall"},
        {"handshake failed", facts(Cause::Handshake, Step::Connect), Kind::Generic, pop3At("127.0.0.1:110"),
         "ferrow: the TLS handshake with 127.0.0.1:110 failed; check that 127.0.0.1:110 serves POP3 over TLS from the "
         "first byte (usually port 995)"},
        {"not TLS", facts(Cause::NotTls, Step::Connect), Kind::Generic, imapAt("127.0.0.1:143"),
         "ferrow: the server at 127.0.0.1:143 does not start with TLS; ferrow needs TLS from the first byte, usually "
         "port 993 for IMAP and 995 for POP3"},

        // Certificates and the roots that judged them.
        {"untrusted, system roots", untrusted(std::nullopt, std::nullopt), Kind::Generic,
         withHost(imapAt("mail.example.org:993"), "mail.example.org"),
         "ferrow: the certificate of the IMAP server at mail.example.org:993 is not trusted for \"mail.example.org\" "
         "by the system's trusted roots" + trust},
        {"untrusted, both variables", untrusted("/ca.pem", "/certs"), Kind::Generic,
         withHost(imapAt("[::1]:993"), "::1"),
         "ferrow: the certificate of the IMAP server at [::1]:993 is not trusted for \"::1\" by the roots in "
         "SSL_CERT_FILE (/ca.pem) and SSL_CERT_DIR (/certs)" + trust},
        {"untrusted, directory only", untrusted(std::nullopt, "/certs"), Kind::Generic,
         withHost(pop3At("localhost:995"), "localhost"),
         "ferrow: the certificate of the POP3 server at localhost:995 is not trusted for \"localhost\" by the roots in "
         "the system's file and SSL_CERT_DIR (/certs)" + trust},
        {"untrusted, empty file variable", untrusted("", std::nullopt), Kind::Generic,
         withHost(pop3At("localhost:995"), "localhost"),
         "ferrow: the certificate of the POP3 server at localhost:995 is not trusted for \"localhost\" by the roots in "
         "SSL_CERT_FILE (\"\") and the system's directory" + trust},
        {"wrong name", facts(Cause::WrongName, Step::Connect), Kind::Generic,
         withHost(imapAt("localhost:993"), "localhost"),
         "ferrow: the certificate of the IMAP server at localhost:993 is not issued for \"localhost\"; connect by a "
         "name or address that the certificate holds"},
        {"refused for another reason", facts(Cause::BadCertificate, Step::Connect), Kind::Generic,
         pop3At("localhost:995"),
         "ferrow: the certificate of the POP3 server at localhost:995 was refused for the reason above; only its "
         "administrator can replace it"},
        {"roots file unreadable", roots("SSL_CERT_FILE", "/nope.pem", "cannot be read: No such file or directory"),
         Kind::Generic, imapAt("localhost:993"),
         "ferrow: SSL_CERT_FILE names /nope.pem, which cannot be read: No such file or directory; point it to your "
         "trusted certificates (PEM), or unset it to use the system's roots"},
        {"roots directory not one", roots("SSL_CERT_DIR", "/etc/hostname", "is not a directory"), Kind::Generic,
         imapAt("localhost:993"),
         "ferrow: SSL_CERT_DIR names /etc/hostname, which is not a directory; point it to your trusted certificates "
         "(PEM), or unset it to use the system's roots"},
        {"roots not loaded", facts(Cause::RootsUnusable, Step::Connect), Kind::Generic, imapAt("localhost:993"),
         "ferrow: the trusted roots could not be loaded; check SSL_CERT_FILE and SSL_CERT_DIR, or unset them"},

        // The greeting.
        {"greeting of no protocol", facts(Cause::BadGreeting, Step::Connect), Kind::Generic, imapAt("127.0.0.1:25"),
         "ferrow: the server at 127.0.0.1:25 did not greet as an IMAP server; check that 127.0.0.1:25 serves IMAP "
         "over TLS from the first byte (usually port 993)"},
        {"POP3 reader greeted by IMAP", facts(Cause::OtherProtocol, Step::Connect), Kind::Generic,
         pop3At("127.0.0.1:993"),
         "ferrow: the server at 127.0.0.1:993 greeted as an IMAP server; use -imap 127.0.0.1:993, without -pop3 or "
         "POP3"},
        {"IMAP reader greeted by POP3", facts(Cause::OtherProtocol, Step::Connect), Kind::Generic,
         imapAt("127.0.0.1:995"),
         "ferrow: the server at 127.0.0.1:995 greeted as a POP3 server; use -pop3 127.0.0.1:995"},
        {"session refused", facts(Cause::Refused, Step::Connect), Kind::Generic, pop3At("127.0.0.1:995"),
         "ferrow: the POP3 server at 127.0.0.1:995 refused the session; try again later or ask its administrator"},

        // The session.
        {"IMAP login refused", facts(Cause::Refused, Step::Login), Kind::Generic, imapAt("127.0.0.1:993"),
         "ferrow: the IMAP server at 127.0.0.1:993 refused the login of \"alice\"" + login},
        {"POP3 login refused, user with a line break", facts(Cause::Refused, Step::Login), Kind::Generic,
         pop3At("127.0.0.1:995", "al\nice"),
         "ferrow: the POP3 server at 127.0.0.1:995 refused the login of \"al\\nice\"" + login},
        {"IMAP login refused without a user name", facts(Cause::Refused, Step::Login), Kind::Generic,
         imapAt("127.0.0.1:993", ""),
         "ferrow: the IMAP server at 127.0.0.1:993 refused the login: no user name was given; give one with -u, U or "
         "FROM"},
        {"POP3 login refused without a user name", facts(Cause::Refused, Step::Login), Kind::Generic,
         pop3At("[::1]:995", ""),
         "ferrow: the POP3 server at [::1]:995 refused the login: no user name was given; give one with -u, U or FROM"},
        {"IMAP login refused with an empty password", facts(Cause::Refused, Step::Login), Kind::Generic,
         withoutPassword(imapAt("127.0.0.1:993")),
         "ferrow: the IMAP server at 127.0.0.1:993 refused the login of \"alice\": the password is empty; give one "
         "with -p, P or PASSWORD"},
        {"POP3 login refused with an empty password", facts(Cause::Refused, Step::Login), Kind::Generic,
         withoutPassword(pop3At("127.0.0.1:995")),
         "ferrow: the POP3 server at 127.0.0.1:995 refused the login of \"alice\": the password is empty; give one "
         "with -p, P or PASSWORD"},
        {"login refused without user name and password", facts(Cause::Refused, Step::Login), Kind::Generic,
         withoutPassword(imapAt("127.0.0.1:993", "")),
         "ferrow: the IMAP server at 127.0.0.1:993 refused the login: no user name and no password were given; give "
         "them with -u, U or FROM and -p, P or PASSWORD"},
        {"login cut off with an empty password", facts(Cause::None, Step::Login), Kind::Closed,
         withoutPassword(imapAt("127.0.0.1:993")),
         "ferrow: logging in to the IMAP server at 127.0.0.1:993 as \"alice\" failed; the server closed the "
         "connection"},
        {"login refused for a user name of one space", facts(Cause::Refused, Step::Login), Kind::Generic,
         imapAt("127.0.0.1:993", " "), "ferrow: the IMAP server at 127.0.0.1:993 refused the login of \" \"" + login},
        {"login values that cannot be sent", facts(Cause::LoginValue, Step::Login), Kind::Generic,
         pop3At("127.0.0.1:995"),
         "ferrow: the user name or the password holds a line break, which POP3 cannot send; check -u, U, FROM and -p, "
         "P, PASSWORD"},
        {"login cut off", facts(Cause::None, Step::Login), Kind::Closed, imapAt("127.0.0.1:993"),
         "ferrow: logging in to the IMAP server at 127.0.0.1:993 as \"alice\" failed; the server closed the "
         "connection"},
        {"login refused before sending", facts(Cause::None, Step::Login), Kind::Generic, imapAt("127.0.0.1:993"),
         "ferrow: logging in to the IMAP server at 127.0.0.1:993 as \"alice\" failed"},
        {"INBOX refused", facts(Cause::Refused, Step::Mailbox), Kind::Generic, imapAt("127.0.0.1:993"),
         "ferrow: the IMAP server at 127.0.0.1:993 would not open INBOX read-only for \"alice\"; the account may have "
         "no INBOX or no right to read it"},
        {"INBOX answer stalled", facts(Cause::None, Step::Mailbox), Kind::Timeout, imapAt("127.0.0.1:993"),
         "ferrow: opening INBOX read-only on the IMAP server at 127.0.0.1:993 failed; the server did not answer in "
         "time"},
        {"LIST refused", facts(Cause::Refused, Step::List), Kind::Generic, pop3At("127.0.0.1:995"),
         "ferrow: the POP3 server at 127.0.0.1:995 refused to list the messages of \"alice\""},
        {"LIST unreadable", facts(Cause::None, Step::List), Kind::Syntax, pop3At("127.0.0.1:995"),
         "ferrow: listing the messages on the POP3 server at 127.0.0.1:995 failed"},
        {"RETR refused", facts(Cause::Refused, Step::Retrieve), Kind::Generic, pop3At("127.0.0.1:995"),
         "ferrow: the POP3 server at 127.0.0.1:995 refused to send a message of \"alice\""},
        {"RETR cut off", facts(Cause::None, Step::Retrieve), Kind::Eof, pop3At("127.0.0.1:995"),
         "ferrow: retrieving a message from the POP3 server at 127.0.0.1:995 failed; the server closed the connection"},
        {"message unreadable", facts(Cause::None, Step::Parse), Kind::Generic, pop3At("127.0.0.1:995"),
         "ferrow: a message from the POP3 server at 127.0.0.1:995 could not be read as a mail message; nothing was "
         "changed"},
        {"no facts at all", facts(Cause::None), Kind::Generic, imapAt("127.0.0.1:993"),
         "ferrow: reading the mailbox from the IMAP server at 127.0.0.1:993 failed"},
        {"endpoint that could hide the line", facts(Cause::Connect, Step::Connect), Kind::Generic,
         imapAt("h\x1b[2J:993"),
         "ferrow: connecting to the IMAP server at \"h\\x1b[2J:993\" failed; check the host and port (-imap, IMAP) "
         "and that the server runs"},
        {"empty endpoint", facts(Cause::BadEndpoint, Step::Connect), Kind::Generic, imapAt(""),
         "ferrow: the IMAP endpoint must have the form host:port, e.g. mail.example.org:993 (an IPv6 address in "
         "brackets, e.g. [2001:db8::1]:993); set it with -imap or IMAP"},
    };
    // clang-format on
    for (const Case& c : cases) {
        base::Error err(errorText, c.kind);
        err.SetCause(c.marks.cause);
        err.At(c.marks.step);
        err.MutableFacts() = c.marks.facts;
        const std::optional<std::string> got = Hint(err, c.ctx);
        EXPECT_EQ(got, c.line) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(got->find(errorText), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace ferrow
