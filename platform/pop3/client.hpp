#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"
#include "platform/net/line_reader.hpp"

namespace pop3 {

// The longest greeting, status, capability or listing line accepted, counted up to its LF.
// A longer line fails the command like a read error, so a server cannot make the client
// buffer without bound while it waits for a line end. The lines of a message have no such
// bound: the message is held whole anyway, and a body may be one long line.
inline constexpr std::size_t MaxLineLength = 8 * 1024 * 1024;

// The most room reserved for a retrieved message on the word of LIST, before its bytes
// arrive; a longer message grows its text as its lines come.
inline constexpr std::size_t MaxReservation = 16 * 1024 * 1024;

// One line of a LIST reply: the message number and its size in octets.
struct Listing {
    std::int64_t Number = 0;
    std::int64_t Size = 0;
};

// Refuses a user name or password that holds CR or LF: sent as it is after USER or PASS,
// it would end the command early and let the value issue commands of its own. The error
// names the field and never shows the value.
[[nodiscard]] base::Result<> CheckLoginValues(std::string_view user, std::string_view password);

// A POP3 client over one TLS connection. Every command is one line ended by CR LF; a
// failure to write it shows as the failure to read its reply. A reply whose first line
// begins with "+OK" is success; any other first line fails the command with the line less
// its first five characters (the "-ERR " before the server's text). Lines are read up to LF,
// a CR before the LF removed. A connection that ends or fails while a reply is read fails
// the command with the read error, also in the middle of a multi-line reply. One thread
// uses a client at a time. Destroying the client closes the connection without QUIT, so
// the server never enters its UPDATE state and the mailbox stays as it was.
//
// Retrievals may be sent ahead of their replies (SendRetrieves, then ReadRetrieved once per
// RETR, in the order sent); the replies of those still unread when the session ends are read
// and dropped by Reset. Every other command waits for its reply and must be used only while
// no retrieval awaits one.
class Client {
public:
    // Dials "host:port" with TLS from the first byte and reads the greeting. `connected`, when
    // set, is called once the TLS connection is up and the server's certificate verified,
    // before the greeting is read.
    [[nodiscard]] static base::Result<Client> Connect(std::string_view endpoint, const net::Timeouts& timeouts = {},
                                                      const std::function<void()>& connected = {});

    // Reads the greeting over a connection that is already established; Connect ends here.
    [[nodiscard]] static base::Result<Client> Open(std::unique_ptr<net::Conn> conn);

    Client(Client&&) = default;
    Client& operator=(Client&&) = delete;
    ~Client();

    // Sends USER with `user` and, only when that is accepted, PASS with `password`, each
    // inserted as it is after the command word and one space. Values holding CR or LF are
    // refused before anything is sent (see CheckLoginValues).
    [[nodiscard]] base::Result<> Login(std::string_view user, std::string_view password);

    // Sends LIST and returns the listing in the server's order. Each line is split at white
    // space; its first two fields are read as decimal integers (a field that is not one
    // fails with the number reader's error); a line with fewer than two fields fails.
    [[nodiscard]] base::Result<std::vector<Listing>> List();

    // Sends CAPA and returns the capability lines of its reply, in the server's order, each
    // as sent ("PIPELINING", "SASL PLAIN"). A server without the command refuses it.
    [[nodiscard]] base::Result<std::vector<std::string>> Capabilities();

    // Sends RETR with each of `numbers` in decimal and, when `thenReset`, RSET after them,
    // all in one write, without reading any reply. The replies come in the order sent: each
    // RETR's is read by ReadRetrieved, the RSET's by Reset.
    void SendRetrieves(std::span<const std::int64_t> numbers, bool thenReset);

    // Reads the reply of the oldest RETR sent and not yet read, and returns the message: the
    // lines of the reply, dot-unstuffed, joined by LF, with no line end after the last one,
    // whatever line ends the server used. `announced`, the size that LIST gave, guides the
    // room reserved for the text, up to MaxReservation; the text never keeps more than an
    // eighth of its size as spare room, whatever the server announced or sent.
    [[nodiscard]] base::Result<std::string> ReadRetrieved(std::int64_t announced = 0);

    // How many RETRs sent await their replies.
    std::size_t Outstanding() const { return outstanding; }

    // Ends the transaction: reads and drops the replies of RETRs still unread, then reads
    // the reply of an RSET sent ahead, or sends RSET and reads its reply. Returns the text of
    // the RSET reply after "+OK". After a read that failed inside a reply the replies still
    // due cannot be told apart, so none is read: RSET goes out unless it already has, and
    // the next line is taken for its reply.
    [[nodiscard]] base::Result<std::string> Reset();

    // Sends one command line (without its line end) and reads its one-line reply. Returns
    // the text of the reply after "+OK".
    [[nodiscard]] base::Result<std::string> Command(std::string_view line);

    // Changes the bound of later reads and writes on the connection.
    void SetIoTimeout(std::chrono::milliseconds timeout);

private:
    explicit Client(std::unique_ptr<net::Conn> conn);

    // Writes `line` and CR LF; a failure to write is left for the reading of the reply.
    void send(std::string_view line);
    // Writes `bytes` (whole command lines) as they are, in one write.
    void write(std::string_view bytes);
    // Reads one line without its line end, of at most `maxLen` bytes; the view is valid
    // until the next read.
    [[nodiscard]] base::Result<std::string_view> readLine(std::size_t maxLen = MaxLineLength);
    // Reads the status line that answers `command` ("" for the greeting) and returns its
    // text after "+OK", or the failure it reports.
    [[nodiscard]] base::Result<std::string> readStatus(std::string_view command);
    // Reads the lines of a multi-line reply after its status line, up to the line holding a
    // single ".", each of at most `maxLen` bytes, and hands each one, dot-unstuffed, to
    // `onLine`.
    template <class F>
    [[nodiscard]] base::Result<> readBlock(std::size_t maxLen, F&& onLine);
    // Reads a RETR reply whose command has been sent; see ReadRetrieved.
    [[nodiscard]] base::Result<std::string> readRetrieval(std::int64_t announced);

    std::unique_ptr<net::Conn> conn;
    std::unique_ptr<net::LineReader> reader;
    // What the server still owes, oldest first: the replies of `outstanding` RETRs, then the
    // RSET's when `resetSent`. Counts of what went out, kept whatever the state.
    std::size_t outstanding = 0;
    bool resetSent = false;
    // The client's one state: whether the next line is known to begin the oldest reply due.
    // Changed only by readLine: lost for good once a read failed inside a reply, since the
    // lines that follow then belong to no known reply.
    enum class Stream { InStep, Lost };
    Stream stream = Stream::InStep;
};

// The text of a status line (without its line end) that answers `command`, the command's
// word ("USER", "" for the greeting): what follows "+OK" on success, the line less its first
// five characters on failure, "pop3: USER refused: -ERR" ("pop3: session refused: -ERR" for
// the greeting) for a bare "-ERR", and a clear error for a line too short to carry a status.
// A failure has cause Refused for "-ERR"; a greeting that is not a POP3 status has
// OtherProtocol when it is an IMAP one, BadGreeting otherwise. Exposed for the wire tests
// and the fuzz target.
[[nodiscard]] base::Result<std::string> ParseStatus(std::string_view line, std::string_view command = "");

// One listing line split into its number and size.
[[nodiscard]] base::Result<Listing> ParseListing(std::string_view line);

}  // namespace pop3
