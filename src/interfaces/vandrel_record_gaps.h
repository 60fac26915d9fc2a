#pragma once

#include "interfaces/vandrel_dmx_line.h"
#include "interfaces/vandrel_line_account.h"

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace tarvesk::itf {

// Which of the box's record indices never reached us. The box numbers every
// record it makes with one byte, shared by its DALI and DMX records, and
// reports them in that order, bar one exception: a DMX frame takes two
// indices when its first report arrives (its own record's and its answer's),
// and the records made while the line still carries it come before its own.
//
// The DMX sender tells which indices its frames were given and how long each
// may keep the line (dmxFrame*). So a skipped index is:
// - a told frame's own record: it may yet come, until a monitor pass that
//   drained the box began after the frame's records were due (the box's line,
//   kept by its VandrelLineAccount: counted after the frames given before it,
//   which the box puts on the line first, and from the last one recorded, as
//   the record gaps and the DMX record index recognise them), or until its answer or a later
//   line frame came (the box records a frame before its answer, and its line
//   frames in the order it put them on the line; a frame for its own Dorvane
//   controller is recorded at once, and may overtake line frames);
// - one a frame no longer followed one by one (the box's account gave it up
//   for newer ones) may have: unknown, never lost, until those frames' records
//   were due (the records after it do not wait for it); such a frame's record
//   is its own, not that of a newer frame given the same byte a wrap on (a
//   burst longer than a wrap), when the newer one's would follow a run lost
//   too long for the byte to show and the older one's is the next in line,
//   or is the first record since the start (late, after a record numbered
//   later, it is the newer frame's);
// - a told frame's answer slot: it stays empty when nobody answered, never lost;
// - an index no frame of ours may have been given: lost at once, since every
//   other record comes in index order;
// - one that a frame whose index is not known yet may have (its chain is still
//   going out, or its first report failed: untold): open until that frame's
//   time on the line is over.
// Any other open index (not a told frame's own record, nor one whose frame's
// chain is still going out) is lost at any rate once a record more than
// Behind indices above it came.
// A DMX record nobody told of (a raw report sent past the DMX sender, or a
// frame told a wrap off) is read as a frame's own record when it does not
// follow one, and the index after it as that frame's answer slot. One that
// comes late, below the highest index (a line frame's, overtaken by the box's
// own controller's), empties its own slot behind and leaves the slot kept for
// the frame ahead of it.
//
// A poll that fails takes nothing with it: the box keeps its records, and
// a later poll brings them, so a failed poll is no gap.
//
// What the byte cannot show: records the box itself lost before the first
// record it reported since it was opened, unless a
// told frame's time on the line was over at a drained pass before that
// record, or at the pass that brought it while every record so far reads as
// older than the told frames and a shorter run lost puts them after the
// frames (the frame's own record was lost, and what comes next follows it),
// and a run of lost records that is a whole number of wraps (256, 512, ...)
// long, unless a told frame was given an index in it (no other record has
// that index, so a record read at it came a wrap later). A run
// that reads as a few indices back of the highest (224 to 255 long, and so on)
// shows as an index seen again, and counts as lost records too.
//
// Not thread-safe: its owner calls it under its own lock (and it calls the
// box's account under that lock).
class VandrelRecordGaps
{
public:
    using Count = VandrelLineAccount::Count;
    using Clock = VandrelLineAccount::Clock;

    enum class Kind { Dmx, Other };

    // How far back of the highest index a byte is read as a late record, and
    // how many records numbered after a DMX frame may come before its own
    // (the same reach as the DMX side's reading).
    static constexpr Count Behind = VandrelLineAccount::Behind;
    // Beyond a DMX frame's time on the line, how long the box may take to
    // record it and the monitor to fetch it.
    static constexpr std::chrono::milliseconds RecordMargin = VandrelDmxLine::RecordMargin;
    // Told DMX frames whose records may still come, at most: those the box's
    // account follows one by one.
    static constexpr int MaxDmxFrames = VandrelLineAccount::MaxFollowed;

    // The gaps never feed the account they read: the box does, before their
    // owner hears of a record, a pass or a DMX frame (they say which frames'
    // records they recognised, and read a frame given: the account gives
    // each frame once).
    // Record gaps with an account of their own: whoever drives them feeds
    // that account first, the way the box does.
    VandrelRecordGaps();
    // Record gaps reading the box's account, which the box feeds.
    explicit VandrelRecordGaps(std::shared_ptr<VandrelLineAccount> account);
    void shareAccount(std::shared_ptr<VandrelLineAccount> account);

    // A record reported with the index byte `index`: its count.
    Count see(quint8 index, Kind kind, Clock::time_point now = Clock::now());
    // Whether an index below `count` is missing and may yet come, or yet be
    // found lost: the records after it wait for it. Not one that only frames
    // no longer followed may have: it is never lost, so waiting for it shows
    // nothing (however long their time on the line is counted).
    bool openBelow(Count count) const;
    // Whether a missing index that may yet come may be a record other than a
    // told DMX frame's own (so an exchange's record).
    bool openForOthers() const;
    // Whether records below `count` were lost since the last call that said
    // so; those are then forgotten.
    bool takeLostBelow(Count count);
    // A monitor pass that began at `began` drained the box. Returns how far
    // the counts of the records seen so far moved (a number of wraps; 0 as a
    // rule): counts the caller keeps move with them.
    Count passCompleted(Clock::time_point began);
    // The box may count anew: the next record anchors the count, and no
    // frame told before is followed.
    void restart();

    // The DMX sender's frame (see IVandrelRecordSink).
    void dmxFrameGoesOut(const VandrelDmxLine::Timing& timing, Clock::time_point now = Clock::now());
    void dmxFrameGiven(quint8 index, bool whole, Clock::time_point now = Clock::now());
    void dmxFrameUntold(Clock::time_point now = Clock::now());

private:
    struct Missing
    {
        Count count = 0;
        Clock::time_point due; // a drained pass begun then or later shows it lost
        bool lost = false;
        // Skipped while a frame's chain went out: it may be that frame's, settled once it is told.
        bool pending = false;
        // A told frame's own record: only its time on the line settles it.
        bool told = false;
        // One a frame no longer followed may have: settled unknown, not lost.
        bool unknown = false;
    };
    struct DmxFrame
    {
        Count own = 0; // its own record's count; its answer's is one more
        VandrelLineAccount::FrameId id = -1; // the box's account's id for it
        bool ownPort = false; // for the box's own Dorvane controller
        Clock::time_point due; // recorded by then
        bool whole = true;
        // Its own record came, or was counted lost (before a record of it or
        // of a frame the box records after it, with a run, or settled once
        // its time was over): either way it is never counted lost again, and
        // nothing here needs to tell the two apart. (A record of it coming
        // after it was counted lost is read as its own, late, and moves the
        // line on all the same.)
        bool ownSettled = false;
        // Its answer came.
        bool answerSeen = false;
        // These are the gaps' own progress through the records: the DMX record
        // index, fed the same records before or after the gaps (in the order
        // the box's sinks were attached), keeps its own, and the box's account
        // keeps only whether the line carried the frame (the first reader's
        // word). Read from the account, the gaps fed second would see the
        // record they are reading as come already (an answer would then show
        // no own record lost).
    };

    // The lowest count the box can give the next frame, and the frame whose chain goes out.
    Count floor() const;
    Count pendingFloor() const;
    // The told frame whose own record or answer has this byte (its count to
    // `count`), else null.
    DmxFrame* toldFrameOf(quint8 index, Count& count);
    // A told frame whose own record or answer has this count, else null.
    DmxFrame* toldFrameAt(Count count);
    bool reserved(Count count) const { return _guessed && count == _dmxFrame + 1; }
    bool untold(Count count) const
    {
        return _untoldFrom >= 0 && count >= _untoldFrom && (_untoldTo < 0 || count < _untoldTo);
    }
    // An index skipped at `now`: open, lost, or no record at all.
    void skipped(Count count, Clock::time_point now);
    void erase(Count count);
    void markLost(Count count);
    // The indices above the highest seen and below `to` were lost (counted
    // lost already), as a record seen at `now` shows: the told frames' own
    // records among them are counted lost with the run, but the frames may
    // still be on the line (the run shows nothing of when it carried them).
    void lostRun(Count to, Clock::time_point now);
    // The records seen since the start were read `by` short.
    void shiftRecords(Count by);
    // The steps of see(). The told frame whose record this is (its count to
    // `count`), else null.
    DmxFrame* toldFrameOfRecord(quint8 index, Kind kind, Count& count);
    // The count of the first record since the start, or of a later one that
    // is no told frame's (read near the highest).
    Count readFirst(quint8 index, Kind kind, bool told, Count count);
    Count readNearHighest(quint8 index, Kind kind);
    // A record above the highest: the indices skipped are open or lost.
    void skipTo(Count count, Clock::time_point now);
    // One at or below it: a late record, or an index seen again (a wrap
    // less a few lost); its count.
    Count seeBelowHighest(Count count, Kind kind, bool told, Clock::time_point now);
    // A record of no DMX frame while a frame's chain goes out.
    void noteOtherWhilePending(Count count);
    // A DMX record nobody told of (yet).
    void seeUntoldDmx(Count count);
    // Whether a DMX record nobody told of is the answer of the only untold
    // frame, whose own record was the first since the start.
    bool answersUntoldFirst(Count count) const;
    // Told frames, and indices kept, that a wrap has passed.
    void forgetOutOfReach();
    // A DMX record of a told frame, seen at `now`.
    void seeTold(DmxFrame& frame, Count count, Clock::time_point now);
    // A told frame's own record or answer came at `now`: the box's line moves on.
    void recorded(DmxFrame& frame, bool answer, Clock::time_point now);
    // The told frames' due times, moved on by the line's account.
    void refreshDues();
    // The steps of passCompleted(): told frames whose time on the line is
    // over, their own records not seen, were lost (the records seen so far
    // may then move on by `shiftAfterLost`: returned); missing indices due
    // by `began` are lost.
    Count lostOffTheLine(Clock::time_point began);
    Count shiftAfterLost(Count top) const;
    void settleMissing(Clock::time_point began);
    // The steps of dmxFrameGiven(): the count of the frame given the byte
    // `index`; a told frame no longer followed one by one; what was
    // skipped while its chain went out is the frame's, or lost.
    Count toldCount(quint8 index) const;
    void forgetTold(std::deque<DmxFrame>::iterator frame);
    void settleSkippedMeanwhile(DmxFrame& frame, Clock::time_point now);
    // Whether a count is one of a frame no longer followed (its own record or answer).
    bool forgotten(Count count) const;
    // The count of such a frame's record with this byte, else -1.
    Count unfollowedOf(quint8 index) const;

    bool _anchored = false; // a record was seen since the (re)start
    Count _highest = -1;
    Count _first = -1;    // the first record seen since then
    std::deque<Missing> _missing; // skipped indices not yet come or taken

    // A DMX record nobody told of, read as a frame's own (_guessed): its
    // answer slot is reserved; the index that reservation kept from being
    // missing, if any.
    bool _guessed = false;
    Count _dmxFrame = -1;
    Count _guessTook = -1;

    // Newest last: those the box's account follows one by one, and those
    // whose records were due but whose indices no later record passed yet
    // (an answer slot that stays empty is no lost record). At most
    // MaxDmxFrames: beyond that the oldest is no longer followed either.
    std::deque<DmxFrame> _told;
    Count _givenNext = 0;         // the lowest count not given to a told frame
    // Counts of told frames no longer followed, until
    // a drained pass began after their records were due.
    Count _forgottenFrom = -1;
    Count _forgottenTo = -1;
    std::deque<Count> _forgottenOwn; // their own records' counts (in the range: under a wrap's worth)
    Clock::time_point _forgottenDue;
    bool _pending = false;        // a frame's chain goes out, its index not told yet
    Count _pendingFloor = 0;
    bool _pendingAnchored = false; // a record was seen before the chain went out
    bool _pendingOwnPort = false; // it is for the box's own controller
    std::vector<Count> _seenWhilePending; // DMX records at or above the pending floor
    // Answer slots an untold frame's own record took out of the missing ones
    // (the newest MaxDmxFrames): a record that comes in one is that frame's answer.
    std::deque<Count> _untoldSlots;
    // Other records at or above it, as runs of consecutive counts (the first MaxDmxFrames runs)
    std::vector<std::pair<Count, Count>> _otherWhilePending;
    Count _untoldFrom = -1;       // indices an untold frame may have: from here...
    Count _untoldTo = -1;         // ...to the next told frame (-1: none yet)
    Clock::time_point _untoldDue;
    int _untoldFrames = 0;   // frames untold from _untoldFrom on
    Count _untoldFirst = -1; // the first record since the start, where an untold frame may have it
    // The box's account (its DMX line: when the told frames can be on it, and
    // recorded), fed by whoever drives these gaps, read here
    std::shared_ptr<VandrelLineAccount> _account;
};

} // namespace tarvesk::itf
