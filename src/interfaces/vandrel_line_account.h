#pragma once

#include "interfaces/ivandrel_record_sink.h"
#include "interfaces/vandrel_dmx_line.h"
#include "interfaces/vandrel_record_clock.h"

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tarvesk::itf {

// What every reader of one Vandrel box's records shares: where each record
// lies on our clock (one VandrelRecordClock, fed here once: every reader asks
// it of the record it is reading), how a record's
// index byte is read as a count past the wrap, whether the box has reported
// anything since it lost the records of a frame of ours, and the box's DMX
// line: when each DMX frame given can be on it and until when its records can
// come (one VandrelDmxLine), and how many line frames the box may hold queued.
//
// The box feeds it once: it is the box's first record sink, so it has seen a
// record, a pass or a DMX frame going out before any other sink hears of it.
// No reader feeds it; whoever drives a reader without a box feeds the
// reader's account first, the same way.
// Each DMX frame gets an id of the account's own as it goes out, and its line
// time once given (at the first of: the record index reading the index the
// box gave it, its chain's end, its first report failing). The readers (the
// DALI ledger's record gaps and the DMX record index, which count the index
// byte each in their own way) key their frames by that id, say which frames'
// records they recognised, and read the due times from here. Each keeps its
// own lock, and may call here under it: this object's lock is taken last,
// and nothing is called out of it while it is held.
//
// Whether a record of a frame came is kept here only as the line's fact (the
// line carried it: the first reader's word, for its timing). Which records of
// a frame a reader has taken is that reader's own progress and stays with
// it: the box feeds every record to each sink in turn, in the order they were
// attached, so a flag shared here would show the reader fed second the
// record it is reading as come already (the gaps would then count no own
// record lost before an answer), and the two read a byte each in their own
// way (one may place a record where the other places none).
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

    // A DMX frame's id: the account numbers them as they go out, from 0.
    using FrameId = VandrelDmxLine::Count;
    using Due = VandrelDmxLine::Due;
    // Line frames the box may hold queued for its line at once, at most. The
    // box gives a frame its indices as it takes it and records it only once
    // the line has carried it, so a client that sends faster than the line
    // carries would leave more indices outstanding than the readers' count
    // allows for: a sender waits for room instead.
    static constexpr int MaxQueued = 32;
    // Frames followed one by one, at most: a reader follows a frame one by
    // one while the account does, and no longer once the account gives it
    // up for a newer one (`Given::unfollowed`).
    static constexpr int MaxFollowed = VandrelDmxLine::MaxFrames;
    struct Given
    {
        FrameId frame = -1;
        Due due;
        // The oldest frame followed, that the account stopped following to
        // follow this one (its id -1: none), and its due times then.
        VandrelDmxLine::Unfollowed unfollowed;
    };
    // The frame going out is given its line time at `now`, unless it was
    // given already: its id and due times (those of a frame not followed any
    // more are an upper bound only), the same for every reader that asks.
    Given giveGoingOut(Clock::time_point now = Clock::now());
    // A reader recognised the frame's own record, or its answer, come at `now`.
    void ownRecorded(FrameId frame, Clock::time_point now = Clock::now());
    void answerRecorded(FrameId frame, Clock::time_point now = Clock::now());
    // The due times of a frame still followed, else none.
    std::optional<Due> dueOf(FrameId frame) const;
    // When the line frames given so far are off the line at the latest.
    Clock::time_point lineFreeAt() const;
    // Before a line frame goes out: returns once fewer than MaxQueued frames
    // given may still be queued on the line (their own records not come, and
    // their line time's upper bound not over), at once as a rule. A record
    // of a queued frame, or the end of the first one's bound, makes room.
    void waitForRoomOnLine();
    // Whether waitForRoomOnLine would return at once.
    bool hasRoomOnLine() const;

    // Where the record being read lies on our clock, as placed when it came
    // (readers ask it from their takeRecord: the account has placed it then).
    using Placed = VandrelRecordClock::Placed;
    using Apart = VandrelRecordClock::Apart;
    Placed lastPlaced() const;
    // Where a record placed before lies, now that later records narrowed it.
    Placed placedNow(const Placed& record) const;
    // How far `later` lies after `earlier` on the box's clock, at least and at
    // most (negative: before it): by their chain where one chain holds both,
    // else by where each lies now.
    Apart apart(const Placed& earlier, const Placed& later) const;

    // Any record ends the silence; the account takes none. Each is placed.
    bool takeRecord(const proto::RawPacket& record) override { return takeRecord(record, Clock::now()); }
    // The same, the record read at `now`.
    bool takeRecord(const proto::RawPacket& record, Clock::time_point now);
    // Frames whose records were due when the pass began are off the line;
    // the records to come were made after it began.
    void passCompleted(Clock::time_point began) override;
    // The box's records from now on do not follow on from those before.
    void primedThrough(quint8 index, bool dmx) override;
    void primingDrained(Clock::time_point began) override;
    // A reply that came short, or stream bytes dropped to resynchronise, took
    // records the box stamped: the next one's field counts from them. (A poll
    // that failed otherwise took nothing: the box keeps its records.)
    void pollFailed(const proto::FailedPoll& poll) override;
    void streamBroken() override;
    // A feed that ended leaves nothing waiting on the loss, and a box polled
    // again after its feed ended is opened anew: it may count anew, and no
    // frame given before is followed.
    void feedEnded(int status) override;
    void dmxFrameGoesOut(const VandrelDmxLine::Timing& timing) override;
    // A whole frame's line time counts from its last report (`now`) at the earliest.
    void dmxFrameGiven(quint8 index, bool whole) override { dmxFrameGiven(index, whole, Clock::now()); }
    void dmxFrameGiven(quint8 index, bool whole, Clock::time_point now);
    void dmxFrameUntold() override { giveGoingOut(); }

private:
    // When the line had carried a frame whose record a reader recognised at
    // `now`, at the latest. Needs _mutex.
    Clock::time_point carriedBy(Clock::time_point now) const;
    Given giveLocked(Clock::time_point now);

    mutable std::mutex _mutex;
    std::condition_variable _lineMoved; // a frame was recorded, or a pass ended: room on the line may show
    quint64 _records = 0;    // guarded by _mutex
    bool _silent = false;    // guarded by _mutex: no record since a frame of ours went unreported
    bool _ended = false;     // guarded by _mutex: the feed ended; the next start begins anew
    VandrelDmxLine _line;    // guarded by _mutex: keyed by frame id
    VandrelDmxLine::Timing _goingOut; // guarded by _mutex: the frame going out
    FrameId _nextFrame = 0;  // guarded by _mutex: the id the next frame going out gets
    Given _given;            // guarded by _mutex: the frame given last (its id -1: none)
    VandrelRecordClock _clock; // guarded by _mutex
    Placed _lastPlaced;        // guarded by _mutex: the record placed last
};

} // namespace tarvesk::itf
