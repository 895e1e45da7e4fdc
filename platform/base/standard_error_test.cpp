/*
 * Checks the masking at two levels: a table drives the pure function base::Hidden, and a second
 * test captures what WriteStderr really sends out. The list of hidden texts is shared by the whole
 * process, so the second test ends by registering an empty one, which leaves nothing hidden for
 * tests that run later.
 */
#include "platform/base/standard_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/stderr_capture.hpp"

namespace {

// In the "either form" row both texts match at the first "a"; the six bytes of "abcdef" win
// although "abcd" matches too, which leaves "x***y" and not "x***efy".
TEST(Hidden, ReplacesEverySecretByStars) {
    struct Case {
        std::string name;
        std::vector<std::string> secrets;
        std::string in;
        std::string want;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"none held",                 {"hunter2"},            "LOGIN failed",                "LOGIN failed"},
        {"whole text",                {"hunter2"},            "hunter2",                     "***"},
        {"start, middle and end",     {"hunter2"},            "hunter2 a hunter2 b hunter2", "*** a *** b ***"},
        {"side by side",              {"abcd"},               "abcdabcd",                    "******"},
        {"the longest form wins",     {"pa\"ss", "pa\\\"ss"}, "b'\"pa\\\"ss\"' and pa\"ss",  "b'\"***\"' and ***"},
        {"either form, in any order", {"abcdef", "abcd"},     "xabcdefy abcdx",              "x***y ***x"},
        {"a cut form stays",          {"hunter2"},            "hunter hunter2",              "hunter ***"},
        {"no secrets",                {},                     "hunter2",                     "hunter2"},
        {"an empty secret",           {""},                   "text",                        "text"},
        {"empty text",                {"hunter2"},            "",                            ""},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(base::Hidden(c.in, c.secrets), c.want) << c.name;
}

// What goes to standard error after the secrets are registered shows none of them, from any
// thread; registering an empty list shows everything again.
TEST(WriteStderr, HidesTheRegisteredSecrets) {
    support::StderrCapture capture;
    // The escaped form needs an entry of its own, since "hunter2" does not occur in it.
    base::HideOnStandardError({"hunter2", "hunter\\\"2", ""});
    base::WriteStderr("imap: BAD b'\"hunter\\\"2\"'\n");
    // Joined at once, so that the write is over before the list is emptied and the capture stops.
    std::thread([] { base::WriteStderr("a log line quoting hunter2\n"); }).join();
    base::HideOnStandardError({});
    base::WriteStderr("shown: hunter2\n");
    EXPECT_EQ(capture.Stop(), "imap: BAD b'\"***\"'\na log line quoting ***\nshown: hunter2\n");
}

}  // namespace
