// Seeding the private mail server: messages keep the order given, also across seeds,
// arrive unread, and each test's account is its own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/dovecot.hpp"

namespace {

// Fixture on the Dovecot test base; its one helper turns doveadm's table into a list that can be
// compared whole, so order, gaps and extras all show in one check.
class Seed : public e2e::DovecotTest {
protected:
    // The Message-ID of each message in UID order, as the server reads them.
    std::vector<std::string> messageIds(const e2e::User& user) {
        // The expectation records a failed fetch without ending the test; the empty list returned
        // below then fails the caller's comparison as well.
        auto r = Server().Doveadm({"-f", "tab", "fetch", "-u", user.Name, "hdr.message-id", "ALL"});
        EXPECT_TRUE(r) << r.error().Text();
        std::vector<std::string> ids;
        if (!r) return ids;
        // The first line is the column header of the tab format, so reading starts at the LF that
        // ends it.
        std::size_t at = r->Out.find('\n');
        // The second condition stops at the final LF, after which there is no further row.
        while (at != std::string::npos && at + 1 < r->Out.size()) {
            const std::size_t end = r->Out.find('\n', at + 1);
            // For "h\n<a>\n", `at` is 1 and `end` is 5, so three characters from index 2 are
            // taken: "<a>". A last row without LF runs to the end of the text.
            std::string id = r->Out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (!id.empty()) ids.push_back(id);
            at = end;
        }
        return ids;
    }
};

TEST_F(Seed, MessagesKeepTheGivenOrderAcrossSeedsAndArriveUnread) {
    auto user = Server().NewUser("seed-order");
    ASSERT_TRUE(user) << user.error().Text();
    // The first and last swapped, so the given order is not the order of the Date headers.
    std::vector<e2e::TestMessage> first = e2e::Assortment(12);
    std::swap(first[0], first[11]);
    // The second seed goes on top of the twelve messages already there, so 14 are expected in
    // total.
    const std::vector<e2e::TestMessage> second{e2e::LargeMessage(40, 300000), e2e::PlainMessage(41)};
    auto seeded = Server().Seed(*user, first);
    ASSERT_TRUE(seeded) << seeded.error().Text();
    seeded = Server().Seed(*user, second);
    ASSERT_TRUE(seeded) << seeded.error().Text();

    std::vector<std::string> want;
    for (const e2e::TestMessage& m : first) want.push_back(m.MessageId);
    for (const e2e::TestMessage& m : second) want.push_back(m.MessageId);
    EXPECT_EQ(messageIds(*user), want);

    auto flags = Server().Flags(*user);
    ASSERT_TRUE(flags) << flags.error().Text();
    ASSERT_EQ(flags->Count(), want.size()) << flags->Text();
    for (std::size_t i = 0; i < flags->Count(); ++i) {
        // UIDs must run from 1 without gaps, in step with the list position.
        EXPECT_EQ(flags->Messages[i].Uid, i + 1);
        EXPECT_EQ(flags->Messages[i].Flags, "") << "uid " << flags->Messages[i].Uid;
    }
}

TEST_F(Seed, FlagListingShowsAChangeAndAccountsStaySeparate) {
    auto reader = Server().NewUser("seed-reader");
    auto other = Server().NewUser("seed-other");
    ASSERT_TRUE(reader) << reader.error().Text();
    ASSERT_TRUE(other) << other.error().Text();
    EXPECT_NE(reader->Password, other->Password);
    // Only `reader` is seeded, so the zero count for `other` below shows that nothing crosses
    // between accounts.
    ASSERT_TRUE(Server().Seed(*reader, e2e::Assortment(3)));

    auto empty = Server().Flags(*other);
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_EQ(empty->Count(), 0u) << empty->Text();

    auto before = Server().Flags(*reader);
    ASSERT_TRUE(before) << before.error().Text();
    // The flags are added as \Seen \Flagged but expected back as \Flagged \Seen: the listing does
    // not follow the order of the command.
    ASSERT_TRUE(Server().Doveadm({"flags", "add", "\\Seen \\Flagged", "-u", reader->Name, "UID", "2"}));
    auto after = Server().Flags(*reader);
    ASSERT_TRUE(after) << after.error().Text();
    EXPECT_NE(*before, *after);
    const e2e::FlagListing want{{{1, ""}, {2, "\\Flagged \\Seen"}, {3, ""}}};
    EXPECT_EQ(*after, want);
}

}  // namespace
