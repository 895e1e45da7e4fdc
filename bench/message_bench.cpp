/*
 * Measures the speed of parsing a mail header block, a whole message and a single date. The two
 * text benchmarks share one synthetic header and build their input before the timed loop, so only
 * parsing is counted. Each result goes through DoNotOptimize, which keeps the compiler from
 * dropping the work.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "platform/mail/header_block.hpp"
#include "platform/mail/message.hpp"

namespace {

// A header block as mail servers deliver it: trace fields, a folded signature, addresses.
std::string typicalHeader() {
    std::string h;
    for (int i = 0; i < 4; ++i)
        h += "Received: from mail-relay" + std::to_string(i) +
             ".example.net (mail-relay.example.net [192.0.2.17])\r\n"
             "\tby mx.example.org (Postfix) with ESMTPS id 4Q2xYz1abcz9tKq\r\n"
             "\tfor <user@example.org>; Tue, 14 Mar 2023 09:26:53 -0500 (EST)\r\n";
    // The lines starting with a tab continue the field above, so the parser has to unfold them.
    h += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=sel1;\r\n"
         "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
         "\tb=dzdVyOfAKCdLXdJOc9G2q8LoXSlEniSbav+yuU4zGeeruD00lszZVoG4ZHRNiYzR\r\n";
    // The closing empty line ends the header block; WholeMessage relies on it, since what it
    // appends must be read as body.
    h += "Message-ID: <20230314092653.12345@example.net>\r\n"
         "Date: Tue, 14 Mar 2023 09:26:53 -0500\r\n"
         "From: \"Sender Name\" <sender@example.net>\r\n"
         "To: user@example.org\r\n"
         "Subject: =?UTF-8?Q?Quarterly_report_=E2=80=93_draft?=\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"000000000000abcdef0123456789\"\r\n"
         "X-Spam-Status: No, score=-0.1 required=5.0 tests=DKIM_SIGNED,DKIM_VALID\r\n"
         "\r\n";
    return h;
}

void HeaderBlock(benchmark::State& state) {
    const std::string text = typicalHeader();
    for (auto _ : state) {
        auto block = mail::detail::ParseHeaderBlock(text);
        benchmark::DoNotOptimize(block);
    }
    // Iterations times input size lets the library report bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(HeaderBlock);

void WholeMessage(benchmark::State& state) {
    // The body is 4096 bytes in one line without a line break.
    const std::string text = typicalHeader() + std::string(4096, 'x');
    for (auto _ : state) {
        auto m = mail::ReadMessage(text);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(WholeMessage);

// Sets no byte count, so it reports time per call only; the input ends in a parenthesised zone
// comment that the parser must also handle.
void Date(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(mail::ParseDate("Tue, 14 Mar 2023 09:26:53 -0500 (EST)"));
}
BENCHMARK(Date);

}  // namespace
