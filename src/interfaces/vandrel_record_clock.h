#pragma once

#include "protocol/bus_clock.h"

#include <QtGlobal>

#include <chrono>
#include <deque>

namespace tarvesk::itf {

// When a Vandrel box made each of its monitor records, on our clock, within a
// known error. Each record's header says how long after the box's previous
// record it was made (in 0.104 ms ticks): the records of one unbroken run
// (a chain) lie on the box's own clock at known distances from each other.
// Our polls bound each record on our clock: the box made it before we read
// it and, unless a pass that drained the box began after it, after that pass
// began (drainedAt). Every record of
// a chain narrows where the chain lies on our clock, so a record is placed
// far more closely than its own poll could place it, and its placement
// narrows further as later records come (refined).
//
// A chain holds records that follow each other by their indices, nothing
// between them. Its time runs on past a record the box dropped (never
// stamped, its time goes into the next record's field) or one reported out
// of its numbering (a DMX frame's, recorded once the line carried it): the
// next record opens a new chain, placed by the last record's place and its
// field. The time breaks where the distances cannot be trusted: a time field
// that may have run over its 16 bits (the bounds allow a gap that long, or it
// says 0xFFFF), a stream that broke on our side (a reply that came short, bytes
// dropped to resynchronise), a feed that ended or was primed anew, and bounds
// that no placement meets. A record after such a break is placed by its own
// bounds alone.
//
// Even where a chain breaks, a record's field is a floor of the time since the
// record before it in the box's stream (the box stamps records in the order it
// streams them; records we never saw only add to the gap). So the records
// since the last break of the stream on our side, or a field that said more
// than our bounds allow, form a run, and the sum of their fields says how far
// apart two of them lie at least, across lost records and DMX records out of
// their numbering (floorApart).
//
// Not thread-safe: its owner (the box's line account) guards it.
class VandrelRecordClock
{
public:
    using Clock = proto::BusClock;
    using Duration = Clock::duration;

    // One tick of a record's time field.
    static constexpr std::chrono::microseconds Tick {104};
    // The largest field: a gap of at least this long may have run over.
    static constexpr int MaxTicks = 0xFFFF;
    // How far the box's clock may run from ours, in parts per million of the
    // time between two records; each field may also be a tick off, either way.
    static constexpr int DriftPpm = 1000;

    struct Placed
    {
        Clock::time_point earliest; // the box made it no sooner than this
        Clock::time_point latest;   // nor later than this
        quint64 chain = 0;          // its chain (0: not placed)
        Duration box {0};           // on the chain's clock, from the chain's first record
        quint64 step = 0;           // how many records after the chain's first
        quint64 run = 0;            // its run (see floorApart)
        Duration runBox {0};        // the sum of the run's fields up to it
        quint64 runStep = 0;        // how many records after the run's first

        bool placed() const { return chain != 0; }
    };
    // How far apart two records lie, at least and at most (by their chain,
    // where one chain holds both: `chained`).
    struct Apart
    {
        Duration least {0};
        Duration most {0};
        bool chained = false;
    };

    // A pass that drained the box began at `began`: the records placed from
    // now on were made after it.
    void drainedAt(Clock::time_point began);
    // The next record the box reported, in its order, read at `now`: its
    // index byte and its time field (in milliseconds, as the record reader
    // gives it).
    Placed place(quint8 index, double msSincePrevious, Clock::time_point now = Clock::now());
    // What the box reports from now on does not follow on from what it
    // reported, in time either.
    void breakChain();
    // Where `record` lies now that later records of its chain narrowed the chain.
    Placed refined(const Placed& record) const;
    // How far `later` lies after `earlier`, where both are on one chain.
    bool apart(const Placed& earlier, const Placed& later, Apart* apart) const;
    // How far `later` lies after `earlier` at least, by the fields of their
    // run (zero where they share none, or `later` is not later in it).
    static Duration floorApart(const Placed& earlier, const Placed& later);

private:
    // The error that builds up over `steps` records spanning `box` on the box's clock.
    static Duration slack(quint64 steps, Duration box);

    Clock::time_point _madeAfter {};
    quint64 _chain = 0;         // the chain running (0: none)
    quint64 _chains = 0;        // chains begun so far
    int _lastIndex = -1;        // the last record's index (-1: none on this chain)
    Duration _box {0};          // the last record on the chain's clock
    quint64 _step = 0;          // its step
    Clock::time_point _lastEarliest {};
    quint64 _run = 0;           // the run going on (a new one wherever the field does not count)
    quint64 _runs = 0;
    Duration _runBox {0};
    quint64 _runStep = 0;
    // Our clock minus the chain's clock, at the last record: at least, at most.
    Duration _offsetLeast {0};
    Duration _offsetMost {0};
    // Where the last few chains ended: their records are still placed by
    // everything their chain's records said (records taken late, held
    // behind an open index, are asked for after a new chain began).
    struct Ended
    {
        quint64 chain = 0;
        Duration box {0};
        quint64 step = 0;
        Duration offsetLeast {0};
        Duration offsetMost {0};
    };
    static constexpr int EndedKept = 8;
    std::deque<Ended> _ended;
    void endChain();
};

} // namespace tarvesk::itf
