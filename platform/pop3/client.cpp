#include "platform/pop3/client.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/strconv/strconv.hpp"

namespace pop3 {

namespace {

// The lines of a message are bounded only by what the connection delivers.
constexpr std::size_t unboundedLine = std::numeric_limits<std::size_t>::max();

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Spelled out rather than left to std::isspace, which depends on the locale and is undefined for
// negative char values.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The fields of `line` separated by runs of white space, at most `max` of them.
std::vector<std::string_view> fields(std::string_view line, std::size_t max) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (out.size() < max) {
        while (i < line.size() && isSpace(line[i])) ++i;
        // Reached when only white space was left, so trailing blanks add no empty field.
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        // The fields are views into `line` and last only as long as its text does.
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

base::Result<> CheckLoginValues(std::string_view user, std::string_view password) {
    if (hasLineBreak(user)) return base::Fail("pop3: user name contains a line break", base::Cause::LoginValue);
    if (hasLineBreak(password)) return base::Fail("pop3: password contains a line break", base::Cause::LoginValue);
    return {};
}

base::Result<std::string> ParseStatus(std::string_view line, std::string_view command) {
    const bool refused = line.starts_with("-ERR");
    // Trailing spaces do not count as a reason, so "-ERR  " is treated like a bare "-ERR".
    if (refused && line.substr(4).find_first_not_of(' ') == std::string_view::npos) {
        // A refusal without a reason still says what was refused.
        const std::string what = command.empty() ? "session" : std::string(command);
        return base::Fail("pop3: " + what + " refused: -ERR", base::Cause::Refused);
    }
    // A greeting that is no POP3 status at all: an untagged IMAP status ("* OK", "* BYE")
    // says that the other protocol answered.
    const base::Cause notPop3 = line.starts_with("* ") ? base::Cause::OtherProtocol : base::Cause::BadGreeting;
    // The greeting is recognised by its empty command. After a real command, a line that is
    // neither "+OK" nor "-ERR" fails without a specific cause.
    const base::Cause cause = refused ? base::Cause::Refused : command.empty() ? notPop3 : base::Cause::None;
    if (line.size() < 3) return base::Fail("pop3: short reply " + strconv::Quote(line), cause);
    if (line.starts_with("+OK")) {
        line.remove_prefix(3);
        // Only one space is dropped: "+OK 2 messages" gives "2 messages", and a bare "+OK" gives
        // an empty text.
        if (line.starts_with(' ')) line.remove_prefix(1);
        return std::string(line);
    }
    // Nothing after the first five characters would make a failure without a reason.
    if (line.size() <= 5) return base::Fail("pop3: short reply " + strconv::Quote(line), cause);
    // "-ERR no such message" fails with "no such message". The length check above also keeps
    // substr from throwing on a line shorter than five characters.
    return base::Fail(std::string(line.substr(5)), cause);
}

base::Result<Listing> ParseListing(std::string_view line) {
    // Stopping at two fields ignores whatever follows: "2 320 extra" gives number 2 and size 320.
    const std::vector<std::string_view> f = fields(line, 2);
    if (f.size() < 2) return base::Fail("pop3: listing line without number and size " + strconv::Quote(line));
    ASSIGN_OR_RETURN(const std::int64_t number, strconv::Atoi(f[0]));
    ASSIGN_OR_RETURN(const std::int64_t size, strconv::Atoi(f[1]));
    return Listing{number, size};
}

// conn is declared before reader and so is initialized first, which *conn relies on. The
// connection itself lives on the heap and keeps its address when the client is moved.
Client::Client(std::unique_ptr<net::Conn> c) : conn(std::move(c)), reader(std::make_unique<net::LineReader>(*conn)) {}

Client::~Client() {
    // A moved-from client has a null conn and must not close the connection that now belongs to
    // another.
    if (conn) conn->Close();
}

base::Result<Client> Client::Connect(std::string_view endpoint, const net::Timeouts& timeouts,
                                     const std::function<void()>& connected) {
    ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> c, net::Conn::DialTLS(endpoint, timeouts));
    if (connected) connected();
    return Open(std::move(c));
}

base::Result<Client> Client::Open(std::unique_ptr<net::Conn> c) {
    Client client(std::move(c));
    // If the greeting is a refusal or cannot be read, the local client is destroyed on return,
    // which closes the connection.
    RETURN_IF_ERROR(client.readStatus(""));
    return client;
}

base::Result<> Client::Login(std::string_view user, std::string_view password) {
    RETURN_IF_ERROR(CheckLoginValues(user, password));
    RETURN_IF_ERROR(Command("USER " + std::string(user)));
    RETURN_IF_ERROR(Command("PASS " + std::string(password)));
    return {};
}

base::Result<std::vector<Listing>> Client::List() {
    send("LIST");
    // A refused command has no lines after its status, so the block is read only after success;
    // otherwise the client would wait for lines that never come.
    RETURN_IF_ERROR(readStatus("LIST"));
    std::vector<Listing> out;
    RETURN_IF_ERROR(readBlock(MaxLineLength, [&](std::string_view line) -> base::Result<> {
        ASSIGN_OR_RETURN(const Listing l, ParseListing(line));
        out.push_back(l);
        return {};
    }));
    return out;
}

base::Result<std::vector<std::string>> Client::Capabilities() {
    send("CAPA");
    RETURN_IF_ERROR(readStatus("CAPA"));
    std::vector<std::string> out;
    RETURN_IF_ERROR(readBlock(MaxLineLength, [&](std::string_view line) -> base::Result<> {
        // The line has to be copied, because the view points into a string that readBlock replaces
        // on its next pass.
        out.emplace_back(line);
        return {};
    }));
    return out;
}

void Client::SendRetrieves(std::span<const std::int64_t> numbers, bool thenReset) {
    std::string wire;
    // For {3, 7} with thenReset the text is "RETR 3", "RETR 7" and "RSET", each ended by CR LF.
    for (const std::int64_t n : numbers) wire += "RETR " + std::to_string(n) + "\r\n";
    if (thenReset) wire += "RSET\r\n";
    write(wire);
    outstanding += numbers.size();
    resetSent = resetSent || thenReset;
}

base::Result<std::string> Client::ReadRetrieved(std::int64_t announced) {
    if (outstanding == 0) return base::Fail("pop3: no retrieval awaits its reply");
    --outstanding;
    return readRetrieval(announced);
}

base::Result<std::string> Client::readRetrieval(std::int64_t announced) {
    RETURN_IF_ERROR(readStatus("RETR"));
    // The announced size counts CR LF line ends and the stuffed dots, so it is a little
    // more than the text needs; beyond it, appending grows the text geometrically, so a
    // long message costs linear time.
    std::string text;
    text.reserve(
        static_cast<std::size_t>(std::clamp<std::int64_t>(announced, 0, static_cast<std::int64_t>(MaxReservation))));
    bool first = true;
    RETURN_IF_ERROR(readBlock(unboundedLine, [&](std::string_view line) -> base::Result<> {
        if (!first) text.push_back('\n');
        first = false;
        text.append(line);
        return {};
    }));
    // The message may be held a long time: room that a size announced too high or the
    // growing left is given back, in one copy of this message.
    if (text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
    return text;
}

base::Result<std::string> Client::Reset() {
    // A refused RETR has no lines after its status; a read failure leaves the stream
    // somewhere inside a reply, and the loop stops.
    while (stream == Stream::InStep && outstanding > 0) {
        --outstanding;
        (void)readRetrieval(0);
    }
    outstanding = 0;
    if (!resetSent) send("RSET");
    resetSent = false;
    return readStatus("RSET");
}

base::Result<std::string> Client::Command(std::string_view line) {
    send(line);
    // Only the command word is passed on, so a refusal of "PASS" followed by the password names
    // PASS and not the password. Without a space, find returns npos and the whole line is the
    // word.
    return readStatus(line.substr(0, line.find(' ')));
}

void Client::SetIoTimeout(std::chrono::milliseconds timeout) { conn->SetIoTimeout(timeout); }

void Client::send(std::string_view line) {
    std::string wire;
    wire.reserve(line.size() + 2);
    wire.append(line);
    wire.append("\r\n");
    // The command and its line end are joined first so that they go out in a single write.
    write(wire);
}

void Client::write(std::string_view bytes) { (void)conn->Write(bytes); }

base::Result<std::string_view> Client::readLine(std::size_t maxLen) {
    auto read = reader->NextLine(maxLen);
    if (!read) stream = Stream::Lost;
    // The end of the connection before a whole reply, said in words a user understands.
    if (!read && read.error().Is(base::Error::Kind::Eof))
        return base::Fail("pop3: connection closed", base::Error::Kind::Eof);
    ASSIGN_OR_RETURN(std::string_view line, std::move(read));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

base::Result<std::string> Client::readStatus(std::string_view command) {
    ASSIGN_OR_RETURN(const std::string_view line, readLine());
    return ParseStatus(line, command);
}

template <class F>
base::Result<> Client::readBlock(std::size_t maxLen, F&& onLine) {
    for (;;) {
        ASSIGN_OR_RETURN(std::string_view view, readLine(maxLen));
        if (view == ".") return {};
        if (view.starts_with('.')) view.remove_prefix(1);
        RETURN_IF_ERROR(onLine(view));
    }
}

}  // namespace pop3
