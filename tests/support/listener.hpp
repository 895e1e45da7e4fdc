#pragma once

#include <cstdint>
#include <string>

namespace support {

// A listening socket on an ephemeral 127.0.0.1 port that accepts nothing, so that a test can
// tell afterwards whether a client connected to it: the kernel completes the connection and
// leaves it waiting.
class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // "127.0.0.1:PORT".
    std::string Endpoint() const;
    // Whether any client connected since the listener was made (even one that has gone).
    bool Connected() const;

private:
    int fd = -1;
    std::uint16_t port = 0;
};

}  // namespace support
