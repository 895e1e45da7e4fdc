/*
 * Parses an endpoint text into host and port, or fails with an error that quotes the whole text
 * and says what is wrong with it. One pass does the parsing and stops at the first flaw. Only when
 * that pass fails is the text examined as a URL, and what lies between its scheme and its path
 * parsed by the same rules. This second pass can add a flaw, a host and a port to the error's
 * facts, but it never turns the failure into a success or changes the error's text.
 */
#include "platform/net/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include "platform/base/ascii.hpp"

namespace net {
namespace {

base::Error badEndpoint(std::string_view endpoint, std::string_view why) {
    return base::Error("net: bad endpoint \"" + std::string(endpoint) + "\": " + std::string(why),
                       base::Cause::BadEndpoint);
}

// An endpoint that is a host as written, `host`, without its port.
base::Error missingPort(std::string_view endpoint, std::string_view host) {
    // The host goes into the facts with any brackets it has, so "[::1]" stays "[::1]" and a port
    // can be appended to it directly.
    base::Error err = badEndpoint(endpoint, "missing port");
    base::Facts& f = err.MutableFacts();
    f.Flaw = base::EndpointFlaw::MissingPort;
    f.Host = std::string(host);
    return err;
}

base::Result<HostPort> split(std::string_view endpoint) {
    if (endpoint.empty()) return base::Fail(badEndpoint(endpoint, "empty"));
    HostPort hp;
    std::string_view rest;
    if (endpoint.front() == '[') {
        const auto close = endpoint.find(']');
        if (close == std::string_view::npos) return base::Fail(badEndpoint(endpoint, "missing \"]\""));
        // The front is "[", so `close` is at least 1 and the length cannot wrap. "[]:993" gives an
        // empty host, which inet_pton refuses.
        hp.Host = std::string(endpoint.substr(1, close - 1));
        in6_addr a6{};
        if (::inet_pton(AF_INET6, hp.Host.c_str(), &a6) != 1)
            return base::Fail(badEndpoint(endpoint, "only an IPv6 address goes in brackets"));
        hp.IsIp = true;
        rest = endpoint.substr(close + 1);
        if (rest.empty()) return base::Fail(missingPort(endpoint, endpoint));
        if (rest.front() != ':') return base::Fail(badEndpoint(endpoint, "expected \":\" after \"]\""));
        rest.remove_prefix(1);
    } else {
        // Searching from the end leaves any earlier colon in the host, where the next check finds
        // it: "::1:993" splits into "::1" and "993".
        const auto colon = endpoint.rfind(':');
        if (colon == std::string_view::npos) return base::Fail(missingPort(endpoint, endpoint));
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
    // Here the text ends in the colon just passed, so dropping one character leaves the host as
    // written: "[::1]:" gives "[::1]".
    if (rest.empty()) return base::Fail(missingPort(endpoint, endpoint.substr(0, endpoint.size() - 1)));
    unsigned long port = 0;
    for (const char c : rest) {
        // Testing the range before each digit keeps the value below 655360, so no length of input
        // overflows. "65536" gets through the loop and is caught after it.
        if (c < '0' || c > '9' || port > 65535)
            return base::Fail(badEndpoint(endpoint, "bad port \"" + std::string(rest) + "\""));
        port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (port == 0 || port > 65535) return base::Fail(badEndpoint(endpoint, "bad port \"" + std::string(rest) + "\""));
    hp.Port = std::string(rest);
    return hp;
}

// What follows the scheme of a URL ("imaps://host:993/INBOX" gives "host:993"), up to its
// path; nothing when `endpoint` does not begin with a scheme and "://".
std::optional<std::string_view> afterScheme(std::string_view endpoint) {
    const auto sep = endpoint.find("://");
    if (sep == std::string_view::npos || sep == 0 || !base::IsLetter(endpoint.front())) return std::nullopt;
    for (const char c : endpoint.substr(0, sep))
        if (!base::IsLetter(c) && !base::IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    const std::string_view rest = endpoint.substr(sep + 3);
    return rest.substr(0, rest.find('/'));
}

}  // namespace

base::Result<HostPort> SplitHostPort(std::string_view endpoint) {
    auto hp = split(endpoint);
    if (hp) return hp;
    // A URL fails as a whole, with the text its colons give; the advice can still name the
    // host and port inside it.
    const auto inner = afterScheme(endpoint);
    if (!inner) return hp;
    base::Facts& f = hp.error().MutableFacts();
    f.Flaw = base::EndpointFlaw::Scheme;
    f.Host.clear();
    if (auto within = split(*inner)) {
        // The host is cut from the text because the parsed one has lost its brackets: "[::1]:995"
        // must give "[::1]".
        f.Host = std::string(inner->substr(0, inner->rfind(':')));
        f.Port = within->Port;
    } else if (within.error().Facts().Flaw == base::EndpointFlaw::MissingPort) {
        f.Host = within.error().Facts().Host;
    }
    return hp;
}

}  // namespace net
