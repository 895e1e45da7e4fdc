#include "email.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
        // A decoy: the first row expects an empty `From`, so picking up the lowercase name would
        // fail there.
        env.Set("from", "not-this");
        const velkin::Emailer e = velkin::NewEmailer();
        EXPECT_EQ(e.From, c.wantFrom);
        EXPECT_EQ(e.Password, c.wantPassword);
        EXPECT_EQ(e.POP3, "");
        EXPECT_EQ(e.IMAP, "");
        EXPECT_EQ(e.Limit, 0);
    }
}

// The caller of a reader takes the messages and may stop taking them; nothing but the
// reader puts messages in.
template <class Q>
concept TakingSide = requires(Q& q, const Q& c) {
    q.Take();
    c.Ready();
    c.Closed();
    q.Stop();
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
static_assert(TakingSide<velkin::MessageQueue>);
static_assert(!Puts<velkin::MessageQueue> && !Offers<velkin::MessageQueue> && !Closes<velkin::MessageQueue>);

mail::Message titled(const std::string& subject) {
    auto m = mail::ReadMessage("Subject: " + subject + "\r\n\r\nbody\r\n");
    EXPECT_TRUE(m) << m.error().Text();
    return std::move(*m);
}

// A source that gives, fill after fill, the subjects scripted for each, and says once it
// has none left that no more will come; it records every call the queue makes.
class ScriptedSource final : public velkin::MessageSource {
public:
    ScriptedSource(std::deque<std::vector<std::string>> fills, std::string& calls)
        : fills(std::move(fills)), calls(calls) {}

    bool Fill(std::deque<mail::Message>& out) override {
        calls += "fill ";
        if (fills.empty()) return false;
        for (const std::string& subject : fills.front()) out.push_back(titled(subject));
        fills.pop_front();
        return !fills.empty();
    }
    void Stop() override { calls += "stop "; }

private:
    std::deque<std::vector<std::string>> fills;
    std::string& calls;
};

// What each take gives ("" for the end) with Ready() after it, and the calls the source saw.
std::string takes(velkin::MessageQueue& q, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        auto m = q.Take();
        out += (m ? m->Header.Get("Subject") : std::string("end")) + (q.Ready() ? "+ " : "- ");
    }
    return out;
}

// Takes are served from what is held, and a fill happens only when nothing is: as often as
// it takes to make a message, and never again once the source said no more will come. The
// messages of the last fill still come. Messages the queue starts with come first, and a
// queue without a source is closed from the start.
TEST(MessageQueue, TakesFillOnlyWhenNothingIsHeld) {
    struct Case {
        std::string name;
        std::vector<std::string> ready;
        std::deque<std::vector<std::string>> fills;  // none: no source
        bool sourced;
        int count;
        std::string taken;  // each take's subject, "+" or "-" for Ready() after it
        std::string calls;
    };
    // clang-format off
    const Case cases[] = {
        {"no source", {"a", "b"}, {}, false, 3, "a+ b+ end+ ", ""},
        {"fills", {}, {{}, {"a", "b"}, {"c"}}, true, 4, "a+ b- c+ end+ ", "fill fill fill "},
        {"ready, then fills", {"a"}, {{"b"}, {}}, true, 3, "a- b- end+ ", "fill fill "},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string calls;
        std::deque<mail::Message> ready;
        for (const std::string& subject : c.ready) ready.push_back(titled(subject));
        auto source = c.sourced ? std::make_unique<ScriptedSource>(c.fills, calls) : nullptr;
        velkin::MessageQueue q(std::move(ready), std::move(source));
        EXPECT_EQ(q.Closed(), !c.sourced) << c.name;
        EXPECT_EQ(takes(q, c.count), c.taken) << c.name;
        EXPECT_TRUE(q.Closed()) << c.name;
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// Stop drops what is held, lets the source go and closes the queue; nothing more is filled.
TEST(MessageQueue, StopDropsWhatIsHeldAndEndsTheSource) {
    std::string calls;
    velkin::MessageQueue q(
        {}, std::make_unique<ScriptedSource>(std::deque<std::vector<std::string>>{{"a", "b"}, {"c"}}, calls));
    EXPECT_EQ(takes(q, 1), "a+ ");
    q.Stop();
    EXPECT_TRUE(q.Closed());
    EXPECT_EQ(takes(q, 2), "end+ end+ ");
    q.Stop();
    EXPECT_EQ(calls, "fill stop ");
}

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
    EXPECT_TRUE(velkin::MessageQueue({}).WaitForTasks(std::chrono::milliseconds(0)));

    base::TaskGroup tasks;
    velkin::MessageQueue q({}, nullptr, tasks);
    EXPECT_TRUE(q.WaitForTasks(std::chrono::milliseconds(0)));
    std::promise<void> gate;
    ASSERT_TRUE(tasks.Start([opened = gate.get_future().share()] { opened.wait(); }));
    EXPECT_FALSE(q.WaitForTasks(std::chrono::milliseconds(10)));
    gate.set_value();
    EXPECT_TRUE(q.WaitForTasks(std::chrono::seconds(10)));
}

}  // namespace
