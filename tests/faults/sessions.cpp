/*
 * Builds one IMAP and two POP3 variants of a mail session from the same fixed messages, and turns
 * a recorded session into a script for the fake server. The session builders append command and
 * reply pairs through one helper, which keeps literal positions as offsets into all server bytes
 * joined together, and they collect the output expected for the messages in the order they are
 * fetched. The script makers walk those pairs in order and count cut and split points on that same
 * joined scale. The expected client bytes are then read back from a finished script, so they fit a
 * shortened one too.
 */
#include "tests/faults/sessions.hpp"

#include <algorithm>
#include <string_view>

namespace faults {

namespace {

// A message of the sessions: its header values, the date text the command prints for it
// with TZ=UTC, and its body lines.
struct Message {
    std::string Date;
    // Written by hand from Date, moved to UTC with the seconds dropped: 23:59:59 -0800 on 16 March
    // becomes 07:59Z on 17 March. Change both together.
    std::string DateText;
    std::string From;
    std::string Subject;
    std::string MessageId;
    std::vector<std::string> Body;

    // The message as the server stores it, with CR LF line ends.
    std::string Wire() const {
        std::string out = "Date: " + Date + "\r\nFrom: " + From + "\r\nTo: bob@example.org\r\nSubject: " + Subject +
                          "\r\nMessage-ID: " + MessageId + "\r\nMIME-Version: 1.0\r\n" +
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n";
        // The text therefore ends with CR LF, which dotStuffed relies on.
        for (const std::string& line : Body) out += line + "\r\n";
        return out;
    }

    // What the command prints for the message, given the body text it reads.
    std::string Block(const std::string& body) const {
        return "@" + DateText + " @" + From + ": \n\t" + Subject + ": \n\t" + body + "\n";
    }
};

// The second body imitates protocol syntax: the exact completion line that ImapSession sends for
// A4, a literal header, a closing parenthesis, and lines that begin with a dot. Keep the A4 line
// equal to the one in ImapSession. Some strings are split before an "e" because it is a hex digit
// and would be read as part of the escape.
const std::vector<Message>& messages() {
    // clang-format off
    static const std::vector<Message> all = {
        {"Tue, 14 Mar 2023 09:26:53 -0500", "23-03-14T14:26Z", "Ann Example <ann@example.org>", "Lunch on Friday",
         "<1.1678800000@example.org>", {"Shall we meet at noon?", "The usual place, by the river."}},
        {"Wed, 15 Mar 2023 18:05:00 +0100", "23-03-15T17:05Z", "carol@example.org", "Re: framing",
         "<2.1678899900@example.org>",
         {"A line that looks like the completion of the fetch:", "A4 OK Fetch completed.",
          "and one that announces a literal {12}", ")", ".", "..two dots", ". a dot and a space", "", "-- ", "Carol"}},
        {"Thu, 16 Mar 2023 23:59:59 -0800", "23-03-17T07:59Z", "=?UTF-8?Q?D=C3=A9sir=C3=A9e?= <d@example.org>",
         "Gr\xc3\xbc\xc3\x9f" "e", "<3.1679039999@example.org>",
         {"Sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln.", "\xe2\x80\x94 D."}},
    };
    // clang-format on
    return all;
}

// With lastToo the separator also follows the last line: "a" and "b" give "a\nb\n" instead of
// "a\nb". An empty list gives an empty string either way.
std::string joined(const std::vector<std::string>& lines, std::string_view sep, bool lastToo) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (lastToo || i + 1 < lines.size()) out += sep;
    }
    return out;
}

// A server reply under construction that remembers where its literals' bytes lie.
struct Reply {
    std::string Bytes;
    // Offsets into Bytes, two for a literal: its first byte and the position just past its last.
    std::vector<std::size_t> Edges;

    Reply& Text(std::string_view s) {
        Bytes += s;
        return *this;
    }
    Reply& Literal(std::string_view s) {
        // The size counts bytes, not characters, so the five-letter subject of the third message
        // is announced as {7}.
        Bytes += "{" + std::to_string(s.size()) + "}\r\n";
        Edges.push_back(Bytes.size());
        Bytes += s;
        Edges.push_back(Bytes.size());
        return *this;
    }
};

// Adds no escapes, so the text must hold no quote, backslash or line end.
std::string quotedOrNil(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The envelope of a message, with a subject that is not ASCII sent as a literal as
// servers do.
void envelope(Reply& r, const Message& m, const std::string& fromName, const std::string& fromMailbox) {
    r.Text("(" + quotedOrNil(m.Date) + " ");
    const bool ascii = std::all_of(m.Subject.begin(), m.Subject.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii)
        r.Text(quotedOrNil(m.Subject));
    else
        r.Literal(m.Subject);
    // fromName goes in as it stands, so the caller passes NIL or a name already in quotes.
    const std::string addr = "((" + fromName + " NIL \"" + fromMailbox + "\" \"example.org\"))";
    // The one address serves as from, sender and reply-to; the three NILs are cc, bcc and
    // in-reply-to.
    r.Text(" " + addr + " " + addr + " " + addr + " ((NIL NIL \"bob\" \"example.org\")) NIL NIL NIL " +
           quotedOrNil(m.MessageId) + ")");
}

void add(Recording& rec, std::string command, const Reply& reply) {
    std::size_t start = 0;
    // Summed before the new exchange is appended, so that edges move from reply to session
    // offsets: after 130 earlier bytes, an edge at 5 is stored as 135.
    for (const Exchange& e : rec.Exchanges) start += e.Reply.size();
    for (std::size_t edge : reply.Edges) rec.LiteralEdges.push_back(start + edge);
    rec.Exchanges.push_back({std::move(command), reply.Bytes});
}

// The lines of `text` (ended by CR LF) with a dot added before each line that begins with one.
std::string dotStuffed(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // The text must end with CR LF: otherwise end would be npos, end + 2 would wrap round to
        // 1, and the loop would start over.
        const std::size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        out += (line.starts_with('.') ? "." : "") + line + "\r\n";
        at = end + 2;
    }
    return out;
}

}  // namespace

std::string Recording::ServerBytes() const {
    std::string out;
    for (const Exchange& e : Exchanges) out += e.Reply;
    return out;
}

std::string Recording::Text() const {
    std::string out;
    for (const std::string& b : Blocks) out += b;
    return out;
}

Recording ImapSession(const Account& account) {
    Recording rec;
    rec.Via = Protocol::IMAP;
    // An empty command marks the greeting, which the server sends unasked.
    add(rec, "", Reply().Text("* OK IMAP4rev1 server ready.\r\n"));
    add(rec, "A1 CAPABILITY",
        Reply().Text("* CAPABILITY IMAP4rev1 SASL-IR ID ENABLE IDLE LITERAL+ AUTH=PLAIN\r\n"
                     "A1 OK Pre-login capabilities listed.\r\n"));
    // User and password are not escaped here, so neither may hold a quote or a backslash.
    add(rec, "A2 LOGIN \"" + account.User + "\" \"" + account.Password + "\"",
        Reply().Text("A2 OK [CAPABILITY IMAP4rev1 ID ENABLE IDLE LITERAL+ NAMESPACE UIDPLUS MOVE] Logged in\r\n"));
    add(rec, "A3 EXAMINE INBOX",
        Reply().Text("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
                     "* OK [PERMANENTFLAGS ()] Read-only mailbox.\r\n"
                     "* 3 EXISTS\r\n"
                     "* 0 RECENT\r\n"
                     "* OK [UIDVALIDITY 1678800000] UIDs valid\r\n"
                     "* OK [UIDNEXT 4] Predicted next UID\r\n"
                     "A3 OK [READ-ONLY] Examine completed.\r\n"));
    Reply fetch;
    // Both arrays run parallel to messages(), so a new message needs an entry in each, and the
    // counts in "3 EXISTS" and "FETCH 1:3" must change with it.
    const char* names[] = {"\"Ann Example\"", "NIL", "\"=?UTF-8?Q?D=C3=A9sir=C3=A9e?=\""};
    const char* mailboxes[] = {"ann", "carol", "d"};
    for (std::size_t i = 0; i < messages().size(); ++i) {
        const Message& m = messages()[i];
        fetch.Text("* " + std::to_string(i + 1) + " FETCH (ENVELOPE ");
        envelope(fetch, m, names[i], mailboxes[i]);
        // Three bodies and one subject go out as literals, which gives the session eight edges.
        fetch.Text(" BODY[] ").Literal(m.Wire()).Text(")\r\n");
        // The literal keeps the line end after the last body line, so the block ends with two
        // newlines.
        rec.Blocks.push_back(m.Block(joined(m.Body, "\n", true)));
    }
    fetch.Text("A4 OK Fetch completed.\r\n");
    add(rec, "A4 FETCH 1:3 (ENVELOPE BODY[])", fetch);
    // The client ends once LOGOUT is written, so the answer is not part of the session.
    add(rec, "A5 LOGOUT", Reply());
    return rec;
}

Recording Pop3Session(const Account& account, bool pipelining) {
    Recording rec;
    rec.Via = Protocol::POP3;
    rec.Pipelined = pipelining;
    add(rec, "", Reply().Text("+OK POP3 server ready <21907.1678800000@mail.example.org>\r\n"));
    add(rec, "CAPA",
        Reply().Text(pipelining
                         ? "+OK\r\nCAPA\r\nTOP\r\nUIDL\r\nRESP-CODES\r\nPIPELINING\r\nUSER\r\nSASL PLAIN\r\n.\r\n"
                         : "-ERR Unknown command.\r\n"));
    add(rec, "USER " + account.User, Reply().Text("+OK\r\n"));
    add(rec, "PASS " + account.Password, Reply().Text("+OK Logged in.\r\n"));
    std::string listing = "+OK 3 messages:\r\n";
    for (std::size_t i = 0; i < messages().size(); ++i)
        listing += std::to_string(i + 1) + " " + std::to_string(messages()[i].Wire().size()) + "\r\n";
    add(rec, "LIST", Reply().Text(listing + ".\r\n"));
    // Retrieval runs from the last message to the first, so Blocks is in the reverse of the IMAP
    // order.
    for (std::size_t n = messages().size(); n >= 1; --n) {
        const Message& m = messages()[n - 1];
        // The announced size leaves out the added dots and the final dot line. In the second
        // message three lines begin with a dot, so its text is sent three bytes longer than
        // announced.
        add(rec, "RETR " + std::to_string(n),
            Reply().Text("+OK " + std::to_string(m.Wire().size()) + " octets\r\n" + dotStuffed(m.Wire()) + ".\r\n"));
        // The retrieved text has no line end after its last line.
        rec.Blocks.push_back(m.Block(joined(m.Body, "\n", false)));
    }
    add(rec, "RSET", Reply().Text("+OK\r\n"));
    return rec;
}

std::vector<fakes::Step> Whole(const Recording& r) {
    std::vector<fakes::Step> steps;
    for (const Exchange& e : r.Exchanges) {
        if (!e.Command.empty()) steps.push_back(fakes::Expect(e.Command));
        steps.push_back(fakes::Send(e.Reply));
    }
    steps.push_back(fakes::ExpectNothingMore());
    return steps;
}

// Counts k over all replies. With the 30-byte IMAP greeting, k = 10 sends ten bytes and closes,
// while k = 30 sends it whole, waits for A1 CAPABILITY and closes without an answer. When k
// reaches the total, nothing is cut and no close is added.
std::vector<fakes::Step> CutAfter(const Recording& r, std::size_t k) {
    std::vector<fakes::Step> steps;
    std::size_t left = k;
    for (const Exchange& e : r.Exchanges) {
        if (!e.Command.empty()) steps.push_back(fakes::Expect(e.Command));
        if (left >= e.Reply.size()) {
            steps.push_back(fakes::Send(e.Reply));
            left -= e.Reply.size();
            continue;
        }
        if (left > 0) steps.push_back(fakes::Send(e.Reply.substr(0, left)));
        steps.push_back(fakes::Close());
        return steps;
    }
    steps.push_back(fakes::ExpectNothingMore());
    return steps;
}

std::vector<fakes::Step> SplitAt(const Recording& r, std::size_t k) {
    std::vector<fakes::Step> steps;
    std::size_t start = 0;
    for (const Exchange& e : r.Exchanges) {
        if (!e.Command.empty()) steps.push_back(fakes::Expect(e.Command));
        // Both bounds are strict, so neither part is empty and a k on a reply's border gives the
        // same script as Whole. After the 30-byte greeting, k = 35 splits the next reply after
        // five bytes.
        if (k > start && k < start + e.Reply.size()) {
            steps.push_back(fakes::Send(e.Reply.substr(0, k - start)));
            steps.push_back(fakes::Send(e.Reply.substr(k - start)));
        } else {
            steps.push_back(fakes::Send(e.Reply));
        }
        start += e.Reply.size();
    }
    steps.push_back(fakes::ExpectNothingMore());
    return steps;
}

// Expect steps hold commands without their line end, so it is added here.
std::string ExpectedCommands(const std::vector<fakes::Step>& steps) {
    std::string out;
    for (const fakes::Step& s : steps)
        if (s.What == fakes::Step::Kind::Expect) out += s.Bytes + "\r\n";
    return out;
}

}  // namespace faults
