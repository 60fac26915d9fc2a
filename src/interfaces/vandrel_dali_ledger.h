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

// The DALI side's account of what it sent and what the box recorded: the shell around the judge
// (VandrelDaliJudge), which decides whose each record is and what each frame of ours got. The ledger keeps
// the scene the judge reads (VandrelDaliScene: our frames as they went out, the records in the box's order
// with its losses, the drained passes), hands each waiter its frame's verdict as the judge gives it (the echo
// and the answer, or a time-out event where nobody answered, or the doubt), and owns what is no rule of the
// bus: the room among owed frames and the wait behind an identical one, the reply under way, the records
// gated behind indices that may yet come, giving up a frame whose echo never came, the busy bus, the loss
// log, and the dependencies (VandrelDaliDependencies: another master's frame between a frame and what it
// depends on makes it disturbed).
//
// A frame is given up (its waiter fails with a timeout) once a drained pass began LostAfter past its time on
// the bus without its echo, or sooner where its records may have been lost (a loss shown, its transfer failed
// after reaching the box) and the bus was free for it since. Where every frame of ours is overdue while the
// box reported another master's traffic all along and never a gap for ours, they are given up busy.
//
// Thread-safe: senders on request threads, records on the monitor thread.
class VandrelDaliLedger : public IVandrelRecordSink
{
public:
    // Frames whose echo is owed, at most.
    static constexpr int MaxOwed = 64;
    // How long past its time on the bus a frame's echo may take before a drained pass shows its records lost
    // (unless set otherwise: setLostAfter).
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
    // The sender's guard beyond the answer window: a frame's echo not come that long past its time on the bus
    // is given up once a drained pass shows it.
    void setLostAfter(std::chrono::milliseconds lostAfter);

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
    // inDoubt, or its wait over with `status` timed out while records that may be its own wait (gated, or
    // indices still to come): asked again rather than called silent. Asked before release().
    bool endsInDoubt(Ticket ticket, int status) const;
    // Another master's frame took what the frame depends on: its answer is not the one asked for. Before
    // release().
    bool disturbed(Ticket ticket) const;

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
    using Placed = VandrelLineAccount::Placed;
    // A frame of ours from sending() until the scene settles it.
    struct Ours
    {
        QByteArray frame;
        int copies = 1;
        bool awaited = false;
        quint64 transfer = 0; // NotTaken: not gone out yet, or the box called it busy
        Clock::time_point wentOut;
        Clock::duration settling {0};
        Clock::time_point drainedBefore; // when the last drained pass before it went out began
        quint64 recordsBefore = 0;       // how many records the box had reported when it went out
        bool echoCame = false;           // the judge gave it its echo
        // An echo of its bytes came at its turn, but whether it was its own waits on later records: its own
        // may still come, and would be taken for an identical frame sent meanwhile.
        bool echoWaits = false;
        bool givenUp = false;
        bool mayNotCome = false; // its transfer failed after reaching the box
        bool decided = false;    // its waiter was handed the verdict
    };
    // Its echo may still come to it: not taken, not given up, no verdict without one.
    bool owed(const Ours& o) const { return !o.echoCame && !o.givenUp && !o.decided; }
    bool hasRoom() const;
    // An identical frame of ours is owed, may still show its own echo, or awaits its verdict.
    bool twinOwed(const QByteArray& frame) const;
    // Under _mutex: the status of the box's failed polls while they are out, else 0.
    int pollOutage() const;
    // Waits (under _mutex) until the frame may go out: 0, else why not (see sending()).
    int waitToSend(std::unique_lock<std::mutex>& locker, const QByteArray& frame, bool awaited, bool needsRoom,
        const RoomWait& room);
    bool indicesOpen() const { return !_gated.empty() || _gaps.openForOthers(); }

    // All under _mutex. Judges the scene and hands each waiter what the judge decided.
    void settle();
    void hand(Ticket ticket, const VandrelDaliScene::FrameOutcome& judged);
    // The records up to `upTo` (numbered as the scene numbers them) to the dependencies, in the bus's order.
    void feedDependencies(const std::vector<VandrelDaliScene::RecordOutcome>& records, quint64 upTo);
    // Whether any was given up.
    bool giveUpUnreported(Clock::time_point began);
    bool giveUpBusyBus(Clock::time_point began, Ticket oldest);
    void giveUp(Ticket ticket, Ours& owed, int status = core::ITF_ERR_TIMEOUT);
    // Its time on the bus was over, `margin` past it, before a drained pass that began at `began`: its
    // records would be reported. A pass no later than the last drained before it went out tells nothing of
    // it; the box keeps the settling time.
    bool overdue(const Ours& frame, Clock::time_point began, Clock::duration margin) const;
    bool overdue(const Ours& frame, Clock::time_point began) const { return overdue(frame, began, _lostAfter); }
    // How many of another master's frames the box lets go ahead of ours at most (the margin of overdue while
    // the box reports nothing since one of ours went unreported).
    static constexpr int ForeignFramesAhead = 3;
    // The frame's answer may be another's: its sender is told, and asks again or fails.
    void doubt(Ticket ticket);

    struct Gated
    {
        std::unique_ptr<proto::RawPacket> record;
        Placed placed;
        quint64 recordsFrom = 0;
        VandrelRecordGaps::Count count = 0; // its index, counted past the wrap
    };
    // Hands on the gated records in order once the indices before them came or were lost.
    void releaseGated();
    // What was gated goes unseen (the feed ended).
    void dropGated();
    // The box lost records before the next one reported with the poll `from`.
    void lostHere(quint64 from);
    static constexpr std::chrono::seconds LossLogInterval {1};
    void logLoss(int doubted);

    // The reply under way, taken once in, its places narrowed by the later records (after a stall only the
    // last read bounds them). Every other call takes them first. One USB transfer's worth: a bounded few.
    struct InReply
    {
        std::unique_ptr<proto::RawPacket> record;
        Placed placed; // as the box's account placed it when it came
        Clock::time_point came;
    };
    void takeReply();
    std::unique_lock<std::mutex> lockTakingReply();
    // A record in the box's order, placed `placed` on our clock.
    bool take(const proto::RawPacket& record, const Placed& placed, Clock::time_point came);

    const std::chrono::milliseconds _frameTime;
    std::chrono::milliseconds _lostAfter {LostAfter}; // under _mutex
    mutable std::mutex _mutex;
    std::condition_variable _room;
    // All below guarded by _mutex.
    std::map<Ticket, Ours> _ours;
    VandrelDaliScene _scene;
    std::set<Ticket> _doubted; // until released
    VandrelRecordGaps _gaps;
    std::deque<Gated> _gated; // DALI records behind indices that may yet come
    std::vector<InReply> _inReply;
    bool _replyOpen = false;
    VandrelDaliDependencies _dependencies;
    quint64 _dependenciesFed = 0; // records the dependencies were given, numbered as the scene numbers them
    // Our awaited frame whose echo the dependencies were given last, unanswered (0: none): another master's
    // identical frame right after it moved what it depends on again.
    Ticket _lastOursOnBus = 0;
    // Senders waiting for the records of their frame, until they release it.
    std::map<Ticket, proto::PacketMutex*> _waiters;
    Ticket _nextTicket = 1;
    quint64 _recordsFrom = 0;
    Clock::time_point _lastDrainedPassBegan;
    Clock::time_point _lastDaliRecordAt; // when the last DALI record came
    // The box's account (set before attaching): whether the box went silent since it lost one of ours, say.
    std::shared_ptr<VandrelLineAccount> _account;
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
    int _topBeforeFeed = -1;
};

} // namespace tarvesk::itf
