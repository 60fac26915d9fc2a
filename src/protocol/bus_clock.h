#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvesk::proto {

// The clock that the waits on a bus read (the answer waits, the DALI room
// wait, the stamps of the monitor's passes): the steady clock, unless a test
// stands in for it. A stand-in keeps a time of its own and, where a wait would
// block, lets its simulated box and monitor move on instead of sleeping, so
// that the real waits run in bus orders that take seconds of bus time.
class BusClock
{
public:
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BusClock>;
    static constexpr bool is_steady = true;

    class Source
    {
    public:
        virtual ~Source() = default;
        virtual time_point now() = 0;
        // A wait on `condition` until it is notified or `deadline` has come,
        // entered and left with `lock` held.
        virtual void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
            time_point deadline) = 0;
    };

    static time_point now()
    {
        if (Source* source = _source.load(std::memory_order_acquire))
            return source->now();
        return time_point(std::chrono::steady_clock::now().time_since_epoch());
    }
    static void waitUntil(
        std::condition_variable& condition, std::unique_lock<std::mutex>& lock, time_point deadline)
    {
        if (Source* source = _source.load(std::memory_order_acquire)) {
            source->waitUntil(condition, lock, deadline);
            return;
        }
        condition.wait_until(lock, std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
    }
    // Installs the stand-in (null: the steady clock again); never while a wait runs.
    static void setSource(Source* source) { _source.store(source, std::memory_order_release); }

private:
    static inline std::atomic<Source*> _source {nullptr};
};

} // namespace tarvesk::proto
