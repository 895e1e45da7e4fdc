#include "args/config.hpp"

#include <yaml.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "args/yaml_scalar.hpp"

namespace args {

namespace {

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
        if (problem == "did not find expected ',' or ']'")
            return "end of sequence flow not found (expected ',' or ']')";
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
    std::vector<std::size_t> open;                         // the collections not yet ended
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
                return base::Fail(
                    failure(event->start_mark, "a second document in the file; a configuration file holds one"));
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
bool readsAsNoValue(const Node& node) { return node.typed && ResolvePlainScalar(node.text).Holds<std::monostate>(); }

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
