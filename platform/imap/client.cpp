#include "platform/imap/client.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "platform/base/scope_exit.hpp"

namespace imap {

namespace {

// Each read hands the framer whatever has arrived, up to this much.
constexpr std::size_t readBufSize = 64 * 1024;

// The largest literal sent without waiting for the server's continuation request, when
// the server allows non-synchronising literals at all.
constexpr std::size_t maxNonSyncLiteral = 4096;

base::Error connectionClosed() { return base::Error("imap: connection closed", base::Error::Kind::Closed); }

// The failure of command `name` that the server refused: its human-readable text, or, when
// the server gave none, the command and the status word ("imap: LOGIN refused: NO").
base::Error refusal(std::string_view name, const StatusText& result) {
    if (!result.Text.empty()) return base::Error(result.Text, base::Cause::Refused);
    return base::Error("imap: " + std::string(name) + " refused: " + std::string(StatusWord(result.Status)),
                       base::Cause::Refused);
}

// Whether a first line is a POP3 status line rather than anything IMAP would send.
bool isPop3Status(const Frame& frame) {
    return !frame.Lines.empty() && (frame.Lines.front().starts_with("+OK") || frame.Lines.front().starts_with("-ERR"));
}

// Whether `s` can go out as an atom.
bool isAtom(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && std::string_view("(){%*\"\\]").find(c) == std::string_view::npos;
    });
}

// The section name of a body item ("BODY[]" gives "", "BODY[HEADER]<0>" gives "HEADER"),
// or nothing for other items.
std::optional<std::string> sectionOf(std::string_view item) {
    if (!item.starts_with("BODY[")) return std::nullopt;
    const std::size_t close = item.find(']', 5);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(item.substr(5, close - 5));
}

}  // namespace

std::optional<std::string> Quoted(std::string_view s) {
    // A quoted string cannot carry control characters (CR, LF and NUL among them) or 8-bit
    // bytes.
    const bool quotable = std::all_of(s.begin(), s.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
    if (!quotable) return std::nullopt;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool SequenceSet::Contains(std::uint32_t seq) const {
    // "*" is the last message; it is taken as larger than every number.
    constexpr std::uint32_t star = std::numeric_limits<std::uint32_t>::max();
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) {
        std::uint32_t lo = r.From == 0 ? star : r.From;
        std::uint32_t hi = r.To == 0 ? star : r.To;
        if (lo > hi) std::swap(lo, hi);
        return seq >= lo && seq <= hi;
    });
}

std::string SequenceSet::Wire() const {
    auto number = [](std::uint32_t n) { return n == 0 ? std::string("*") : std::to_string(n); };
    std::string out;
    for (const Range& r : ranges) {
        if (!out.empty()) out.push_back(',');
        out += number(r.From);
        if (r.To != r.From) out += ":" + number(r.To);
    }
    return out;
}

Client::Client(std::unique_ptr<net::Conn> conn) : conn(std::move(conn)), readBuf(new char[readBufSize]) {}

Client::Client(Client&&) noexcept = default;

Client::~Client() { Close(); }

base::Result<Client> Client::Connect(std::string_view endpoint, const net::Timeouts& timeouts,
                                     const std::function<void()>& connected) {
    ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn, net::Conn::DialTLS(endpoint, timeouts));
    if (connected) connected();
    return Open(std::move(conn));
}

base::Result<Client> Client::Open(std::unique_ptr<net::Conn> conn) {
    Client c(std::move(conn));
    RETURN_IF_ERROR(c.greet());
    return base::Result<Client>(std::move(c));
}

base::Result<> Client::greet() {
    ASSIGN_OR_RETURN(Frame frame, readFrame());
    const bool pop3 = isPop3Status(frame);
    const auto greeting = ParseResponse(std::move(frame));
    const auto* st = greeting ? std::get_if<UntaggedStatus>(&*greeting) : nullptr;
    if (st == nullptr)
        return base::Fail("invalid greeting received from server: not a status response",
                          pop3 ? base::Cause::OtherProtocol : base::Cause::BadGreeting);
    switch (st->Reply.Status) {
    case Status::Ok: enter(State::NotAuthenticated); break;
    case Status::Preauth: enter(State::Authenticated); break;
    // The server is about to close; nothing more is sent.
    case Status::Bye: enter(State::LoggedOut); break;
    default:
        return base::Fail("invalid greeting received from server: " + std::string(StatusWord(st->Reply.Status)),
                          base::Cause::BadGreeting);
    }
    if (st->Reply.Code == "CAPABILITY") setCaps(CapabilityNames(st->Reply.CodeArgs));
    // Without a list in the greeting, ask; a server that answers without one is asked once
    // more. Failures here are left for the commands that follow to meet.
    for (int attempt = 0; attempt < 2 && !sawCaps; ++attempt) (void)Capability();
    return {};
}

void Client::setCaps(const std::vector<std::string>& names) {
    // The names arrive upper-cased from the wire reader.
    caps = std::set<std::string>(names.begin(), names.end());
    sawCaps = true;
}

base::Result<> Client::fillFrames() {
    while (nextFrame >= frames.size()) {
        frames.clear();
        nextFrame = 0;
        if (readError) return base::Fail(*readError);
        if (!conn) return base::Fail(connectionClosed());
        const base::ReadResult rr = conn->ReadSome(std::span<char>(readBuf.get(), readBufSize));
        if (rr.N > 0) {
            auto fed = framer.Feed(std::string_view(readBuf.get(), rr.N), frames);
            if (!fed) {
                // The stream cannot be framed any further; the responses completed before
                // the bytes that broke it are still handed out first.
                readError = fed.error();
                enter(State::LoggedOut);
                continue;
            }
        }
        if (rr.Err) {
            // Responses completed by the last bytes are still handed out first.
            readError = rr.Err->Is(base::Error::Kind::Eof) ? connectionClosed() : *rr.Err;
            enter(State::LoggedOut);
        }
    }
    return {};
}

base::Result<Frame> Client::readFrame() {
    RETURN_IF_ERROR(fillFrames());
    return std::move(frames[nextFrame++]);
}

base::Result<Response> Client::readResponse() {
    ASSIGN_OR_RETURN(Frame frame, readFrame());
    return ParseResponse(std::move(frame));
}

void Client::handleCommon(const Response& r) {
    if (const auto* list = std::get_if<Capabilities>(&r)) {
        setCaps(list->Names);
        return;
    }
    const StatusText* st = nullptr;
    if (const auto* u = std::get_if<UntaggedStatus>(&r)) st = &u->Reply;
    if (const auto* done = std::get_if<Completion>(&r)) st = &done->Reply;
    if (st == nullptr) return;
    if (st->Code == "CAPABILITY") setCaps(CapabilityNames(st->CodeArgs));
    if (std::holds_alternative<UntaggedStatus>(r) && st->Status == Status::Bye) {
        // The server ends the connection; the current command still reads to its end.
        enter(State::LoggedOut);
    }
}

std::string Client::nextTag() { return "A" + std::to_string(++tagCounter); }

base::Result<Completion> Client::execute(std::string_view name, const std::vector<Arg>& args,
                                         const UntaggedFn& onUntagged) {
    ASSIGN_OR_RETURN(const Pending command, start(name, args, onUntagged));
    for (;;) {
        ASSIGN_OR_RETURN(Response r, nextOf(command));
        if (auto* done = std::get_if<Completion>(&r)) return std::move(*done);
        if (onUntagged) RETURN_IF_ERROR(onUntagged(r));
    }
}

base::Result<Client::Pending> Client::start(std::string_view name, const std::vector<Arg>& args,
                                            const UntaggedFn& onUntagged) {
    if (state == State::LoggedOut) return base::Fail(connectionClosed());
    Pending command{nextTag(), std::string(name)};
    RETURN_IF_ERROR(writeCommand(command.Tag, name, args, onUntagged));
    return command;
}

base::Result<Client::Concern> Client::classify(const Pending& command, const Response& r) {
    handleCommon(r);
    if (const auto* done = std::get_if<Completion>(&r)) {
        if (done->Tag != command.Tag) return Concern::Other;
        lastStatus = done->Reply.Status;
        if (done->Reply.Status != Status::Ok) return base::Fail(refusal(command.Name, done->Reply));
        return Concern::Done;
    }
    if (std::holds_alternative<Continuation>(r)) return Concern::Other;
    return Concern::Untagged;
}

base::Result<Response> Client::nextOf(const Pending& command) {
    for (;;) {
        ASSIGN_OR_RETURN(Response r, readResponse());
        ASSIGN_OR_RETURN(const Concern concern, classify(command, r));
        if (concern != Concern::Other) return r;
    }
}

base::Result<> Client::writeCommand(const std::string& tag, std::string_view name, const std::vector<Arg>& args,
                                    const UntaggedFn& onUntagged) {
    std::string out = tag;
    out.push_back(' ');
    out.append(name);
    for (const Arg& a : args) {
        out.push_back(' ');
        if (!a.IsString) {
            out += a.Text;
            continue;
        }
        if (auto quoted = Quoted(a.Text)) {
            out += *quoted;
            continue;
        }
        const bool nonSync =
            (caps.contains("LITERAL+") || caps.contains("LITERAL-")) && a.Text.size() <= maxNonSyncLiteral;
        out += "{" + std::to_string(a.Text.size()) + (nonSync ? "+" : "") + "}\r\n";
        if (!nonSync) {
            RETURN_IF_ERROR(send(out));
            out.clear();
            RETURN_IF_ERROR(waitForContinuation(Pending{tag, std::string(name)}, onUntagged));
        }
        out += a.Text;
    }
    out += "\r\n";
    return send(out);
}

base::Result<> Client::send(std::string_view bytes) {
    auto written = conn->Write(bytes);
    // Part of a command may have gone out, so nothing after it would be understood.
    if (!written) enter(State::LoggedOut);
    return written;
}

base::Result<> Client::waitForContinuation(const Pending& command, const UntaggedFn& onUntagged) {
    for (;;) {
        ASSIGN_OR_RETURN(Response r, readResponse());
        if (std::holds_alternative<Continuation>(r)) return {};
        // A refusal before the literal was sent fails here with the server's text.
        ASSIGN_OR_RETURN(const Concern concern, classify(command, r));
        if (concern == Concern::Done) return base::Fail("imap: command completed before its literal was sent");
        if (concern == Concern::Untagged && onUntagged) RETURN_IF_ERROR(onUntagged(r));
    }
}

base::Result<> Client::Capability() {
    RETURN_IF_ERROR(execute("CAPABILITY", {}, nullptr));
    return {};
}

base::Result<> Client::Id(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string list;
    for (const auto& [name, value] : fields) {
        const auto quotedName = Quoted(name);
        const auto quotedValue = Quoted(value);
        if (!quotedName || !quotedValue) return base::Fail("imap: ID field is not printable ASCII");
        list += (list.empty() ? "(" : " ") + *quotedName + " " + *quotedValue;
    }
    list = list.empty() ? "NIL" : list + ")";
    RETURN_IF_ERROR(execute("ID", {Arg::Raw(list)}, nullptr));
    return {};
}

base::Result<> Client::Login(std::string_view user, std::string_view password) {
    if (state == State::Authenticated || state == State::Selected) return base::Fail("Already logged in");
    if (caps.contains("LOGINDISABLED")) return base::Fail("Login is disabled in current state");
    RETURN_IF_ERROR(execute("LOGIN", {Arg::String(user), Arg::String(password)}, nullptr));
    enter(State::Authenticated);
    return {};
}

base::Result<MailboxStatus> Client::Select(std::string_view mailbox, bool readOnly) {
    MailboxStatus status{std::string(mailbox), readOnly, 0};
    // A failed selection leaves no mailbox selected.
    if (state == State::Selected) enter(State::Authenticated);
    const UntaggedFn onUntagged = [&](Response& r) -> base::Result<> {
        if (const auto* e = std::get_if<Exists>(&r)) status.Messages = e->Count;
        return {};
    };
    // A name that is an atom goes out as it is; any other is a string.
    const Arg name = isAtom(mailbox) ? Arg::Raw(mailbox) : Arg::String(mailbox);
    ASSIGN_OR_RETURN(const Completion done, execute(readOnly ? "EXAMINE" : "SELECT", {name}, onUntagged));
    if (done.Reply.Code == "READ-ONLY") status.ReadOnly = true;
    if (done.Reply.Code == "READ-WRITE") status.ReadOnly = false;
    enter(State::Selected);
    return status;
}

base::Result<> Client::BeginFetch(const SequenceSet& set, std::string_view items) {
    // A session that has ended fails as every command does, in start.
    if (state != State::Selected && state != State::LoggedOut) return base::Fail("No mailbox selected");
    ASSIGN_OR_RETURN(Pending command, start("FETCH", {Arg::Raw(set.Wire()), Arg::Raw(items)}, nullptr));
    fetching = std::move(command);
    fetchSet = set;
    return {};
}

base::Result<bool> Client::FetchSome(std::vector<FetchResult>& out) {
    if (!fetching) return true;
    auto done = fetchBuffered(out);
    // Whatever ends it, the FETCH is over: nothing more is read for it.
    if (!done || *done) fetching.reset();
    return done;
}

base::Result<bool> Client::fetchBuffered(std::vector<FetchResult>& out) {
    RETURN_IF_ERROR(fillFrames());
    // Only the responses already framed: a continuation request or another command's
    // completion among them is passed over without reading, so the results before it are
    // not held back until the server sends again.
    while (nextFrame < frames.size()) {
        ASSIGN_OR_RETURN(Response r, readResponse());
        ASSIGN_OR_RETURN(const Concern concern, classify(*fetching, r));
        if (concern == Concern::Done) return true;
        auto* data = std::get_if<FetchData>(&r);
        if (concern == Concern::Other || data == nullptr || !fetchSet.Contains(data->SeqNum)) continue;
        ASSIGN_OR_RETURN(FetchResult result, resultOf(*data));
        out.push_back(std::move(result));
    }
    return false;
}

base::Result<FetchResult> Client::resultOf(FetchData& data) {
    FetchResult result;
    result.SeqNum = data.SeqNum;
    result.Envelope = std::move(data.Envelope);
    for (auto& [item, value] : data.Sections) {
        const std::optional<std::string> section = sectionOf(item);
        if (!section) continue;
        if (value.Type == Value::Kind::Nil) {
            result.Sections[*section] = std::nullopt;
            continue;
        }
        if (value.Type != Value::Kind::String) return base::Fail("imap: body section is not a string");
        result.Sections[*section] = std::move(value.Text);
    }
    return result;
}

base::Result<> Client::SendLogout() {
    base::ScopeExit close([&] { Close(); });
    if (state == State::LoggedOut) return base::Fail(connectionClosed());
    return send(nextTag() + " LOGOUT\r\n");
}

void Client::enter(imap::State next) {
    if (state == State::LoggedOut) return;
    state = next;
}

void Client::Close() {
    enter(State::LoggedOut);
    if (!conn) return;
    conn->Close();
    conn.reset();
}

}  // namespace imap
