/*
 * Feeds Content-Type values to ParseMediaType and compares the returned type, parameters and error
 * with tables. The tables follow the three outcomes a caller must tell apart: a full read with no
 * error, a refusal that leaves the type empty, and a parameter list that cannot be read, where the
 * type stays but the parameters are empty. A last table fixes the wording of the errors. The cases
 * share no state, so a row can be added or moved freely.
 */
#include "platform/mail/media_type.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Params = std::map<std::string, std::string>;

// Numbered sections are joined by number and not by position, so name*1=b, name*0=a, name*2=c
// gives "abc". Joining stops at the first gap: sections 0 and 2 give "a", and section 1 alone
// gives no parameter. A section number with a leading zero is no section, so "a*01" stays an
// ordinary name. In "100%25%zz%" only %25 is an escape, which leaves "100%%zz%".
TEST(ParseMediaType, ReadsTypeAndParameters) {
    struct Case {
        std::string value;
        std::string type;
        // Names are expected in lower case, while values keep the case they were sent in.
        Params params;
    };
    // clang-format off
    const Case cases[] = {
        {"text/plain", "text/plain", {}},
        {"  Multipart/Alternative  ", "multipart/alternative", {}},
        {"TEXT/PLAIN; CharSet=UTF-8", "text/plain", {{"charset", "UTF-8"}}},
        {"multipart/mixed; boundary=\"==b c;d==\"", "multipart/mixed", {{"boundary", "==b c;d=="}}},
        {"multipart/mixed;\r\n\tboundary=abc", "multipart/mixed", {{"boundary", "abc"}}},
        {"text/plain ; charset = us-ascii ; format=flowed", "text/plain",
         {{"charset", "us-ascii"}, {"format", "flowed"}}},
        {"text/plain; name=\"a \\\"quoted\\\" \\\\ name\"", "text/plain", {{"name", "a \"quoted\" \\ name"}}},
        {"text/plain; name=\"\"", "text/plain", {{"name", ""}}},
        {"text/plain; name=\"caf\xc3\xa9\"", "text/plain", {{"name", "caf\xc3\xa9"}}},
        {"text/plain;", "text/plain", {}},
        {"text/plain; charset=utf-8;", "text/plain", {{"charset", "utf-8"}}},
        {"text/plain;; charset=utf-8 ; ;", "text/plain", {{"charset", "utf-8"}}},
        {"text/plain; charset=utf-8; charset=utf-8", "text/plain", {{"charset", "utf-8"}}},
        {"application/vnd.ms-excel+xml", "application/vnd.ms-excel+xml", {}},
        // Continuations and extended values.
        {"message/external-body; access-type=URL; "
         "URL*0=\"ftp://\"; URL*1=\"cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar\"",
         "message/external-body",
         {{"access-type", "URL"}, {"url", "ftp://cs.utk.edu/pub/moore/bulk-mailer/bulk-mailer.tar"}}},
        {"application/x-stuff; title*=us-ascii'en-us'This%20is%20%2A%2A%2Afun%2A%2A%2A",
         "application/x-stuff", {{"title", "This is ***fun***"}}},
        {"application/x-stuff; "
         "title*0*=us-ascii'en'This%20is%20even%20more%20; title*1*=%2A%2A%2Afun%2A%2A%2A%20; title*2=\"isn't it!\"",
         "application/x-stuff", {{"title", "This is even more ***fun*** isn't it!"}}},
        {"text/plain; name*=UTF-8''caf%C3%A9.txt", "text/plain", {{"name", "caf\xc3\xa9.txt"}}},
        {"text/plain; name*=utf-8''%e2%82%ac", "text/plain", {{"name", "\xe2\x82\xac"}}},
        {"text/plain; name*=UTF-8''100%25%zz%", "text/plain", {{"name", "100%%zz%"}}},
        {"text/plain; name*=no-quotes%20here", "text/plain", {{"name", "no-quotes here"}}},
        {"text/plain; name*1=b; name*0=a; name*2=c", "text/plain", {{"name", "abc"}}},
        {"text/plain; name*0=a; name*2=c", "text/plain", {{"name", "a"}}},
        {"text/plain; name*1=b", "text/plain", {}},
        {"text/plain; name=plain; name*=UTF-8''ext", "text/plain", {{"name", "ext"}}},
        {"text/plain; NAME*0=a; Name*1=b", "text/plain", {{"name", "ab"}}},
        {"text/plain; a*01=x", "text/plain", {{"a*01", "x"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        mail::MediaType m = mail::ParseMediaType(c.value);
        // The streamed text is evaluated only when the check fails, which is when Err holds a
        // value, so reading it through the arrow is valid here.
        EXPECT_FALSE(m.Err.has_value()) << c.value << ": " << m.Err->Text();
        EXPECT_EQ(m.Type, c.type) << c.value;
        // Comparing whole maps also catches a raw name such as "title*0*" left beside the joined
        // "title".
        EXPECT_EQ(m.Params, c.params) << c.value;
    }
}

// A value without ";" is taken as a type as a whole, so in "text/plain charset=utf-8" the space
// makes the subtype no token. The last two rows start with a good type, which is cleared again
// once a name comes back with a different value; names are compared in lower case, so CHARSET
// clashes with charset. Repeating the same value is accepted, as the first table shows.
TEST(ParseMediaType, RefusesValue) {
    // clang-format off
    const std::string cases[] = {
        "",
        "   ",
        "; charset=utf-8",
        "text",
        "text/",
        "/plain",
        "text/plain/x",
        "text /plain",
        "te(x)t/plain",
        "text/pl\xc3\xa1in",
        "text/plain charset=utf-8",
        "text/plain; charset=utf-8; CHARSET=latin1",
        "text/plain; a=1; b=2; a=3",
    };
    // clang-format on
    for (const std::string& c : cases) {
        mail::MediaType m = mail::ParseMediaType(c);
        EXPECT_EQ(m.Type, "") << c;
        // Parameters are joined only after the whole list has been read, so b=2, read before the
        // clash over "a", must not show up.
        EXPECT_TRUE(m.Params.empty()) << c;
        EXPECT_TRUE(m.Err.has_value()) << c;
    }
}

// A value ends where its token or closing quote ends, and the next thing must be ";". So "a=b=c"
// reads a as "b" and then fails on "=c", and the "y" after "x" in quotes fails the same way.
TEST(ParseMediaType, UnreadableParametersKeepTheType) {
    // clang-format off
    const std::string cases[] = {
        "text/plain; =x",
        "text/plain; charset",
        "text/plain; charset=",
        "text/plain; charset=\"open",
        "text/plain; charset=utf-8 junk",
        "text/plain; charset=utf-8; @",
        "text/plain; a=b=c",
        "text/plain; a=(x)",
        "text/plain; charset=utf-8; name=\"x\"y",
    };
    // clang-format on
    for (const std::string& c : cases) {
        mail::MediaType m = mail::ParseMediaType(c);
        EXPECT_EQ(m.Type, "text/plain") << c;
        // Parameters that were read before the bad one are dropped as well, such as charset in the
        // rows that fail later.
        EXPECT_TRUE(m.Params.empty()) << c;
        EXPECT_TRUE(m.Err.has_value()) << c;
    }
}

// The repeated name is reported in lower case, so "A=2" after "a=1" names "a". The quoted part of
// an unreadable parameter starts after its ";" and white space, which gives "=x".
TEST(ParseMediaType, ErrorTexts) {
    struct Case {
        std::string value;
        std::string error;
    };
    // clang-format off
    const Case cases[] = {
        {"", "mail: empty media type"},
        {"text", "mail: malformed media type \"text\""},
        {"text/plain; a=1; A=2", "mail: media type parameter \"a\" given twice"},
        {"text/plain; =x", "mail: malformed media type parameter \"=x\""},
    };
    // clang-format on
    for (const Case& c : cases) {
        mail::MediaType m = mail::ParseMediaType(c.value);
        // Stops the test here when there is no error, because the next line reads through Err.
        ASSERT_TRUE(m.Err.has_value()) << c.value;
        EXPECT_EQ(m.Err->Text(), c.error) << c.value;
    }
}

}  // namespace
