// Throughput of the command's output path on fixed synthetic messages: the JSON string
// writer, the JSON array of records, line-end normalisation, and one whole message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/ferrow/json_writer.hpp"
#include "cmd/ferrow/render.hpp"
#include "platform/mail/message.hpp"

namespace {

// About `size` bytes of body text in lines of words with CR LF line ends; `accented`
// mixes in two-byte and three-byte UTF-8 characters.
std::string bodyText(std::size_t size, bool accented) {
    static constexpr std::string_view plain[] = {"the ",    "quarterly ",    "numbers ", "are ",    "in, ",
                                                 "see ",    "\"attached\" ", "<b>",      "review ", "before ",
                                                 "friday ", "and ",          "reply ",   "a & b ",  "tab\t"};
    static constexpr std::string_view mixed[] = {"Grüße ", "café ", "naïve ", "résumé ", "€ ", "日本 ", "the ", "and "};
    std::string out;
    std::size_t column = 0;
    std::size_t w = 0;
    while (out.size() < size) {
        const std::string_view word =
            accented && w % 2 == 0 ? mixed[(w / 2) % std::size(mixed)] : plain[w % std::size(plain)];
        ++w;
        if (column + word.size() > 72) {
            out += "\r\n";
            column = 0;
        }
        out += word;
        column += word.size();
    }
    return out;
}

void JSONString(benchmark::State& state) {
    const std::string text = bodyText(4096, state.range(0) != 0);
    std::string out;
    for (auto _ : state) {
        // Emptying the string rather than making a new one lets later iterations reuse its
        // storage, so the figure is mostly escaping and not allocation.
        out.clear();
        ferrow::AppendJSONString(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetLabel(state.range(0) != 0 ? "utf-8" : "ascii");
}
BENCHMARK(JSONString)->Arg(0)->Arg(1);

void RecordsJSON(benchmark::State& state) {
    std::vector<ferrow::Record> records;
    std::int64_t bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        records.push_back({"23-03-14T14:26Z", "\"Sender Name\" <sender@example.net>",
                           "Report number " + std::to_string(i), ferrow::NormalizeBody(bodyText(3000, i % 4 == 0))});
        const ferrow::Record& r = records.back();
        bytes += static_cast<std::int64_t>(r.T.size() + r.From.size() + r.Subject.size() + r.Body.size());
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        ferrow::RecordsJSONWriter writer;
        for (const ferrow::Record& r : records) writer.Add(out, r);
        writer.End(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
}
BENCHMARK(RecordsJSON)->Unit(benchmark::kMillisecond);

void NormalizeBody(benchmark::State& state) {
    const std::string text = bodyText(4096, false);
    for (auto _ : state) {
        std::string out = ferrow::NormalizeBody(text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(NormalizeBody);

// A whole message rendered and appended to the output as a text block (range 0) or a JSON
// record (range 1), with the default body limit (range 4096) or the whole body (range -1):
// parsing, body reading, normalisation, the date, and the output.
void RenderMessage(benchmark::State& state) {
    const std::string text = "Date: Tue, 14 Mar 2023 09:26:53 -0500\r\nFrom: \"Sender Name\" <sender@example.net>\r\n"
                             "To: user@example.org\r\nSubject: Quarterly report\r\nMessage-ID: <1@example.net>\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
                             bodyText(3000, false);
    const bool json = state.range(0) != 0;
    const std::int64_t bodyLimit = state.range(1);
    std::string out;
    for (auto _ : state) {
        auto message = mail::ReadMessage(text);
        if (!message) {
            state.SkipWithError(message.error().Text().c_str());
            return;
        }
        const ferrow::Record r = ferrow::RenderMessage(*message, bodyLimit);
        out.clear();
        ferrow::RecordsJSONWriter writer;
        if (json)
            writer.Add(out, r);
        else
            ferrow::AppendBlock(out, r, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.SetLabel(std::string(json ? "json" : "text") + (bodyLimit < 0 ? ", whole body" : ""));
}
BENCHMARK(RenderMessage)->Args({0, 4096})->Args({1, 4096})->Args({0, -1})->Args({1, -1});

}  // namespace
