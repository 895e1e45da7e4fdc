#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/error.hpp"

namespace base {

// Counts tasks that run on detached threads, so that their owner can wait for them with a
// deadline while the process stays free to end without them. Copies share one count, and a
// task keeps that count alive, so the group may go away while its tasks still run. Any
// thread may use it.
class TaskGroup {
public:
    // What a task runs; it may own what cannot be copied.
    using Task = std::move_only_function<void()>;
    // Starts a thread for a task; throws std::system_error when it cannot.
    using Launcher = std::function<void(Task thread)>;

    // Tasks run on detached standard threads.
    TaskGroup();
    // Tasks run on what `launch` starts; tests pass one that refuses.
    explicit TaskGroup(Launcher launch);

    // Runs `task` on a new thread, counted until the task has returned and everything it
    // holds has been dropped, so nothing it owned is touched once the count says it ended.
    // Fails with "cannot start a task: <reason>" when no thread can be started; the task
    // is then not counted and never runs, and what it owns is dropped before Start returns.
    [[nodiscard]] Result<> Start(Task task);

    // Waits up to `timeout` for every started task to end. True when none is running.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    struct State;
    std::shared_ptr<State> state;
    Launcher launch;
};

}  // namespace base
