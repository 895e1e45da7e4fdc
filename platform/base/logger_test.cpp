/*
 * Checks the line format in fixed zones, then that lines from several threads do not mix. The
 * second test captures standard error and matches every line against one pattern.
 */
#include "platform/base/logger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_zone.hpp"
#include "tests/support/stderr_capture.hpp"

namespace {

TEST(Logger, FormatsTheLocalDateAndTime) {
    // 2023-03-14 14:26:53 UTC.
    const long long t = 1678804013;
    {
        support::ScopedZone zone("UTC");
        EXPECT_EQ(logging::FormatLine(t, "hello"), "2023/03/14 14:26:53 hello\n");
    }
    {
        // POSIX zone strings count hours west of UTC, so EET-2 is two hours ahead: 14:26 becomes
        // 16:26.
        support::ScopedZone zone("EET-2");
        EXPECT_EQ(logging::FormatLine(t, "x"), "2023/03/14 16:26:53 x\n");
    }
}

TEST(Logger, LinesOfConcurrentWritersStayWhole) {
    support::StderrCapture capture;
    constexpr int threads = 8, lines = 200;
    const std::string payload(3000, 'x');  // beyond the size that a pipe writes atomically
    {
        // The jthreads join when this block closes, so every line is written before the capture
        // stops.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i) logging::Line("t" + std::to_string(t) + " " + payload);
            });
    }
    std::istringstream in(capture.Stop());
    const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t\d x{3000})");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << "broken line " << count;
    }
    // The pattern cannot notice a line that is missing; the total of 8 * 200 = 1600 can.
    EXPECT_EQ(count, threads * lines);
}

}  // namespace
