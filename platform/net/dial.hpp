#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/net/endpoint.hpp"

namespace net {

// One resolved address of an endpoint, port included, of either family.
struct Address {
    sockaddr_storage Storage{};
    socklen_t Length = 0;

    // The address of an IPv4 or IPv6 literal ("127.0.0.1", "::1") and a port; empty Length
    // when `ip` is not a literal.
    static Address FromIp(std::string_view ip, std::uint16_t port);

    int Family() const { return Storage.ss_family; }
    // "127.0.0.1", or "[::1]" for IPv6; without the port.
    std::string Text() const;
};

// Finds every address of host:port, of both families, in the resolver's order of
// preference. Failures read "net: cannot resolve "H": ...". Tests pass resolvers of their
// own, so no name is ever looked up.
using Resolver = std::function<base::Result<std::vector<Address>>(const HostPort&)>;

// The system resolver. An IP literal is one address and is never looked up.
[[nodiscard]] base::Result<std::vector<Address>> SystemResolve(const HostPort& hp);

// The addresses in the resolver's order with the two families taking turns, beginning with
// the family of the first address; when one family runs out the rest of the other follow.
std::vector<Address> InterleaveFamilies(const std::vector<Address>& addresses);

// The end of a bounded wait, with the length of the bound, which a time-out's text names
// ("timed out after 30s").
struct Deadline {
    std::chrono::steady_clock::time_point At;
    std::chrono::milliseconds Bound{0};

    // The deadline `bound` from now.
    static Deadline After(std::chrono::milliseconds bound) { return {std::chrono::steady_clock::now() + bound, bound}; }
    bool Passed() const { return std::chrono::steady_clock::now() >= At; }
};

struct DialOptions {
    // How long an attempt has to connect before the next address is tried beside it.
    std::chrono::milliseconds AttemptDelay{250};
    // Empty: SystemResolve.
    Resolver Resolve;
};

// Opens a TCP connection to the endpoint, `hp` being its parts, before `deadline`. The
// host is resolved once, within the bound too: a resolver cannot be interrupted, so one
// that returns after the deadline fails the dial then, naming the lookup. Its addresses
// are tried in InterleaveFamilies order, each attempt starting when the one before has not
// connected within the attempt delay, or at once when it failed. The first connection to
// complete wins and every other attempt is closed. Returns the connected socket,
// non-blocking, close-on-exec, with TCP_NODELAY, owned by the caller. With E the endpoint,
// failures read:
//   net: cannot resolve "H": ...                     the resolver's failure
//   net: cannot resolve "H": timed out after 30s     the resolver returned after the deadline
//   net: connect to E: Connection refused            the only address failed
//   net: connect to E timed out after 30s            the only address did not answer in time
//   net: connect to E: every address failed (127.0.0.1 Connection refused; [::1] Network is unreachable)
//   net: connect to E timed out after 30s (127.0.0.1 no answer; [::1] Connection refused; [::2] not tried)
// The three time-outs have kind Timeout. Each address in the lists is followed by what it did:
// the system's text of its failure, "no answer" while it was still connecting, "not tried"
// when the bound passed before its turn.
[[nodiscard]] base::Result<int> DialTcp(const HostPort& hp, std::string_view endpoint, const Deadline& deadline,
                                        const DialOptions& options);

}  // namespace net
