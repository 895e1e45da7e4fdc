/*
 * Runs each task on a detached thread and keeps a count of those still running, guarded by a
 * mutex. Start wraps the task so that it takes itself off the count, and WaitFor sleeps until the
 * count is zero or the time is up.
 */
#include "platform/base/task_group.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace base {

struct TaskGroup::State {
    std::mutex mu;
    std::condition_variable ended;
    int running = 0;

    void Add(int n) {
        std::lock_guard lock(mu);
        running += n;
        if (running == 0) ended.notify_all();
    }
};

namespace {

void detachedThread(TaskGroup::Task body) { std::thread(std::move(body)).detach(); }

}  // namespace

TaskGroup::TaskGroup() : TaskGroup(detachedThread) {}

TaskGroup::TaskGroup(Launcher launch) : state(std::make_shared<State>()), launch(std::move(launch)) {}

Result<> TaskGroup::Start(Task task) {
    // Counted before the launch: a task that ends at once would otherwise take the count to -1,
    // and its end would wake no waiter.
    state->Add(1);
    try {
        launch(Task([counted = state, task = std::move(task)]() mutable {
            task();
            // Whatever the task holds goes before its end is counted.
            task = nullptr;
            counted->Add(-1);
        }));
    } catch (const std::system_error& e) {
        state->Add(-1);
        return Fail(std::string("cannot start a task: ") + e.what());
    }
    return {};
}

bool TaskGroup::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state->mu);
    return state->ended.wait_for(lock, timeout, [&] { return state->running == 0; });
}

}  // namespace base
