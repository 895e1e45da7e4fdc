/*
 * Puts an unlinked temporary file in the place of descriptor 2, so writes through stdio and
 * straight to the descriptor are both caught. Stop puts the old descriptor back and reads the
 * file; Lines and the destructor go through it, and a negative `saved` marks a capture that has
 * ended or never began.
 */
#include "tests/support/stderr_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace support {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    std::string name = ::testing::TempDir() + "stderr-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot make a file for standard error under " << ::testing::TempDir();
        return;
    }
    ::unlink(name.c_str());
    saved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    (void)Stop();
    if (fd >= 0) ::close(fd);
}

std::string StderrCapture::Stop() {
    if (saved < 0) return text;
    // Text still buffered in stderr must reach the file before the descriptor changes back, or it
    // would go to the real standard error.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    saved = -1;
    char buf[4096];
    // Reads from offset 0 with pread, since the writes have moved the file's own offset to its
    // end.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

std::vector<std::string> StderrCapture::Lines() {
    const std::string all = Stop();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.emplace_back(WithoutStamp(std::string_view(all).substr(start, nl - start)));
    if (start < all.size()) lines.emplace_back(WithoutStamp(std::string_view(all).substr(start)));
    return lines;
}

std::string_view WithoutStamp(std::string_view line) {
    // A 9 stands for any digit.
    static constexpr std::string_view pattern = "9999/99/99 99:99:99 ";
    if (line.size() < pattern.size()) return line;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == '9' ? !digit : line[i] != pattern[i]) return line;
    }
    return line.substr(pattern.size());
}

}  // namespace support
