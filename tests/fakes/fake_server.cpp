/*
 * Plays a script of steps against one TCP or TLS client on a background thread, logging what the
 * client sent and where it strayed from the script. The constructor opens the listener and starts
 * the thread; run accepts a client, performs the handshake if the mode asks for it and hands each
 * step to playStep, which works through a Session owning the socket. Waits on the client also
 * watch wakeFd, so the destructor can end them by signalling it before the join. The log, the
 * received bytes and the end flags are shared with the test's threads and guarded by mu, with
 * endedCv announcing two moments: first ended, when the script is over, then done, when the
 * connection is closed.
 */
#include "tests/fakes/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/base/scope_exit.hpp"
#include "platform/net/conn.hpp"
#include "tests/support/free_port.hpp"

namespace fakes {

// PieceSize stays 0 here, which playSend takes as one write of all the bytes.
Step Send(std::string bytes) { return {Step::Kind::Send, std::move(bytes)}; }
Step SendInPieces(std::string bytes, std::size_t pieceSize) {
    // A piece size of 0 becomes 1, because 0 in a Step means "unsplit" and would silently undo the
    // splitting asked for.
    return {Step::Kind::Send, std::move(bytes), pieceSize == 0 ? 1 : pieceSize};
}
Step Expect(std::string line) { return {Step::Kind::Expect, std::move(line)}; }
Step ExpectPrefix(std::string prefix) { return {Step::Kind::ExpectPrefix, std::move(prefix)}; }
Step SkipUntil(std::string line) { return {Step::Kind::SkipUntil, std::move(line)}; }
Step ExpectNothingMore() { return {Step::Kind::ExpectNothingMore, {}}; }
Step ExpectQuiet(std::chrono::milliseconds quiet) { return {Step::Kind::ExpectQuiet, {}, 0, quiet}; }
Step Close() { return {Step::Kind::Close, {}}; }
Step CloseWithoutNotify() { return {Step::Kind::CloseWithoutNotify, {}}; }
Step CloseAbruptly() { return {Step::Kind::CloseAbruptly, {}}; }
Step Stall() { return {Step::Kind::Stall, {}}; }

// Closing::Name is a view, so the names must outlive the vector; string literals do.
std::vector<Closing> OrderlyClosings() { return {{"TLS close", Close()}, {"TCP close only", CloseWithoutNotify()}}; }

namespace {

std::string errnoText(int err) {
    char buf[256];
    // The GNU strerror_r returns the text and may leave buf unused, so the returned pointer is
    // what counts. It is converted to a string before buf goes out of scope.
    return ::strerror_r(err, buf, sizeof buf);
}

std::string tlsText() {
    // Peeking takes the oldest entry of this thread's error queue without removing it. The callers
    // in Session clear the queue before each TLS call, so the entry belongs to the call that just
    // failed.
    const unsigned long code = ERR_peek_error();
    if (code == 0) return "unknown TLS error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// Bytes as a quoted, printable text for the transcript.
std::string quoted(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : bytes) {
        // Going through unsigned char keeps bytes from 0x80 up positive; a negative value would
        // index outside hex. Byte 0xe9 gives c >> 4 = 14 and c & 15 = 9, written as \xe9.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + ch;
        else if (c >= 0x20 && c < 0x7f)
            out += ch;
        else
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    }
    return out + "\"";
}

// Whole seconds are shortened: 10000 gives "10s", while 1500 gives "1500ms".
std::string durationText(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
    return std::to_string(d.count()) + "ms";
}

// Outcome of a wait or transfer. Eof covers a client that closed or reset, Stopped means the
// destructor has signalled, and TimedOut and Failed leave their reason in Session::why.
enum class Io { Ok, Eof, Stopped, TimedOut, Failed };

}  // namespace

bool LoopbackIpv6Available() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    base::ScopeExit closeFd([fd] { ::close(fd); });
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    // Port 0 lets the kernel choose, so only a missing loopback address or a similar lack fails
    // the bind, not a port in use.
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// The server's side of the one connection: every wait also watches the stop signal and is
// bounded by the step time-out, so the thread never outlives the server by more than one
// poll.
class FakeServer::Session {
public:
    Session(FakeServer& server, int fd) : server(server), fd(fd) {}
    ~Session() {
        // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it is
        // closed separately. SSL_free sends no TLS close either; that takes CloseTls.
        if (ssl != nullptr) SSL_free(ssl);
        if (fd >= 0) ::close(fd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The socket is non-blocking, so SSL_accept is repeated after each wait that retry grants,
    // until it succeeds or a wait ends otherwise.
    Io StartTls() {
        ssl = SSL_new(server.ctx);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
            why = tlsText();
            return Io::Failed;
        }
        for (;;) {
            // SSL_get_error also looks at the thread's error queue. A stale entry would make a
            // plain request to wait look like a failure, hence the clearing before each TLS call.
            ERR_clear_error();
            const int r = SSL_accept(ssl);
            if (r == 1) {
                if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
                    // ServerName() may be read by the test at this moment, so the copy is made
                    // under the lock. The name itself belongs to ssl.
                    std::lock_guard lock(server.mu);
                    server.serverName = name;
                }
                return Io::Ok;
            }
            if (const Io st = retry(SSL_get_error(ssl, r), "the TLS handshake"); st != Io::Ok) return st;
        }
    }

    // Reads what arrives into `pending` and records it as received.
    Io ReadSome() {
        char buf[16384];
        for (;;) {
            std::size_t n = 0;
            if (ssl == nullptr) {
                const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
                if (r > 0) {
                    n = static_cast<std::size_t>(r);
                } else if (r == 0 || errno == ECONNRESET) {
                    // A result of 0 is an ordinary end of stream and is not noted; -1 with
                    // ECONNRESET is a reset and leaves a line in the transcript.
                    return clientGone(r != 0);
                } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    if (const Io st = wait(POLLIN, "client bytes"); st != Io::Ok) return st;
                    continue;
                } else {
                    why = "read failed: " + errnoText(errno);
                    return Io::Failed;
                }
            } else {
                ERR_clear_error();
                const int r = SSL_read_ex(ssl, buf, sizeof buf, &n);
                if (r != 1) {
                    const int e = SSL_get_error(ssl, r);
                    // SSL_ERROR_ZERO_RETURN is the client's TLS close. Through
                    // SSL_OP_IGNORE_UNEXPECTED_EOF, set in the constructor, a bare TCP close is
                    // reported the same way.
                    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) return Io::Eof;
                    if (const Io st = retry(e, "client bytes"); st != Io::Ok) return st;
                    continue;
                }
            }
            // pending is touched by the server thread alone and needs no lock, unlike received,
            // which Received() reads from other threads.
            pending.append(buf, n);
            std::lock_guard lock(server.mu);
            server.received.append(buf, n);
            return Io::Ok;
        }
    }

    // The next line ended by LF, without the LF.
    Io ReadLine(std::string& line) {
        for (;;) {
            const auto lf = pending.find('\n');
            if (lf != std::string::npos) {
                line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                return Io::Ok;
            }
            if (const Io st = ReadSome(); st != Io::Ok) return st;
        }
    }

    Io Write(std::string_view bytes) {
        while (!bytes.empty()) {
            std::size_t n = 0;
            if (ssl == nullptr) {
                // MSG_NOSIGNAL turns a write to a departed client into EPIPE instead of a signal.
                // The TLS branch has no such flag and relies on run blocking SIGPIPE.
                const ssize_t r = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (r >= 0) {
                    n = static_cast<std::size_t>(r);
                } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    if (const Io st = wait(POLLOUT, "room to write"); st != Io::Ok) return st;
                    continue;
                } else if (errno == EPIPE || errno == ECONNRESET) {
                    return clientGone(true);
                } else {
                    why = "write failed: " + errnoText(errno);
                    return Io::Failed;
                }
            } else {
                ERR_clear_error();
                // OpenSSL wants a write repeated with the same data after a request to wait. The
                // retry keeps to that because bytes is shortened only after a success.
                const int r = SSL_write_ex(ssl, bytes.data(), bytes.size(), &n);
                if (r != 1) {
                    if (const Io st = retry(SSL_get_error(ssl, r), "room to write"); st != Io::Ok) return st;
                    continue;
                }
            }
            bytes.remove_prefix(n);
        }
        return Io::Ok;
    }

    // Sends the TLS close and ends the writing side, keeping the reading side open.
    void CloseTls() {
        if (ssl != nullptr) {
            // SSL_shutdown gives 0 once our close is sent and 1 if the client's has arrived too,
            // so either will do. Below 0 it wants a wait; the count of tries and the result of
            // retry keep this from going on forever.
            for (int tries = 0; tries < 4; ++tries) {
                ERR_clear_error();
                const int r = SSL_shutdown(ssl);
                if (r >= 0) break;
                if (retry(SSL_get_error(ssl, r), "room to write") != Io::Ok) break;
            }
        }
        ::shutdown(fd, SHUT_WR);
    }

    // Closes the socket now; with `reset`, by RST instead of FIN.
    void CloseNow(bool reset) {
        if (reset) {
            // Lingering switched on with a time of 0 makes close drop unsent data and send RST.
            const linger lg{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        ::close(fd);
        // The number may be reused by another socket in the process, so the destructor must not
        // close it a second time.
        fd = -1;
    }

    // Records what the client still sends until it closes or the server stops.
    void Drain() {
        // Bytes that earlier steps read but did not consume are logged first, keeping the
        // transcript in the order of arrival.
        flushPending();
        for (;;) {
            const Io st = ReadSome();
            // After the script has ended an idle client is no mismatch, so the step time-out only
            // starts another wait.
            if (st == Io::TimedOut) continue;
            if (st != Io::Ok) return;
            flushPending();
        }
    }

    // Reads for `d`; Ok when nothing arrived, Stopped when the server stops, and for bytes
    // that arrived or the end of the connection Eof, the bytes left in Pending().
    Io StayQuiet(std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        for (;;) {
            // Leftovers of an earlier read count at once. If the client sent "A1\r\nA2\r\n" and
            // one Expect took "A1", the "A2\r\n" still pending ends the quiet without any wait.
            if (!pending.empty()) return Io::Eof;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Io::Ok;
            // TLS may hold a decrypted record already; only then is the socket not readable.
            if (ssl == nullptr || SSL_pending(ssl) == 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {server.wakeFd, POLLIN, 0}};
                const int r = ::poll(p, 2, static_cast<int>(left.count()));
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) {
                    why = "poll failed: " + errnoText(errno);
                    return Io::Failed;
                }
                // The stop is checked before the time-out and before any read, so shutting down is
                // never taken for a quiet period or for client bytes.
                if (p[1].revents != 0) return Io::Stopped;
                if (r == 0) return Io::Ok;
            }
            // Readable: bytes, a record that holds none (a TLS ticket or alert), or the end.
            if (const Io st = ReadSome(); st != Io::Ok && st != Io::TimedOut) return st;
        }
    }

    // Waits for the stop signal only, reading and writing nothing.
    void WaitForStop() {
        // There is no time-out, and the client's socket is not watched: a client that leaves goes
        // unnoticed until the destructor signals.
        pollfd p{server.wakeFd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
    }

    std::string& Pending() { return pending; }
    const std::string& Why() const { return why; }

    // Records why step `i` could not go on, unless the server is stopping.
    void StepFailed(std::size_t i, const std::string& what, Io st) {
        // A wait cut short by the destructor says nothing about the client and must not appear as
        // a mismatch.
        if (st == Io::Stopped) return;
        std::string text = "! step " + std::to_string(i + 1) + ": " + what + ": ";
        if (st == Io::Eof)
            text += "the client closed the connection";
        else
            text += why;
        if (!pending.empty()) text += " (unread: " + quoted(pending) + ")";
        server.problem(text);
    }

    // A line read for step `i`: recorded, checked for its CRLF and given without it.
    bool ReadStepLine(std::size_t i, const std::string& what, std::string& line) {
        const Io st = ReadLine(line);
        if (st != Io::Ok) {
            StepFailed(i, what, st);
            return false;
        }
        // ReadLine took off the LF, so it is put back to log the bytes as they came.
        server.note("C: " + quoted(line + "\n"));
        // An empty line arrives as "\r" and passes, becoming "" below; "A1\n" arrives as "A1" and
        // is refused.
        if (line.empty() || line.back() != '\r') {
            server.problem("! step " + std::to_string(i + 1) + ": line not ended by CRLF: " + quoted(line + "\n"));
            return false;
        }
        line.pop_back();
        return true;
    }

private:
    void flushPending() {
        if (pending.empty()) return;
        server.note("C: " + quoted(pending));
        pending.clear();
    }

    // Handles OpenSSL's request to wait; Ok means the call may be retried.
    Io retry(int sslError, std::string_view what) {
        // The direction to wait for is OpenSSL's choice, not the caller's: a write may need to
        // read first, and a read to write.
        if (sslError == SSL_ERROR_WANT_READ) return wait(POLLIN, what);
        if (sslError == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, what);
        if (sslError == SSL_ERROR_SYSCALL && (errno == ECONNRESET || errno == EPIPE)) return clientGone(true);
        if (sslError == SSL_ERROR_SYSCALL)
            why = errno != 0 ? errnoText(errno) : "connection closed by client";
        else
            why = tlsText();
        return Io::Failed;
    }

    // A client that closes with bytes of ours still unread resets the connection; for the
    // script that is the client closing, too.
    Io clientGone(bool reset) {
        if (reset) server.note("- client reset the connection");
        return Io::Eof;
    }

    // The step time-out bounds each wait, not the whole step, so a client that keeps sending a
    // little can make a step last longer. A hang-up or error on the socket also gives Ok; the read
    // or write that follows then finds out what happened.
    Io wait(short events, std::string_view what) {
        pollfd p[2] = {{fd, events, 0}, {server.wakeFd, POLLIN, 0}};
        for (;;) {
            const int r = ::poll(p, 2, static_cast<int>(server.options.StepTimeout.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                why = "poll failed: " + errnoText(errno);
                return Io::Failed;
            }
            if (p[1].revents != 0) return Io::Stopped;
            if (r == 0) {
                why = "no " + std::string(what) + " within " + durationText(server.options.StepTimeout);
                return Io::TimedOut;
            }
            return Io::Ok;
        }
    }

    FakeServer& server;
    int fd;
    SSL* ssl = nullptr;
    // Bytes received but not yet consumed by a step. They carry over from step to step, which is
    // how data sent too early is noticed.
    std::string pending;
    std::string why;
};

// Set-up failures return instead of throwing, so the object exists and its destructor releases
// whatever was opened up to then.
FakeServer::FakeServer(std::vector<Step> steps, FakeServerOptions options) : options(options) {
    net::InitTls();
    // Without a listener the script cannot run; the failure shows in Problems().
    auto fail = [this](std::string text) {
        problem("! " + text);
        // No thread is running yet, so no lock is needed. With ended set and allStepsRan false,
        // Finished() gives false without waiting.
        ended = true;
    };
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        fail("eventfd failed: " + errnoText(errno));
        return;
    }

    if (options.Mode == ServerMode::Tls) {
        ctx = SSL_CTX_new(TLS_server_method());
        const ServerIdentity id = TestCa::Shared().Identity(options.Identity);
        if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_use_certificate_chain_file(ctx, id.CertFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, id.KeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            fail("TLS set-up failed: " + tlsText());
            return;
        }
        // Without this option a client's TCP close lacking the TLS close can come back as a
        // protocol error, and ExpectNothingMore would report a failure instead of an end.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    }

    const int family = options.Ipv6 ? AF_INET6 : AF_INET;
    // The listener is non-blocking so that accept4 cannot hang if the client disappears between
    // poll and accept.
    listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        fail("socket failed: " + errnoText(errno));
        return;
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (options.Ipv6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        len = sizeof *a6;
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a4;
    }
    // The accepted connection inherits the listener's send buffer.
    if (options.SendBuffer > 0) {
        socklen_t size = sizeof sendBuffer;
        // The size is set before listening, so no client can connect ahead of it, and then read
        // back because the kernel may adjust the figure.
        if (::setsockopt(listenFd, SOL_SOCKET, SO_SNDBUF, &options.SendBuffer, sizeof options.SendBuffer) != 0 ||
            ::getsockopt(listenFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &size) != 0) {
            fail("SO_SNDBUF failed: " + errnoText(errno));
            return;
        }
    }
    if (!support::BindToFreePort(listenFd, reinterpret_cast<sockaddr*>(&addr), len) || ::listen(listenFd, 4) != 0) {
        fail("listen failed: " + errnoText(errno));
        return;
    }
    // The address was given without a port; the one actually bound is read back here for
    // Endpoint() and Port().
    if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        fail("getsockname failed: " + errnoText(errno));
        return;
    }
    port = ntohs(options.Ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // The thread starts last: it reads ctx, the descriptors and the options without a lock, so
    // they must be complete and stay unchanged from here on.
    thread = std::thread(&FakeServer::run, this, std::move(steps));
}

FakeServer::~FakeServer() {
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        // Nothing reads the eventfd, so after this write it stays readable and later polls of the
        // thread see the stop as well.
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // The join precedes the releases below, since the thread uses ctx and both descriptors until
    // it returns.
    if (thread.joinable()) thread.join();
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
}

std::string FakeServer::Endpoint() const { return Endpoint(options.Ipv6 ? "::1" : "127.0.0.1"); }

std::string FakeServer::Endpoint(std::string_view host) const {
    const std::string h(host);
    // A colon marks an IPv6 address, which needs brackets to set it apart from the port: "::1"
    // with port 4000 gives "[::1]:4000".
    if (h.find(':') != std::string::npos) return "[" + h + "]:" + std::to_string(port);
    return h + ":" + std::to_string(port);
}

bool FakeServer::WaitEnded(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mu);
    return endedCv.wait_for(lock, wait, [this] { return ended; });
}

bool FakeServer::WaitDone(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mu);
    return endedCv.wait_for(lock, wait, [this] { return done; });
}

bool FakeServer::Finished(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mu);
    endedCv.wait_for(lock, wait, [this] { return ended; });
    // False covers a wait that ran out, a script cut short and a recorded problem; Problems() and
    // WaitEnded() help to tell them apart.
    return ended && allStepsRan && problems.empty();
}

std::string FakeServer::Received() const {
    std::lock_guard lock(mu);
    return received;
}

std::string FakeServer::Transcript() const {
    std::lock_guard lock(mu);
    return transcript;
}

std::string FakeServer::Problems() const {
    std::lock_guard lock(mu);
    return problems;
}

std::string FakeServer::ServerName() const {
    std::lock_guard lock(mu);
    return serverName;
}

void FakeServer::note(std::string line) {
    std::lock_guard lock(mu);
    transcript += line + "\n";
}

void FakeServer::problem(std::string line) {
    std::lock_guard lock(mu);
    transcript += line + "\n";
    problems += line + "\n";
}

// The first call decides. A closing step reports its own result, and the later finish(false) from
// run's scope guard then changes nothing.
void FakeServer::finish(bool allRan) {
    std::lock_guard lock(mu);
    if (ended) return;
    ended = true;
    allStepsRan = allRan;
    endedCv.notify_all();
}

int FakeServer::acceptClient() {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = 0;
    while ((r = ::poll(p, 2, static_cast<int>(options.StepTimeout.count()))) < 0 && errno == EINTR) {
    }
    if (r <= 0 || p[1].revents != 0) {
        // Only a wait that ran out is recorded here; a stop by the destructor gives -1 without a
        // problem.
        if (r == 0) problem("! no client connected within " + durationText(options.StepTimeout));
        return -1;
    }
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        problem("! accept failed: " + errnoText(errno));
        return -1;
    }
    // With Nagle's algorithm on, small writes could be held back and merged, spoiling the split
    // that SendInPieces asks for.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool FakeServer::startTls(Session& s) {
    const Io st = s.StartTls();
    if (st == Io::Stopped) return false;
    if (st != Io::Ok) {
        problem("! TLS handshake failed: " + s.Why());
        return false;
    }
    note("- TLS handshake done");
    return true;
}

// The steps that end the connection or stall give false even when they succeed. They pass `last`
// to finish, so a script with further steps after them does not count as fully run.
bool FakeServer::playStep(Session& s, std::size_t i, const Step& step, bool last) {
    switch (step.What) {
    case Step::Kind::Send: return playSend(s, i, step);
    case Step::Kind::Expect:
    case Step::Kind::ExpectPrefix: return playExpect(s, i, step);
    case Step::Kind::SkipUntil: return playSkipUntil(s, i, step);
    case Step::Kind::ExpectNothingMore: return playNothingMore(s, i);
    case Step::Kind::ExpectQuiet: return playQuiet(s, i, step);
    case Step::Kind::Close:
        note("- TLS close");
        s.CloseTls();
        // The script ends before the drain, so a test waiting in Finished() need not close its
        // client first; WaitDone() does wait for that.
        finish(last);
        s.Drain();
        return false;
    case Step::Kind::CloseWithoutNotify:
        note("- TCP close without TLS close");
        s.CloseNow(false);
        // The socket is already closed when waiters wake, so a test that saw the script end can
        // count on the close having been made.
        finish(last);
        return false;
    case Step::Kind::CloseAbruptly:
        note("- TCP reset");
        s.CloseNow(true);
        finish(last);
        return false;
    case Step::Kind::Stall:
        note("- stalling");
        finish(last);
        s.WaitForStop();
        return false;
    }
    return false;
}

bool FakeServer::playSend(Session& s, std::size_t i, const Step& step) {
    const std::string want = quoted(step.Bytes);
    // For "hello" in pieces of 2 the loop writes "he", "ll" and "o", as substr cuts the last piece
    // short. Empty bytes give a piece of 0, but then the loop does not run at all.
    const std::size_t piece = step.PieceSize == 0 ? step.Bytes.size() : step.PieceSize;
    note("S: " + want + (step.PieceSize != 0 ? " in pieces of " + std::to_string(piece) : ""));
    for (std::size_t at = 0; at < step.Bytes.size(); at += piece) {
        const Io st = s.Write(std::string_view(step.Bytes).substr(at, piece));
        if (st != Io::Ok) {
            s.StepFailed(i, "sending " + want, st);
            return false;
        }
    }
    return true;
}

bool FakeServer::playExpect(Session& s, std::size_t i, const Step& step) {
    const bool prefix = step.What == Step::Kind::ExpectPrefix;
    const std::string what = std::string(prefix ? "expected a line starting " : "expected ") + quoted(step.Bytes);
    std::string line;
    if (!s.ReadStepLine(i, what, line)) {
        // Ending our side on a mismatch lets the client see the end of the stream rather than wait
        // for a reply that will not come.
        s.CloseTls();
        return false;
    }
    const bool ok = prefix ? line.starts_with(step.Bytes) : line == step.Bytes;
    if (!ok) {
        problem("! step " + std::to_string(i + 1) + ": " + what + ", got " + quoted(line));
        s.CloseTls();
        return false;
    }
    return true;
}

bool FakeServer::playSkipUntil(Session& s, std::size_t i, const Step& step) {
    const std::string what = "waiting for " + quoted(step.Bytes);
    std::string line;
    for (;;) {
        // Skipped lines are still logged and must still end in CRLF; one that does not ends the
        // script like a failed read.
        if (!s.ReadStepLine(i, what, line)) {
            s.CloseTls();
            return false;
        }
        if (line == step.Bytes) return true;
    }
}

bool FakeServer::playNothingMore(Session& s, std::size_t i) {
    for (;;) {
        // The check comes before the read, so bytes left over from an earlier step count too. A
        // successful read loops back here and is reported as a mismatch; only an end with nothing
        // pending passes.
        if (!s.Pending().empty()) {
            problem("! step " + std::to_string(i + 1) + ": expected nothing more, got " + quoted(s.Pending()));
            s.CloseTls();
            return false;
        }
        const Io st = s.ReadSome();
        if (st == Io::Eof) break;
        if (st != Io::Ok) {
            s.StepFailed(i, "expected the client to close", st);
            return false;
        }
    }
    note("- client closed");
    return true;
}

bool FakeServer::playQuiet(Session& s, std::size_t i, const Step& step) {
    const std::string what = "expected nothing for " + durationText(step.Quiet);
    const Io st = s.StayQuiet(step.Quiet);
    if (st == Io::Ok) {
        note("- quiet for " + durationText(step.Quiet));
        return true;
    }
    // StayQuiet gives Eof both for bytes and for a closed connection; what is pending tells which
    // message fits.
    if (st == Io::Eof && !s.Pending().empty())
        problem("! step " + std::to_string(i + 1) + ": " + what + ", got " + quoted(s.Pending()));
    else
        s.StepFailed(i, what, st);
    s.CloseTls();
    return false;
}

void FakeServer::run(std::vector<Step> steps) {
    // The TLS layer writes with plain write(): a client that has gone must not kill the test
    // process with SIGPIPE. Blocking it in this thread alone leaves the process untouched.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // Runs last, after the connection is closed.
    base::ScopeExit markDone([this] {
        std::lock_guard lock(mu);
        done = true;
        endedCv.notify_all();
    });
    // Covers the early returns, such as no client or a failed handshake. After a regular finish it
    // has no effect.
    base::ScopeExit endOnEveryWay([this] { finish(false); });

    const int fd = acceptClient();
    if (fd < 0) return;
    Session s(*this, fd);
    note("- client connected");

    if (options.Mode == ServerMode::SilentHandshake) {
        // No step can be played in this mode, so only an empty script counts as fully run.
        finish(steps.empty());
        s.WaitForStop();
        return;
    }
    if (options.Mode == ServerMode::Tls && !startTls(s)) return;
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (!playStep(s, i, steps[i], i + 1 == steps.size())) return;
    // Reached when no step ended the connection. The result is settled now, and what the client
    // sends afterwards is only logged, not judged.
    finish(true);
    s.Drain();
}

}  // namespace fakes
