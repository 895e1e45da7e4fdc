#include "cmd/ferrow/hint.hpp"

#include <string_view>

#include "cmd/ferrow/shown.hpp"
#include "platform/strconv/strconv.hpp"

namespace ferrow {

namespace {

using base::Cause;
using base::Step;

// The names and habits of the protocol the run used.
struct Protocol {
    std::string_view Name;      // "IMAP"
    std::string_view Flag;      // "-imap"
    std::string_view Variable;  // "IMAP"
    std::string_view Port;      // the usual port of the protocol over TLS
};

// The views point at string literals, which live as long as the program, so references to these
// two constants can be passed around freely.
constexpr Protocol imapProtocol{"IMAP", "-imap", "IMAP", "993"};
constexpr Protocol pop3Protocol{"POP3", "-pop3", "POP3", "995"};

// "the IMAP server at 127.0.0.1:993"
std::string serverAt(const Protocol& p, const RunContext& ctx) {
    return "the " + std::string(p.Name) + " server at " + Shown(ctx.Endpoint);
}

std::string checkEndpoint(const Protocol& p) {
    return "check the host and port (" + std::string(p.Flag) + ", " + std::string(p.Variable) + ")";
}

std::string setWith(const Protocol& p) {
    return "set it with " + std::string(p.Flag) + " or " + std::string(p.Variable);
}

// An endpoint that is not host:port: how to mend it where that is plain, else its form.
std::string endpointHint(const base::Facts& f, const Protocol& p) {
    const std::string endpoint = "the " + std::string(p.Name) + " endpoint";
    const std::string port = f.Port.empty() ? std::string(p.Port) : f.Port;
    if (f.Flaw == base::EndpointFlaw::Scheme && !f.Host.empty())
        return endpoint + " is host:port without a scheme, here " + Shown(f.Host + ":" + port) + "; " + setWith(p);
    if (f.Flaw == base::EndpointFlaw::Scheme)
        return endpoint + " is host:port without a scheme, e.g. mail.example.org:" + port + "; " + setWith(p);
    if (f.Flaw == base::EndpointFlaw::MissingPort)
        return endpoint + " needs a port; add it, as in " + Shown(f.Host + ":" + port) + "; " + setWith(p);
    return endpoint + " must have the form host:port, e.g. mail.example.org:" + port +
           " (an IPv6 address in brackets, e.g. [2001:db8::1]:" + port + "); " + setWith(p);
}

std::string portAdvice(const Protocol& p, const RunContext& ctx) {
    return "check that " + Shown(ctx.Endpoint) + " serves " + std::string(p.Name) +
           " over TLS from the first byte (usually port " + std::string(p.Port) + ")";
}

// Which roots a verification used: each variable that is set replaces the system's file or
// directory of roots.
std::string rootsUsed(const base::Facts& f) {
    if (!f.CertFile && !f.CertDir) return "the system's trusted roots";
    const std::string file = f.CertFile ? "SSL_CERT_FILE (" + Shown(*f.CertFile) + ")" : "the system's file";
    const std::string dir = f.CertDir ? "SSL_CERT_DIR (" + Shown(*f.CertDir) + ")" : "the system's directory";
    return "the roots in " + file + " and " + dir;
}

// What a person does when the connection broke or stalled at a step without a cause of its own.
std::string howItEnded(const base::Error& err) {
    if (err.Is(base::Error::Kind::Closed) || err.Is(base::Error::Kind::Eof))
        return "; the server closed the connection";
    if (err.Is(base::Error::Kind::Timeout)) return "; the server did not answer in time";
    return "";
}

std::string badValue(const base::Facts& f) {
    const std::string type = f.Type.empty() ? "its type" : "type " + f.Type;
    switch (f.From) {
    case base::Source::Flag: return "the flag -" + f.Name + " takes a value of " + type;
    case base::Source::Variable:
        return "the variable " + Shown(f.Name) + " must hold a value of " + type + "; correct it or unset it";
    case base::Source::File:
        return "the key " + Shown(f.Name) + " in the configuration file " + Shown(f.Path) + " must hold a value of " +
               type;
    case base::Source::Default: return "the default of " + Shown(f.Name) + " is not a value of " + type;
    case base::Source::None: break;
    }
    return "a value does not convert to " + type;
}

std::optional<std::string> optionsHint(const base::Error& err) {
    switch (err.Cause()) {
    case Cause::Help: return std::nullopt;
    case Cause::Usage: return "the command line could not be read; the usage listing above shows every flag";
    case Cause::BadValue: return badValue(err.Facts());
    default: return "reading the options failed; nothing was contacted";
    }
}

std::string refusedHint(const base::Error& err, const Protocol& p, const RunContext& ctx) {
    const std::string user = strconv::Quote(ctx.User);
    switch (err.Step()) {
    case Step::Connect: return serverAt(p, ctx) + " refused the session; try again later or ask its administrator";
    case Step::Login:
        if (ctx.User.empty() && ctx.PasswordEmpty)
            return serverAt(p, ctx) +
                   " refused the login: no user name and no password were given; give them with -u, U or FROM and -p, "
                   "P or PASSWORD";
        if (ctx.User.empty())
            return serverAt(p, ctx) + " refused the login: no user name was given; give one with -u, U or FROM";
        if (ctx.PasswordEmpty)
            return serverAt(p, ctx) + " refused the login of " + user +
                   ": the password is empty; give one with -p, P or PASSWORD";
        return serverAt(p, ctx) + " refused the login of " + user +
               "; check the user name (-u, U, FROM) and the password (-p, P, PASSWORD)";
    case Step::Mailbox:
        return serverAt(p, ctx) + " would not open INBOX read-only for " + user +
               "; the account may have no INBOX or no right to read it";
    case Step::List: return serverAt(p, ctx) + " refused to list the messages of " + user;
    case Step::Retrieve: return serverAt(p, ctx) + " refused to send a message of " + user;
    default: return serverAt(p, ctx) + " refused a command";
    }
}

std::string stepHint(const base::Error& err, const Protocol& p, const RunContext& ctx) {
    switch (err.Step()) {
    case Step::Connect: return "connecting to " + serverAt(p, ctx) + " failed; " + checkEndpoint(p);
    case Step::Login:
        return "logging in to " + serverAt(p, ctx) + " as " + strconv::Quote(ctx.User) + " failed" + howItEnded(err);
    case Step::Mailbox: return "opening INBOX read-only on " + serverAt(p, ctx) + " failed" + howItEnded(err);
    case Step::List: return "listing the messages on " + serverAt(p, ctx) + " failed" + howItEnded(err);
    case Step::Retrieve: return "retrieving a message from " + serverAt(p, ctx) + " failed" + howItEnded(err);
    case Step::Parse:
        return "a message from " + serverAt(p, ctx) + " could not be read as a mail message; nothing was changed";
    case Step::None: break;
    }
    return "reading the mailbox from " + serverAt(p, ctx) + " failed" + howItEnded(err);
}

std::string readingHint(const base::Error& err, const RunContext& ctx) {
    const Protocol& p = ctx.Pop3 ? pop3Protocol : imapProtocol;
    const base::Facts& f = err.Facts();
    const bool timedOut = err.Is(base::Error::Kind::Timeout);
    switch (err.Cause()) {
    case Cause::BadEndpoint: return endpointHint(f, p);
    case Cause::Resolve:
        return "looking up the host of the " + std::string(p.Name) + " endpoint " + Shown(ctx.Endpoint) +
               " failed; check the name (" + std::string(p.Flag) + ", " + std::string(p.Variable) +
               ") and the network's name service";
    case Cause::Connect:
        if (timedOut)
            return "connecting to " + serverAt(p, ctx) + " timed out; " + checkEndpoint(p) +
                   ", the network and any firewall";
        return "connecting to " + serverAt(p, ctx) + " failed; " + checkEndpoint(p) + " and that the server runs";
    case Cause::NotTls:
        return "the server at " + Shown(ctx.Endpoint) +
               " does not start with TLS; ferrow needs TLS from the first byte, usually port 993 for IMAP and 995 "
               "for POP3";
    case Cause::Handshake:
        return std::string(timedOut ? "the TLS handshake with " + Shown(ctx.Endpoint) + " did not finish in time; "
                                    : "the TLS handshake with " + Shown(ctx.Endpoint) + " failed; ") +
               portAdvice(p, ctx);
    case Cause::Untrusted:
        return "the certificate of " + serverAt(p, ctx) + " is not trusted for " + strconv::Quote(ctx.Host) + " by " +
               rootsUsed(f) + "; to trust a private CA, set SSL_CERT_FILE to its certificate (PEM)";
    case Cause::WrongName:
        return "the certificate of " + serverAt(p, ctx) + " is not issued for " + strconv::Quote(ctx.Host) +
               "; connect by a name or address that the certificate holds";
    case Cause::BadCertificate:
        return "the certificate of " + serverAt(p, ctx) +
               " was refused for the reason above; only its administrator can replace it";
    case Cause::RootsUnusable:
        if (f.Name.empty())
            return "the trusted roots could not be loaded; check SSL_CERT_FILE and SSL_CERT_DIR, or unset them";
        return Shown(f.Name) + " names " + Shown(f.Path) + ", which " + f.Reason +
               "; point it to your trusted certificates (PEM), or unset it to use the system's roots";
    case Cause::BadGreeting:
        return "the server at " + Shown(ctx.Endpoint) + " did not greet as an " + std::string(p.Name) + " server; " +
               portAdvice(p, ctx);
    case Cause::OtherProtocol:
        if (ctx.Pop3)
            return "the server at " + Shown(ctx.Endpoint) + " greeted as an IMAP server; use -imap " +
                   Shown(ctx.Endpoint) + ", without -pop3 or POP3";
        return "the server at " + Shown(ctx.Endpoint) + " greeted as a POP3 server; use -pop3 " + Shown(ctx.Endpoint);
    case Cause::Refused: return refusedHint(err, p, ctx);
    case Cause::LoginValue:
        return "the user name or the password holds a line break, which " + std::string(p.Name) +
               " cannot send; check -u, U, FROM and -p, P, PASSWORD";
    default: return stepHint(err, p, ctx);
    }
}

}  // namespace

std::optional<std::string> Hint(const base::Error& err, const RunContext& ctx) {
    // readingHint returns a sentence for whatever facts it gets, even none, so only optionsHint
    // can leave this empty.
    auto advice = ctx.Reading ? std::optional<std::string>(readingHint(err, ctx)) : optionsHint(err);
    if (!advice) return std::nullopt;
    return "ferrow: " + *advice;
}

}  // namespace ferrow
