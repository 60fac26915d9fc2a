#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <set>

namespace tarvesk::itf {

// What our DALI frames depend on, followed through every forward frame on the
// bus in order: whether another master's frame (or records the box lost) came
// between a frame of ours and what it depends on, so that its answer is not
// the one asked for (disturbed):
// - a READ or WRITE MEMORY LOCATION, preceded since our last DTR1 and DTR0
//   by a frame that can change what the gear's memory pointer selects:
//   DTR0 and DTR1 (they reach all gear), WRITE MEMORY LOCATION, and READ
//   MEMORY LOCATION or STORE ACTUAL LEVEL IN DTR0 sent to that gear, a
//   group or all. Its bytes are then those of another location.
// - a READ MEMORY LOCATION while our latch of an energy bank (202 to 204:
//   LatchValue written into its lock byte) stands, preceded since that
//   latch by a WRITE MEMORY LOCATION: it may have released the latch, and
//   a value of several bytes would no longer be one the gear held.
// - a device type's own command (0xE0 to 0xFF) right after our ENABLE
//   DEVICE TYPE, with a frame between them: the gear applied the enabling
//   to that frame, and ignores ours as a command of no device type. Not so
//   when the last frame between them was another master's exact copy of
//   our ENABLE DEVICE TYPE: it enabled the gear for the same device type.
// - an identical memory frame of another master's beside our awaited one,
//   its echo taken for ours: the gear's pointer moved on twice.
// - QUERY NEXT DEVICE TYPE, preceded since our last QUERY DEVICE TYPE by
//   another master's QUERY DEVICE TYPE or QUERY NEXT DEVICE TYPE to that
//   gear, a group or all (an identical one beside ours too): the gear's
//   place in its list of device types moved, as the memory pointer does.
//
// Not thread-safe: the DALI ledger calls it under its own lock.
class VandrelDaliDependencies
{
public:
    using Ticket = quint64;

    // A frame whose effect depends on the frames before it: a memory
    // location's (the pointer DTR0 and DTR1 set), a device type's own
    // (ENABLE DEVICE TYPE right before it), QUERY NEXT DEVICE TYPE (the
    // gear's place in its list). An identical frame beside ours moves what it
    // depends on as well.
    static bool dependsOnFramesBefore(const QByteArray& frame);
    // Such a frame that changes the gear where the frames before it pointed
    // (a memory write, a device type's command that answers nothing): an
    // identical copy right before ours made that change at that place, and
    // ours at another. A read or query instead reads what ours would have
    // read where nothing else came between: either answer is the reply.
    static bool changesGearAtSelection(const QByteArray& frame);

    // Our frame is given to the box (before its request goes out).
    void sending(Ticket ticket, const QByteArray& frame, bool awaited);
    // Another master's forward frame on the bus; `besideOurs`: our awaited
    // frame on the bus, unanswered, of the same bytes (0: none).
    void foreignFrame(const QByteArray& frame, Ticket besideOurs);
    // Our frame on the bus (its echo taken).
    void ourFrame(Ticket ticket, const QByteArray& frame, bool awaited);
    // Another master's frame (or records lost) came since what our frame
    // depends on: taken as ours now, it would be disturbed.
    bool somethingBetween(Ticket ticket, const QByteArray& frame) const;
    // Records were dropped unseen: any of them may have moved every gear's
    // memory pointer, used up our ENABLE DEVICE TYPE or released our latch.
    void unseenFrames();
    // Whatever comes back to the frame is not the answer asked for.
    void disturb(Ticket ticket) { _disturbed.insert(ticket); }
    bool disturbed(Ticket ticket) const { return _disturbed.count(ticket) > 0; }
    // The frame's sender is done with it.
    void release(Ticket ticket);

private:
    // Forward frames counted in bus order, and where in it: our last DTR1
    // and DTR0, another master's last frame that changed the gear's DTR1,
    // the pointer of all gear, and the pointer of each short address.
    quint64 _busFrames = 0;
    quint64 _ourBankSelection = 0;
    quint64 _ourLocationSelection = 0;
    quint64 _foreignBankChange = 0;
    quint64 _foreignPointerChangeAll = 0;
    std::array<quint64, 64> _foreignPointerChangeAt {};
    quint64 _foreignPointerChangeAny = 0;
    // The same for the gear's place in its list of device types: our last
    // QUERY DEVICE TYPE, another master's last step of that list for all
    // gear, for each short address, and for any one.
    quint64 _ourListSelection = 0;
    quint64 _foreignListChangeAll = 0;
    std::array<quint64, 64> _foreignListChangeAt {};
    quint64 _foreignListChangeAny = 0;
    // Also in bus order: another master's last frame and last WRITE MEMORY
    // LOCATION; our ENABLE DEVICE TYPE while it is our latest frame (else
    // 0); our latch of an energy bank while it stands (else 0); the values
    // of our last DTR1 and DTR0 (-1: none yet) and whether a memory-location
    // frame of ours moved the pointer on since.
    quint64 _foreignFrame = 0;
    quint64 _foreignMemoryWrite = 0;
    quint64 _ourEnabling = 0;
    QByteArray _ourEnablingFrame; // its bytes (the device type), while it stands
    quint64 _ourLatch = 0;
    int _ourBank = -1;
    int _ourLocation = -1;
    bool _ourLocationMoved = false;
    std::set<Ticket> _disturbed; // until released
    // Whether the last frame given to the box was an ENABLE DEVICE TYPE, and
    // the awaited device type's frames sent right after one (until
    // released): where the enabling's record was lost, nothing shows what
    // came between them on the bus.
    bool _lastSentEnabling = false;
    std::set<Ticket> _afterOurEnabling;
};

} // namespace tarvesk::itf
