/*
 * Ties a scratch directory's life to an object, with `path` set only once creation succeeds, so
 * the destructor knows whether to delete.
 */
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace support {

TempDir::TempDir() {
    std::string pattern = ::testing::TempDir() + "ferrow-XXXXXX";
    // mkdtemp overwrites the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a directory under " << ::testing::TempDir();
        return;
    }
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    const std::string file = path + "/" + name;
    // The temporary stream closes at the semicolon, flushing the content before the path is
    // returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

}  // namespace support
