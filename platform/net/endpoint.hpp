#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace net {

// The parts of an endpoint "host:port" or "[v6addr]:port". Port is 1..65535 in digits.
struct HostPort {
    std::string Host;  // without brackets
    std::string Port;
    bool IsIp = false;  // Host is an IPv4 or IPv6 address literal
};

// Splits an endpoint. Fails with a text naming the endpoint and what is wrong with it:
// empty, missing port, missing host, a bad port, an IPv6 address without brackets.
[[nodiscard]] base::Result<HostPort> SplitHostPort(std::string_view endpoint);

}  // namespace net
