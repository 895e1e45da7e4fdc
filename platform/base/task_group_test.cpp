#include "platform/base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until the test opens it.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

TEST(TaskGroup, NothingStartedIsNothingToWaitFor) {
    const base::TaskGroup group;
    EXPECT_TRUE(group.WaitFor(0ms));
}

TEST(TaskGroup, WaitRunsOutWhileATaskIsStillRunning) {
    base::TaskGroup group;
    Gate gate;
    ASSERT_TRUE(group.Start([opened = gate.opened] { opened.wait(); }));
    EXPECT_FALSE(group.WaitFor(20ms)) << "the wait ended while the task was still running";
    gate.open.set_value();
    EXPECT_TRUE(group.WaitFor(10s));
}

TEST(TaskGroup, WaitsForTheLastOfSeveralTasks) {
    base::TaskGroup group;
    base::TaskGroup copy = group;  // copies share the count
    Gate first, second;
    std::atomic<int> done = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(group.Start([opened = first.opened, &done] {
            opened.wait();
            ++done;
        }));
    ASSERT_TRUE(copy.Start([opened = second.opened, &done] {
        opened.wait();
        ++done;
    }));
    first.open.set_value();
    EXPECT_FALSE(group.WaitFor(20ms)) << "one task still waits at the second gate";
    second.open.set_value();
    EXPECT_TRUE(group.WaitFor(10s));
    EXPECT_TRUE(copy.WaitFor(0ms));
    EXPECT_EQ(done, 5);
}

// A capture that is slow to go, owned by the task alone: the group may report the end only
// after it has gone, so that nothing the task owned is still being torn down when the owner
// goes on.
TEST(TaskGroup, EndIsCountedAfterTheTaskDroppedWhatItHeld) {
    struct SlowToDrop {
        explicit SlowToDrop(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
        ~SlowToDrop() {
            std::this_thread::sleep_for(50ms);
            *dropped = true;
        }
        std::shared_ptr<std::atomic<bool>> dropped;
    };
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    base::TaskGroup group;
    ASSERT_TRUE(group.Start([held = std::make_unique<SlowToDrop>(dropped)] {}));
    ASSERT_TRUE(group.WaitFor(10s));
    EXPECT_TRUE(*dropped) << "the end was counted before the task's captures were dropped";
}

TEST(TaskGroup, ATaskThatCannotStartIsNotCountedAndNeverRuns) {
    base::TaskGroup group([](base::TaskGroup::Task) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    bool ran = false;
    const auto started = group.Start([&ran] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().Text().starts_with("cannot start a task: ")) << started.error().Text();
    EXPECT_TRUE(group.WaitFor(0ms)) << "a task that never started is still counted";
    EXPECT_FALSE(ran);
}

// The tasks keep the count alive: a group that goes away first leaves them nothing freed
// to touch (the sanitizer builds check this).
TEST(TaskGroup, TasksMayOutliveTheGroup) {
    Gate gate;
    std::promise<void> finished;
    auto finishedFuture = finished.get_future();
    {
        base::TaskGroup group;
        ASSERT_TRUE(group.Start([opened = gate.opened, &finished] {
            opened.wait();
            finished.set_value();
        }));
    }
    gate.open.set_value();
    ASSERT_EQ(finishedFuture.wait_for(10s), std::future_status::ready);
}

}  // namespace
