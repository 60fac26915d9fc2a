#pragma once

#include "protocol/bus_clock.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <optional>

namespace tarvesk::itf {

// When the DMX frames given to a Vandrel box can be on its line, and until
// when their records can still come. The DMX sender describes each frame as
// it goes out (its time on the line and the answer window after it, and
// whether it is for the box's own Dorvane controller); the records the box
// reports move the account on.
//
// The box puts its line frames on the line one after the other: a frame is
// carried once the frames given before it are (their line time and, for one
// that awaits an answer, its answer window), and records it after that, its
// answer after its own record. A frame for the box's own Dorvane controller
// does not wait for the line and is recorded as soon as the controller has
// answered: its records may overtake the line frames ahead of it, and the
// two ports each record in their own order. (The controller passes some
// frames on to the line all the same, so such a frame's records are given the
// line's time at the latest, but no order.)
//
// Every time here is an upper bound: the sender counts the longest break the
// box may use, and a record's arrival at the host is later than the moment
// the box made it. A record of a line frame shows the line free of it then
// (after its answer window, while its answer is to come), so the frames after
// it are counted on from there, never from the sum of all the times given.
//
// Not thread-safe: its owner (the box's VandrelLineAccount) calls it under
// its own lock.
class VandrelDmxLine
{
public:
    using Clock = proto::BusClock;
    using Count = qint64;

    // Beyond a frame's time, how long the box may take to record it and the
    // monitor to fetch it.
    static constexpr std::chrono::milliseconds RecordMargin {25};
    // Frames followed one by one, at most: the bound every reader of the
    // box's records follows frames by. Older ones still count in the line's
    // time (see lineFreeAt), but their records move nothing on.
    static constexpr int MaxFrames = 64;

    // One frame as its sender describes it.
    struct Timing
    {
        Timing() = default;
        // A line frame that keeps the line `busy` (answer window included).
        template <class Rep, class Period>
        Timing(std::chrono::duration<Rep, Period> busy) // NOLINT: a plain line time converts
            : line(std::chrono::duration_cast<std::chrono::microseconds>(busy))
        { }

        std::chrono::microseconds line {0};   // break, mark after break, slots
        std::chrono::microseconds answer {0}; // the answer window, when an answer is awaited
        bool ownPort = false;                 // for the box's own Dorvane controller
    };

    // When a frame can be on its line and until when its records can come.
    struct Due
    {
        Clock::time_point onLine;   // the frames given before it are off the line
        Clock::time_point lineOver; // its time on the line is over (its answer window begins)
        Clock::time_point recorded; // its records (own, answer, time-out event) have come by then
    };

    // A frame no longer followed, and its due times then.
    struct Unfollowed
    {
        Count own = -1; // none
        Due due;
    };
    // A frame given at `now`, known by the key `own` from now on (the line
    // account's id for it; -1: never recognised). When that takes the
    // oldest frame followed past the bound, that one is `unfollowed`.
    Due give(Count own, const Timing& timing, Clock::time_point now, Unfollowed* unfollowed = nullptr);
    // The frame's last report reached the box at `now`: the box puts no
    // frame on its line before it holds all of it (a chain the host sent
    // slowly starts its time on the line late).
    void wholeAt(Count own, Clock::time_point now);
    // Its own record, or its answer, came at `now`.
    void ownRecorded(Count own, Clock::time_point now) { recorded(own, false, now); }
    void answerRecorded(Count own, Clock::time_point now) { recorded(own, true, now); }
    // The due times of a frame still followed, else none.
    std::optional<Due> dueOf(Count own) const;
    // When the line frames given so far are off the line at the latest.
    Clock::time_point lineFreeAt() const { return _lineFreeAt; }
    // How many line frames may still be queued at `now` (their own records
    // not come, and their time's upper bound not over); `firstOff`: when the
    // first of them is off the line at the latest.
    int queuedAt(Clock::time_point now, Clock::time_point& firstOff) const;
    // A drained pass that began at `began`: frames whose records were due by
    // then are done with (their records came, or were lost).
    void passCompleted(Clock::time_point began);
    // The box may count anew: nothing given before is followed.
    void clear() { *this = VandrelDmxLine(); }

private:
    struct Frame
    {
        Count own = -1;
        Timing timing;
        Due due;
        // When the box held all of it, at the earliest (given, or its last
        // report): it is on the line no sooner, whatever the records of the
        // frames ahead show of when the line was free of them (reported late,
        // after polls that failed, they show it free long before).
        Clock::time_point held;
        // A reader recognised a record of it (its own, or its answer: then
        // its answer window is over too), so the line carried it by then. The
        // first reader's word, kept for the line's timing only: which of its
        // records a reader has taken stays that reader's own (see
        // VandrelLineAccount). Its due times cannot tell this: a later line
        // frame's record moves them the same way, while this one's own
        // record may still come (and keeps a place queued on the line).
        bool recordCame = false;
        bool answerCame = false;
    };

    void recorded(Count own, bool answer, Clock::time_point now);

    std::deque<Frame> _frames; // oldest first
    Clock::time_point _lineFreeAt;
};

} // namespace tarvesk::itf
