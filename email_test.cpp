#include "email.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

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
