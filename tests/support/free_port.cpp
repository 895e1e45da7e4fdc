/*
 * Retries a bind every 50 ms while the address is in use, for up to 65 seconds.
 */
#include "tests/support/free_port.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

namespace support {

bool BindToFreePort(int fd, const sockaddr* addr, socklen_t len) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 65s;
    for (;;) {
        if (::bind(fd, addr, len) == 0) return true;
        // Any other error returns at once, since waiting would not cure it.
        if (errno != EADDRINUSE || std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace support
