#include "sim_record_clock.h"

#include <gtest/gtest.h>

#include <vector>

using tarvesk::sim::SimRecordClock;
using namespace std::chrono_literals;

namespace {

// One tick of the records' time field is 0.104 ms.
constexpr std::chrono::nanoseconds Tick = 104us;

} // namespace

// Each row: the times at which records enter the stream, counted from the
// box's start, and the time fields they get. Without saturation the fields add
// up to the whole ticks since the start: record i gets floor(t_i / tick) less
// floor(t_(i-1) / tick), whatever the remainders.
TEST(SimRecordClock, StampsTheTimeSinceThePreviousRecord)
{
    struct Case
    {
        const char* name;
        std::vector<std::chrono::nanoseconds> at;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"whole ticks", {104us, 312us, 312us}, {1, 2, 0}},
        // 1.5, 3, 4.5 and 6 ticks: a clock that dropped the remainders would say 1, 1, 1, 1.
        {"remainder carried", {156us, 312us, 468us, 624us}, {1, 2, 1, 2}},
        {"just short of a tick", {104us - 1ns, 104us}, {0, 1}},
        // 9.6 ticks; a record made before it counts as made with it; then 10 ticks.
        {"never backwards", {1000us, 500us, 1040us}, {9, 0, 1}},
        // 65535 ticks and 50 us fit the field; the 50 us go on with the next record.
        {"the longest gap the field holds", {65535 * Tick + 50us, 65536 * Tick + 54us}, {65535, 1}},
        // 65536 ticks do not: 0xFFFF, and the next record counts from this one
        // (100 us later, 0 ticks; counted on from the start it would be 2).
        {"a longer gap saturates", {65536 * Tick + 50us, 65536 * Tick + 150us}, {0xFFFF, 0}},
        {"a first record long after the start", {7s, 7s + 208us}, {0xFFFF, 2}},
    };
    const SimRecordClock::TimePoint start {};
    for (const Case& c : cases) {
        SimRecordClock clock(start);
        ASSERT_EQ(c.at.size(), c.ticks.size()) << c.name;
        for (size_t i = 0; i < c.at.size(); ++i)
            EXPECT_EQ(clock.stamp(start + c.at[i]), c.ticks[i]) << c.name << ", record " << i;
    }
}
