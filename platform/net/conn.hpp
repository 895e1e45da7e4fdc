#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/byte_stream.hpp"
#include "platform/base/error.hpp"
#include "platform/net/dial.hpp"

namespace net {

// Bounds of every wait on the network. Dial covers the lookup of the host, the TCP connect
// over its every address and the TLS handshake; Io bounds any single read or write that makes no
// progress; NextAddress is how long one connect attempt runs alone before the next address
// is tried beside it. Tests pass short ones.
struct Timeouts {
    std::chrono::milliseconds Dial{30000};
    std::chrono::milliseconds Io{120000};
    std::chrono::milliseconds NextAddress{250};
};

// Initialises OpenSSL once for the process; safe to call from any thread, any number of
// times. OpenSSL's clean-up at exit is turned off, so a thread still using TLS while the
// process ends never meets freed library state. DialTLS calls it; other users of OpenSSL in
// the same process (the test servers) call it before anything else.
void InitTls();

// A TLS client connection, TLS from the first byte. The server certificate is verified
// against the trusted roots (SSL_CERT_FILE / SSL_CERT_DIR replace the system's) for the
// endpoint's host: its DNS name, or its IP address for an IP literal. SNI is sent for host
// names only. Writing to a peer that has gone never raises SIGPIPE. One thread uses a
// connection at a time.
class Conn {
public:
    virtual ~Conn() = default;

    // Dials "host:port" ("[::1]:993" for IPv6 literals) and completes the handshake on the
    // connection that won. A name is resolved once to all its addresses of both families,
    // which are raced as DialTcp describes (an IP literal is the one address); lookup, connect
    // and handshake together are bounded by timeouts.Dial (the system resolver cannot be
    // stopped, so a lookup that outlasts the bound fails once it returns). Failures carry the
    // network or TLS layer's own text, E being the endpoint and H its host:
    //   net: bad endpoint "E": ...          net: cannot resolve "H": ...
    //   net: cannot resolve "H": timed out after 30s
    //   net: connect to E: ...              net: connect to E timed out after 30s
    //   tls: handshake with E failed: ...   tls: handshake with E timed out after 30s
    //   tls: certificate verify failed for "H": hostname mismatch (or another reason)
    // When a name has several addresses and none connects, the connect failure lists what
    // each did:
    //   net: connect to E: every address failed ([::1] Connection refused; 127.0.0.1 Connection refused)
    //   net: connect to E timed out after 30s ([::1] no answer; 127.0.0.1 Connection refused)
    // Time-outs have kind Timeout.
    [[nodiscard]] static base::Result<std::unique_ptr<Conn>> DialTLS(std::string_view endpoint,
                                                                     const Timeouts& timeouts = {});
    // The same with the host's addresses found by `resolve` instead of the system resolver.
    [[nodiscard]] static base::Result<std::unique_ptr<Conn>> DialTLS(std::string_view endpoint,
                                                                     const Timeouts& timeouts, const Resolver& resolve);

    // Writes all of `bytes` or fails ("net: write to E failed: Broken pipe", "net: write to
    // E timed out after 120s" of kind Timeout, kind Closed after Close).
    [[nodiscard]] virtual base::Result<> Write(std::string_view bytes) = 0;

    // Reads what has arrived, up to buf.size() bytes, waiting for at least one. A clean TLS
    // close by the peer, and also a TCP end without it, give the end signal (kind Eof); a
    // stall beyond the I/O time-out a failure of kind Timeout.
    virtual base::ReadResult ReadSome(std::span<char> buf) = 0;

    // Changes the bound of later reads and writes.
    virtual void SetIoTimeout(std::chrono::milliseconds timeout) = 0;

    // Sends the TLS close (without waiting for the peer's) and closes the socket. Later reads
    // give the end signal, later writes fail with kind Closed. Safe to call more than once.
    virtual void Close() = 0;
};

}  // namespace net
