#include "platform/net/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace net {
namespace {

base::Error badEndpoint(std::string_view endpoint, std::string_view why) {
    return base::Error("net: bad endpoint \"" + std::string(endpoint) + "\": " + std::string(why),
                       base::Cause::BadEndpoint);
}

}  // namespace

base::Result<HostPort> SplitHostPort(std::string_view endpoint) {
    if (endpoint.empty()) return base::Fail(badEndpoint(endpoint, "empty"));
    HostPort hp;
    std::string_view rest;
    if (endpoint.front() == '[') {
        const auto close = endpoint.find(']');
        if (close == std::string_view::npos) return base::Fail(badEndpoint(endpoint, "missing \"]\""));
        hp.Host = std::string(endpoint.substr(1, close - 1));
        in6_addr a6{};
        if (::inet_pton(AF_INET6, hp.Host.c_str(), &a6) != 1)
            return base::Fail(badEndpoint(endpoint, "only an IPv6 address goes in brackets"));
        hp.IsIp = true;
        rest = endpoint.substr(close + 1);
        if (rest.empty()) return base::Fail(badEndpoint(endpoint, "missing port"));
        if (rest.front() != ':') return base::Fail(badEndpoint(endpoint, "expected \":\" after \"]\""));
        rest.remove_prefix(1);
    } else {
        const auto colon = endpoint.rfind(':');
        if (colon == std::string_view::npos) return base::Fail(badEndpoint(endpoint, "missing port"));
        const std::string_view host = endpoint.substr(0, colon);
        if (host.find(':') != std::string_view::npos)
            return base::Fail(
                badEndpoint(endpoint, "too many colons (write an IPv6 address in brackets, as in \"[::1]:993\")"));
        if (host.empty()) return base::Fail(badEndpoint(endpoint, "missing host"));
        hp.Host = std::string(host);
        in_addr a4{};
        hp.IsIp = ::inet_pton(AF_INET, hp.Host.c_str(), &a4) == 1;
        rest = endpoint.substr(colon + 1);
    }
    if (rest.empty()) return base::Fail(badEndpoint(endpoint, "missing port"));
    unsigned long port = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9' || port > 65535)
            return base::Fail(badEndpoint(endpoint, "bad port \"" + std::string(rest) + "\""));
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return base::Fail(badEndpoint(endpoint, "bad port \"" + std::string(rest) + "\""));
    hp.Port = std::string(rest);
    return hp;
}

}  // namespace net
