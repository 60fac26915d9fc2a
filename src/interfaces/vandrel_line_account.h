#pragma once

#include "interfaces/ivandrel_record_sink.h"

#include <QtGlobal>

#include <mutex>

namespace tarvesk::itf {

// What every reader of one Vandrel box's records shares: how a record's
// index byte is read as a count past the wrap, and whether the box has
// reported anything since it lost the records of a frame of ours.
//
// The box feeds it once: it is the box's first record sink, so it has seen a
// record before any other sink reads it. The DALI ledger and the DMX record
// index read it (and say when a frame of theirs went unreported); each keeps
// its own lock, and may call here under it: this object's lock is taken
// last, and nothing is called out of it while it is held.
class VandrelLineAccount : public IVandrelRecordSink
{
public:
    // A count of the box's indices; the byte on the wire is its low 8 bits.
    using Count = qint64;
    static constexpr Count Wrap = 256;
    // How far back of the highest count so far a byte is read: a record the
    // box numbered earlier and reports late (one made while a DMX frame it had
    // numbered before was still on the line) lies at most this far back.
    static constexpr Count Behind = 32;

    // The first count at or above `lowest` whose byte is `index`.
    static Count atOrAbove(quint8 index, Count lowest)
    {
        return lowest + ((Count(index) - lowest) % Wrap + Wrap) % Wrap;
    }
    // A reported byte read near the highest count so far: at most Behind
    // below it (a late record), else ahead of it (a shorter run lost). The
    // one window every reader uses.
    static Count nearHighest(quint8 index, Count highest) { return atOrAbove(index, highest - Behind); }

    // How many records the box reported since this account began.
    quint64 recordsReported() const;
    // A frame of ours went unreported past its bounded wait. Unless the box
    // reported a record after the `recordsBefore`-th (when the wait began), it
    // is taken to be losing every record until it reports one again: the
    // waits that follow end as soon as their frames' records were due, so
    // such a loss costs the bounded wait once, not once per exchange.
    void lostUnreported(quint64 recordsBefore);
    // The same, the box having reported nothing since right now.
    void lostUnreported() { lostUnreported(recordsReported()); }
    // Whether the box reported nothing since such a loss.
    bool silentSinceLoss() const;

    // Any record ends the silence; the account takes none.
    bool takeRecord(const proto::RawPacket& record) override;
    void passCompleted(Clock::time_point) override { }
    void pollFailed(int) override { }
    // A feed that ended leaves nothing waiting on the loss, and a box polled
    // again is opened anew.
    void feedEnded(int status) override;

private:
    mutable std::mutex _mutex;
    quint64 _records = 0;    // guarded by _mutex
    bool _silent = false;    // guarded by _mutex: no record since a frame of ours went unreported
};

} // namespace tarvesk::itf
