#pragma once

#include "interfaces/ivandrel_record_sink.h"
#include "interfaces/vandrel_dmx_line.h"
#include "interfaces/vandrel_line_account.h"
#include "protocol/raw_packet.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarvesk::itf {

// The record index of a Vandrel box, counted past its wrap. The box numbers
// every record it makes with one byte, shared by its DALI and DMX records (a
// DMX frame takes two: its own record and its answer's), so an answer that is
// 256 indices old carries the same byte as the one a sender waits for. While
// the monitor runs late, that many are easily outstanding (a hundred and
// twenty-eight unawaited DMX frames are enough).
//
// So the byte is counted on: every record the monitor reports advances the
// count of reported indices, and the DMX sender tells the index the box gave
// each frame, read as the first count at or above both the indices given and
// those reported before the frame went out. An awaited answer is then known by
// its full count: a DMX record with the byte of the awaited answer but another
// count is an older frame's and reaches no waiter (the packet log still gets
// it). While a DMX sender waits, its DMX records reach it through this object,
// so that what passed to it before its answer's count was known is known too.
//
// How a reported byte is read: the stream comes in index order, bar a few
// records the box numbered after a DMX frame it was still sending, so a byte
// is read as the count at most Behind below or less than 256 - Behind above
// the highest one so far (a shorter run of lost records is counted past).
// The box's own Dorvane controller records its frames at once, ahead of line
// frames still queued on the line: a DMX record that would so read newer than
// the newest frame given is read from the highest count of the other records
// instead. The
// first record after a frame was given, before any other was reported, is read
// at most Behind above that frame's count (older records may be unreported in
// any number up to 255 - Behind), or, once a drained pass began after a frame
// went out, as numbered after that frame; a DMX record is never older than the feed's
// first frame (the box was drained before it went out, and DMX frames are the
// service's own), so one read below it shows that such a first record lay after
// a lost run, not before the frame, and the count moves on by a wrap (unless
// a frame whose first report failed went out before the first one given and
// may still be recorded: its records are DMX records older than that frame,
// so a DMX record is then read as any other first record). Nor is a
// first DMX record older than every frame still on the line when a drained
// pass began (the records of those off it came then, or were lost). A longer
// lost run leaves the reported count behind the given ones; a monitor pass that
// began after a frame went out and drained the box shows that the box had
// reported its older records: a count then more than Settled below that frame
// goes on from just below it. So does one closer below it when a record of
// no DMX frame was read at a count given to a DMX frame since the last such
// pass, the highest one or an earlier one (the run reached past the frames
// given meanwhile, and what came after it was read a wrap short, on past the
// given counts too): from a wrap above the highest such record, when that is
// higher. A DMX record with the awaited answer's byte
// passed over as an older frame's before then may have been read short as
// well, or be an older frame's after all: the waiter's feed ends with
// ITF_ERR_PACKET_NOT_ANSWER.
//
// What the byte cannot tell: a frame's count is read as the first at or above
// the floor, so with 256 or more records made and not yet reported when it
// went out (another master's DALI traffic while the monitor runs far behind)
// it is read a wrap too low, and an older frame's answer would carry its
// count. So the awaited answer is handed on only once a monitor pass that
// began after the frame went out drained the box with fewer than 256 counts
// above the frame's: by then all its older records are reported, and no other
// count with its byte lies between the floor and the last one reported. When a
// pass shows more, the answer cannot be told from another frame's, and the
// waiter's feed ends with ITF_ERR_PACKET_NOT_ANSWER.
//
// What the byte does tell: every DMX record is one of the service's frames',
// recorded once the line carried it, and reported before a drained pass that
// began after that (or lost). So the index follows the frames whose records
// may still come, one by one while the box's account follows them (the
// newest, at most MaxOnLine), then by byte. A DMX record read at a count none of
// them has, when exactly one of them still has a record with its byte to
// come, is that one's: the count was read a wrap off (a longer run was lost
// than the window spans, or the frame was given a wrap short). A frame after
// which the box waits for no answer makes no answer record. Not while a
// frame that may still be recorded is not followed and could have a record
// with that byte: its first report failed (any byte until the next frame
// is given, then those between the counts given before it and that
// frame's; any byte before anything anchored the count), or the account gave
// it up for newer ones (the bytes of its records still to come: its own,
// and its answer if the box waits for one).
//
// Given a wrap short (the monitor far behind while the box lost more than a
// wrap), an older frame's record can be read at the awaited answer's count,
// and the awaited frame's own records a wrap off. The box records frames in
// the order they were given, a frame's own record before its answer, so the
// answer cannot be told from an older frame's, and the waiter's feed ends
// with ITF_ERR_PACKET_NOT_ANSWER, when a DMX record not newer than the
// awaited answer comes after a record read at its count, or when a record is
// read at its count while an older frame given since the last drained pass
// began still has a record with its byte to come (its own record, or its
// answer when the box was told to wait for one; of frames not followed one
// by one, only the oldest count with each byte is kept: it came once a DMX
// record was read at it, which settles the byte only when that count is a
// wrap below the answer). Nor, once frames were given a wrap or more after
// the awaited one (DMX output while the monitor runs behind), is a record
// read at its count the answer for sure: after a long lost run the newer
// frame's record with the answer's byte is read a wrap short, even once a
// drained pass showed the awaited frame's count right.
//
class VandrelRecordIndex : public IVandrelRecordSink
{
public:
    // A count of the box's indices, read from a byte as the box's account reads it.
    using Count = VandrelLineAccount::Count;
    static constexpr Count Wrap = VandrelLineAccount::Wrap;
    static constexpr Count Behind = VandrelLineAccount::Behind;
    // Older records a frame's count may have outstanding once a drained pass began after it went out.
    static constexpr Count Settled = 128;
    // DMX records kept back while a frame's first report goes out.
    static constexpr int MaxEarly = 64;
    // Beyond a DMX frame's time on the line, how long the box may take to
    // record it and the monitor to fetch it.
    static constexpr std::chrono::milliseconds RecordMargin = VandrelDmxLine::RecordMargin;
    // Frames followed whose records may still come, at most: those the
    // box's account follows one by one. (The line frames the box may hold
    // queued, VandrelLineAccount::MaxQueued, are fewer: the DMX sender waits
    // for room on the box's account.)
    static constexpr int MaxOnLine = VandrelLineAccount::MaxFollowed;

    // The index never feeds the account it reads: the box does, as its first
    // record sink, so every record, pass, feed end and DMX frame event reaches
    // the account before the index. It only says which frames' records it
    // recognised, that a waited-for frame went unreported, and reads a frame
    // given (VandrelLineAccount::giveGoingOut gives each frame once).
    // An index with an account of its own: whoever drives it feeds that
    // account first, the way the box does.
    VandrelRecordIndex()
        : _account(std::make_shared<VandrelLineAccount>())
    { }
    // An index reading the box's account, which the box feeds.
    explicit VandrelRecordIndex(std::shared_ptr<VandrelLineAccount> account)
        : _account(std::move(account))
    { }
    // Reads the box's account from now on (before the index is attached to the box).
    void shareAccount(std::shared_ptr<VandrelLineAccount> account)
    {
        std::lock_guard<std::mutex> locker(_mutex);
        _account = std::move(account);
    }

    // Before a frame's first report goes out: the lowest count the box can
    // give it (every index given or reported so far is below).
    Count floor() const;
    // The box gave a frame the index byte `index`, sent when the floor was
    // `floorBefore`, with the box told to wait for an answer or not: the
    // frame's count (its answer is that plus one).
    // The box's account gives the frame its line time now (see
    // VandrelLineAccount::giveGoingOut).
    Count given(quint8 index, Count floorBefore, bool answerExpected);
    // When the time on the line of the frame given the count `frame` is over
    // at the latest (the frames given before it are off the line, and it was
    // carried), as the records so far show: its answer can come only after.
    Clock::time_point lineOverAt(Count frame) const;

    // A sender starts waiting for a DMX answer, before its frame goes out:
    // from now on DMX records reach `waiter` through this object (and no
    // longer through the monitor's installed mutex), noted as they pass.
    void beginAwait(proto::PacketMutex* waiter);
    // The awaited answer's count is known (the waiter's quiet passes now
    // close its window only once the frame's own record came): from now on DMX records with its
    // byte but another count reach no waiter, and the answer reaches it once a
    // drained pass has shown the count right (see above). Returns how many
    // records already passed to the waiter that it must skip: none, since the
    // DMX records reported before the count was known are kept back until then.
    int awaitAnswer(Count answer);
    // The sender no longer waits; once this has returned the waiter is not touched.
    void endAwait();
    // The awaited frame's records never came, though the box drained past
    // the bounded wait: the box's account is told (see
    // VandrelLineAccount::lostUnreported). While it says the box is silent
    // since such a loss (of a DALI frame's records too), a waiter's feed ends
    // with ITF_ERR_TIMEOUT at the first drained pass that began once its
    // frame's records were due (the line's account is an upper bound). The
    // current wait is over: nothing more reaches it, and no further verdict is made.
    void awaitedFrameUnreported();
    // After a box that says nothing when nobody answers was quiet over the
    // answer window: whether the records reported so far show the awaited
    // answer's slot lost (a record came above it, and an index between the
    // two that no frame's record may still fill never came), so that the
    // answer may have been made and lost: "no answer" would be false. An
    // empty slot alone is what nobody answering leaves.
    bool answerSlotLost() const;

    bool takeRecord(const proto::RawPacket& record) override;
    void passCompleted(Clock::time_point began) override;
    void dmxFrameGoesOut(const VandrelDmxLine::Timing& timing) override;
    void dmxFrameUntold() override;
    void pollFailed(const proto::FailedPoll&) override { }
    // A box polled again after its feed ended (reconnected) may have started counting anew.
    void feedEnded(int status) override;

private:
    // A reported byte read as a count, on what the count is anchored on
    // (see above): from the frames given (nothing reported yet), or near
    // the highest count reported.
    Count readCount(quint8 index, bool dmx);
    Count readFromGiven(quint8 index, bool dmx, bool untoldOlder);
    Count readFromReported(quint8 index, bool dmx, bool untoldOlder);
    // The record read at `count` is reported: the counts kept move on.
    void noteReported(Count count, bool dmx);
    // A DMX record read at `count` while a sender waits: kept back, held,
    // passed over or handed to the waiter.
    void passToWaiter(Count count, const proto::RawPacket& record);
    // What a DMX record read at `count` is to the waiter, the awaited answer's
    // count known (noted as it passes): a sign that the answer cannot be told
    // (the waiter's feed has ended), the answer, another record with its
    // byte (an older frame's, passed over), or any other.
    enum class Awaited { Doubted, Answer, PassedOver, Other };
    Awaited seenByWaiter(Count count);
    // The awaited answer cannot be told from an older frame's: the waiter's feed ends.
    // The steps of a drained pass: frames whose records were due are off the
    // line; a count left behind by a long lost run goes on from the last frame
    // (true: the waiter's feed ended); a silent box's waiter given up once its
    // frame's records were due (true); the awaited answer settled.
    void leaveTheLine(Clock::time_point began);
    bool recountAfterLongRun(bool readOnGiven);
    bool givenUpWhileSilent(Clock::time_point began);
    bool awaitedOwnRecordLost(Clock::time_point began);
    // Whether a record numbered `count` may still come: the own record of a
    // frame whose time on the line is not over, no later line frame recorded,
    // or an answer slot (which may stay empty).
    bool mayStillCome(Count count) const;
    // Keeps a count in `counts` (one of those below) while they are kept.
    void keepSinceAwait(std::vector<Count>& counts, Count count);
    void settleAwaited(Clock::time_point began);
    void untellable();
    // Why a DMX record read at `count`, while the awaited answer's count is
    // known, shows that the answer cannot be told (nullptr: it does not): it
    // comes after a record taken for the answer yet is not newer, or it is
    // read as the answer while an older frame on the line still has a record
    // with that byte to come (either may be the answer, read a wrap off).
    const char* answerInDoubt(Count count) const;
    // Whether the record read at `count` and the awaited frame are followed
    // and of different ports (the line, the box's own Dorvane controller).
    bool otherPort(Count count) const;
    // The same, and if so the waiter's feed ends (logged): true.
    bool answerDoubted(Count count);
    // A DMX record read at `count`: the count of the record of a frame still
    // on the line that it must be (see above), else `count`.
    Count ownFrames(Count count);
    // A DMX frame recorded by `recorded` at the latest is not followed (its
    // index is unknown, or too many are followed): until a drained pass
    // begins after that, a record's byte does not tell its frame.
    void forgetUnfollowed();
    // The count of a frame given the byte `index`, sent when the floor was `floorBefore`.
    Count countGiven(quint8 index, Count floorBefore);
    // A frame given `count`: followed one by one while the box's account
    // follows it, then (given up for newer ones) by byte.
    void follow(Count count, const VandrelLineAccount::Given& onTheLine, bool answerExpected);
    struct OnLine;
    // `recordedBy`: when its records were due, as the box's account had it then.
    void unfollow(const OnLine& frame, Clock::time_point recordedBy);
    // The lowest count a frame whose records may still come was given
    // (followed, given up or untold: the lowest it can have; the first
    // frame's when none is known).
    Count oldestToCome() const
    {
        Count oldest = _onLine.empty() ? _firstGiven : _onLine.front().own;
        if (_untraced.held() && _oldestUnfollowed >= 0)
            oldest = std::min(oldest, _oldestUnfollowed);
        if (_untraced.held() && _untoldFloor >= 0)
            oldest = std::min(oldest, _untoldFloor);
        return oldest;
    }
    // The account's id of the frame given the count `frame`, -1 none followed.
    VandrelLineAccount::FrameId frameIdOf(Count frame) const;
    // Which of the awaited frame's records came (its OnLine entry's while it is followed).
    struct Seen;
    Seen& awaitedSeen();
    const Seen& awaitedSeen() const;
    // An entry leaves _onLine (given up for newer ones, off the line, or the
    // box opened anew): the awaited frame's flags move into the wait.
    void leaveOnLine(const OnLine& frame);
    // A record moved the box's account on: the awaited frame may be carried sooner than estimated.
    void awaitedDueMovedOn();
    // Whether `count` is that of a frame followed one by one whose record (own, or an awaited answer) is to come;
    // the same for a line frame that no line frame given after it was recorded ahead of.
    bool recordToCome(Count count) const;
    bool lineRecordToCome(Count count) const;
    // The own count of the newest line frame followed whose own record came, -1 none.
    Count newestLineRecorded() const;
    // Whether the frames that went out since the last one given (going out,
    // or untold: their indices not known) are line frames queued behind a
    // line frame given before them whose own record is still to come: the
    // box records its line frames in order, so no record of theirs comes yet.
    bool sinceGivenQueued() const;
    // Whether `count` lies above every count given, and no frame that went
    // out since may have it (see sinceGivenQueued): no DMX record of a frame
    // sent since the start lies there.
    bool newerThanGiven(Count count) const;
    // The same, or that of a line frame untold before the newest one given (between the counts given around it).
    bool lineRecordMayCome(Count count) const;
    // Whether `count` is that of a frame for the box's own controller (or its answer).
    bool ownPortCount(Count count) const;
    // A record that is no DMX frame's read at a count given to a DMX frame
    // (followed one by one, or the oldest not followed with that byte): read short.
    bool onAGivenCount(Count count) const;

    // What the reported count is anchored on since the feed (re)started.
    enum class Anchor { None, Given, Record };

    // A doubt that lasts until a drained pass begins once the records that
    // cause it were due (the box had reported them by then, or lost them).
    class Hold
    {
    public:
        // Held until `recorded` at least.
        void until(Clock::time_point recorded) { _until = _until ? std::max(*_until, recorded) : recorded; }
        bool held() const { return _until.has_value(); }
        // A drained pass began at `began`: whether that ended the hold.
        bool endsAt(Clock::time_point began)
        {
            if (!_until || *_until > began)
                return false;
            _until.reset();
            return true;
        }
        void clear() { _until.reset(); }

    private:
        std::optional<Clock::time_point> _until;
    };

    // How the first record after the first frame given was read, while that
    // reading may still change: as older than the frame (a DMX record, never
    // older than it, may yet show that it lay after a lost run), or as
    // numbered after the frame's own record, before that came (the second
    // frame's index may show such records older).
    enum class FirstRead { Settled, Older, Ahead };

    mutable std::mutex _mutex;
    bool _ended = false;            // guarded by _mutex: the feed ended; the next start begins anew
    Anchor _anchor = Anchor::None;  // guarded by _mutex
    FirstRead _firstRead = FirstRead::Settled; // guarded by _mutex
    Count _reported = -1;           // guarded by _mutex: the highest reported count (Record)
    Count _firstGiven = -1;         // guarded by _mutex: the frame that anchors the count (Given)
    Count _firstReported = -1;      // guarded by _mutex: the first record's count since the start, -1 none
    Count _givenNext = 0;           // guarded by _mutex: the lowest count not yet given to a DMX frame
    Count _lastGiven = -1;          // guarded by _mutex: the count last given, -1 none
    Clock::time_point _lastGivenAt; // guarded by _mutex: when it was known to have gone out
    // guarded by _mutex: a frame was given and none went out since (told or
    // not): no DMX record is newer than the last one given
    bool _newestGiven = false;
    // guarded by _mutex: the highest reported count of a record other than
    // those of the frames for the box's own controller (-1 none), and the
    // counts given to the newest of those frames (at most MaxOnLine)
    Count _lineReported = -1;
    std::deque<Count> _ownPortGiven;
    // guarded by _mutex: the highest count read of a record that is no DMX
    // frame's (-1 none): it never lies on a count given to a DMX frame
    Count _otherReported = -1;
    bool _otherOnGiven = false;     // guarded by _mutex: such a record was read at a given count since
    // guarded by _mutex: a frame whose index is not known went out before
    // the first frame given since the start: while its records may come, a
    // DMX record may be older than the first frame
    Hold _untoldBeforeFirst;
    // guarded by _mutex: the highest count reported since the first frame's
    // own record (or answer), -1 before it
    Count _sinceFirstOwn = -1;
    // guarded by _mutex: nothing reported yet, the frame given last before a
    // drained pass began (-1 none): no record to come is older than it
    Count _settledGiven = -1;
    // guarded by _mutex: the highest count given before a drained pass began, -1 none
    Count _drainedGiven = -1;
    // Which of a frame's records this index has read at the frame's counts.
    // The index's own progress: the record gaps, fed the same records before
    // or after it (in the order the box's sinks were attached), keep theirs,
    // and the box's account keeps only whether the line carried the frame
    // (the first reader's word). Read from the account, a reader fed second
    // would see the record it is reading as come already.
    struct Seen
    {
        bool own = false;
        bool answer = false;
    };
    // A frame given whose records may still come (no drained pass began since
    // the line could have carried it), and which of them came.
    struct OnLine
    {
        Count own = 0;
        VandrelLineAccount::FrameId frame = -1; // the box's account's id for it
        Clock::time_point givenAt;
        bool answerExpected = false; // the box listens for an answer after it
        bool ownPort = false; // for the box's own Dorvane controller: recorded in no order with the line's
        Seen seen {};
        // a drained pass began after it was given: everything older had been
        // reported by then, and later frames are given counts from past it
        bool drainedSince = false;
        // Whether `count` is its own record or awaited answer, still to come.
        bool toCome(Count count) const;
    };
    std::deque<OnLine> _onLine; // guarded by _mutex: oldest first, at most MaxOnLine

    // The frames whose records may still come but that are not in _onLine:
    // given up for newer ones, or untold (their index is not known). Their
    // records are known by byte alone, until a drained pass begins once
    // they were due (_untraced; guarded by _mutex like all below).
    Hold _untraced;
    static constexpr quint8 LinePort = 1;
    static constexpr quint8 OwnPort = 2;
    // Per index byte, what such frames may still record with it.
    struct ByByte
    {
        // The oldest count of a record a frame given up may still make (its
        // own, or its answer when the box waits for one), -1 none; kept until
        // a drained pass begins after the last such frame was given
        // (_unfollowedAt).
        Count oldest = -1;
        // The same for the frames' own records only.
        Count oldestOwn = -1;
        // `oldest`, once a DMX record was read there (that frame's record
        // with this byte came), -1 none.
        Count came = -1;
        // The ports of those frames, given up or untold, with a record of
        // this byte (LinePort: the line, OwnPort: the box's own Dorvane
        // controller), kept while _untraced.
        quint8 ports = 0;
    };
    std::array<ByByte, Wrap> _unfollowed {};
    Count _oldestUnfollowed = -1; // the oldest count given to a frame given up, -1 none
    Clock::time_point _unfollowedAt;
    // While _untraced, the lowest count a frame untold since may have (the
    // counts given before it went out are below), -1 none.
    Count _untoldFloor = -1;
    // The ports of the frames untold since the last one given, whose records
    // may have any byte at or above _untoldOpenFloor until the next frame is
    // given (then their bytes' ports are kept in _unfollowed).
    quint8 _untoldOpen = 0;
    Count _untoldOpenFloor = -1;
    // The ports of the frames not followed one by one that may have a record with the byte of `count`.
    quint8 untracedPorts(Count count) const
    {
        return _untraced.held() ? quint8(_untoldOpen | _unfollowed[size_t(count & 0xFF)].ports) : quint8(0);
    }
    // The frames untold since the last one given lie below `next`, the count given now.
    void closeUntold(Count next);
    // Forgets the untold and given-up frames' ports once none of their records may come.
    void forgetUntraced();
    VandrelDmxLine::Timing _goingOut; // guarded by _mutex: the frame going out
    // DMX counts read while it went out (before its count was known; at most MaxOnLine)
    std::vector<Count> _readWhileGoingOut;
    // guarded by _mutex: the box's account (set before the index is
    // attached), fed by the box, read here
    std::shared_ptr<VandrelLineAccount> _account;
    static constexpr size_t MaxSinceAwait = 1024;
    // The wait of the one sender that waits for a DMX answer, from beginAwait
    // to endAwait; guarded by _mutex.
    struct Await
    {
        proto::PacketMutex* waiter = nullptr;
        Count answer = -1;          // -1 while the awaited answer's count is unknown
        quint64 recordsAtStart = 0; // the records the box had reported when the wait began
        Clock::time_point givenAt;  // when the awaited frame had gone out
        // when its records were due, as the line's account had it when its
        // count was known (the account forgets a frame once they were due)
        std::optional<VandrelDmxLine::Due> due;
        // DMX records reported before the awaited answer's count was known
        // (at most MaxEarly, the newest), then the answer until confirmed
        std::vector<std::pair<Count, std::unique_ptr<proto::RawPacket>>> early;
        std::vector<std::unique_ptr<proto::RawPacket>> held;
        // How the wait stands: a drained pass has shown the awaited frame's
        // count right; a drained pass showed that the count cannot tell the
        // answer from an older frame's (the waiter's feed was ended); the wait
        // failed for want of records (its feed was ended while the box was
        // silent, or the bound ended it).
        bool confirmed = false;
        bool untellable = false;
        bool givenUp = false;
        // a DMX record with the awaited answer's byte was passed over as an older frame's
        bool passedOver = false;
        // whether the awaited frame is a line frame; a line frame given after
        // it was recorded (the box records its line frames in order)
        bool onLine = false;
        bool laterLineRecorded = false;
        // Which of the awaited frame's records came is kept once (see
        // awaitedSeen): in its OnLine entry while that is followed (`followed`:
        // the entry's account id, -1 none), here once the entry left _onLine
        // (its flags moved here, see leaveOnLine) or when none was followed as
        // the answer's count became known.
        VandrelLineAccount::FrameId followed = -1;
        Seen seen {};
        // the counts read of the records reported since the wait began, and
        // of the frames given meanwhile (at most MaxSinceAwait; not kept once
        // they may be read anew)
        std::vector<Count> since;
        std::vector<Count> givenSince;
        bool sinceKept = false;
    };
    Await _await;
};

} // namespace tarvesk::itf
