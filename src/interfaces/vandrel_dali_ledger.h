#pragma once

#include "core/itf_error.h"
#include "interfaces/ivandrel_record_sink.h"
#include "interfaces/vandrel_dali_dependencies.h"
#include "interfaces/vandrel_dali_scene.h"
#include "interfaces/vandrel_line_account.h"
#include "interfaces/vandrel_record_gaps.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace tarvesk::itf {

// The DALI side's account of what it sent and what the box recorded. The box reports its bus in order: each
// forward frame's echo (one per copy of a frame sent twice), then that frame's backward frame, frame error or
// time-out event. So an echo of the oldest owed frame's bytes is its own unless the box's clock shows it
// begun too soon (echoByTime), one of a later owed frame's bytes holds the records from there on (see below),
// any other is another master's; a record that is no echo is the answer of the frame whose echo came last,
// inside its answer window, else nobody's. Records of frames sent unawaited, or given up by their sender, are
// taken on their behalf; another master's frames and their answers reach nobody.
//
// A query's reply is the answer to the first echo of exactly its bytes, after our earlier frames' echoes,
// that the box's clock does not show begun before its request could reach the box (its write began): ours or
// another master's identical copy, either is right. So one made after that moment but begun up to a frame's
// time before it is taken too. One the clock cannot place after that moment is taken unconfirmed (see
// Unconfirmed): a later echo of its bytes before ours was due takes its place. A frame is ours only from
// goesOut on: a record reported before is not ours.
//
// No frame is forgotten while its records may still come: beyond MaxOwed a sender waits for room, and a frame
// is given up only once a drained pass began well after its time on the bus without its echo. An awaited
// frame waits while an earlier frame of ours with its bytes is owed, so a loss puts at most one frame of
// those bytes in question. A later owed frame's echo while the oldest is owed is a copy, unless the oldest
// one's records were lost: records from there on are held until the oldest one's echo (they were another
// master's) or its giving up (ours) shows which; beyond MaxHeld they are dropped, their possible owners in
// doubt. What may have been among records the box lost (VandrelRecordGaps) is in doubt, and nobody hears
// "nobody answered" while a missing index may yet come. What one record is to the ledger is one table,
// classify's, in the .cpp; takeEvent acts on it, and the verdicts that wait for later records are settled by
// the unconfirmed frames, the held records and the drained passes (passCompleted).
// disturbed (VandrelDaliDependencies): another master's frame came between a frame and what it depends on.
//
// Thread-safe: senders on request threads, records on the monitor thread.
class VandrelDaliLedger : public IVandrelRecordSink
{
public:
    // Frames whose echo is owed, at most.
    static constexpr int MaxOwed = 64;
    // How long past its time on the bus a frame's echo may take before a drained pass shows its records lost.
    static constexpr std::chrono::milliseconds LostAfter {3000};
    // Why an awaited frame was not sent: an earlier identical frame of ours is still not reported (its records
    // may have been lost), past the room's wait. A timeout, as for records lost: never "no reply", which a
    // query or a search would read as the gear's silence.
    static constexpr int TwinNotReported = core::ITF_ERR_TIMEOUT;

    using Ticket = quint64;

    // frameTime: how long a frame (each copy) can take on the bus, answer window included. The ledger never
    // feeds the account it reads: the box does, as its first record sink (whoever drives the ledger feeds it
    // first).
    explicit VandrelDaliLedger(std::chrono::milliseconds frameTime = std::chrono::milliseconds(60));
    // Reading the box's account, which the box feeds.
    VandrelDaliLedger(std::chrono::milliseconds frameTime, std::shared_ptr<VandrelLineAccount> account);
    // Reads the box's account from now on (before the ledger is attached to the box).
    void shareAccount(std::shared_ptr<VandrelLineAccount> account);

    // How long a sender waits for room among the owed frames: up to `guard`, and up to `backstop` while no
    // monitor pass begun after the wait started has drained the box (a host too busy to poll).
    struct RoomWait
    {
        std::chrono::milliseconds guard {0};
        std::chrono::milliseconds backstop {0};
    };

    // Before the request goes out. `frame`: its bytes; `copies`: how many the box puts on the bus (0: a
    // bit-bang pattern, of which it records no echo: nothing is owed); `waiter`: where its records go (null:
    // nobody waits). Waits for room (`room`); an awaited frame also while an identical one of ours is owed or
    // may show its own echo (LostAfter beyond the guard once a pass drained the box, else the backstop). An
    // outage of the polls (askOutage) refuses an awaited frame, and ends a wait for room; one failed poll does
    // not. A frame nobody waits for goes out through an outage while it has room. Ticket 0: not sent, nothing
    // registered; `notSent` says why (the polls' status, the feed's end status, ITF_ERR_BUSY for want of room, or
    // TwinNotReported).
    // `closesExchange`: the box records a backward frame, frame error or time-out event right after every
    // echo of this frame. `settling`: how long the box keeps the bus quiet before the frame (zero: not
    // known).
    Ticket sending(const QByteArray& frame, int copies, proto::PacketMutex* waiter, const RoomWait& room,
        bool closesExchange = false, int* notSent = nullptr, Clock::duration settling = Clock::duration::zero());
    Ticket sending(const QByteArray& frame, int copies, proto::PacketMutex* waiter)
    {
        return sending(frame, copies, waiter, RoomWait());
    }
    // Before an awaited frame's sender takes the box: waits as sending() does while an identical frame is
    // owed (so other senders go on meanwhile). 0: it may go out; else why not (as sending()'s `notSent`).
    int awaitNoTwin(const QByteArray& frame, const RoomWait& room);
    // Under the transport's transfer mutex, as the request goes out with `transfer` (again for each resend;
    // NotTaken as the box calls it busy). `writeBegan`: the box had it no sooner (not given: when sending()
    // returned).
    static constexpr quint64 NotTaken = 0;
    void goesOut(Ticket ticket, quint64 transfer, Clock::time_point writeBegan = Clock::time_point::min());
    // The box did not take the request: no record of it will come.
    void refused(Ticket ticket);
    // The request reached the box but its transfer failed after that: it may be on the bus or not. It stays
    // owed, suspect: an echo of its bytes puts the records held behind it, and later frames of its bytes, in
    // doubt.
    void unsure(Ticket ticket);
    // The sender stops waiting; what is still to come is taken on its behalf. The mutex is not touched after
    // it.
    void release(Ticket ticket);
    // Frames sent whose echoes have not all come yet.
    int owedCount() const;
    // What came back may not be its answer (the wait was ended; ask again). Asked before release().
    bool inDoubt(Ticket ticket) const;
    // inDoubt, or its wait over with `status` timed out while records that may be its own wait (held, gated,
    // or indices still to come): asked again rather than called silent. Asked before release().
    bool endsInDoubt(Ticket ticket, int status) const;
    // Another master's frame took what the frame depends on: its answer is not the one asked for. Before
    // release().
    bool disturbed(Ticket ticket) const;
    // Judges beside the ledger from now on (VandrelDaliJudge), to compare the two: the judge's verdict of a
    // frame, asked before release().
    void judgeInShadow();
    VandrelDaliScene::Verdict shadowVerdict(Ticket ticket);

    void recordsFrom(quint64 transfer) override;
    bool takeRecord(const proto::RawPacket& record) override;
    void replyBegins() override;
    void replyEnded() override;
    void passCompleted(Clock::time_point began) override;
    void pollFailed(const proto::FailedPoll& poll) override;
    // Whether the box's polls are out (0: no, else their status), asked before a frame goes out. The monitor
    // keeps it, and calls pollFailed once it has set an outage, so no waiting sender misses it.
    void askOutage(std::function<int()> outage);
    void feedEnded(int status) override;
    void primedThrough(quint8 index, bool dmx) override;
    void dmxFrameGoesOut(const VandrelDmxLine::Timing& timing) override;
    void dmxFrameGiven(quint8 index, bool whole) override;
    void dmxFrameUntold() override;

private:
    // The timing the judge (VandrelDaliJudge) reads too: how soon the box puts ours on the bus once it may,
    // the latest a backward frame begins after our echo, how far a frame's time on the wire may run from its
    // nominal one (percent, either way; every test of when a frame began against a moment allows for it).
    static constexpr auto BoxReacts = VandrelDaliJudge::BoxReacts;
    static constexpr auto AnswerBeginsBy = VandrelDaliJudge::AnswerBeginsBy;
    static constexpr int WireTolerance = VandrelDaliJudge::WireTolerance;
    static constexpr auto AnswerKeepsTheBus = VandrelDaliJudge::AnswerKeepsTheBus;
    // Another master starts a frame only once the bus was quiet for 22 Te (9.17 ms, DALI's shortest settling
    // time between different senders' frames) after traffic not its own.
    static constexpr std::chrono::microseconds OtherMasterQuiet {9166};

    // Records held at most (see above); a bus carries far fewer in the time a frame takes to be given up.
    static constexpr int MaxHeld = 1024;

    // A frame of ours, kept once from sending() until no list (owed, on the bus, echo may come, unconfirmed)
    // names it (forgetFrames).
    struct Ours
    {
        Ticket ticket = 0; // 0: another master's frame (only ever on the bus, never owed)
        QByteArray frame;
        int echoesLeft = 1; // while owed
        int copies = 1;
        bool closesExchange = false;
        quint64 transfer = 0; // NotTaken: not gone out yet, or the box called it busy
        // Its request reached the box no sooner (its last transfer's write began) and no later than wentOut.
        Clock::time_point mayArrive;
        Clock::time_point wentOut;
        Clock::duration settling {0};
        // Our frames still owed when it was sent: the box puts them on the bus before it, with no settling
        // time.
        std::vector<QByteArray> ahead;
        Clock::time_point drainedBefore; // when the last drained pass before it began
        quint64 recordsBefore = 0; // how many records the box had reported when it went out
        // Our earlier frames' records reported after it went out: no sign of the box reporting since it
        // (GivenUp).
        quint64 earlierRecordsAfter = 0;
        // Its echo may never come: a loss was shown after it went out, or its transfer failed after reaching
        // the box.
        bool mayNotCome = false;
        // Until its echo is placed after its request left us: the box may have held records made before the
        // request reached it (a stalled monitor, a box opened anew), and an echo of its bytes may be such a
        // copy.
        bool mayPredate = true;
        // Its records may have been lost or dropped: see suspect().
        bool suspect = false;
        // While it was the oldest owed, the bus was quiet long enough for it before a record (see
        // giveUpBusyBus).
        bool busWasFree = false;
    };
    Ours& ours(Ticket ticket) { return _ours.at(ticket); }
    const Ours& ours(Ticket ticket) const { return _ours.at(ticket); }
    // The oldest owed frame (there is one).
    Ours& oldest() { return ours(_owed.front()); }
    const Ours& oldest() const { return ours(_owed.front()); }

    // A frame of ours whose own echo may still come (see echoMayCome).
    struct MayCome
    {
        Ticket ticket = 0;
        Clock::time_point since;
        bool echoTaken = false;
        // The echo taken, where its own may come only if that one was made before its request
        // (ownEchoWasDueBy).
        VandrelLineAccount::Placed madeBefore;
    };

    // How far the exchange of the frame on the bus (the one whose echo came last) has come.
    enum class Stage {
        Unknown, // no frame known to be on the bus: none yet, or records were dropped
        Open,    // its echo came and nothing since: a record that is no echo may be its
        Twinned, // ours, sent once, and an identical echo came right after: its answer may be either's
        Closed,  // it had its record; what follows before the next echo is nobody's
    };
    struct OnBus
    {
        Stage stage = Stage::Unknown;
        Ticket ticket = 0;      // ours (in _ours), or 0: another master's frame, or none
        Ours foreign;           // another master's frame (ticket 0): its bytes alone
        bool byteAgain = false; // ours, one byte: its byte came again after its echo
        VandrelLineAccount::Placed echo; // ours: where the echo it took lies
        // Ours, its echo placed after our request and not held to show whose; another master's: our own echo,
        // perhaps, after a copy (see _ownMayFollow).
        bool own = false;
        bool readForUs = false; // ours, a read whose echo came right after what it depends on (readsForUs)
    };
    // The frame on the bus: ours, or another master's.
    const Ours& onBus() const { return _onBus.ticket != 0 ? ours(_onBus.ticket) : _onBus.foreign; }

    // What a record is to the ledger (the rows of the table in the .cpp).
    enum class Event {
        NotOurs,              // the echo our frame on the bus took was another master's
        OldestsEcho,          // the echo of the oldest owed frame
        ShortEcho,            // one byte: the echo of the oldest owed frame, a one-byte frame
        DoubtfulEcho,         // as ShortEcho, but it may be the answer of our frame on the bus
        ForeignsAnswerOrEcho, // as ShortEcho, but it may be the answer of another master's frame on the bus
        UndecidedEcho,        // as OldestsEcho, but when it was made cannot show it ours and not a copy
        Twin,                 // our frame's bytes again, nothing between, sent once: one is another master's
        LaterEcho,            // the echo of a later owed frame while the oldest is still owed
        ForeignEcho,          // a frame nobody here sent
        ByteAgain,            // after our one-byte frame's echo: its byte again, or another master's frame
        Answer,               // the backward frame, frame error or time-out event of the frame on the bus
        Late,                 // after our frame on the bus, past its answer window: nobody answered it
        Stray,                // a record that is no echo and that no frame on the bus can own
    };
    // Live: as the box reports them. Foreign: held records shown to come before our oldest frame (another
    // master's). Ahead: held records that came before every frame of ours still owed.
    enum class Replay { Live, Foreign, Ahead };

    using Placed = VandrelLineAccount::Placed;
    struct Held
    {
        std::unique_ptr<proto::RawPacket> record; // null: the box lost records here
        Placed placed;
        quint64 recordsFrom = 0;
        VandrelRecordGaps::Count count = 0; // its index, counted past the wrap
    };

    bool hasRoom() const { return int(_owed.size()) < MaxOwed; }
    // All under _mutex. A record reported with the poll of transfer `from`.
    void offer(const proto::RawPacket& record, const Placed& placed, quint64 from);
    Event classify(const proto::RawPacket& record, const QByteArray& bytes, const Placed& placed,
        quint64 from, Replay replay) const;
    // Gives up the owed frames `lost` picks (only the oldest while records are held): how many, and the
    // records reported when the latest went out, with our earlier frames' reported after (see
    // Ours::earlierRecordsAfter).
    struct GivenUp
    {
        size_t frames = 0;
        quint64 recordsBefore = 0;
    };
    GivenUp giveUpWhere(const std::function<bool(const Ours&)>& lost);
    // Takes the record (takeEvent), after what it shows of our unconfirmed frames; then it is the bus's last.
    void account(const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay);
    void takeEvent(const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay);
    void takeTwin(const QByteArray& bytes, const Placed& placed, quint64 from, Replay replay);
    void takeAnswer(const proto::RawPacket& record);
    // Our awaited frame whose echo was taken though it may have been a copy made before our request reached
    // the box (mayPredate). Its answer or quiet passes wait here until the records settle whose it was: the
    // echo taken is handed on once later records place it after the request (handPlaced), or once a drained
    // pass began after ours would have been on the bus had it been a copy (ownEchoWasDueBy,
    // ownEchoNotComing); an echo of its bytes before then shows the one taken a copy's, and is taken in its
    // place unless placed before ours could end (retake; on a closing box once its record came). Records
    // lost, or an echo of its bytes a later frame of ours may own, put it in doubt.
    struct Unconfirmed
    {
        Ticket ticket = 0;
        std::unique_ptr<proto::RawPacket> answer;
        std::vector<Clock::time_point> passes; // drained passes withheld from its waiter
        Placed echo; // where the echo taken lies on our clock
        // Its bytes came again, with no record after them yet (a closing frame), and where that echo lies.
        bool echoAgain = false;
        Placed againAt;
        // Held until ours was due (see takeOldest), not only for an echo that may predate it.
        bool toDue = false;
        // Where so, the latest the echo taken was made had it been a copy ahead of ours (unset: not known).
        Clock::time_point copyMadeBy;
    };
    using UnconfirmedList = std::deque<Unconfirmed>;
    UnconfirmedList::iterator unconfirmed(Ticket ticket);
    // What a record shows of the unconfirmed frames; true when it was retaken as one's echo (or the record
    // after).
    bool confirmByEcho(
        const proto::RawPacket& record, const QByteArray& bytes, const Placed& placed, Event event);
    void retake(
        UnconfirmedList::iterator frame, const proto::RawPacket& record, const Placed& placed, bool counted);
    bool retakeOrDoubt(
        UnconfirmedList::iterator frame, const proto::RawPacket& record, const Placed& placed, bool counted);
    UnconfirmedList::iterator handUnconfirmed(UnconfirmedList::iterator frame);
    bool placedOwn(const Unconfirmed& frame) const;
    Placed madeBefore(const Unconfirmed& frame) const;
    UnconfirmedList::iterator handPlaced(UnconfirmedList::iterator frame);
    void echoTakenWasOwn(Ticket ticket);
    // Every unconfirmed frame is in doubt; or the one given (the next returned).
    void doubtUnconfirmed();
    UnconfirmedList::iterator doubtUnconfirmed(UnconfirmedList::iterator frame);
    bool isOldestsEcho(const QByteArray& bytes, quint64 from) const;
    // The bytes of a later owed frame, while the oldest is still owed.
    bool isLaterOnesEcho(const QByteArray& bytes, quint64 from) const;
    bool isOursUnanswered() const;
    // The oldest owed frame took an echo (mayNotBeOwn: perhaps not its own, which may still come).
    void takeOldest(const Placed& placed, quint64 from, bool mayNotBeOwn = false);
    // A record of `ticket`, reported with the poll of `from`: an earlier frame's record for the later owed
    // ones.
    void earlierRecordTaken(Ticket ticket, quint64 from);
    bool giveUpAhead(const QByteArray& bytes);
    void oweAgain();
    void pass(const proto::RawPacket& record);
    // Its records may have been lost or dropped: its sender is told of the doubt, and nothing more reaches
    // it. suspectOnce: only if not suspect yet; whether it became so.
    void suspect(Ours& owed);
    bool suspectOnce(Ours& owed);
    bool suspected(const Ours& owed) const { return owed.suspect; }
    // Each owed frame of `bytes` (but `except`) gone out by the poll `from`: the echo of those bytes just
    // seen may have been its own.
    void suspectOwed(const QByteArray& bytes, quint64 from, Ticket except = 0);
    void forgetFrames();
    // `byPass`: madeBy is when a drained pass began, not when a record reported since was made.
    void settleUnconfirmed(Clock::time_point madeBy, bool byPass = false);
    void giveUpUnreported(Clock::time_point began);
    // Its echo never came (whether it was on the bus and answered is unknown): its sender, if it waits, fails
    // with `status`.
    void giveUp(const Ours& owed, int status = core::ITF_ERR_TIMEOUT);
    // Our oldest frame never came while the box reported other DALI traffic all along: the bus was never free
    // for it, nor for those behind it. Every owed frame is given up busy, the held records another master's.
    // Whether so.
    bool giveUpBusyBus(Clock::time_point began);
    void hold(const proto::RawPacket& record, const Placed& placed, quint64 from);
    void dropHeld(quint64 from);
    // Every frame behind the oldest that may have made a held record (up to poll `from`) is in doubt; how
    // many.
    int suspectHeldOwners(quint64 from);
    // Hands on the gated records in order once the indices before them came or were lost.
    void releaseGated();
    // Records were lost before the next one of poll `from`, made before `before` (that record, or a later
    // one; unplaced: nothing bounds them): lostHere keeps its place behind held records.
    void lostHere(quint64 from, const Placed& before, bool reported = false);
    void recordsLost(quint64 from, const Placed& before);
    // Whether such a loss may have taken `owed`'s records: not one gone out after that poll, nor one whose
    // echo could not have been made before `before`.
    bool mayBeAmongLost(const Ours& owed, quint64 from, const Placed& before) const;
    static constexpr std::chrono::seconds LossLogInterval {1};
    void logLoss(int doubted);
    // Records went unseen after the frame on the bus: ours, unanswered, is in doubt; how many became so.
    int forgetFrameOnBus();
    // Its echo may still come: no identical frame is awaited till then (echoTaken: else it was given up
    // unseen).
    void echoMayCome(Ticket ticket, bool echoTaken);
    // Those `came` picks may no longer show their own echo.
    void echoCameWhere(const std::function<bool(const MayCome&)>& came);
    // Its time on the bus was over, `margin` past it, before a drained pass that began at `began`: its
    // records would be reported. A pass no later than the last drained before it went out tells nothing of
    // it; the box keeps the settling time.
    bool overdue(const Ours& frame, Clock::time_point began, Clock::duration margin = LostAfter) const;
    // Our oldest owed frame whose echo may never come (mayNotCome), or with records held behind it (a later
    // frame's echo came first: a copy, or its own was lost): a drained pass that began once the bus was free
    // for it (busWasFreeFor) shows it is not coming, as the box puts the oldest of ours there as soon as it
    // may.
    bool passedOverByAFreeBus(const Ours& frame, Clock::time_point began) const;
    // Our oldest unawaited frame sent twice, one echo taken: the second copy follows the first at once, so a
    // pass that began after that (ownEchoWasDueBy) shows none is to come (the taken one was the second, or
    // that was lost).
    bool secondCopyPassedOver(const Ours& frame, Clock::time_point began) const;
    // How many of another master's frames the box lets go ahead of ours at most (the margin of overdue while
    // the box reports nothing since one of ours went unreported).
    static constexpr int ForeignFramesAhead = 3;
    // A drained pass began its copies' time after both `since` (gone out, or echo taken) and the last DALI
    // record: the bus was free for our oldest frame, which the box puts there at once, so its echo would have
    // been reported.
    bool busWasFreeFor(const Ours& frame, Clock::time_point since, Clock::time_point began) const;
    // When the box made the last DALI record it reported, at the latest: before it came, and by its place.
    Clock::time_point lastDaliRecordMade() const;
    bool ownEchoNotComing(const Ours& frame, Clock::time_point since, Clock::time_point began) const;
    // An identical frame of ours is owed or may still show its echo.
    bool twinOwed(const QByteArray& frame) const;
    // On the box's clock: the echo of `frame`, had it not come, would have come before the record (`placed`,
    // of `bytes` bytes), as the bus was quiet for it after its request came and the box puts ours there as
    // soon as it may. So a later echo of its bytes is another master's copy, and the one taken before was its
    // own.
    bool ownEchoWasDue(const Ours& frame, int bytes, const Placed& placed) const;
    // The record (`bytes`, `placed`) began under 22 Te after our last traffic: no other master's frame came
    // between.
    bool soonAfterOurTraffic(int bytes, const Placed& placed) const;
    // As ownEchoWasDue, before a drained pass that began at `began`. `madeBefore`: the echo it took, where it
    // is owed its own echo only if that one was made by `madeBy` (unset: before its request could reach the
    // box).
    bool ownEchoWasDueBy(const Ours& frame, Clock::time_point began, const Placed& madeBefore = Placed(),
        Clock::time_point madeBy = Clock::time_point()) const;
    // The quiet the box keeps before ours: its settling time (not told: the longest a box keeps), and an
    // answer's time after a forward frame (`afterForward`).
    Clock::duration quietBefore(const Ours& frame, bool afterForward) const;
    // Our awaited read or query that depends on the frames before it (not one that changes the gear there),
    // nothing between them and now: an echo of its bytes now, ours or another master's copy whenever made,
    // reads the place ours would have, and its answer is the reply.
    bool readsForUs(const Ours& frame) const;
    // Whether the echo may be our frame's, by when it was made: not where it ended before the box could have
    // had our request or began too soon after another master's traffic; past telling where their placements
    // allow both.
    enum class ByTime { MayBeOurs, NotOurs, Undecided };
    ByTime echoByTime(const Ours& frame, const Placed& placed) const;
    // When a frame began against a moment (VandrelDaliJudge::began, the one time test): madeBeforeItCouldEnd,
    // echoByTime, ownEchoWasDue, soonAfterOurTraffic and pastAnswerWindow read their bounds through it.
    using When = VandrelDaliJudge::When;
    static When began(const VandrelLineAccount::Apart& apart, Clock::duration wire, Clock::duration moment)
    {
        return VandrelDaliJudge::began(apart, wire, moment);
    }
    // The same against a moment on our clock, for a record placed `placed`.
    static When began(const Placed& placed, Clock::duration wire, Clock::time_point moment);
    // The echo, as placed now, was made before the frame could have ended: a copy. (Unplaced reads as made
    // before.)
    bool madeBeforeItCouldEnd(const Placed& echo, const Ours& frame) const;
    // Whether the echo held lies after the frame it was held behind and ours up to its own (see HeldBehind):
    // surely (MayBeOurs), surely not (NotOurs), or past telling.
    struct HeldBehind;
    ByTime roomBehind(const HeldBehind& where, const Placed& echo) const;
    // The record lies past our frame on the bus's echo by more than a backward frame's window, on the box's
    // clock.
    bool pastAnswerWindow(const proto::RawPacket& record, const Placed& placed) const;
    // The echo, as placed, was made once the frame's request could reach the box.
    static bool placedAfterRequest(const Placed& echo, const Ours& frame);
    static Clock::duration onTheWire(int bytes) { return VandrelDaliJudge::onTheWire(bytes); }
    // Under _mutex: the status of the box's failed polls while they are out, else 0.
    int pollOutage() const;
    // Waits (under _mutex) until the frame may go out: 0, else why not (see sending()).
    int waitToSend(std::unique_lock<std::mutex>& locker, const QByteArray& frame, bool awaited, bool needsRoom,
        const RoomWait& room);
    // What was gated goes unseen (the feed ended).
    void dropGated();
    // The frame's answer may be another's: its sender is told, and asks again or fails.
    void doubt(Ticket ticket);
    // The held records came before our oldest frame: another master's traffic.
    void settleHeldForeign();
    // The frame the records are held behind is owed no more: take them again.
    void settleIfOldestGone();
    // Another master's frame on the bus, to _dependencies (under _mutex).
    void noteForeignFrame(const QByteArray& frame);

    const std::chrono::milliseconds _frameTime;
    mutable std::mutex _mutex;
    std::condition_variable _room;
    // All below guarded by _mutex.
    std::map<Ticket, Ours> _ours; // the frames the lists below name
    std::deque<Ticket> _owed;     // in send order
    // Our frames whose own echo may still come (see MayCome): till it would have, no awaited frame of their
    // bytes goes out.
    std::deque<MayCome> _echoMayCome;
    OnBus _onBus;
    std::set<Ticket> _doubted; // until released
    // Records held behind the oldest owed frame (see above), in arrival order.
    std::deque<Held> _held;
    quint64 _holds = 0;     // records held so far
    Ticket _heldBehind = 0; // 0 while nothing is held
    // Where the echo held may lie, had the frame it was held behind gone out first (see settleIfOldestGone);
    // unset where that frame's echo may have been taken by another, or may never come.
    struct HeldBehind
    {
        Clock::time_point mayArrive;  // that frame's request came no sooner
        Placed lastBefore;            // the last record on the bus before the echo held
        Clock::duration wires {0};    // ours to go out up to the echo's own frame, with it
    };
    std::optional<HeldBehind> _heldBehindWhere;
    VandrelRecordGaps _gaps;
    std::deque<Held> _gated; // DALI records behind indices that may yet come
    // The reply under way, taken once in, its places narrowed by the later records (after a stall only the
    // last read bounds them). Every other call takes them first. One USB transfer's worth: a bounded few.
    struct InReply
    {
        std::unique_ptr<proto::RawPacket> record;
        Placed placed; // as the box's account placed it when it came
        Clock::time_point came;
    };
    std::vector<InReply> _inReply;
    bool _replyOpen = false;
    void takeReply();
    std::unique_lock<std::mutex> lockTakingReply();
    // A record in the box's order, placed `placed` on our clock.
    bool take(const proto::RawPacket& record, const Placed& placed, Clock::time_point came);
    quint64 _droppedHeld = 0; // records dropped beyond MaxHeld, in all
    VandrelDaliDependencies _dependencies;
    std::unique_ptr<VandrelDaliScene> _scene; // see judgeInShadow
    // Senders waiting for the records of their frame, until they release it.
    std::map<Ticket, proto::PacketMutex*> _waiters;
    Ticket _nextTicket = 1;
    quint64 _recordsFrom = 0;
    Clock::time_point _lastDrainedPassBegan;
    UnconfirmedList _unconfirmed;
    Clock::time_point _lastDaliRecordAt; // when the last DALI record came
    Placed _lastDali;                    // where it lies on our clock
    // Where the last record that kept the bus (no time-out event) lies.
    Placed _lastOnBus;
    bool _lastOnBusForward = false; // a forward frame: an answer may have kept the bus after it
    // The last frame on the bus was ours or its answer (its echo taken as its own), not another master's
    // traffic.
    bool _lastOnBusOurs = false;
    bool _takenOurs = false; // the record being taken is such
    // The bytes of our awaited frame that depends on the frames before it, whose echo was the last on the bus
    // (else empty): an identical echo right after it may be our own, after a copy.
    QByteArray _ownMayFollow;
    // The last record of another master's traffic since ours (unplaced: none).
    struct LastForeign
    {
        Placed placed;
        bool mayBeOurs = false; // whose it was is not known: it may have been ours
        QByteArray frame; // the bytes of its forward frame (the one it answered, where it was an answer)
        QByteArray bytes; // its own bytes
    };
    LastForeign _lastForeign;
    // Our frame whose echo was taken last, and where that echo lies: no later one of ours precedes it
    // (echoByTime). Had that echo been a copy, its own may follow, right ahead of our next frame
    // (Ours::ahead): until a drained pass shows it would have come (its ticket, and when the echo was taken).
    QByteArray _lastTaken;
    Ticket _lastTakenTicket = 0;
    Clock::time_point _lastTakenAt;
    Placed _lastTakenEcho;
    bool _lastDaliRecordClosed = false; // it was no forward frame
    bool _lossJustBefore = false;       // records were lost right before the next one offered
    // A record came this feed (the first may close an exchange whose echo went to the packet log).
    bool _recordSinceFeedBegan = false;
    // The box's account (set before attaching): whether the box went silent since it lost one of ours, say.
    std::shared_ptr<VandrelLineAccount> _account;
    // The one record since that loss was no echo (the answer of a frame whose echo was lost?).
    bool _answerAfterLoss = false;
    // The poll that reported the records after the loss: a frame gone out after it made none.
    quint64 _lossFrom = 0;
    Placed _lossBefore; // and the record it was made before (see lostHere)
    // The loss log's throttle.
    bool _lossLogged = false;
    Clock::time_point _lossLoggedAt;
    int _lossesUnlogged = 0;
    int _doubtedUnlogged = 0;
    // Which buses the box carried traffic on, for the loss log to name.
    bool _daliTraffic = false;
    bool _dmxTraffic = false;
    int _endStatus = 0;
    std::function<int()> _outage; // see askOutage
    // See primedThrough: the furthest count reported in this feed (-1: none yet), and its byte when the feed
    // before ended (-1: none, or a record came since).
    VandrelRecordGaps::Count _topCount = -1;
    Placed _topPlaced; // that record's place
    int _topBeforeFeed = -1;
};

} // namespace tarvesk::itf
