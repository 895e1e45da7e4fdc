/*
 * Binds a loopback socket to a port the kernel picks, reads the number back for the endpoint text,
 * and keeps the descriptor open until destruction.
 */
#include "tests/support/closed_port.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/free_port.hpp"

namespace support {

ClosedPort::ClosedPort() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || !BindToFreePort(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Marks the test failed but does not stop it; the endpoint stays empty.
        ADD_FAILURE() << "cannot bind a port on 127.0.0.1";
        return;
    }
    endpoint = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

ClosedPort::~ClosedPort() {
    if (fd >= 0) ::close(fd);
}

}  // namespace support
