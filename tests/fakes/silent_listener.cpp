#include "tests/fakes/silent_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/free_port.hpp"

namespace fakes {

SilentListener::SilentListener(int family, std::uint16_t wanted) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(wanted);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(wanted);
        len = sizeof *a;
    }
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A port asked for is taken or not; only for a port of the kernel's choice is it worth
    // waiting.
    const bool bound = wanted == 0 ? support::BindToFreePort(fd, reinterpret_cast<sockaddr*>(&addr), len)
                                   : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    if (fd < 0 || !bound || ::listen(fd, 0) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    // Fill the queue until a connection request goes unanswered; how many that takes
    // depends on the kernel.
    for (int i = 0; i < 8; ++i) {
        const int filler = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0) return;
        fillers.push_back(filler);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&addr), len) == 0) continue;
        pollfd p{filler, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0) {
            ok = true;
            return;
        }
    }
}

SilentListener::~SilentListener() {
    for (int f : fillers) ::close(f);
    if (fd >= 0) ::close(fd);
}

}  // namespace fakes
