// IMAP server responses, as the client reads them. The first byte picks the size of the
// pieces in which the rest arrives. The framer must cut the same responses whatever the
// piece size; every frame then goes through the response and value parsers; and the whole
// input plays the server's side of a session through the client itself (greeting, LOGIN,
// EXAMINE, FETCH in the steps the mail reader takes, LOGOUT) over a connection in memory, with the same outcome
// whatever the piece size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/client.hpp"
#include "platform/imap/wire.hpp"
#include "platform/mail/message.hpp"
#include "tests/fakes/memory_conn.hpp"

namespace {

// Small enough that the fuzzer meets the bound of the line text.
constexpr std::size_t maxLine = 512;

struct Framed {
    std::vector<imap::Frame> Frames;
    std::optional<std::string> Failure;
};

Framed frame(std::string_view wire, std::size_t pieceSize, std::size_t lineBound = maxLine) {
    imap::Framer framer(lineBound);
    Framed out;
    for (std::size_t at = 0; at < wire.size(); at += pieceSize) {
        auto fed = framer.Feed(wire.substr(at, pieceSize), out.Frames);
        if (!fed) {
            out.Failure = fed.error().Text();
            break;
        }
    }
    return out;
}

bool same(const Framed& a, const Framed& b) {
    if (a.Failure != b.Failure || a.Frames.size() != b.Frames.size()) return false;
    for (std::size_t i = 0; i < a.Frames.size(); ++i) {
        if (a.Frames[i].Lines != b.Frames[i].Lines || a.Frames[i].Literals != b.Frames[i].Literals) return false;
    }
    return true;
}

template <class T>
void note(std::string& log, std::string_view step, const base::Result<T>& r) {
    log += std::string(step) + (r ? " ok\n" : " failed: " + r.error().Text() + "\n");
}

// Plays the session and tells what it gave: every step's outcome, every result delivered,
// and what the client wrote.
std::string session(std::string_view wire, std::size_t pieceSize) {
    std::string written;
    std::string log;
    auto client = imap::Client::Open(std::make_unique<fakes::MemoryConn>(std::string(wire), pieceSize, written));
    note(log, "connect", client);
    if (!client) return log;
    note(log, "login", client->Login("u", "p"));
    const auto inbox = client->Select("INBOX", true);
    note(log, "select", inbox);
    std::vector<imap::FetchResult> results;
    base::Result<> fetched = client->BeginFetch(imap::SequenceSet(1, inbox ? inbox->Messages : 0), "(ENVELOPE BODY[])");
    // Each step reads or handles what an earlier read framed, so the steps end with the input.
    for (bool done = !fetched; !done;) {
        auto step = client->FetchSome(results);
        if (!step) fetched = base::Fail(step.error());
        done = !step || *step;
    }
    note(log, "fetch", fetched);
    for (imap::FetchResult& r : results) {
        log += "result " + std::to_string(r.SeqNum) + (r.Envelope ? " with envelope\n" : "\n");
        for (auto& [section, content] : r.Sections) {
            log += "[" + section + "] " + (content ? *content : "NIL") + "\n";
            if (content) (void)mail::ReadMessage(std::move(*content));
        }
    }
    note(log, "logout", client->SendLogout());
    return log + written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t pieceSize = 1 + data[0];
    const std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);

    Framed pieces = frame(wire, pieceSize);
    if (!same(pieces, frame(wire, wire.size() + 1))) std::abort();
    for (imap::Frame& f : pieces.Frames) {
        (void)imap::ParseValue(f);
        (void)imap::ParseResponse(std::move(f));
    }
    // Unless the stream breaks the framing (after which how far the client got depends on
    // when it met the broken bytes), the session must not depend on how the bytes arrived.
    const std::string inPieces = session(wire, pieceSize);
    if (!frame(wire, wire.size() + 1, imap::Framer::DefaultMaxLine).Failure &&
        inPieces != session(wire, wire.size() + 1))
        std::abort();
    return 0;
}
