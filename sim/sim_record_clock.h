#pragma once

#include "protocol/usb/vandrel_commands.h"

#include <QtGlobal>

#include <chrono>

namespace tarvesk::sim {

// The time field of a box's monitor records: the real (steady clock) time
// since the previous record the box put into its stream, in ticks of 0.104 ms.
// The remainder below one tick is carried to the next record, so that a run of
// records adds up to the time it took; a gap longer than the field holds reads
// 0xFFFF, and the next record counts from that one. A record is stamped as it
// enters the stream: one the box drops is never stamped, and its time goes into
// the next record's field. Not thread-safe: the box stamps under its lock.
class SimRecordClock
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr std::chrono::nanoseconds Tick {qint64(proto::vandrel::TimeUnitMs * 1000000.0 + 0.5)};
    static constexpr double TickUs = proto::vandrel::TimeUnitMs * 1000.0;
    static constexpr quint16 MaxTicks = 0xFFFF;

    // The stream begins (the box powers up) at `start`.
    explicit SimRecordClock(TimePoint start = Clock::now());

    // The time field of the record that enters the stream at `at`. A time
    // before the previous record's counts as that record's: the stream's times
    // never go backwards.
    quint16 stamp(TimePoint at);
    // The time of the latest record stamped (the start before the first).
    TimePoint lastStamp() const { return _last; }

private:
    TimePoint _base; // the previous record's time, less the remainder carried
    TimePoint _last;
};

} // namespace tarvesk::sim
