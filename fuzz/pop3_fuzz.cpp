// POP3 server replies, as the client reads them. The first byte picks the size of the
// pieces in which the rest arrives. The input plays the server's side of the session the
// reader holds (greeting, CAPA, USER, PASS, LIST, RETR newest first, sent ahead of their
// replies a few at a time when the CAPA reply names PIPELINING, RSET) through the client
// over a connection in memory; every retrieved text goes through the message parser. What
// the session yields must be the same whatever the piece size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mail/message.hpp"
#include "platform/pop3/client.hpp"
#include "tests/fakes/memory_conn.hpp"

namespace {

// Enough retrievals to cover the loop; each costs at least a status line of input anyway.
constexpr std::size_t maxRetrievals = 32;

// RETRs sent ahead at most, when pipelining: small, so that short inputs refill it too.
constexpr std::size_t window = 3;

// Appends the outcome of one step: its value, or its failure's text.
template <class T>
void note(std::string& log, const base::Result<T>& r) {
    if (!r) {
        log += "! " + r.error().Text() + "\n";
        return;
    }
    log += "ok\n";
}

std::string session(std::string_view wire, std::size_t pieceSize) {
    std::string written;
    std::string log;
    auto client = pop3::Client::Open(std::make_unique<fakes::MemoryConn>(std::string(wire), pieceSize, written));
    note(log, client);
    if (!client) return log;
    const auto caps = client->Capabilities();
    note(log, caps);
    const bool pipelining = caps && std::find(caps->begin(), caps->end(), "PIPELINING") != caps->end();
    const auto login = client->Login("user@example.org", "secret");
    note(log, login);
    if (login) {
        const auto listing = client->List();
        note(log, listing);
        if (listing) {
            std::vector<std::int64_t> numbers;
            for (auto it = listing->rbegin(); it != listing->rend() && numbers.size() < maxRetrievals; ++it)
                numbers.push_back(it->Number);
            const std::size_t most = pipelining ? window : 1;
            std::size_t sent = 0;
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const std::size_t more = std::min(most - client->Outstanding(), numbers.size() - sent);
                if (more > 0) {
                    client->SendRetrieves(std::span(numbers).subspan(sent, more),
                                          pipelining && sent + more == numbers.size());
                    sent += more;
                }
                log += std::to_string(numbers[i]) + "\n";
                auto text = client->ReadRetrieved();
                note(log, text);
                if (!text) break;
                log += *text + "\n";
                auto message = mail::ReadMessage(std::move(*text));
                note(log, message);
                if (!message) break;
            }
        }
    }
    const auto reset = client->Reset();
    note(log, reset);
    if (reset) log += *reset + "\n";
    return log + written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pieceSize = 1 + data[0];
    const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t lf = wire.find('\n', at);
        const std::string_view line = wire.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        (void)pop3::ParseStatus(line);
        (void)pop3::ParseListing(line);
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    if (session(wire, pieceSize) != session(wire, wire.size() + 1)) std::abort();
    return 0;
}
