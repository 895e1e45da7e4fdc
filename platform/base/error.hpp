#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace base {

// What a failure is about, for the advice a program gives after the failure's text. Set
// where the failure is made, because only there is it known; None when it is not one of these.
enum class Cause : unsigned char {
    None,
    Help,            // the help was asked for; the usage listing has answered it
    Usage,           // a command line that does not read: an unknown flag, a missing value
    BadValue,        // a value that does not convert (Facts: From, Name, Path, Type)
    BadEndpoint,     // an endpoint that is not host:port
    Resolve,         // the host name did not resolve
    Connect,         // no TCP connection (refused, unreachable, timed out)
    NotTls,          // the peer does not speak TLS from the first byte
    Handshake,       // the TLS handshake failed or timed out for another reason
    Untrusted,       // the certificate chain does not lead to a trusted root
    WrongName,       // the certificate is not for the host name or address dialled
    BadCertificate,  // the certificate was refused for another reason (expired, ...)
    RootsUnusable,   // a roots variable names what cannot serve (Facts: Name, Path, Reason)
    BadGreeting,     // the server's greeting is not one of this protocol
    OtherProtocol,   // the greeting is that of the other mail protocol
    Refused,         // the server refused a command (NO, BAD, -ERR)
    LoginValue,      // a user name or password that cannot be sent
};

// How far a mail session had come when it failed; set by the reader as the failure passes.
enum class Step : unsigned char { None, Connect, Login, Mailbox, List, Retrieve, Parse };

// Where a value that did not convert came from.
enum class Source { None, Default, File, Variable, Flag };

// What is wrong with an endpoint, where the advice can say how to mend it.
enum class EndpointFlaw : unsigned char {
    None,
    Scheme,       // written as a URL ("imaps://host:993")
    MissingPort,  // the host alone ("host", "host:", "[::1]")
};

// The facts of a failure beyond its text, cause and step, for advice. Which fields are
// filled depends on the cause.
struct Facts {
    base::Source From = base::Source::None;
    // BadValue: the key, variable or flag (without its dash); RootsUnusable: the variable.
    std::string Name;
    // BadValue from a file: the file; RootsUnusable: the path the variable holds.
    std::string Path;
    // BadValue: the printed name of the type the value must have.
    std::string Type;
    // RootsUnusable: what is wrong with the path, as a phrase ("is not a directory").
    std::string Reason;
    // Untrusted, RootsUnusable: the variables that replace the system's trusted roots
    // (SSL_CERT_FILE, SSL_CERT_DIR) as they were set when the roots were judged; nothing
    // when unset.
    std::optional<std::string> CertFile;
    std::optional<std::string> CertDir;
    // BadEndpoint: a flaw the advice can mend, and the host as written (brackets included)
    // and the port that the endpoint holds besides it; each empty when there is none.
    base::EndpointFlaw Flaw = base::EndpointFlaw::None;
    std::string Host;
    std::string Port;
};

// A failure as the user sees it: the whole text, plus a small kind that callers use for
// control flow (end of stream, time-out, closed connection) instead of comparing texts, and
// a cause, a step and facts for advice that never change the text. Every result has room
// for one, so the facts, needed only on the way to a fatal error, are held apart and made
// on their first write; an error without them stays small.
class Error {
public:
    // Syntax and Range tell the two reasons why a text does not convert to a number.
    enum class Kind : unsigned char { Generic, Eof, Timeout, Closed, Syntax, Range };

    explicit Error(std::string text, Kind kind = Kind::Generic) : text(std::move(text)), kind(kind) {}
    Error(std::string text, base::Cause cause, Kind kind = Kind::Generic)
        : text(std::move(text)), kind(kind), cause(cause) {}

    Error(const Error& other)
        : text(other.text), kind(other.kind), cause(other.cause), step(other.step),
          facts(other.facts ? std::make_unique<base::Facts>(*other.facts) : nullptr) {}
    Error& operator=(const Error& other) {
        if (this != &other) *this = Error(other);
        return *this;
    }
    Error(Error&&) noexcept = default;
    Error& operator=(Error&&) noexcept = default;
    ~Error() = default;

    const std::string& Text() const { return text; }
    Kind GetKind() const { return kind; }
    bool Is(Kind k) const { return kind == k; }

    base::Cause Cause() const { return cause; }
    void SetCause(base::Cause c) { cause = c; }

    base::Step Step() const { return step; }
    // Sets the step unless an earlier layer has set one.
    Error& At(base::Step s) {
        if (step == base::Step::None) step = s;
        return *this;
    }

    // The facts; empty ones when none have been written.
    const base::Facts& Facts() const { return facts ? *facts : noFacts(); }
    // The facts to write into, made on the first call.
    base::Facts& MutableFacts() {
        if (!facts) facts = std::make_unique<base::Facts>();
        return *facts;
    }

private:
    // Never destroyed, so a thread that reads it while the process ends reads a live object.
    static const base::Facts& noFacts() {
        static const base::Facts* const none = new base::Facts();
        return *none;
    }

    std::string text;
    Kind kind;
    base::Cause cause = base::Cause::None;
    base::Step step = base::Step::None;
    std::unique_ptr<base::Facts> facts;
};

// Every fallible call returns a result, and a result is at least as large as its error:
// the text, the three one-byte fields and the pointer to the facts make 48 bytes, so a
// member that would make every result larger stops the build here instead.
static_assert(sizeof(Error) == 48);

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text, Error::Kind kind = Error::Kind::Generic) {
    return std::unexpected<Error>(Error(std::move(text), kind));
}

inline std::unexpected<Error> Fail(std::string text, Cause cause, Error::Kind kind = Error::Kind::Generic) {
    return std::unexpected<Error>(Error(std::move(text), cause, kind));
}

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// The result unchanged, its failure marked with `step` (see Error::At).
template <class T>
Result<T> AtStep(Step step, Result<T> result) {
    if (!result) result.error().At(step);
    return result;
}

// The end-of-stream signal of a byte stream.
inline Error EofError() { return Error("EOF", Error::Kind::Eof); }

}  // namespace base

#define FERROW_CONCAT_INNER(a, b) a##b
#define FERROW_CONCAT(a, b) FERROW_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function, unchanged: moved
// when `expr` is a temporary or moved from, copied when it names a result that lives on.
#define RETURN_IF_ERROR(expr)                                                                                     \
    do {                                                                                                          \
        auto&& ferrow_result_ = (expr);                                                                           \
        if (!ferrow_result_) return ::base::Fail(std::forward<decltype(ferrow_result_)>(ferrow_result_).error()); \
    } while (false)

#define FERROW_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr)      \
    auto tmp = (expr);                                     \
    if (!tmp) return ::base::Fail(std::move(tmp).error()); \
    decl = std::move(*tmp)

// Declares `decl` from the value of `expr` (a Result), or returns its error.
#define ASSIGN_OR_RETURN(decl, expr) FERROW_ASSIGN_OR_RETURN_IMPL(FERROW_CONCAT(ferrow_tmp_, __LINE__), decl, expr)
