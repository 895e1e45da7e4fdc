#include "platform/imap/wire.hpp"

#include <algorithm>
#include <limits>

#include "platform/base/ascii.hpp"

namespace imap {

namespace {

// What one literal costs against the line bound beside its announcement, so that a
// response made of endless empty literals is bounded as well.
constexpr std::size_t literalBookkeeping = 64;

// The most room taken for a literal before its bytes arrive: whole messages of common size
// fit, while an announcement the peer never fills costs at most this much.
constexpr std::uint64_t literalReserveLimit = 256 * 1024;

constexpr std::uint64_t maxLiteral = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Deep enough for any structure a server sends; shallow enough that recursion cannot
// exhaust a thread's stack.
constexpr int maxDepth = 500;

base::Error tooLong(std::size_t maxLine) {
    return base::Error("imap: response line longer than " + std::to_string(maxLine) + " bytes");
}

// Reads a decimal number of at most `max`; fails on anything else, empty text included.
base::Result<std::uint64_t> readNumber(std::string_view digits, std::uint64_t max, std::string_view what) {
    if (digits.empty()) return base::Fail("imap: invalid " + std::string(what));
    std::uint64_t n = 0;
    for (char c : digits) {
        if (!base::IsDigit(c)) return base::Fail("imap: invalid " + std::string(what));
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (max - d) / 10) return base::Fail("imap: " + std::string(what) + " out of range");
        n = n * 10 + d;
    }
    return n;
}

// The size in a literal announcement at the end of `line`, nothing when the line does not
// end with one, or a failure when it ends with something that tries to be one and is not
// well formed ("{}", "{-5}", "{12a}", a size beyond 2^63 - 1).
base::Result<std::optional<std::uint64_t>> literalAt(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view inner = line.substr(open + 1, line.size() - open - 2);
    // Human-readable text may end with braces of its own ("{note}"); only what starts like
    // a size is taken as an announcement.
    if (!inner.empty() && !base::IsDigit(inner[0]) && inner[0] != '-' && inner[0] != '+') return std::nullopt;
    if (!inner.empty() && inner.back() == '+') inner.remove_suffix(1);
    auto n = readNumber(inner, maxLiteral, "literal size");
    if (!n) return base::Fail(n.error());
    return std::optional<std::uint64_t>(*n);
}

// A position in a frame: which line, and where in it. Tokens never cross a line end
// except through a literal, which moves the cursor to the start of the next line.
class Cursor {
public:
    explicit Cursor(Frame& frame) : frame(frame) {}

    // The next byte of the current line, or -1 at its end.
    int Peek() const {
        const std::string& s = line();
        return pos < s.size() ? static_cast<unsigned char>(s[pos]) : -1;
    }

    void Advance(std::size_t n = 1) { pos += n; }

    // The rest of the current line.
    std::string_view Rest() const { return std::string_view(line()).substr(pos); }

    bool AtEnd() const { return seg + 1 >= frame.Lines.size() && pos >= line().size(); }

    bool SkipSpaces() {
        bool any = false;
        while (Peek() == ' ') {
            Advance();
            any = true;
        }
        return any;
    }

    base::Result<Value> ReadValue(int depth = 0) {
        const int c = Peek();
        if (c == '(') return readList(depth);
        if (c == '"') return readQuoted();
        if (atLiteral()) return readLiteral();
        std::string atom = ReadAtom();
        if (atom.empty()) return base::Fail("imap: unexpected character in response");
        if (base::EqualsIgnoreCase(atom, "NIL")) return Value::Nil();
        return Value::Atom(std::move(atom));
    }

    // Passes over one value as ReadValue reads it, failing exactly where and as it would,
    // but builds nothing: lists are followed by their depth alone, so no recursion and no
    // allocation, and a literal is left where the framer put it. It scans a local view of
    // the current line and stores the position back only when it leaves the line.
    base::Result<> SkipValue() {
        int open = 0;
        std::string_view s = line();
        std::size_t i = pos;
        for (;;) {
            const int c = i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
            if (c == '(') {
                if (open >= maxDepth) return base::Fail("imap: lists nested too deeply");
                ++open;
                ++i;
            } else if (c == '"') {
                ASSIGN_OR_RETURN(const std::size_t n, quotedLength(s.substr(i)));
                i += n;
            } else if (literalStart(s.substr(i))) {
                pos = i;
                RETURN_IF_ERROR(takeLiteral());
                s = line();
                i = pos;
            } else {
                const std::size_t n = atomLength(s.substr(i));
                if (n == 0) return base::Fail("imap: unexpected character in response");
                i += n;
            }
            // Close every list that ends here; go on when a further value follows.
            for (;;) {
                if (open == 0) {
                    pos = i;
                    return {};
                }
                while (i < s.size() && s[i] == ' ') ++i;
                if (i >= s.size()) return base::Fail("imap: unterminated list in response");
                if (s[i] != ')') break;
                ++i;
                --open;
            }
        }
    }

    // An atom; a bracketed part inside it ("BODY[HEADER.FIELDS (FROM)]") is read whole,
    // spaces and parentheses included. The view lasts as long as the frame.
    std::string_view ReadAtomView() {
        const std::size_t n = atomLength();
        const std::string_view atom = Rest().substr(0, n);
        Advance(n);
        return atom;
    }

    std::string ReadAtom() { return std::string(ReadAtomView()); }

    // A place in the frame, to take the text between it and a later place.
    struct Mark {
        std::size_t Seg;
        std::size_t Pos;
    };

    Mark Here() const { return {seg, pos}; }

    // The bytes from `from` to here as they came over the wire: the line text, and after
    // each literal announcement CR LF and the literal's bytes.
    std::string TextSince(Mark from) const {
        if (from.Seg == seg) return std::string(line().substr(from.Pos, pos - from.Pos));
        std::size_t size = frame.Lines[from.Seg].size() - from.Pos + pos;
        for (std::size_t s = from.Seg; s < seg; ++s) size += 2 + frame.Literals[s].size();
        for (std::size_t s = from.Seg + 1; s < seg; ++s) size += frame.Lines[s].size();
        std::string out;
        out.reserve(size);
        out.append(std::string_view(frame.Lines[from.Seg]).substr(from.Pos));
        for (std::size_t s = from.Seg; s < seg; ++s) {
            if (s > from.Seg) out.append(frame.Lines[s]);
            out.append("\r\n");
            out.append(frame.Literals[s]);
        }
        out.append(std::string_view(line()).substr(0, pos));
        return out;
    }

private:
    const std::string& line() const { return frame.Lines[seg]; }

    bool atLiteral() const { return literalStart(Rest()); }

    std::size_t atomLength() const { return atomLength(Rest()); }

    static bool literalStart(std::string_view s) {
        return !s.empty() && (s[0] == '{' || (s[0] == '~' && s.size() > 1 && s[1] == '{'));
    }

    // The length of the atom at the start of `s`, 0 when none starts there.
    static std::size_t atomLength(std::string_view s) {
        std::size_t i = 0;
        while (i < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c == '[') {
                const std::size_t close = s.find(']', i);
                if (close == std::string_view::npos) break;
                i = close + 1;
                continue;
            }
            if (c <= ' ' || c == 0x7f || c == '(' || c == ')' || c == '{' || c == '"' || c == ']') break;
            ++i;
        }
        return i;
    }

    // The length of the quoted string at the start of `s`, both quotes included. The inner
    // loop passes over plain bytes with nothing else to decide, since a quoted string
    // seldom holds an escape; a library search for either of two bytes would cost a call
    // per byte.
    static base::Result<std::size_t> quotedLength(std::string_view s) {
        std::size_t i = 1;
        for (;;) {
            while (i < s.size() && s[i] != '"' && s[i] != '\\') ++i;
            if (i >= s.size()) return base::Fail("imap: unterminated quoted string in response");
            if (s[i] == '"') return i + 1;
            i += 2;
        }
    }

    base::Result<Value> readList(int depth) {
        if (depth >= maxDepth) return base::Fail("imap: lists nested too deeply");
        Advance();
        std::vector<Value> items;
        for (;;) {
            SkipSpaces();
            if (Peek() == ')') {
                Advance();
                return Value::List(std::move(items));
            }
            if (Peek() < 0) return base::Fail("imap: unterminated list in response");
            ASSIGN_OR_RETURN(Value v, ReadValue(depth + 1));
            items.push_back(std::move(v));
        }
    }

    base::Result<Value> readQuoted() {
        Advance();
        std::string text;
        for (;;) {
            const int c = Peek();
            if (c < 0) return base::Fail("imap: unterminated quoted string in response");
            Advance();
            if (c == '"') return Value::String(std::move(text));
            if (c == '\\') {
                const int escaped = Peek();
                if (escaped < 0) return base::Fail("imap: unterminated quoted string in response");
                Advance();
                text.push_back(static_cast<char>(escaped));
                continue;
            }
            text.push_back(static_cast<char>(c));
        }
    }

    // Passes over the literal announced here and moves to the line after it; gives the
    // literal's index in the frame.
    base::Result<std::size_t> takeLiteral() {
        // The framer cut the line right after the announcement, so it must end here.
        if (Peek() == '~') Advance();
        const std::string_view rest = Rest();
        if (rest.empty() || rest.back() != '}' || seg >= frame.Literals.size())
            return base::Fail("imap: misplaced literal in response");
        const std::size_t index = seg;
        ++seg;
        pos = 0;
        return index;
    }

    base::Result<Value> readLiteral() {
        ASSIGN_OR_RETURN(const std::size_t index, takeLiteral());
        return Value::String(std::move(frame.Literals[index]));
    }

    Frame& frame;
    std::size_t seg = 0;
    std::size_t pos = 0;
};

// The status word that begins `rest`, the first line of a response after its tag or "*"
// and the spaces after that, and its length.
struct StatusWordAt {
    imap::Status Status;
    std::size_t Length;
};

// The status word of a first line, for the framer and the parser alike, so that what is
// framed as a status response is parsed as one: the word ends where its letters do, so
// "OK[ALERT]" and "OK{5}" begin with OK, while "OKAY" is no status word.
std::optional<StatusWordAt> statusWordAt(std::string_view rest) {
    std::size_t letters = 0;
    while (letters < rest.size() && base::IsLetter(rest[letters])) ++letters;
    const std::string_view word = rest.substr(0, letters);
    for (const Status s : {Status::Ok, Status::No, Status::Bad, Status::Preauth, Status::Bye})
        if (base::EqualsIgnoreCase(word, StatusWord(s))) return StatusWordAt{s, letters};
    return std::nullopt;
}

// Whether `line`, the first line of a response, is a continuation request ("+ ...") or a
// status response (a tag or "*", then OK, NO, BAD, PREAUTH or BYE). Neither can hold a
// literal, so such a response ends at its line end even when its text ends like an
// announcement ("A2 NO [ALERT] over quota {5}").
bool endsAtItsLine(std::string_view line) {
    if (line.starts_with('+')) return true;
    const std::size_t space = line.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    std::string_view rest = line.substr(space + 1);
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    return statusWordAt(rest).has_value();
}

// The rest of a status response after its status word: an optional "[CODE args]", then
// the human-readable text.
StatusText statusText(Status status, std::string_view rest) {
    StatusText st;
    st.Status = status;
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close != std::string_view::npos) {
            const std::string_view code = rest.substr(1, close - 1);
            const std::size_t space = code.find(' ');
            st.Code = base::ToUpper(code.substr(0, space));
            if (space != std::string_view::npos) st.CodeArgs = std::string(code.substr(space + 1));
            rest.remove_prefix(close + 1);
            if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        }
    }
    st.Text = std::string(rest);
    return st;
}

}  // namespace

std::vector<std::string> CapabilityNames(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != ' ') ++j;
        if (j > i) out.push_back(base::ToUpper(s.substr(i, j - i)));
        i = j;
    }
    return out;
}

namespace {

base::Result<Response> parseFetch(Cursor& cur, std::uint32_t seq) {
    FetchData data;
    data.SeqNum = seq;
    cur.SkipSpaces();
    if (cur.Peek() != '(') return base::Fail("imap: malformed FETCH response");
    cur.Advance();
    for (;;) {
        cur.SkipSpaces();
        if (cur.Peek() == ')') {
            cur.Advance();
            return data;
        }
        if (cur.Peek() < 0) return base::Fail("imap: unterminated FETCH response");
        const std::string_view name = cur.ReadAtomView();
        if (name.empty()) return base::Fail("imap: malformed FETCH response");
        if (!cur.SkipSpaces()) return base::Fail("imap: malformed FETCH response");
        if (name.size() > 4 && name[4] == '[' && base::EqualsIgnoreCase(name.substr(0, 4), "BODY")) {
            // The item name upper-cased, its section kept as sent.
            std::string item = "BODY";
            item.append(name.substr(4));
            ASSIGN_OR_RETURN(Value v, cur.ReadValue());
            data.Sections.emplace_back(std::move(item), std::move(v));
            continue;
        }
        const Cursor::Mark start = cur.Here();
        RETURN_IF_ERROR(cur.SkipValue());
        if (base::EqualsIgnoreCase(name, "ENVELOPE")) data.Envelope = cur.TextSince(start);
    }
}

base::Result<Response> parseUntagged(Cursor& cur) {
    if (const auto st = statusWordAt(cur.Rest())) {
        cur.Advance(st->Length);
        return UntaggedStatus{statusText(st->Status, cur.Rest())};
    }
    const std::string word = cur.ReadAtom();
    if (word.empty()) return base::Fail("imap: malformed untagged response");
    if (base::EqualsIgnoreCase(word, "CAPABILITY")) return Capabilities{CapabilityNames(cur.Rest())};
    if (!base::IsDigit(word[0])) return OtherUntagged{base::ToUpper(word)};

    ASSIGN_OR_RETURN(const std::uint64_t n,
                     readNumber(word, std::numeric_limits<std::uint32_t>::max(), "message number"));
    cur.SkipSpaces();
    const std::string name = base::ToUpper(cur.ReadAtom());
    if (name == "EXISTS") return Exists{static_cast<std::uint32_t>(n)};
    if (name == "FETCH") return parseFetch(cur, static_cast<std::uint32_t>(n));
    return OtherUntagged{name};
}

}  // namespace

base::Result<> Framer::Feed(std::string_view bytes, std::vector<Frame>& out) {
    if (failed) return base::Fail(*failed);
    while (!bytes.empty()) {
        if (inLiteral) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft, bytes.size()));
            current.Literals.back().append(bytes.data(), take);
            literalLeft -= take;
            bytes.remove_prefix(take);
            if (literalLeft == 0) inLiteral = false;
            continue;
        }
        const std::size_t nl = bytes.find('\n');
        const std::string_view chunk = bytes.substr(0, nl);
        // One byte more than the bound leaves room for the CR before the LF.
        const std::size_t used = lineBytes + line.size();
        if (used + chunk.size() > maxLine + 1) {
            failed = tooLong(maxLine);
            return base::Fail(*failed);
        }
        line.append(chunk);
        if (nl == std::string_view::npos) break;
        bytes.remove_prefix(nl + 1);
        auto ended = endLine(out);
        if (!ended) {
            failed = ended.error();
            return base::Fail(*failed);
        }
    }
    return {};
}

base::Result<> Framer::endLine(std::vector<Frame>& out) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (lineBytes + line.size() > maxLine) return base::Fail(tooLong(maxLine));
    // Only the first line of a response tells what kind of response it is.
    const bool statusLine = current.Lines.empty() && endsAtItsLine(line);
    std::optional<std::uint64_t> literal;
    if (!statusLine) {
        ASSIGN_OR_RETURN(literal, literalAt(line));
    }
    if (!literal) {
        current.Lines.push_back(std::move(line));
        line = std::string();
        out.push_back(std::move(current));
        current = Frame();
        lineBytes = 0;
        return {};
    }
    lineBytes += line.size() + literalBookkeeping;
    if (lineBytes > maxLine) return base::Fail(tooLong(maxLine));
    current.Lines.push_back(std::move(line));
    line = std::string();
    // Room for the whole literal at once when it is small, so its bytes are copied once;
    // a large announcement gets only a bounded start and the text grows as bytes arrive.
    current.Literals.emplace_back().reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*literal, literalReserveLimit)));
    literalLeft = *literal;
    inLiteral = literalLeft > 0;
    return {};
}

std::string_view StatusWord(Status s) {
    switch (s) {
    case Status::Ok: return "OK";
    case Status::No: return "NO";
    case Status::Bad: return "BAD";
    case Status::Preauth: return "PREAUTH";
    case Status::Bye: return "BYE";
    }
    return "";
}

base::Result<Response> ParseResponse(Frame frame) {
    if (frame.Lines.empty()) return base::Fail("imap: empty response");
    Cursor cur(frame);
    if (cur.Peek() == '+') {
        cur.Advance();
        if (cur.Peek() == ' ') cur.Advance();
        return Continuation{std::string(cur.Rest())};
    }
    if (cur.Peek() == '*') {
        cur.Advance();
        if (!cur.SkipSpaces()) return base::Fail("imap: malformed untagged response");
        return parseUntagged(cur);
    }
    std::string tag = cur.ReadAtom();
    if (tag.empty() || !cur.SkipSpaces()) return base::Fail("imap: malformed response");
    const auto st = statusWordAt(cur.Rest());
    if (!st || st->Status == Status::Preauth || st->Status == Status::Bye)
        return base::Fail("imap: malformed tagged response");
    cur.Advance(st->Length);
    return Completion{std::move(tag), statusText(st->Status, cur.Rest())};
}

base::Result<Value> ParseValue(Frame frame) {
    if (frame.Lines.empty()) return base::Fail("imap: empty response");
    Cursor cur(frame);
    ASSIGN_OR_RETURN(Value v, cur.ReadValue());
    if (!cur.AtEnd()) return base::Fail("imap: unexpected text after value");
    return v;
}

}  // namespace imap
