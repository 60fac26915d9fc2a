#pragma once

#include "protocol/bus_clock.h"
#include "protocol/raw_packet.h"

#include <QObject>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tarvesk::proto {

// A monitor poll that failed, as the data monitor tells it to whoever waits
// on the box's records.
struct FailedPoll
{
    int status = 0; // the bus status the poll failed with
    // The poll's transfer (LibUsbInterface numbers them in the order they go
    // out) when its request reached the box, else 0: a poll the box never got
    // took none of its records with it.
    quint64 transfer = 0;
    // Polls have failed for as long as the monitor bears (an outage): every
    // wait ends with `status`, whatever its frame, until a poll works again.
    bool outage = false;
};

// Hands answers from the USB monitor thread to the one request thread that
// waits for them. The sender creates it and, BEFORE its request goes out (so an
// answer that comes back quickly is not missed), hands it to what feeds it on
// the monitor thread: a DALI sender registers it with its frame in the DALI
// interface's ledger of frames sent, which passes it that frame's records and
// the monitor's passes; a DMX sender hands it to the box's record index, which
// passes it the DMX records, and installs it in the data monitor, which tells
// it how the polling goes. The sender waits, and takes it back from them all
// before destroying it.
//
// Every matching packet is queued as an owned copy: the original goes on to the
// device's packet log, whose bound may delete it at any time, and two matching
// answers (a DALI forward frame and its backward frame) are taken by two
// successive waits, oldest first. Nothing is dropped while the object lives.
class PacketMutex : public QObject
{
    Q_OBJECT

public:
    PacketMutex(int index, bool checkIndex);
    ~PacketMutex() override;

    // From now on only packets of that type match.
    void setInterfaceType(RawPacketType type);

    // Blocks until a matching packet is queued or timeoutMs have passed; takes the
    // oldest queued packet at once when there is one. Returns true when no packet
    // came (time-out), false when one was taken (see getPacket / takePacket).
    bool waitForReplyIndex(int timeoutMs);

    // Monitor thread: queues a copy of the packet when its index and type match.
    void checkPacket(const RawPacket* packet);

    // Whether the bus answered is the box's to say, never the host clock's: a
    // sender that waits for the end of an answer window counts the monitor's
    // polling passes instead of its own time, so a monitor thread that ran late
    // delays the verdict but cannot turn an answer into "nobody answered".
    using Clock = BusClock;
    // Sender: the request has gone out; passes that began before this moment
    // never count as quiet, nor as a sign that the box has nothing to report.
    void armQuietWindow();
    // Sender, once the index of the awaited record is known (a DMX frame's
    // answer carries the index the box gave the frame, plus one): from now on
    // only records with that index match; queued ones without it are dropped.
    void expectIndex(int index);
    // Feeder: a record of this exchange that is not the awaited one came
    // (a DMX frame's own record, made once its line carried it): the window
    // counts from now, as from a matching record, and no longer from an
    // estimate of when the frame would be carried (windowOpensAt).
    void windowFromNow();
    // Sender, after armQuietWindow: the answer window opens only at `at`, at
    // the latest (a DMX frame queued behind others is carried late, as the
    // line's account estimates it). It is not lengthened: the window counts
    // from then, and the guard lies as far beyond it as the rule puts it
    // beyond the window counted from the request.
    void windowOpensAt(Clock::time_point at);
    // Feeder: the records show the frame carried by `at` at the latest (the
    // frames ahead of it were recorded sooner than estimated): the opening,
    // and the guard with it, come no later than that.
    void windowOpensBy(Clock::time_point at);
    // Sender, after armQuietWindow: quiet passes close the window only once a
    // record of this exchange came (windowFromNow, or a matching one). A DMX
    // frame's own record shows the line carried it; until it came, the box
    // has not shown that the answer window even began, and a frame whose own
    // record never comes had its records lost (its feeder ends the feed).
    void quietOnlyOnceRecorded();
    // Monitor thread: a polling pass that began at `began` has ended with the
    // box holding no more data; every record it brought was checked before.
    void passCompleted(Clock::time_point began);
    // Sender, under the transfer mutex: its request went out with the
    // transfer `transfer` (again for each resend), or 0: the box did not
    // take it (yet).
    void goesOut(quint64 transfer);
    // Monitor thread: a poll failed. One whose reply may have carried this
    // exchange's records (it reached the box after the request did) ends the
    // wait with its status: they will not come again. A poll that failed
    // before the request reached the box took nothing of it: the box keeps
    // its records and a poll that works brings them, so the wait goes on,
    // unless the failure is an outage (see FailedPoll).
    void pollFailed(const FailedPoll& poll);

    // Monitor (or whoever feeds this mutex): nothing more will come, for the
    // reason `status` (a bus status, e.g. the device is gone). Wakes the sender.
    void endFeed(int status);
    // The status given to endFeed or pollFailed, or 0 while records may still come.
    int feedEndStatus() const;

    enum WaitOutcome {
        WAIT_PACKET,     // a matching record (getPacket)
        WAIT_QUIET,      // the quiet rule held: nobody answered
        WAIT_FEED_ENDED, // the monitor stopped, or one of its polls failed (feedEndStatus)
        WAIT_GUARD,      // a pass begun past the guard drained the box without this exchange's record
        WAIT_BACKSTOP    // the monitor made no progress at all up to the backstop
    };
    struct WaitRule
    {
        // Boxes that say nothing when nobody answers: that many completed
        // passes without a matching record, the last of them begun at least
        // `window` after the request went out and after the last matching
        // record came; or one such pass begun at the guard or later (a
        // monitor that stalled past it), unless the feed ended meanwhile.
        // 0: the box reports the end itself.
        int quietPasses = 0;
        std::chrono::milliseconds window {0};
        // The box may be judged to have stopped reporting once a pass that
        // began here or later, and after the window (counted as above),
        // drained it without this exchange's record: passes that drained it
        // earlier may have come before the box made the record, and a host
        // too busy to poll delays that verdict, never makes it.
        Clock::time_point guard;
        // A monitor that completed no such pass by here is given up on.
        Clock::time_point backstop;
    };
    // Takes the oldest queued packet, or ends with the verdict (see WaitOutcome).
    WaitOutcome waitForAnswer(const WaitRule& rule);

    // The packet taken by the last wait, or null. Owned by this object and valid
    // until the next wait or its destruction; clone it to keep it.
    RawPacket* getPacket() const { return _taken.get(); }
    // Hands the packet taken by the last wait to the caller.
    std::unique_ptr<RawPacket> takePacket() { return std::move(_taken); }
    // Number of matching packets queued and not yet taken.
    int pendingCount() const;

private:
    bool matches(const RawPacket* packet) const;
    // Under _mutex: when the answer window opens (not before arming).
    Clock::time_point opensAt() const { return std::max(_armedAt, std::min(_opensAtSet, _opensBy)); }

    int _index;                                // guarded by _mutex
    bool _checkIndex;                          // guarded by _mutex
    bool _typeSet = false;                     // guarded by _mutex
    RawPacketType _type = PACKET_TYPE_NOT_SET; // guarded by _mutex
    // Standard primitives rather than QMutex: their waits are visible to
    // ThreadSanitizer, which checks this hand-over.
    mutable std::mutex _mutex;
    std::condition_variable _arrived;
    std::deque<std::unique_ptr<RawPacket>> _pending; // guarded by _mutex
    std::unique_ptr<RawPacket> _taken;               // sender thread only
    bool _armed = false;                             // guarded by _mutex
    Clock::time_point _armedAt;                      // guarded by _mutex
    Clock::time_point _lastMatchAt;                  // guarded by _mutex; when the last matching record came
    // guarded by _mutex: when the answer window opens at the latest, as the
    // sender set it (windowOpensAt) and as the records since arming showed it
    // (windowOpensBy, or a record of the exchange); see opensAt()
    Clock::time_point _opensAtSet;
    Clock::time_point _opensBy = Clock::time_point::max();
    bool _matchedThisPass = false;                   // guarded by _mutex
    bool _quietNeedsRecord = false;                  // guarded by _mutex: see quietOnlyOnceRecorded
    bool _recordCame = false;                        // guarded by _mutex: a record of the exchange came
    int _quietPasses = 0;                            // guarded by _mutex
    Clock::time_point _lastQuietPassBegan;           // guarded by _mutex
    Clock::time_point _lastDrainedPassBegan;         // guarded by _mutex
    int _feedEndStatus = 0;                          // guarded by _mutex
    quint64 _wentOutWith = 0;                        // guarded by _mutex: see goesOut
};

} // namespace tarvesk::proto
