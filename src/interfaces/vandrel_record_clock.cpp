#include "interfaces/vandrel_record_clock.h"

#include <algorithm>
#include <cmath>

namespace tarvesk::itf {

void VandrelRecordClock::drainedAt(Clock::time_point began)
{
    _madeAfter = std::max(_madeAfter, began);
}

void VandrelRecordClock::endChain()
{
    if (_chain == 0)
        return;
    _ended.push_back({_chain, _box, _step, _offsetLeast, _offsetMost});
    if (_ended.size() > EndedKept)
        _ended.pop_front();
}

void VandrelRecordClock::breakChain()
{
    endChain();
    _chain = 0;
    _lastIndex = -1;
}

VandrelRecordClock::Duration VandrelRecordClock::slack(quint64 steps, Duration box)
{
    const Duration drift = std::chrono::duration_cast<Duration>(box * DriftPpm / 1000000);
    return Duration(Tick) * qint64(steps) + drift + Duration(1);
}

VandrelRecordClock::Placed VandrelRecordClock::place(quint8 index, double msSincePrevious, Clock::time_point now)
{
    const long long ticks = std::llround(std::max(0.0, msSincePrevious) / (Tick.count() / 1000.0));
    const Duration gap = Duration(Tick) * ticks;
    const Clock::time_point earliest = std::min(_madeAfter, now);
    // The field counts on from the previous record the box put into its
    // stream, whatever their indices: a record the box dropped was never
    // stamped, and a DMX frame's record enters the stream once the line
    // carried it, after records numbered later. It is always a floor: a
    // field that ran over its 16 bits, or stopped at its largest, says less
    // than the gap. It is the gap only while the gap our bounds allow fits in
    // it; after a longer stall, the records made in its last stretch (the
    // field's span before the pass that read them) are timed again by the
    // floor of the record before them.
    const bool counts = _chain != 0 && _lastIndex >= 0;
    bool timed = counts && ticks < MaxTicks && now - _lastEarliest < Duration(Tick) * MaxTicks;
    Duration box = _box + gap;
    Duration least = earliest.time_since_epoch() - box;
    Duration most = now.time_since_epoch() - box;
    if (counts) {
        const Duration widen = slack(1, gap);
        least = std::max(_offsetLeast - widen, least);
        if (timed)
            most = std::min(_offsetMost + widen, most);
    }
    // The field counted from the record before and said no more than our
    // read allows: a floor of the gap, whatever the chain.
    const bool fieldFits = counts && _offsetLeast - slack(1, gap) <= now.time_since_epoch() - box;
    // Bounds that no placement meets: the field is not believed.
    const bool floored = counts && least <= most;
    timed = timed && floored;
    if (timed && index == quint8(_lastIndex + 1)) {
        _box = box;
        ++_step;
        _offsetLeast = least;
        _offsetMost = most;
    } else {
        // A new chain: nothing says what came between (records lost, or
        // reported out of their numbering, or a gap the field may not hold).
        // Where the field still counts from the previous record, the record
        // is placed by it all the same.
        endChain();
        _chain = ++_chains;
        _step = 0;
        _offsetLeast = floored ? least + box : earliest.time_since_epoch();
        _offsetMost = timed ? most + box : now.time_since_epoch();
        _box = Duration(0);
    }
    if (fieldFits) {
        _runBox += gap;
        ++_runStep;
    } else {
        _run = ++_runs;
        _runBox = Duration(0);
        _runStep = 0;
    }
    _lastIndex = index;
    Placed placed;
    placed.run = _run;
    placed.runBox = _runBox;
    placed.runStep = _runStep;
    placed.chain = _chain;
    placed.box = _box;
    placed.step = _step;
    placed.earliest = Clock::time_point(_box + _offsetLeast);
    placed.latest = Clock::time_point(_box + _offsetMost);
    _lastEarliest = placed.earliest;
    return placed;
}

VandrelRecordClock::Placed VandrelRecordClock::refined(const Placed& record) const
{
    if (!record.placed())
        return record;
    Ended chain {_chain, _box, _step, _offsetLeast, _offsetMost};
    if (record.chain != _chain) {
        const auto ended = std::find_if(
            _ended.begin(), _ended.end(), [&record](const Ended& e) { return e.chain == record.chain; });
        if (ended == _ended.end())
            return record;
        chain = *ended;
    }
    const Duration widen = slack(chain.step - record.step, chain.box - record.box);
    Placed placed = record;
    placed.earliest = std::max(record.earliest, Clock::time_point(record.box + chain.offsetLeast - widen));
    placed.latest = std::min(record.latest, Clock::time_point(record.box + chain.offsetMost + widen));
    return placed;
}

bool VandrelRecordClock::apart(const Placed& earlier, const Placed& later, Apart* apart) const
{
    if (!earlier.placed() || earlier.chain != later.chain || later.step < earlier.step)
        return false;
    const Duration box = later.box - earlier.box;
    const Duration widen = slack(later.step - earlier.step, box);
    // One chain lies within one run, at the same distances.
    apart->least = floorApart(earlier, later);
    apart->most = box + widen;
    apart->chained = true;
    return true;
}

VandrelRecordClock::Duration VandrelRecordClock::floorApart(const Placed& earlier, const Placed& later)
{
    if (earlier.run == 0 || earlier.run != later.run || later.runStep <= earlier.runStep)
        return Duration(0);
    const Duration box = later.runBox - earlier.runBox;
    return std::max(Duration(0), box - slack(later.runStep - earlier.runStep, box));
}

} // namespace tarvesk::itf
