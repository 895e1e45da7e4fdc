#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/net/conn.hpp"
#include "platform/net/line_reader.hpp"

namespace pop3 {

// The longest status, listing or message line accepted, counted up to its LF. A longer
// line fails the command like a read error, so a server cannot make the client buffer
// without bound while it waits for a line end.
inline constexpr std::size_t MaxLineLength = 8 * 1024 * 1024;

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
class Client {
public:
    // Dials "host:port" with TLS from the first byte and reads the greeting.
    [[nodiscard]] static base::Result<Client> Connect(std::string_view endpoint, const net::Timeouts& timeouts = {});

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

    // Sends RETR with `number` in decimal and returns the message: the lines of the reply,
    // dot-unstuffed, joined by LF, with no line end after the last one, whatever line ends
    // the server used.
    [[nodiscard]] base::Result<std::string> Retrieve(std::int64_t number);

    // Sends one command line (without its line end) and reads its one-line reply. Returns
    // the text of the reply after "+OK".
    [[nodiscard]] base::Result<std::string> Command(std::string_view line);

    // Changes the bound of later reads and writes on the connection.
    void SetIoTimeout(std::chrono::milliseconds timeout);

private:
    explicit Client(std::unique_ptr<net::Conn> conn);

    // Writes `line` and CR LF; a failure to write is left for the reading of the reply.
    void send(std::string_view line);
    // Reads one line without its line end.
    [[nodiscard]] base::Result<std::string> readLine();
    // Reads the status line that answers `command` ("" for the greeting) and returns its
    // text after "+OK", or the failure it reports.
    [[nodiscard]] base::Result<std::string> readStatus(std::string_view command);
    // Reads the lines of a multi-line reply after its status line, up to the line holding a
    // single ".", and hands each one, dot-unstuffed, to `onLine`.
    template <class F>
    [[nodiscard]] base::Result<> readBlock(F&& onLine);

    std::unique_ptr<net::Conn> conn;
    std::unique_ptr<net::LineReader> reader;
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
