#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// A failure as the user sees it: the whole text, plus a small kind that callers use for
// control flow (end of stream, time-out, closed connection) instead of comparing texts.
class Error {
public:
    // Syntax and Range tell the two reasons why a text does not convert to a number.
    enum class Kind { Generic, Eof, Timeout, Closed, Syntax, Range };

    explicit Error(std::string text, Kind kind = Kind::Generic) : text(std::move(text)), kind(kind) {}

    const std::string& Text() const { return text; }
    Kind GetKind() const { return kind; }
    bool Is(Kind k) const { return kind == k; }

private:
    std::string text;
    Kind kind;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string text, Error::Kind kind = Error::Kind::Generic) {
    return std::unexpected<Error>(Error(std::move(text), kind));
}

inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// The end-of-stream signal of a byte stream.
inline Error EofError() { return Error("EOF", Error::Kind::Eof); }

}  // namespace base

#define FERROW_CONCAT_INNER(a, b) a##b
#define FERROW_CONCAT(a, b) FERROW_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result) from the enclosing function, unchanged.
#define RETURN_IF_ERROR(expr)                                        \
    do {                                                             \
        auto&& ferrow_result_ = (expr);                              \
        if (!ferrow_result_) return ::base::Fail(ferrow_result_.error()); \
    } while (false)

#define FERROW_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr)  \
    auto tmp = (expr);                                 \
    if (!tmp) return ::base::Fail(std::move(tmp).error()); \
    decl = std::move(*tmp)

// Declares `decl` from the value of `expr` (a Result), or returns its error.
#define ASSIGN_OR_RETURN(decl, expr) \
    FERROW_ASSIGN_OR_RETURN_IMPL(FERROW_CONCAT(ferrow_tmp_, __LINE__), decl, expr)
