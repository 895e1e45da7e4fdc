#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fakes/test_ca.hpp"

struct ssl_ctx_st;

namespace fakes {

// One step of a fake server's script. Make steps with the functions below.
struct Step {
    enum class Kind {
        Send,                // write Bytes, in pieces of PieceSize bytes when PieceSize > 0
        Expect,              // read one CRLF line; it must equal Bytes
        ExpectPrefix,        // read one CRLF line; it must start with Bytes
        SkipUntil,           // read CRLF lines until one equals Bytes
        ExpectNothingMore,   // read until the client closes; any byte is a mismatch
        ExpectQuiet,         // for Quiet, take nothing from the client; any byte is a mismatch
        Close,               // TLS close, end of writing, then read and record until the client closes
        CloseWithoutNotify,  // close the socket without the TLS close
        CloseAbruptly,       // reset the connection (RST), no TLS close
        Stall,               // answer nothing more, keep the connection open until destroyed
    };
    Kind What;
    std::string Bytes;
    std::size_t PieceSize = 0;
    std::chrono::milliseconds Quiet{0};
};

// Writes `bytes` to the client as one write.
Step Send(std::string bytes);
// Writes `bytes` in pieces of `pieceSize` bytes, each its own write (its own TLS record), so
// the client receives it split.
Step SendInPieces(std::string bytes, std::size_t pieceSize = 1);
// Reads one line ended by CRLF from the client; `line` (without CRLF) must equal it.
Step Expect(std::string line);
// Reads one line ended by CRLF; it must start with `prefix`.
Step ExpectPrefix(std::string prefix);
// Reads lines ended by CRLF, ignoring them, until one equals `line`.
Step SkipUntil(std::string line);
// Waits for the client to close; anything it sends first is a mismatch.
Step ExpectNothingMore();
// Waits `quiet` while the connection stays open; any byte the client sends in that time, or
// had sent and no step has read, is a mismatch. Shows that a client which sends ahead of the
// replies stops where it must: a late byte would be one too many.
Step ExpectQuiet(std::chrono::milliseconds quiet);
// Sends the TLS close and ends writing, then records what the client still sends until it
// closes (so the client reads everything sent before, with no reset).
Step Close();
// Closes the TCP connection at once, without the TLS close.
Step CloseWithoutNotify();
// Resets the TCP connection at once (RST).
Step CloseAbruptly();
// Stops answering; the connection stays open until the server is destroyed. The script
// counts as finished when it reaches this step.
Step Stall();

// A way to end the script after the server's last bytes, named for failure messages.
struct Closing {
    std::string_view Name;
    Step Last;
};
// The two orderly ends that a client must take as the end of the stream: the TLS close, and
// the TCP close without it.
std::vector<Closing> OrderlyClosings();

enum class ServerMode {
    Tls,              // TLS from the first byte, with the options' Identity as certificate
    Plaintext,        // the script over plain TCP
    SilentHandshake,  // accepts the TCP connection and never reads or writes a byte
};

struct FakeServerOptions {
    ServerMode Mode = ServerMode::Tls;
    Leaf Identity = Leaf::Good;
    // Listen on [::1] instead of 127.0.0.1.
    bool Ipv6 = false;
    // Bound of each wait of the server for the client (accept, handshake, a line, a write).
    // When it passes, the script ends with a mismatch saying what it waited for.
    std::chrono::milliseconds StepTimeout{10000};
    // When not 0, the send buffer (SO_SNDBUF) of the connection, in bytes: fixed instead of
    // grown by the kernel, so that a test knows how far the server can write ahead of a
    // client that has stopped reading. SendBuffer() tells what the kernel made of it.
    int SendBuffer = 0;
};

// Whether ::1 can be bound on this machine (some containers have no IPv6 loopback).
bool LoopbackIpv6Available();

// An in-process server for one client connection on an ephemeral loopback port, playing a
// script of steps on its own thread. It records everything the client sent and every
// mismatch. The destructor stops and joins the thread without waiting on the client. Its
// methods may be called from any thread.
//
//   FakeServer server({Send("* OK ready\r\n"), Expect("A1 CAPABILITY"), Send("...")});
//   ... dial server.Endpoint() with TrustOnly(TestCa::Shared().CaFile()) in scope ...
//   EXPECT_TRUE(server.Finished()) << server.Transcript();
class FakeServer {
public:
    explicit FakeServer(std::vector<Step> steps, FakeServerOptions options = {});
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "127.0.0.1:PORT", or "[::1]:PORT" with Ipv6.
    std::string Endpoint() const;
    // The endpoint with another host name, such as "localhost:PORT".
    std::string Endpoint(std::string_view host) const;
    std::uint16_t Port() const { return port; }
    // The send buffer of the connection in bytes as the kernel set it for the option
    // SendBuffer (Linux doubles the figure asked for, for its own bookkeeping); 0 without it.
    int SendBuffer() const { return sendBuffer; }

    // Waits (at most `wait`) until the script has ended, and tells whether every step ran
    // and matched. A script reaching Stall has ended.
    bool Finished(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
    // Waits (at most `wait`) until the script has ended, for whatever reason; false when
    // the wait ran out.
    bool WaitEnded(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

    // Waits (at most `wait`) until the server is done with its connection: the script has
    // ended and what the client sent until it closed has been read and recorded. A script
    // that stalls is done only when the server is destroyed. False when the wait ran out.
    bool WaitDone(std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

    // Every byte the client sent as application data (after TLS), in order.
    std::string Received() const;
    // A readable log for failure messages: "C: " lines the client sent, "S: " what the server
    // sent, "! " mismatches, errors and how the connection ended.
    std::string Transcript() const;
    // The mismatches and errors only, empty when there were none.
    std::string Problems() const;
    // The server name the client asked for in its TLS hello (SNI), empty when none.
    std::string ServerName() const;

private:
    class Session;
    void run(std::vector<Step> steps);
    // Ends the script once, telling whether every step ran.
    void finish(bool allRan);
    // The connected client's socket, or -1 after recording why there is none.
    int acceptClient();
    // Whether the TLS handshake completed; a failure is recorded.
    bool startTls(Session& s);
    // Plays step `i`; false when the script ends with it, by design or by a mismatch.
    bool playStep(Session& s, std::size_t i, const Step& step, bool last);
    // The steps that talk with the client, each as playStep returns.
    bool playSend(Session& s, std::size_t i, const Step& step);
    bool playExpect(Session& s, std::size_t i, const Step& step);
    bool playSkipUntil(Session& s, std::size_t i, const Step& step);
    bool playNothingMore(Session& s, std::size_t i);
    bool playQuiet(Session& s, std::size_t i, const Step& step);
    void note(std::string line);
    void problem(std::string line);

    FakeServerOptions options;
    ssl_ctx_st* ctx = nullptr;
    int listenFd = -1;
    int wakeFd = -1;  // an eventfd the destructor signals to stop every wait
    std::uint16_t port = 0;
    int sendBuffer = 0;

    mutable std::mutex mu;
    mutable std::condition_variable endedCv;
    bool ended = false;
    bool done = false;
    bool allStepsRan = false;
    std::string received;
    std::string transcript;
    std::string problems;
    std::string serverName;

    std::thread thread;
};

}  // namespace fakes
