#include "platform/net/conn.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/base/duration_text.hpp"
#include "platform/base/errno_text.hpp"
#include "platform/base/scope_exit.hpp"
#include "platform/net/dial.hpp"
#include "platform/net/endpoint.hpp"
#include "platform/net/trusted_roots.hpp"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The most useful OpenSSL text for the failure at hand: the reason of the earliest queued
// error, which names the cause rather than the routine that gave up.
std::string tlsErrorText() {
    const unsigned long code = ERR_peek_error();
    if (code == 0) return "unknown error";
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// After `Failed`, errno still holds the reason from `poll`, and callers read it.
enum class Wait { Ready, Timeout, Failed };

// Waits until `fd` is ready for `events` or `timeout` passes, restarting after signals.
Wait waitFor(int fd, short events, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return Wait::Timeout;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (r > 0) return Wait::Ready;
        if (r == 0) return Wait::Timeout;
        if (errno != EINTR) return Wait::Failed;
    }
}

milliseconds leftUntil(const Deadline& deadline) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline.At - Clock::now()));
}

// A BIO over a non-blocking socket that sends with MSG_NOSIGNAL, so writing to a peer that
// has gone gives EPIPE instead of raising SIGPIPE, without touching the process's signal
// dispositions. The descriptor is stored as the BIO's data and owned by the connection.
int socketOf(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

int bioWrite(BIO* b, const char* data, std::size_t len, std::size_t* written) {
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t n = ::send(socketOf(b), data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            *written = static_cast<std::size_t>(n);
            return 1;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
        return 0;
    }
}

int bioRead(BIO* b, char* data, std::size_t len, std::size_t* readBytes) {
    BIO_clear_retry_flags(b);
    for (;;) {
        const ssize_t n = ::recv(socketOf(b), data, len, MSG_NOSIGNAL);
        if (n > 0) {
            *readBytes = static_cast<std::size_t>(n);
            return 1;
        }
        if (n == 0) {
            // The end of the TCP stream; OpenSSL asks for it through BIO_CTRL_EOF.
            BIO_set_flags(b, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
        return 0;
    }
}

long bioCtrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default: return 0;
    }
}

// Made once and never freed: a pointer has no destructor that could run under a thread
// still using it at exit.
BIO_METHOD* socketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ferrow socket");
        if (m == nullptr) return m;
        BIO_meth_set_write_ex(m, bioWrite);
        BIO_meth_set_read_ex(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        return m;
    }();
    return method;
}

class TlsConn final : public Conn {
public:
    TlsConn(int fd, SSL* ssl, std::string endpoint, milliseconds io)
        : fd(fd), ssl(ssl), endpoint(std::move(endpoint)), io(io) {}

    // The close comes first because the TLS shutdown needs both the session and the open
    // descriptor.
    ~TlsConn() override {
        Close();
        SSL_free(ssl);
    }

    TlsConn(const TlsConn&) = delete;
    TlsConn& operator=(const TlsConn&) = delete;

    base::Result<> Write(std::string_view bytes) override;
    base::ReadResult ReadSome(std::span<char> buf) override;
    // Takes effect at the next wait. It limits each wait, not a whole call, so a long write that
    // keeps progressing may last longer.
    void SetIoTimeout(milliseconds timeout) override { io = timeout; }
    void Close() override;

private:
    // Waits for what OpenSSL asked for; a failure when the wait ends without readiness.
    std::optional<base::Error> waitIo(int sslError, std::string_view what);
    // Reads into `buf` the records that are already buffered; gives the bytes read.
    std::size_t readBuffered(std::span<char> buf);
    // The end of reading after `sslError`, other than a wait, noted for later calls.
    base::Error readEnded(int sslError);
    base::Error broke(base::Error err) {
        broken = err;
        return err;
    }

    int fd;
    SSL* ssl;
    std::string endpoint;
    milliseconds io;
    bool closed = false;
    bool peerEnded = false;
    // After a fatal TLS or socket failure OpenSSL must not be used again; the failure is
    // repeated to later calls.
    std::optional<base::Error> broken;
};

std::optional<base::Error> TlsConn::waitIo(int sslError, std::string_view what) {
    const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
    switch (waitFor(fd, events, io)) {
    case Wait::Ready: return std::nullopt;
    case Wait::Timeout:
        return base::Error("net: " + std::string(what) + " " + endpoint + " timed out after " + base::DurationText(io),
                           base::Error::Kind::Timeout);
    case Wait::Failed: break;
    }
    return broke(base::Error("net: " + std::string(what) + " " + endpoint + " failed: " + base::ErrnoText(errno)));
}

base::Result<> TlsConn::Write(std::string_view bytes) {
    if (closed) return base::Fail("net: write to " + endpoint + " on a closed connection", base::Error::Kind::Closed);
    if (broken) return base::Fail(*broken);
    while (!bytes.empty()) {
        ERR_clear_error();
        std::size_t n = 0;
        const int r = SSL_write_ex(ssl, bytes.data(), bytes.size(), &n);
        if (r == 1) {
            bytes.remove_prefix(n);
            continue;
        }
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (auto err = waitIo(e, "write to")) return base::Fail(std::move(*err));
            continue;
        }
        if (e == SSL_ERROR_SYSCALL) {
            // A peer that has gone shows as a reset, a broken pipe or the end of the stream:
            // the connection was closed, as on the zero-return path below.
            const int saved = errno;
            const bool peerGone = saved == 0 || saved == EPIPE || saved == ECONNRESET;
            return base::Fail(broke(base::Error("net: write to " + endpoint + " failed: " +
                                                    (saved != 0 ? base::ErrnoText(saved) : "connection closed by peer"),
                                                peerGone ? base::Error::Kind::Closed : base::Error::Kind::Generic)));
        }
        if (e == SSL_ERROR_ZERO_RETURN)
            return base::Fail(broke(base::Error("net: write to " + endpoint + " failed: connection closed by peer",
                                                base::Error::Kind::Closed)));
        return base::Fail(broke(base::Error("tls: write to " + endpoint + " failed: " + tlsErrorText())));
    }
    return {};
}

base::ReadResult TlsConn::ReadSome(std::span<char> buf) {
    if (closed || peerEnded) return {0, base::EofError()};
    if (broken) return {0, broken};
    if (buf.empty()) return {};
    for (;;) {
        ERR_clear_error();
        std::size_t n = 0;
        const int r = SSL_read_ex(ssl, buf.data(), buf.size(), &n);
        if (r == 1) return {n + readBuffered(buf.subspan(n)), std::nullopt};
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (auto err = waitIo(e, "read from")) return {0, std::move(err)};
            continue;
        }
        return {0, readEnded(e)};
    }
}

base::Error TlsConn::readEnded(int sslError) {
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        // A TLS close, or (with SSL_OP_IGNORE_UNEXPECTED_EOF) the end of the TCP stream.
        peerEnded = true;
        return base::EofError();
    }
    if (sslError == SSL_ERROR_SYSCALL) {
        const int saved = errno;
        if (saved == 0) {
            peerEnded = true;
            return base::EofError();
        }
        return broke(base::Error("net: read from " + endpoint + " failed: " + base::ErrnoText(saved)));
    }
    return broke(base::Error("tls: read from " + endpoint + " failed: " + tlsErrorText()));
}

// One read gives a single TLS record, while the read-ahead buffer often holds several that
// arrived together. They are taken as well, as long as they fit, so that the caller frames
// them in one go. Nothing here waits: a record that is only partly buffered is completed
// only when the rest is already there. A failure met on the way is noted, and the next
// call reports it.
std::size_t TlsConn::readBuffered(std::span<char> buf) {
    std::size_t total = 0;
    while (total < buf.size() && SSL_has_pending(ssl) == 1) {
        ERR_clear_error();
        std::size_t n = 0;
        const int r = SSL_read_ex(ssl, buf.data() + total, buf.size() - total, &n);
        if (r != 1) {
            const int e = SSL_get_error(ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) (void)readEnded(e);
            break;
        }
        total += n;
    }
    return total;
}

void TlsConn::Close() {
    if (closed) return;
    closed = true;
    if (!broken) {
        // One attempt on the non-blocking socket: the close is a courtesy and must not wait.
        ERR_clear_error();
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
    ::close(fd);
    fd = -1;
}

// Makes the client session: the trusted roots (SSL_CERT_FILE / SSL_CERT_DIR when set, the
// system's otherwise), TLS 1.2 or newer, verification of the chain and of the host name or
// address, SNI for names.
base::Result<SSL*> newSession(const HostPort& hp, int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return base::Fail("tls: cannot set up: " + tlsErrorText());
    base::ScopeExit freeCtx([ctx] { SSL_CTX_free(ctx); });
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    // Read ahead into a large buffer: one receive call takes many records instead of two
    // calls per record (its header, then its body). Reads still wait only when OpenSSL
    // asks for more bytes, so buffered records are never missed.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 64 * 1024);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (!LoadTrustedRoots(ctx, X509_get_default_cert_dir()))
        return base::Fail(WithTrustFacts(base::Error("tls: cannot load the trusted roots: " + tlsErrorText()),
                                         base::Cause::RootsUnusable));

    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) return base::Fail("tls: cannot set up: " + tlsErrorText());
    base::ScopeExit freeSsl([ssl] { SSL_free(ssl); });
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (hp.IsIp) {
        if (X509_VERIFY_PARAM_set1_ip_asc(param, hp.Host.c_str()) != 1)
            return base::Fail("tls: cannot verify for address \"" + hp.Host + "\": " + tlsErrorText());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, hp.Host.c_str(), hp.Host.size()) != 1)
            return base::Fail("tls: cannot verify for host \"" + hp.Host + "\": " + tlsErrorText());
        if (SSL_set_tlsext_host_name(ssl, hp.Host.c_str()) != 1)
            return base::Fail("tls: cannot send server name \"" + hp.Host + "\": " + tlsErrorText());
    }
    BIO_METHOD* method = socketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) return base::Fail("tls: cannot set up: " + tlsErrorText());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl, bio, bio);
    SSL_set_connect_state(ssl);
    freeSsl.Release();
    return ssl;
}

base::Result<> handshake(SSL* ssl, int fd, const HostPort& hp, const std::string& endpoint, const Deadline& deadline) {
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(ssl);
        if (r == 1) break;
        const int e = SSL_get_error(ssl, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            switch (waitFor(fd, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, leftUntil(deadline))) {
            case Wait::Ready: continue;
            case Wait::Timeout:
                return base::Fail("tls: handshake with " + endpoint + " timed out after " +
                                      base::DurationText(deadline.Bound),
                                  base::Cause::Handshake, base::Error::Kind::Timeout);
            case Wait::Failed:
                return base::Fail("tls: handshake with " + endpoint + " failed: " + base::ErrnoText(errno),
                                  base::Cause::Handshake);
            }
        }
        const long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK)
            return base::Fail(WithTrustFacts(base::Error("tls: certificate verify failed for \"" + hp.Host +
                                                         "\": " + X509_verify_cert_error_string(verify)),
                                             VerifyFailureCause(verify)));
        if (e == SSL_ERROR_SYSCALL) {
            const int saved = errno;
            return base::Fail("tls: handshake with " + endpoint +
                                  " failed: " + (saved != 0 ? base::ErrnoText(saved) : "connection closed by peer"),
                              base::Cause::Handshake);
        }
        if (e == SSL_ERROR_ZERO_RETURN)
            return base::Fail("tls: handshake with " + endpoint + " failed: connection closed by peer",
                              base::Cause::Handshake);
        return base::Fail("tls: handshake with " + endpoint + " failed: " + tlsErrorText(),
                          IsNotTlsError(ERR_peek_error()) ? base::Cause::NotTls : base::Cause::Handshake);
    }
    if (SSL_get0_peer_certificate(ssl) == nullptr)
        return base::Fail("tls: certificate verify failed for \"" + hp.Host + "\": no certificate sent",
                          base::Cause::BadCertificate);
    return {};
}

}  // namespace

void InitTls() {
    static const bool done = [] {
        // Without the exit handler OpenSSL keeps its state at exit, when other threads may still
        // be using it. The option must be given before OpenSSL initialises itself.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
        return true;
    }();
    (void)done;
}

base::Result<std::unique_ptr<Conn>> Conn::DialTLS(std::string_view endpoint, const Timeouts& timeouts) {
    return DialTLS(endpoint, timeouts, SystemResolve);
}

base::Result<std::unique_ptr<Conn>> Conn::DialTLS(std::string_view endpoint, const Timeouts& timeouts,
                                                  const Resolver& resolve) {
    InitTls();
    ASSIGN_OR_RETURN(const HostPort hp, SplitHostPort(endpoint));
    const std::string ep(endpoint);
    // One bound for the lookup, the connect and the handshake together.
    const Deadline deadline = Deadline::After(timeouts.Dial);
    ASSIGN_OR_RETURN(const int fd,
                     DialTcp(hp, ep, deadline, {.AttemptDelay = timeouts.NextAddress, .Resolve = resolve}));
    base::ScopeExit closeFd([fd] { ::close(fd); });
    ASSIGN_OR_RETURN(SSL* const ssl, newSession(hp, fd));
    base::ScopeExit freeSsl([ssl] { SSL_free(ssl); });
    RETURN_IF_ERROR(handshake(ssl, fd, hp, ep, deadline));
    freeSsl.Release();
    closeFd.Release();
    return std::make_unique<TlsConn>(fd, ssl, ep, timeouts.Io);
}

}  // namespace net
