#pragma once

#include <cstdint>
#include <vector>

namespace fakes {

// A listening socket on a loopback address whose accept queue is full, so that the kernel
// drops every further connection request: a client's connect to it never completes, as
// with a host that silently drops packets. It lives on 127.0.0.1 or ::1, on `port` or an
// ephemeral one.
class SilentListener {
public:
    SilentListener(int family, std::uint16_t port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Whether the socket is bound and a connection request has gone unanswered.
    bool Ok() const { return ok; }
    std::uint16_t Port() const { return port; }

private:
    int fd = -1;
    std::uint16_t port = 0;
    bool ok = false;
    std::vector<int> fillers;
};

}  // namespace fakes
