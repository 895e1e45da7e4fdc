#include "args/config.hpp"

#include <yaml.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/strconv/strconv.hpp"

namespace args {

namespace {

constexpr std::array trueWords{"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"};
constexpr std::array falseWords{"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"};
constexpr std::array nullWords{"", "~", "null", "Null", "NULL"};
constexpr std::array infinityWords{".inf", ".Inf", ".INF"};
constexpr std::array nanWords{".nan", ".NaN", ".NAN"};

template <std::size_t N>
bool isOneOf(std::string_view text, const std::array<const char*, N>& words) {
    for (const char* w : words)
        if (text == w) return true;
    return false;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits of `base` as a text the float reader takes: decimal as they are, other bases as
// a hexadecimal float.
std::string floatText(std::string_view digits, int base) {
    if (base == 10) return std::string(digits);
    if (base == 16) return "0x" + std::string(digits) + "p0";
    const int bitsPerDigit = base == 8 ? 3 : 1;
    std::string bits;
    for (char c : digits)
        for (int i = bitsPerDigit - 1; i >= 0; --i) bits += ((digitValue(c) >> i) & 1) ? '1' : '0';
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string hex = "0x";
    for (std::size_t i = 0; i < bits.size(); i += 4) hex += "0123456789abcdef"[std::stoi(bits.substr(i, 4), nullptr, 2)];
    return hex + "p0";
}

// An integer of YAML 1.1: an optional sign, then "0b" and base-2 digits, "0x" and
// hexadecimal digits, "0o" or a leading "0" and octal digits, or decimal digits not starting
// with 0 (or 0 alone), with underscores ignored after the first digit or the prefix.
std::optional<Value> readInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int base = 10;
    if (text.starts_with("0b")) {
        base = 2;
        text.remove_prefix(2);
    } else if (text.starts_with("0x")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("0o")) {
        base = 8;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // After a prefix at least one digit or underscore must follow; a decimal number starts
    // with a digit.
    if (text.empty() || (base == 10 && text[0] == '_')) return std::nullopt;

    std::string digits;  // without underscores
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c == '_') continue;
        const int d = digitValue(c);
        if (d >= base) return std::nullopt;
        digits += c;
        const auto b = static_cast<std::uint64_t>(base);
        const auto u = static_cast<std::uint64_t>(d);
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - u) / b) overflow = true;
        magnitude = magnitude * b + u;
    }
    constexpr std::uint64_t signedMax = std::numeric_limits<std::int64_t>::max();
    if (!overflow && !negative && magnitude <= signedMax) return Value(static_cast<std::int64_t>(magnitude));
    if (!overflow && !negative) return Value(magnitude);
    if (!overflow && magnitude <= signedMax + 1) return Value(static_cast<std::int64_t>(0 - magnitude));
    // Beyond 64 bits: the nearest 64-bit float, read by the float reader so it is rounded once.
    auto number = strconv::ParseFloat(floatText(digits, base), 64);
    if (!number) return std::nullopt;
    return Value(negative ? -*number : *number);
}

// A float of YAML 1.1: an optional sign, digits with an optional fraction and an optional
// exponent, at least one digit and a fraction point or an exponent; underscores ignored
// after the first digit. Also the infinity and not-a-number words.
std::optional<Value> readFloat(std::string_view text) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (isOneOf(text, nanWords)) return Value(std::numeric_limits<double>::quiet_NaN());
    std::string_view body = text;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        body.remove_prefix(1);
    }
    if (isOneOf(body, infinityWords)) return Value(negative ? -infinity : infinity);

    std::string plain;  // without underscores, for the number reader
    std::size_t i = 0;
    bool digits = false;
    bool point = false;
    bool exponent = false;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            plain += c;
        } else if (c == '_' && digits) {
            continue;
        } else if (c == '.' && !point) {
            point = true;
            plain += c;
        } else {
            break;
        }
    }
    if (!digits) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        exponent = true;
        plain += 'e';
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) plain += body[i++];
        const std::size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') plain += body[i++];
        if (i == start) return std::nullopt;
    }
    if (i != body.size() || (!point && !exponent)) return std::nullopt;
    // ".5" and "5." are numbers here; the number reader gets them as "0.5" and "5.0".
    if (plain.front() == '.') plain.insert(0, "0");
    const std::size_t dot = plain.find('.');
    if (dot != std::string::npos && (dot + 1 == plain.size() || plain[dot + 1] == 'e')) plain.insert(dot + 1, "0");

    auto number = strconv::ParseFloat(plain, 64);
    if (!number) {
        // Only a magnitude beyond the range of 64-bit floats gets here; its nearest value is
        // an infinity.
        if (!number.error().Is(base::Error::Kind::Range)) return std::nullopt;
        return Value(negative ? -infinity : infinity);
    }
    return Value(negative ? -*number : *number);
}

// "line L, column C" of a reader position, counted from 1.
std::string position(const yaml_mark_t& mark) {
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

base::Error failure(const yaml_mark_t& mark, const std::string& what) {
    return base::Error("yaml: " + position(mark) + ": " + what);
}

// One node of the document. An alias stays a node of its own that refers to the anchored
// node, so the decoder sees, and counts, every value that an alias expands to.
struct Node {
    enum class Kind { Scalar, Sequence, Mapping, Alias };
    explicit Node(Kind kind) : kind(kind) {}

    Kind kind;
    yaml_mark_t mark{};
    std::string text;                   // a scalar's content
    bool typed = false;                 // a plain scalar without a tag: typed by the YAML 1.1 rules
    std::vector<std::size_t> children;  // a sequence's items; a mapping's keys and values in turn
    std::size_t target = 0;             // the node an alias refers to
};

struct Document {
    std::vector<Node> nodes;
    std::optional<std::size_t> root;  // none for a stream without a document
};

// The parser's events, one at a time. It owns the parser and the current event.
class EventReader {
public:
    explicit EventReader(std::string_view text) : text(text) {
        ready = yaml_parser_initialize(&parser) != 0;
        if (ready)
            yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~EventReader() {
        if (holding) yaml_event_delete(&event);
        if (ready) yaml_parser_delete(&parser);
    }
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The next event; the one returned before is no longer valid.
    [[nodiscard]] base::Result<const yaml_event_t*> Next() {
        if (!ready) return base::Fail("yaml: out of memory");
        if (holding) yaml_event_delete(&event);
        holding = yaml_parser_parse(&parser, &event) != 0;
        if (!holding) return base::Fail(parserError());
        return &event;
    }

private:
    base::Error parserError() const {
        if (parser.error == YAML_MEMORY_ERROR) return base::Error("yaml: out of memory");
        const std::string problem = parser.problem != nullptr ? parser.problem : "malformed document";
        // A fault in the encoding has only a byte offset.
        if (parser.error == YAML_READER_ERROR) {
            std::string what = problem;
            if (parser.problem_value != -1) {
                char value[16];
                std::snprintf(value, sizeof value, " (0x%02x)", static_cast<unsigned>(parser.problem_value));
                what += value;
            }
            return failure(markAt(parser.problem_offset), what);
        }
        std::string what = plainProblem(problem);
        if (characterAt(parser.problem_mark) == '\t') what += " (a tab: indentation takes spaces only)";
        // The context names the construct that was being read, and where it started: for an
        // unterminated quote that is the line of the opening quote.
        if (parser.context != nullptr) {
            what += std::string(" ") + parser.context;
            if (parser.context_mark.index != parser.problem_mark.index)
                what += " that starts at " + position(parser.context_mark);
        }
        return failure(parser.problem_mark, what);
    }

    // Clearer words for the flow collection that does not end where it should: a missing
    // comma or closing bracket.
    static std::string plainProblem(const std::string& problem) {
        if (problem == "did not find expected ',' or '}'") return "end of map flow not found (expected ',' or '}')";
        if (problem == "did not find expected ',' or ']'") return "end of sequence flow not found (expected ',' or ']')";
        return problem;
    }

    // The position of the byte at `offset`.
    yaml_mark_t markAt(std::size_t offset) const {
        yaml_mark_t mark{offset, 0, 0};
        for (std::size_t i = 0; i < offset && i < text.size();) step(i, mark);
        return mark;
    }

    // The first byte of the character at `mark`'s line and column, or 0 beyond the text.
    char characterAt(const yaml_mark_t& mark) const {
        yaml_mark_t at{0, 0, 0};
        for (std::size_t i = 0; i < text.size();) {
            if (at.line == mark.line && at.column == mark.column) return text[i];
            if (at.line > mark.line) return 0;
            step(i, at);
        }
        return 0;
    }

    // Moves `i` past one character or line break of the text and `mark` with it, counted as
    // the parser counts: a line ends at a line feed, a carriage return, both together, or
    // one of the line breaks NEL, LS and PS; a column is one character, whatever its bytes.
    void step(std::size_t& i, yaml_mark_t& mark) const {
        const std::string_view rest = text.substr(i);
        std::size_t lineBreak = 0;
        if (rest.starts_with("\r\n"))
            lineBreak = 2;
        else if (rest[0] == '\n' || rest[0] == '\r')
            lineBreak = 1;
        else if (rest.starts_with("\xC2\x85"))
            lineBreak = 2;
        else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))
            lineBreak = 3;
        if (lineBreak != 0) {
            i += lineBreak;
            ++mark.line;
            mark.column = 0;
            return;
        }
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        ++mark.column;
    }

    std::string_view text;
    yaml_parser_t parser{};
    yaml_event_t event{};
    bool ready = false;
    bool holding = false;
};

std::string textOf(const yaml_char_t* bytes, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string textOf(const yaml_char_t* bytes) { return reinterpret_cast<const char*>(bytes); }

// Reads the one document of `text` into nodes, driven by the parser's events, without
// recursion. Nesting is counted here as each collection opens, so a document nested
// deeper than MaxConfigDepth fails at the first node too deep, before the parser reads on.
base::Result<Document> readDocument(std::string_view text) {
    EventReader reader(text);
    Document doc;
    std::vector<std::size_t> open;                        // the collections not yet ended
    std::unordered_map<std::string, std::size_t> anchors;  // the node each anchor names last
    int documents = 0;

    // Adds the node of `event` inside the innermost open collection.
    auto add = [&](const yaml_event_t& event, Node node, const yaml_char_t* anchor) -> base::Result<void> {
        if (open.size() + 1 > static_cast<std::size_t>(MaxConfigDepth))
            return base::Fail(
                failure(event.start_mark, "nesting deeper than " + std::to_string(MaxConfigDepth) + " levels"));
        const std::size_t index = doc.nodes.size();
        node.mark = event.start_mark;
        const bool collection = node.kind == Node::Kind::Sequence || node.kind == Node::Kind::Mapping;
        doc.nodes.push_back(std::move(node));
        if (open.empty())
            doc.root = index;
        else
            doc.nodes[open.back()].children.push_back(index);
        // The anchor is known from its node's start, so an alias inside the node refers to the
        // node itself; the decoder then finds nesting without end.
        if (anchor != nullptr) anchors.insert_or_assign(textOf(anchor), index);
        if (collection) open.push_back(index);
        return {};
    };

    for (;;) {
        ASSIGN_OR_RETURN(const yaml_event_t* event, reader.Next());
        switch (event->type) {
        case YAML_STREAM_END_EVENT: return doc;
        case YAML_DOCUMENT_START_EVENT:
            // A configuration file is one document; settings in a second one would be lost.
            if (++documents > 1)
                return base::Fail(failure(event->start_mark, "a second document in the file; a configuration file holds one"));
            break;
        case YAML_SCALAR_EVENT: {
            const auto& s = event->data.scalar;
            Node node(Node::Kind::Scalar);
            node.text = textOf(s.value, s.length);
            // A tag, even the bare "!", or quotes or a block style keep the text as it is.
            node.typed = s.tag == nullptr && s.style == YAML_PLAIN_SCALAR_STYLE;
            RETURN_IF_ERROR(add(*event, std::move(node), s.anchor));
            break;
        }
        case YAML_ALIAS_EVENT: {
            const std::string name = textOf(event->data.alias.anchor);
            const auto found = anchors.find(name);
            if (found == anchors.end())
                return base::Fail(failure(event->start_mark, "alias *" + name + " names no anchor before it"));
            Node node(Node::Kind::Alias);
            node.target = found->second;
            RETURN_IF_ERROR(add(*event, std::move(node), nullptr));
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
            RETURN_IF_ERROR(add(*event, Node(Node::Kind::Sequence), event->data.sequence_start.anchor));
            break;
        case YAML_MAPPING_START_EVENT:
            RETURN_IF_ERROR(add(*event, Node(Node::Kind::Mapping), event->data.mapping_start.anchor));
            break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: open.pop_back(); break;
        case YAML_NO_EVENT:
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT: break;
        }
    }
}

// A plain scalar without a tag that reads as no value, like "~" or an empty key.
bool readsAsNoValue(const Node& node) { return node.typed && isOneOf(node.text, nullWords); }

// Converts nodes into values. Depth and the number of values are counted on the way, with
// every expansion of an alias counted again, so a small document cannot expand into a huge
// value or nest without end through an alias; the recursion is no deeper than MaxConfigDepth.
class Decoder {
public:
    explicit Decoder(const Document& doc) : nodes(doc.nodes) {}

    base::Result<Value> Convert(std::size_t index, int depth) {
        const Node& node = nodes[index];
        if (depth > MaxConfigDepth)
            return base::Fail(failure(node.mark, "nesting deeper than " + std::to_string(MaxConfigDepth) + " levels"));
        if (++count > MaxConfigValues)
            return base::Fail(
                failure(node.mark, "more than " + std::to_string(MaxConfigValues) + " values after expanding aliases"));
        const Node& n = Resolve(index);
        switch (n.kind) {
        case Node::Kind::Scalar:
            if (n.typed) return ResolvePlainScalar(n.text);
            return Value(n.text);
        case Node::Kind::Sequence: {
            List items;
            for (const std::size_t item : n.children) {
                ASSIGN_OR_RETURN(Value v, Convert(item, depth + 1));
                items.push_back(std::move(v));
            }
            return Value(std::move(items));
        }
        case Node::Kind::Mapping: {
            Map entries;
            for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
                // A null, sequence or mapping key has no text and so matches no setting.
                const Node& key = Resolve(n.children[i]);
                if (key.kind != Node::Kind::Scalar || readsAsNoValue(key)) continue;
                ASSIGN_OR_RETURN(Value v, Convert(n.children[i + 1], depth + 1));
                // Of a key given twice the last occurrence counts, the same rule as for JSON
                // files: a repeated key is no failure.
                entries.insert_or_assign(key.text, std::move(v));
            }
            return Value(std::move(entries));
        }
        case Node::Kind::Alias: break;  // Resolve never returns an alias
        }
        return base::Fail(failure(node.mark, "unknown node"));
    }

    // The node itself, or for an alias the anchored node.
    const Node& Resolve(std::size_t index) const {
        const Node& node = nodes[index];
        return node.kind == Node::Kind::Alias ? nodes[node.target] : node;
    }

private:
    const std::vector<Node>& nodes;
    std::size_t count = 0;
};
}  // namespace

Value ResolvePlainScalar(std::string_view text) {
    if (isOneOf(text, nullWords)) return Value();
    if (isOneOf(text, trueWords)) return Value(true);
    if (isOneOf(text, falseWords)) return Value(false);
    if (auto i = readInteger(text)) return std::move(*i);
    if (auto f = readFloat(text)) return std::move(*f);
    return Value(text);
}

base::Result<Map> DecodeYAML(std::string_view text) {
    ASSIGN_OR_RETURN(const Document doc, readDocument(text));
    if (!doc.root) return Map();
    Decoder decoder(doc);
    const Node& root = decoder.Resolve(*doc.root);
    if (root.kind == Node::Kind::Scalar && readsAsNoValue(root)) return Map();
    if (root.kind != Node::Kind::Mapping) return base::Fail("yaml: the top level is not a mapping");
    ASSIGN_OR_RETURN(Value top, decoder.Convert(*doc.root, 1));
    return std::move(*top.If<Map>());
}

}  // namespace args
