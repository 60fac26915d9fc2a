#pragma once

#include "protocol/bus_clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvesk::test {

// The bus clock of a host that runs everything at once: every reading is one
// microsecond after the one before (so what happens later reads later), and
// only the test moves it on further (advance), or a wait: to its deadline, or
// to the moment the test gave something to happen at (at), which then runs
// as another thread would, the waiter's lock released. Every time the code
// under test compares is one the test set, never how long the host took
// between two lines. For tests whose waits all run on one thread.
class StepClock : public proto::BusClock::Source
{
public:
    using time_point = proto::BusClock::time_point;

    StepClock()
        : _now(proto::BusClock::now())
    {
        proto::BusClock::setSource(this);
    }
    ~StepClock() override { proto::BusClock::setSource(nullptr); }
    StepClock(const StepClock&) = delete;
    StepClock& operator=(const StepClock&) = delete;

    time_point now() override
    {
        _now += std::chrono::microseconds(1);
        return _now;
    }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>& lock, time_point deadline) override
    {
        if (!_due || _due->first > deadline) {
            _now = std::max(_now, deadline);
            return;
        }
        _now = std::max(_now, _due->first);
        const std::function<void()> action = std::move(_due->second);
        _due.reset();
        lock.unlock();
        action();
        lock.lock();
    }
    void advance(proto::BusClock::duration by) { _now += by; }
    // `action` runs once, when a wait first reaches `when`.
    void at(time_point when, std::function<void()> action) { _due.emplace(when, std::move(action)); }

private:
    time_point _now;
    std::optional<std::pair<time_point, std::function<void()>>> _due;
};

} // namespace tarvesk::test
