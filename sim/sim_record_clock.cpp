/*
 * Measures gaps between records in whole ticks from a moving base.
 */
#include "sim_record_clock.h"

#include <algorithm>

namespace tarvesk::sim {

SimRecordClock::SimRecordClock(TimePoint start)
    : _base(start)
    , _last(start)
{ }

quint16 SimRecordClock::stamp(TimePoint at)
{
    _last = std::max(at, _last);
    const auto ticks = (_last - _base) / Tick;
    if (ticks > MaxTicks) {
        _base = _last;
        return MaxTicks;
    }
    // Records 150 us apart read 1, 1, 2 ticks, as 46 and then 92 us carry over.
    _base += ticks * Tick;
    return quint16(ticks);
}

} // namespace tarvesk::sim
