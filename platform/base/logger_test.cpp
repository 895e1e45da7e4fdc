#include "platform/base/logger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(Logger, FormatsTheLocalDateAndTime) {
    // 2023-03-14 14:26:53 UTC.
    const long long t = 1678804013;
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(logging::FormatLine(t, "hello"), "2023/03/14 14:26:53 hello\n");
    setenv("TZ", "EET-2", 1);
    tzset();
    EXPECT_EQ(logging::FormatLine(t, "x"), "2023/03/14 16:26:53 x\n");
    unsetenv("TZ");
    tzset();
}

TEST(Logger, LinesOfConcurrentWritersStayWhole) {
    char path[] = "/tmp/ferrow-logger-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    constexpr int threads = 8, lines = 200;
    const std::string payload(3000, 'x');  // beyond the size that a pipe writes atomically
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i) logging::Line("t" + std::to_string(t) + " " + payload);
            });
    }
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(fd);
    std::ifstream in(path);
    const std::regex whole(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t\d x{3000})");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_TRUE(std::regex_match(line, whole)) << "broken line " << count;
    }
    EXPECT_EQ(count, threads * lines);
    unlink(path);
}

}  // namespace
