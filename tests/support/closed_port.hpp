#pragma once

#include <string>

namespace support {

// A loopback port bound by a socket that never listens: a connection to it is refused, and
// no other socket can take the port while the object lives. A port that was merely free a
// moment ago may by then belong to a parallel test's server.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    // "127.0.0.1:PORT".
    const std::string& Endpoint() const { return endpoint; }

private:
    int fd = -1;
    std::string endpoint;
};

}  // namespace support
