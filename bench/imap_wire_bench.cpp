// Throughput of the IMAP wire reader on a fixed synthetic FETCH reply: the framer alone,
// and the framer followed by the response parser, as the client runs them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/wire.hpp"

namespace {

constexpr int messages = 200;
constexpr std::size_t literalSize = 3 * 1024;

// A message text of exactly `size` bytes: a header block, then lines of words.
std::string messageText(int i, std::size_t size) {
    std::string m = "Return-Path: <sender" + std::to_string(i) +
                    "@example.net>\r\n"
                    "Received: from relay.example.net (relay.example.net [192.0.2.17])\r\n"
                    "\tby mx.example.org with ESMTPS id 4Q2xYz1abcz9tKq; Tue, 14 Mar 2023 09:26:53 -0500\r\n"
                    "Date: Tue, 14 Mar 2023 09:26:53 -0500\r\n"
                    "From: \"Sender Name\" <sender@example.net>\r\n"
                    "To: user@example.org\r\n"
                    "Subject: Report number " +
                    std::to_string(i) +
                    "\r\n"
                    "Message-ID: <" +
                    std::to_string(i) +
                    "@example.net>\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "\r\n";
    static constexpr std::string_view words[] = {"the ",    "quarterly ", "numbers ", "are ", "in, ",
                                                 "see ",    "attached ",  "{5} ",     "A1 ",  "OK ",
                                                 "review ", "before ",    "friday ",  "and ", "reply "};
    std::size_t w = static_cast<std::size_t>(i);
    std::size_t column = 0;
    while (m.size() < size - 2) {
        std::string_view word = words[w++ % std::size(words)];
        if (column + word.size() > 72) {
            m += "\r\n";
            column = 0;
            continue;
        }
        m += word;
        column += word.size();
    }
    m.resize(size - 2, '.');
    m += "\r\n";
    return m;
}

// The reply to FETCH 1:N (ENVELOPE BODY[]) as a server sends it, with its tagged completion;
// without the envelope, the reply to FETCH 1:N (BODY[]).
std::string fetchReply(bool envelope) {
    std::string wire;
    for (int i = 1; i <= messages; ++i) {
        const std::string body = messageText(i, literalSize);
        if (!envelope) {
            wire +=
                "* " + std::to_string(i) + " FETCH (BODY[] {" + std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
            continue;
        }
        wire += "* " + std::to_string(i) + " FETCH (ENVELOPE (\"Tue, 14 Mar 2023 09:26:53 -0500\" \"Report number " +
                std::to_string(i) +
                "\" ((\"Sender Name\" NIL \"sender\" \"example.net\")) ((\"Sender Name\" NIL \"sender\" "
                "\"example.net\")) ((\"Sender Name\" NIL \"sender\" \"example.net\")) ((NIL NIL \"user\" "
                "\"example.org\")) NIL NIL NIL \"<" +
                std::to_string(i) + "@example.net>\") BODY[] {" + std::to_string(body.size()) + "}\r\n";
        wire += body;
        wire += ")\r\n";
    }
    wire += "A4 OK Fetch completed (0.012 + 0.000 + 0.011 secs).\r\n";
    return wire;
}

const std::string& reply(bool envelope = true) {
    static const std::string withEnvelope = fetchReply(true);
    static const std::string bodyOnly = fetchReply(false);
    return envelope ? withEnvelope : bodyOnly;
}

// Feeds the reply in chunks of state.range(0) bytes, as reads from the connection deliver
// it, and hands each completed frame on like the client does. state.range(1), when given,
// says whether the responses carry an envelope.
template <class OnFrame>
void feedAll(benchmark::State& state, OnFrame onFrame) {
    const std::string& wire = reply(state.range(1) != 0);
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    std::vector<imap::Frame> frames;
    for (auto _ : state) {
        imap::Framer framer;
        for (std::size_t off = 0; off < wire.size(); off += chunk) {
            frames.clear();
            auto fed = framer.Feed(std::string_view(wire).substr(off, chunk), frames);
            if (!fed) {
                state.SkipWithError(fed.error().Text().c_str());
                return;
            }
            for (imap::Frame& f : frames) onFrame(f);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(wire.size()));
    state.counters["responses/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * (messages + 1), benchmark::Counter::kIsRate);
}

void Framing(benchmark::State& state) {
    feedAll(state, [](imap::Frame& f) { benchmark::DoNotOptimize(f.Literals.data()); });
}
// 16 KiB is one TLS record, what one read of a TLS connection usually delivers.
BENCHMARK(Framing)->ArgNames({"chunk", "envelope"})->Args({16 * 1024, 1})->Args({64 * 1024, 1})->Args({1460, 1});

void FramingAndParsing(benchmark::State& state) {
    feedAll(state, [&](imap::Frame& f) {
        auto r = imap::ParseResponse(std::move(f));
        if (!r) state.SkipWithError(r.error().Text().c_str());
        benchmark::DoNotOptimize(r);
    });
}
BENCHMARK(FramingAndParsing)
    ->ArgNames({"chunk", "envelope"})
    ->Args({16 * 1024, 1})
    ->Args({64 * 1024, 1})
    ->Args({16 * 1024, 0});

}  // namespace
