#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

// Sends what the process writes to standard error into an unnamed temporary file for the
// life of the object, so that a test can check the lines written by the code it calls.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Restores standard error and gives everything written meanwhile. Later calls give the
    // same text.
    std::string Stop();

    // Stop, then the lines written, each without its "YYYY/MM/DD HH:MM:SS " time stamp (a
    // line without one is kept whole, so that it shows in a failure).
    std::vector<std::string> Lines();

private:
    int saved = -1;
    int fd = -1;
    std::string text;
};

// `line` without a leading "YYYY/MM/DD HH:MM:SS " time stamp, or whole when it has none.
std::string_view WithoutStamp(std::string_view line);

}  // namespace support
