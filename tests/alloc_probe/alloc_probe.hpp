#pragma once

#include <cstddef>

// A test-only replacement of the global allocation functions that remembers the largest
// single request, so that a test can tell that a size announced by a peer was never
// reserved. Linked into test binaries only.
namespace support {

void ResetLargestAllocation();
std::size_t LargestAllocation();

}  // namespace support
