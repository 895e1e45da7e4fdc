#pragma once

#include <string>

namespace support {

// A fresh empty directory under the test framework's temporary directory, removed with
// everything in it when the object ends. Path() is empty (and the test failed) when the
// directory could not be made.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }

    // Writes `content` to the file `name` in the directory and gives the file's path.
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::string path;
};

}  // namespace support
