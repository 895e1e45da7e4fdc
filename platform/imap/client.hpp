#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/imap/wire.hpp"
#include "platform/net/conn.hpp"

namespace imap {

// A set of message sequence numbers made of ranges. An end of 0 stands for the last
// message, written "*".
class SequenceSet {
public:
    SequenceSet() = default;
    SequenceSet(std::uint32_t from, std::uint32_t to) { AddRange(from, to); }

    void AddRange(std::uint32_t from, std::uint32_t to) { ranges.push_back({from, to}); }

    bool Contains(std::uint32_t seq) const;
    bool Empty() const { return ranges.empty(); }

    // The set as written in a command: "91:100", "100" when both ends are equal, "1:*".
    std::string Wire() const;

private:
    struct Range {
        std::uint32_t From;
        std::uint32_t To;
    };
    std::vector<Range> ranges;
};

// `s` as a quoted string of a command, quotes included, with a backslash before each '"' and
// '\\'; nothing when `s` holds a byte that a quoted string cannot carry (a control character
// or an 8-bit byte), since such a string goes out as a literal, its bytes unchanged.
std::optional<std::string> Quoted(std::string_view s);

// What one FETCH response carried: the message's sequence number, its envelope as its
// text on the wire (nothing when it was not part of the response; it is not parsed), and
// its body sections by section name ("" for BODY[]); a section the server sent as NIL has
// no content.
struct FetchResult {
    std::uint32_t SeqNum = 0;
    std::optional<std::string> Envelope;
    std::map<std::string, std::optional<std::string>> Sections;
};

struct MailboxStatus {
    std::string Name;
    bool ReadOnly = false;
    // The number of messages, from the server's EXISTS response; 0 when it sent none.
    std::uint32_t Messages = 0;
};

enum class State { NotAuthenticated, Authenticated, Selected, LoggedOut };

// An IMAP client over one connection. Every command waits for its tagged completion; a
// tagged NO or BAD fails it with the completion's human-readable text (the text after any
// bracketed response code), and a connection that ends before the completion fails it with
// "imap: connection closed". A failure to send gives the network layer's own text, and a
// read that stalls beyond the connection's I/O time-out its time-out failure. Responses the
// client does not use are skipped. One thread uses a client at a time; it may be moved to
// another thread between commands. Destroying it closes the connection.
class Client {
public:
    // Dials `endpoint` ("host:port") with TLS from the first byte and reads the greeting: OK
    // leaves the client not authenticated, PREAUTH authenticated, BYE logged out (later
    // commands then fail with "imap: connection closed" without sending). Any other status
    // fails with "invalid greeting received from server: WORD", and a first response that
    // is not an untagged status response with "invalid greeting received from server: not a
    // status response". Without a capability list in the greeting it asks for one with
    // CAPABILITY, once more when that brought none; a failed CAPABILITY does not fail here.
    // `connected`, when set, is called once the TLS connection is up and the server's
    // certificate verified, before anything of the server's is read.
    [[nodiscard]] static base::Result<Client> Connect(std::string_view endpoint, const net::Timeouts& timeouts = {},
                                                      const std::function<void()>& connected = {});

    // The same over a connection that is already open.
    [[nodiscard]] static base::Result<Client> Open(std::unique_ptr<net::Conn> conn);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) = delete;
    ~Client();

    // LOGIN with both values as IMAP strings: quoted (a backslash before '"' and '\'), or
    // a literal when a value holds a control character or a byte outside ASCII. A literal
    // waits for the server's continuation request unless LITERAL+ or LITERAL- is known and
    // it is at most 4096 bytes. Fails without sending with "Already logged in" when already
    // authenticated, and with "Login is disabled in current state" when the known
    // capabilities include LOGINDISABLED. No error text ever holds the values.
    [[nodiscard]] base::Result<> Login(std::string_view user, std::string_view password);

    // EXAMINE (read-only) or SELECT of `mailbox`, with the message count of its EXISTS
    // response. A failure leaves no mailbox selected.
    [[nodiscard]] base::Result<MailboxStatus> Select(std::string_view mailbox, bool readOnly);

    // FETCH of `set` with the item list `items` (sent as given, "(ENVELOPE BODY[])"), in
    // steps, for a caller that takes the results on its own thread as they arrive.
    // BeginFetch sends the command; it fails with "No mailbox selected", sending nothing,
    // when no mailbox is selected. Each FetchSome then handles the responses read and not
    // yet handled, reading first only when there are none (until a read completes one), and
    // appends to `out`, in server order, one FetchResult for each FETCH response among them
    // whose number lies in `set`: none when they are only other responses, such as a
    // continuation request or another command's completion. It never reads while a
    // response is buffered, so results are never held back waiting for the server. It
    // gives true once the tagged completion has arrived and the FETCH is done. It fails on
    // a NO or BAD completion, a connection that ends, or a FETCH response it cannot read,
    // the results of the responses before the failure appended all the same. Once the
    // FETCH is done or failed, FetchSome appends nothing and gives true.
    [[nodiscard]] base::Result<> BeginFetch(const SequenceSet& set, std::string_view items);
    [[nodiscard]] base::Result<bool> FetchSome(std::vector<FetchResult>& out);

    // CAPABILITY; replaces the known capabilities when the server sent a list.
    [[nodiscard]] base::Result<> Capability();

    // ID with `fields` as the client's name and value pairs, each as a quoted string, or
    // NIL when there are none. The server's own ID response is not used. Fails without
    // sending when a name or value is not printable ASCII, which a quoted string cannot hold.
    [[nodiscard]] base::Result<> Id(const std::vector<std::pair<std::string, std::string>>& fields);

    // Sends LOGOUT and, once it is written, closes the connection with the TLS close,
    // without waiting for the server's answer, which nobody would read. Fails with the
    // network layer's text when the command cannot be written, and with "imap: connection
    // closed", sending nothing, when the connection has already ended.
    [[nodiscard]] base::Result<> SendLogout();

    // Closes the connection without a LOGOUT; later commands fail with "imap: connection closed".
    void Close();

    // Logged out for good once the server said BYE, a write or a read failed, or the
    // connection was closed: nothing is sent any more, and a command that gets as far as
    // sending fails with "imap: connection closed" instead.
    imap::State State() const { return state; }
    // The status of the last tagged completion read for one of this client's commands, so a
    // caller can tell a NO from a BAD; OK until one has arrived.
    imap::Status LastStatus() const { return lastStatus; }
    // The capability names known, upper-cased.
    const std::set<std::string>& Caps() const { return caps; }

private:
    // One argument of a command: text written as is (an atom, a sequence set, a
    // parenthesised list), or a string that is quoted or sent as a literal as its bytes need.
    struct Arg {
        static Arg Raw(std::string_view text) { return {false, std::string(text)}; }
        static Arg String(std::string_view text) { return {true, std::string(text)}; }

        bool IsString = false;
        std::string Text;
    };
    using UntaggedFn = std::function<base::Result<>(Response&)>;

    explicit Client(std::unique_ptr<net::Conn> conn);

    [[nodiscard]] base::Result<> greet();
    // The tag of the next command: "A" and a number counted from 1.
    std::string nextTag();
    // A command sent and not yet completed.
    struct Pending {
        std::string Tag;
        std::string Name;
    };

    [[nodiscard]] base::Result<Completion> execute(std::string_view name, const std::vector<Arg>& args,
                                                   const UntaggedFn& onUntagged);
    [[nodiscard]] base::Result<Pending> start(std::string_view name, const std::vector<Arg>& args,
                                              const UntaggedFn& onUntagged);
    // What a response is to the command it is read for: another command's completion or a
    // continuation request (Other), an untagged response (Untagged), or the command's own
    // completion when that is OK (Done). A NO or BAD completion fails it.
    enum class Concern { Other, Untagged, Done };
    [[nodiscard]] base::Result<Concern> classify(const Pending& command, const Response& r);
    // The next response that concerns `command`, reading as needed: an untagged response,
    // or its OK completion.
    [[nodiscard]] base::Result<Response> nextOf(const Pending& command);
    // The results of the FETCH among the buffered responses, reading first only when none
    // is buffered; true once its completion is among them.
    [[nodiscard]] base::Result<bool> fetchBuffered(std::vector<FetchResult>& out);
    [[nodiscard]] static base::Result<FetchResult> resultOf(FetchData& data);
    [[nodiscard]] base::Result<> writeCommand(const std::string& tag, std::string_view name,
                                              const std::vector<Arg>& args, const UntaggedFn& onUntagged);
    [[nodiscard]] base::Result<> send(std::string_view bytes);
    [[nodiscard]] base::Result<> waitForContinuation(const Pending& command, const UntaggedFn& onUntagged);
    // Reads until at least one whole response is buffered, unless one already is.
    [[nodiscard]] base::Result<> fillFrames();
    [[nodiscard]] base::Result<Frame> readFrame();
    [[nodiscard]] base::Result<Response> readResponse();
    void handleCommon(const Response& r);
    // The one change of state. Logged out is final: a command that still completes after a
    // BYE does not bring the session back.
    void enter(imap::State next);
    void setCaps(const std::vector<std::string>& names);

    std::unique_ptr<net::Conn> conn;
    Framer framer;
    std::vector<Frame> frames;
    std::size_t nextFrame = 0;
    std::unique_ptr<char[]> readBuf;
    // Where the session is, changed only by enter(). Logged out once the server said BYE, a
    // write or a read failed, or the connection was closed: nothing more is sent then, while
    // the responses already read, and after a BYE those still arriving, are still read.
    imap::State state = State::NotAuthenticated;
    imap::Status lastStatus = Status::Ok;
    std::set<std::string> caps;
    bool sawCaps = false;
    std::optional<base::Error> readError;  // why the reads ended: every later read fails with it
    std::uint64_t tagCounter = 0;
    // The FETCH begun by BeginFetch until its end, and the set it asked for.
    std::optional<Pending> fetching;
    SequenceSet fetchSet;
};

}  // namespace imap
