/*
 * Turns a host and port into one connected TCP socket by racing the host's addresses. The lookup's
 * results are reordered so that address families alternate, and each becomes an attempt that moves
 * from not tried to connecting and then to failed or connected. One loop starts attempts when they
 * are due, polls those in progress and settles the ones that report. The first to connect hands
 * its socket to the caller and the others are closed. The deadline covers lookup and race
 * together, and a failure over several addresses lists what each did.
 */
#include "platform/net/dial.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/duration_text.hpp"
#include "platform/base/errno_text.hpp"
#include "platform/base/scope_exit.hpp"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One address of the race and what has become of it.
struct Attempt {
    enum class State { NotTried, Connecting, Failed, Connected };

    Address Addr;
    State Status = State::NotTried;
    // Owned by the attempt while it is not negative. It returns to -1 when the attempt fails or
    // its socket is handed out, so no descriptor is closed twice.
    int Fd = -1;
    int Err = 0;  // the errno of a failure
};

// Starts the connect of `a`: Connecting with its socket, Connected when the connect
// completed at once, or Failed with the errno.
void start(Attempt& a) {
    // Non-blocking, so that connect returns at once and several attempts can run side by side
    // under one poll.
    const int fd = ::socket(a.Addr.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        a.Status = Attempt::State::Failed;
        a.Err = errno;
        return;
    }
    a.Fd = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.Addr.Storage), a.Addr.Length) == 0) {
        a.Status = Attempt::State::Connected;
        return;
    }
    if (errno == EINPROGRESS) {
        a.Status = Attempt::State::Connecting;
        return;
    }
    // Saved before close, which may overwrite errno.
    a.Err = errno;
    a.Status = Attempt::State::Failed;
    ::close(fd);
    a.Fd = -1;
}

// Settles a Connecting attempt whose socket poll reported: Connected, or Failed with the
// socket's pending error.
void settle(Attempt& a) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // A finished connect reports writable whether it worked or not; SO_ERROR tells which. If the
    // query itself fails, its errno stands as the reason.
    if (::getsockopt(a.Fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError == 0) {
        a.Status = Attempt::State::Connected;
        return;
    }
    a.Err = soError;
    a.Status = Attempt::State::Failed;
    ::close(a.Fd);
    a.Fd = -1;
}

// What each address did, for the failure of a race over several: "127.0.0.1 Connection
// refused; [::1] no answer".
std::string outcomes(const std::vector<Attempt>& attempts) {
    std::string out;
    for (const Attempt& a : attempts) {
        if (!out.empty()) out += "; ";
        out += a.Addr.Text() + " ";
        switch (a.Status) {
        case Attempt::State::Failed: out += base::ErrnoText(a.Err); break;
        case Attempt::State::Connecting: out += "no answer"; break;
        // Connected is listed only to complete the switch, as the race returns its winner without
        // building this text.
        case Attempt::State::NotTried:
        case Attempt::State::Connected: out += "not tried"; break;
        }
    }
    return out;
}

base::Error timedOut(std::string_view endpoint, milliseconds bound, const std::vector<Attempt>& attempts) {
    std::string text = "net: connect to " + std::string(endpoint) + " timed out after " + base::DurationText(bound);
    if (attempts.size() > 1) text += " (" + outcomes(attempts) + ")";
    return base::Error(std::move(text), base::Cause::Connect, base::Error::Kind::Timeout);
}

base::Error everyAddressFailed(std::string_view endpoint, const std::vector<Attempt>& attempts) {
    if (attempts.size() == 1)
        return base::Error("net: connect to " + std::string(endpoint) + ": " + base::ErrnoText(attempts.front().Err),
                           base::Cause::Connect);
    return base::Error("net: connect to " + std::string(endpoint) + ": every address failed (" + outcomes(attempts) +
                           ")",
                       base::Cause::Connect);
}

}  // namespace

Address Address::FromIp(std::string_view ip, std::uint16_t port) {
    Address a;
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(ip);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.Storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        a.Length = sizeof(sockaddr_in);
        return a;
    }
    // Clears the storage before it is laid out as IPv6, so nothing of the IPv4 try can remain.
    a.Storage = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.Storage);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        a.Length = sizeof(sockaddr_in6);
        return a;
    }
    // Text that is neither kind of address gives a default Address rather than an error, so a
    // caller has to check for it.
    return Address{};
}

std::string Address::Text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&Storage)->sin_addr, buf, sizeof buf);
        return buf;
    }
    if (Family() == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&Storage)->sin6_addr, buf, sizeof buf);
        // The brackets match the way endpoints write IPv6 literals; the port is left out in both
        // families.
        return "[" + std::string(buf) + "]";
    }
    return "address of family " + std::to_string(Family());
}

base::Result<std::vector<Address>> SystemResolve(const HostPort& hp) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type, and the
    // race would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number, and an IP literal is only parsed, so neither leads to a name
    // lookup.
    hints.ai_flags = AI_NUMERICSERV | (hp.IsIp ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(hp.Host.c_str(), hp.Port.c_str(), &hints, &list);
    if (rc != 0) {
        // EAI_SYSTEM means that the real reason is in errno; the other codes have their own texts.
        const std::string why = rc == EAI_SYSTEM ? base::ErrnoText(errno) : ::gai_strerror(rc);
        return base::Fail("net: cannot resolve \"" + hp.Host + "\": " + why, base::Cause::Resolve);
    }
    base::ScopeExit freeList([list] { ::freeaddrinfo(list); });
    std::vector<Address> out;
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // An address that does not fit is skipped, since the copy below would run past the
        // storage.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        Address a;
        std::memcpy(&a.Storage, ai->ai_addr, ai->ai_addrlen);
        a.Length = ai->ai_addrlen;
        out.push_back(a);
    }
    return out;
}

// Alternates the families, starting with that of the first address and keeping the order within
// each. For example, v6 A, v6 B, v4 C becomes A, C, B, so one dead family delays the other by a
// single turn.
std::vector<Address> InterleaveFamilies(const std::vector<Address>& addresses) {
    if (addresses.empty()) return {};
    const int first = addresses.front().Family();
    std::vector<Address> mine, other;
    for (const Address& a : addresses) (a.Family() == first ? mine : other).push_back(a);
    std::vector<Address> out;
    out.reserve(addresses.size());
    for (std::size_t i = 0; i < mine.size() || i < other.size(); ++i) {
        if (i < mine.size()) out.push_back(mine[i]);
        if (i < other.size()) out.push_back(other[i]);
    }
    return out;
}

base::Result<int> DialTcp(const HostPort& hp, std::string_view endpoint, const Deadline& deadline,
                          const DialOptions& options) {
    ASSIGN_OR_RETURN(const std::vector<Address> found, options.Resolve ? options.Resolve(hp) : SystemResolve(hp));
    if (found.empty()) return base::Fail("net: cannot resolve \"" + hp.Host + "\": no addresses", base::Cause::Resolve);
    // The lookup has used up the bound: no connect had any time, so none is tried.
    if (deadline.Passed())
        return base::Fail("net: cannot resolve \"" + hp.Host + "\": timed out after " +
                              base::DurationText(deadline.Bound),
                          base::Cause::Resolve, base::Error::Kind::Timeout);

    std::vector<Attempt> attempts;
    for (const Address& a : InterleaveFamilies(found)) attempts.push_back({.Addr = a});
    // Whatever is still connecting when the race ends, won or lost, is closed.
    base::ScopeExit closeLosers([&attempts] {
        for (Attempt& a : attempts)
            if (a.Fd >= 0) ::close(a.Fd);
    });
    // Takes the socket out of its attempt, so closeLosers passes over it and the caller owns it.
    // It is still non-blocking.
    const auto winner = [](Attempt& a) -> base::Result<int> {
        // Commands are small and each waits for its reply; do not hold them back.
        const int one = 1;
        ::setsockopt(a.Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int fd = a.Fd;
        a.Fd = -1;
        return fd;
    };

    std::size_t next = 0;
    auto nextStart = Clock::now();
    std::vector<pollfd> fds;
    std::vector<Attempt*> polled;
    const auto isConnecting = [](const Attempt& a) { return a.Status == Attempt::State::Connecting; };
    for (;;) {
        auto now = Clock::now();
        // Start every attempt that is due: the next one when its time has come, and at once
        // when nothing is connecting any more.
        while (next < attempts.size()) {
            const bool connecting = std::ranges::any_of(attempts, isConnecting);
            // With a delay of 250 ms the second address starts 250 ms after the first, or at once
            // if the first has failed by then. An attempt that fails inside start leaves nextStart
            // alone, so the loop goes straight on to the next.
            if (connecting && now < nextStart) break;
            Attempt& a = attempts[next++];
            start(a);
            if (a.Status == Attempt::State::Connected) return winner(a);
            if (a.Status == Attempt::State::Connecting) nextStart = now + options.AttemptDelay;
        }
        fds.clear();
        polled.clear();
        for (Attempt& a : attempts) {
            if (a.Status != Attempt::State::Connecting) continue;
            fds.push_back({a.Fd, POLLOUT, 0});
            // polled[i] belongs to fds[i]. The pointers stay valid because attempts does not grow
            // during the race.
            polled.push_back(&a);
        }
        // The loop above leaves nothing connecting only when every address has been started, so
        // here all of them have failed.
        if (fds.empty()) return base::Fail(everyAddressFailed(endpoint, attempts));

        const auto until = next < attempts.size() ? std::min(deadline.At, nextStart) : deadline.At;
        // Rounded up, as a remaining 0.4 ms cut to 0 would make poll return at once and the loop
        // spin. The clamp turns a time already past into 0, because poll takes a negative value as
        // no limit.
        const auto wait = std::chrono::ceil<milliseconds>(until - now);
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait.count(), 0, 1 << 30)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return base::Fail("net: connect to " + std::string(endpoint) + ": " + base::ErrnoText(errno),
                              base::Cause::Connect);
        }
        // When several sockets report together, the earliest in the list that connected wins.
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Attempt& a = *polled[i];
            settle(a);
            if (a.Status == Attempt::State::Connected) return winner(a);
            // A failure hands the turn to the next address at once.
            nextStart = Clock::now();
        }
        // Checked after the results, so a connect that completes just at the deadline still
        // counts. If nothing is left open, the next turn reports the failures instead of a
        // time-out.
        const bool open = next < attempts.size() || std::ranges::any_of(attempts, isConnecting);
        if (open && deadline.Passed()) return base::Fail(timedOut(endpoint, deadline.Bound, attempts));
    }
}

}  // namespace net
