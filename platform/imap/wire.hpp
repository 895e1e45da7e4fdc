#pragma once

// The wire reader of the IMAP client: it takes bytes as they arrive, frames them into whole
// server responses and parses a framed response into its parts. It does no I/O itself, so
// the same code serves the client, the tests and the fuzz target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.hpp"

namespace imap {

// One whole server response as framed: its line text cut at every literal, and the
// literals' bytes. Lines[i] for i < Literals.size() ends with the literal's announcement
// ("{n}" or "{n+}"), and Literals[i] follows it; the last line ends the response. Line
// texts have their CR LF removed.
struct Frame {
    std::vector<std::string> Lines;
    std::vector<std::string> Literals;
};

// Frames a byte stream into responses by the grammar alone: a response is a line, and a
// line that ends with a literal announcement "{n}" continues after exactly n bytes of
// literal, counted byte by byte, with a further line. A status response or a continuation
// request holds no literal: it ends at its line end, whatever its text ends with. Nothing
// is ever decided by looking for a tag in the bytes, since a message body may hold one.
//
// A literal may announce any size up to 2^63 - 1; its bytes are gathered only as they
// arrive, and nothing is reserved from the announced size. The line text of one response
// outside its literals is bounded by `maxLine` bytes, so a peer cannot grow memory without
// bound by never ending a line. After a failure the framer stays failed.
class Framer {
public:
    static constexpr std::size_t DefaultMaxLine = 8u << 20;

    explicit Framer(std::size_t maxLine = DefaultMaxLine) : maxLine(maxLine) {}

    // Consumes all of `bytes`, appending every response completed by them to `out`. Fails
    // with a clear text on a malformed literal size or an over-long line.
    [[nodiscard]] base::Result<> Feed(std::string_view bytes, std::vector<Frame>& out);

private:
    [[nodiscard]] base::Result<> endLine(std::vector<Frame>& out);

    std::size_t maxLine;
    Frame current;
    std::string line;           // the line being received
    std::size_t lineBytes = 0;  // line text of the current response so far, literal bookkeeping included
    std::uint64_t literalLeft = 0;
    bool inLiteral = false;
    std::optional<base::Error> failed;
};

// A value in a server response: an atom (NIL excepted), a string (quoted or literal, as its
// bytes), NIL, or a parenthesised list.
struct Value {
    enum class Kind { Atom, String, Nil, List };

    Kind Type = Kind::Nil;
    std::string Text;
    std::vector<Value> Items;

    static Value Atom(std::string text) { return Value{Kind::Atom, std::move(text), {}}; }
    static Value String(std::string text) { return Value{Kind::String, std::move(text), {}}; }
    static Value Nil() { return Value{}; }
    static Value List(std::vector<Value> items) { return Value{Kind::List, {}, std::move(items)}; }

    bool operator==(const Value&) const = default;
};

enum class Status { Ok, No, Bad, Preauth, Bye };

// The word as it appears on the wire.
std::string_view StatusWord(Status s);

// A status response's parts: the status, the optional response code in brackets (its name
// upper-cased and its arguments as sent), and the human-readable text after the code.
struct StatusText {
    imap::Status Status = Status::Ok;
    std::string Code;
    std::string CodeArgs;
    std::string Text;
};

// A tagged completion of a command.
struct Completion {
    std::string Tag;
    StatusText Reply;
};

// "* OK ...", "* NO ...", "* BAD ...", "* PREAUTH ...", "* BYE ...".
struct UntaggedStatus {
    StatusText Reply;
};

// "* CAPABILITY ...", the capability names upper-cased.
struct Capabilities {
    std::vector<std::string> Names;
};

// The space-separated capability names of `s` (a CAPABILITY response or the arguments of a
// CAPABILITY response code), upper-cased.
std::vector<std::string> CapabilityNames(std::string_view s);

// "* n EXISTS".
struct Exists {
    std::uint32_t Count = 0;
};

// "* n FETCH (name value ...)": the body sections in the order sent, each with its item
// name upper-cased before the bracket and kept as sent from it on ("BODY[]",
// "BODY[HEADER]<0>"), and the envelope as its text on the wire (a literal in it as its
// announcement, CR LF and its bytes). Every other item is checked against the grammar and
// dropped; a second envelope replaces the first.
struct FetchData {
    std::uint32_t SeqNum = 0;
    std::optional<std::string> Envelope;
    std::vector<std::pair<std::string, Value>> Sections;
};

// Any other untagged response; its first word (upper-cased) after the star, or after the
// number for numbered ones ("FLAGS", "RECENT", "EXPUNGE", ...).
struct OtherUntagged {
    std::string Name;
};

// A continuation request "+ text".
struct Continuation {
    std::string Text;
};

using Response = std::variant<Completion, UntaggedStatus, Capabilities, Exists, FetchData, OtherUntagged, Continuation>;

// Parses one framed response, moving the literals of body sections into the values rather
// than copying them. Responses that the client does not use are recognised by their name
// and not parsed further, so their contents never fail the parse. Fails with a clear text
// on a response that does not follow the grammar.
[[nodiscard]] base::Result<Response> ParseResponse(Frame frame);

// Reads one value (atom, quoted string, literal, NIL or nested list) from a whole frame
// holding nothing else; for tests and the fuzz target.
[[nodiscard]] base::Result<Value> ParseValue(Frame frame);

}  // namespace imap
