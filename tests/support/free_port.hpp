#pragma once

#include <sys/socket.h>

namespace support {

// Binds `fd` to `addr`, a loopback address with port 0, on a port the kernel chooses. While
// the kernel has no port free it waits for one: every connection closed leaves its port
// taken for the 60 s of TIME_WAIT, and a suite that makes thousands of connections a minute
// can hold every port of the ephemeral range for a while. False, with errno set, on any
// other failure, or when no port came free within those 60 s and a little more.
bool BindToFreePort(int fd, const sockaddr* addr, socklen_t len);

}  // namespace support
