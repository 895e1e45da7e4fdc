#include "email.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "email_internal.hpp"
#include "platform/mail/message.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

TEST(NewEmailer, AccountFromTheEnvironment) {
    struct Case {
        std::optional<std::string> from, password;
        std::string wantFrom, wantPassword;
    };
    // clang-format off
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", ""},
        {"me@example.org", "s3cret", "me@example.org", "s3cret"},
        {"", "", "", ""},  // present but empty wins over the fallback
    };
    // clang-format on
    for (const Case& c : cases) {
        support::ScopedEnv env;
        env.Put("FROM", c.from);
        env.Put("PASSWORD", c.password);
        env.Set("from", "not-this");
        const velkin::Emailer e = velkin::NewEmailer();
        EXPECT_EQ(e.From, c.wantFrom);
        EXPECT_EQ(e.Password, c.wantPassword);
        EXPECT_EQ(e.POP3, "");
        EXPECT_EQ(e.IMAP, "");
        EXPECT_EQ(e.Limit, 0);
    }
}

// The caller of a reader takes the messages and may stop taking them; putting, offering and
// closing belong to the reader, through its QueueWriter.
template <class Q>
concept TakingSide = requires(Q& q, const Q& c) {
    q.Take();
    c.Closed();
    q.Stop();
    c.Stopped();
    c.WaitForTasks(std::chrono::milliseconds(0));
};
template <class Q>
concept Puts = requires(Q& q, mail::Message m) {
    q.Put(std::move(m));
};
template <class Q>
concept Offers = requires(Q& q, mail::Message m) {
    q.Offer(std::move(m));
};
template <class Q>
concept Closes = requires(Q& q) {
    q.Close();
};
template <class Q>
concept WritingSide = Puts<Q> && Offers<Q> && Closes<Q>;
static_assert(TakingSide<velkin::MessageQueue>);
static_assert(!Puts<velkin::MessageQueue> && !Offers<velkin::MessageQueue> && !Closes<velkin::MessageQueue>);
static_assert(WritingSide<velkin::QueueWriter>);

// The forms hidden on standard error: the password as sent raw, and the inside of IMAP's
// quoted string where escapes make it differ; a literal carries the raw bytes.
TEST(PasswordForms, AsTheReadersSendIt) {
    struct Case {
        std::string password;
        std::vector<std::string> forms;
    };
    // clang-format off
    const Case cases[] = {
        {"",                {}},
        {"abc",             {}},
        {"a\\\"",            {}},
        {"abcd",            {"abcd"}},
        {"hunter2",         {"hunter2"}},
        {"pa\"ss",          {"pa\"ss", "pa\\\"ss"}},
        {"c:\\dir",         {"c:\\dir", "c:\\\\dir"}},
        {"p\xc3\xa4ss\"",    {"p\xc3\xa4ss\""}},
        {"tab\there\"",      {"tab\there\""}},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(velkin::PasswordForms(c.password), c.forms) << c.password;
}

TEST(MessageQueue, WaitForTasksEndsWhenTheLastTaskEnds) {
    EXPECT_TRUE(velkin::MessageQueue(0).WaitForTasks(std::chrono::milliseconds(0)));

    base::TaskGroup tasks;
    velkin::MessageQueue q(0, tasks);
    EXPECT_TRUE(q.WaitForTasks(std::chrono::milliseconds(0)));
    std::promise<void> gate;
    ASSERT_TRUE(tasks.Start([opened = gate.get_future().share()] { opened.wait(); }));
    EXPECT_FALSE(q.WaitForTasks(std::chrono::milliseconds(10)));
    gate.set_value();
    EXPECT_TRUE(q.WaitForTasks(std::chrono::seconds(10)));
}

}  // namespace
