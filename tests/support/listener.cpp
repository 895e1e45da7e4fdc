#include "tests/support/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/free_port.hpp"

namespace support {

Listener::Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || !BindToFreePort(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    port = ntohs(addr.sin_port);
}

Listener::~Listener() {
    if (fd >= 0) ::close(fd);
}

std::string Listener::Endpoint() const { return "127.0.0.1:" + std::to_string(port); }

bool Listener::Connected() const {
    // A connection waiting to be accepted makes the socket readable; it stays queued, so the
    // answer does not change when asked again.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

}  // namespace support
