#pragma once

#include <utility>

namespace base {

// Runs a clean-up step when the scope ends, on every way out. Guards registered later in
// a scope run first, so the order of registration is the reverse of the order of running.
template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F fn) : fn(std::move(fn)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed) fn();
    }

    // Keeps the clean-up from running.
    void Release() { armed = false; }

private:
    F fn;
    bool armed = true;
};

}  // namespace base
