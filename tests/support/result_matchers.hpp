#pragma once

#include <gmock/gmock.h>

#include <string>

#include "platform/base/error.hpp"

// Matchers for base::Result. A failed expectation prints the error's text, so that a test
// need not add it by hand.
namespace support {

// The name of `kind` as the code spells it, for failure messages.
inline const char* KindName(base::Error::Kind kind) {
    switch (kind) {
    case base::Error::Kind::Generic: return "Generic";
    case base::Error::Kind::Eof: return "Eof";
    case base::Error::Kind::Timeout: return "Timeout";
    case base::Error::Kind::Closed: return "Closed";
    case base::Error::Kind::Syntax: return "Syntax";
    case base::Error::Kind::Range: return "Range";
    }
    return "unknown";
}

// The result holds a value (or, for Result<>, no error).
MATCHER(Succeeds, "succeeds") {
    if (arg.has_value()) return true;
    *result_listener << "failed with \"" << arg.error().Text() << "\"";
    return false;
}

// The result is a failure whose text matches `text`: a string for the whole text, or a
// string matcher such as HasSubstr.
MATCHER_P(FailsWith, text, "fails with a text that " + ::testing::DescribeMatcher<const std::string&>(text)) {
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with \"" << arg.error().Text() << "\"";
    return ::testing::SafeMatcherCast<const std::string&>(text).Matches(arg.error().Text());
}

// The result is a failure of the given base::Error::Kind.
MATCHER_P(FailsWithKind, kind, std::string("fails with kind ") + support::KindName(kind)) {
    if (arg.has_value()) {
        *result_listener << "succeeded";
        return false;
    }
    *result_listener << "failed with kind " << support::KindName(arg.error().GetKind()) << ": \"" << arg.error().Text()
                     << "\"";
    return arg.error().GetKind() == kind;
}

}  // namespace support
