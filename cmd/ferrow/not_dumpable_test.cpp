#include "cmd/ferrow/not_dumpable.hpp"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// In a child, so that the test process itself stays as it was; the child is made dumpable
// first, whatever it inherited, so that the change is the function's.
TEST(MarkNotDumpable, LeavesTheProcessNotDumpable) {
    EXPECT_EXIT(
        {
            if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || ::prctl(PR_GET_DUMPABLE) != 1) std::_Exit(3);
            ferrow::MarkNotDumpable();
            std::_Exit(::prctl(PR_GET_DUMPABLE) == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
