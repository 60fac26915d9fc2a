#pragma once

#include "interfaces/vandrel_record_clock.h"

#include <QByteArray>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace tarvesk::itf {

// Whose each DALI record is and what each of our frames got, decided from what
// the box reported alone: a pure function of our frames in the order they went
// out (with their moments), the DALI records in the box's order (placed on our
// clock, with the places where the box lost records), the last drained pass and
// whether indices are still open. It keeps no state: called again with more
// records it decides again, and only ever narrows (a verdict once given stands).
//
// The rule: a query's reply is the gear's answer (backward frame, frame error,
// time-out event, or none once its window passed on the box's clock) to the
// first echo of exactly its bytes that ended after both its moment (the write
// of its request began) and the echo our earlier frame took (or that frame's
// loss shown). Ours or another master's identical copy, either is right: the
// gear answers the bytes. An echo that may have ended before the moment is
// passed over for a later one that surely did, or taken once a drained pass
// shows our own would have come by then (it was ours). A read that depends on
// the frames before it reads the place ours would with any echo of its bytes
// at its turn, whenever made: a later one would read another place.
class VandrelDaliJudge
{
public:
    using Clock = VandrelRecordClock::Clock;
    using Placed = VandrelRecordClock::Placed;
    using Apart = VandrelRecordClock::Apart;

    static constexpr size_t Never = size_t(-1);

    struct Frame
    {
        QByteArray bytes;
        int copies = 1;
        bool awaited = false;
        bool closesExchange = false; // the box records a time-out event where nobody answers it
        // A read that depends on the frames before it (a memory read, a device type's query): an echo of its
        // bytes at its turn, after theirs, reads the place ours would, whenever made. (Another master's frame
        // between them and it is the ledger's dependencies' to tell: disturbed.)
        bool readsForUs = false;
        // A frame that changes the gear where the frames before it pointed (a memory write): an identical copy
        // before it made that change there, and ours another. An echo of its bytes is its own only once the
        // records show no other could be (as for an echo that may have ended before its moment).
        bool holds = false;
        quint64 transfer = 0;        // its request's transfer (0: not gone out)
        Clock::time_point mayArrive; // the box had its request no sooner
        Clock::time_point wentOut;   // nor later
        Clock::duration settling {0}; // the quiet the box keeps before it (zero: not told)
        // Given up: its own echo never came where the box would have put it (or the feed ended). It is owed
        // nothing, and takes nothing it had not taken.
        bool givenUp = false;
        // Its transfer failed after reaching the box: the box may never have taken it. A later frame's echo
        // before its own shows it did not (the box keeps our order).
        bool mayNotCome = false;
    };

    enum class Kind { Echo, Byte, FrameError, TimeOut, Lost };
    struct Record
    {
        Kind kind = Kind::Echo;
        QByteArray bytes;
        Placed placed;        // where it lies now
        quint64 from = 0;     // reported with the poll of this transfer
        bool fieldRanOver = false; // its time field says the longest: it came long after the one before
    };

    struct Scene
    {
        std::vector<Frame> frames;
        std::vector<Record> records;
        Clock::time_point drainedPassBegan; // the last drained pass (none: the epoch)
        size_t recordsByPass = 0;           // how many records had come once it completed
        bool indicesOpen = false;           // records behind an index still to come
        // A record of another bus the box reported after the last of these (unplaced: none): made after them,
        // it bounds when the box could still have made one of ours.
        Placed otherAfter;
        // Since our last frame before these records, another master's frame came (or records were lost, or
        // nothing is known of what came before).
        bool foreignBefore = true;
        // How far `later` lies after `earlier` on the box's clock.
        std::function<Apart(const Placed& earlier, const Placed& later)> apart;
    };

    enum class Verdict { Pending, Reply, NoAnswer, InDoubt };
    struct Judged
    {
        Verdict verdict = Verdict::Pending;
        size_t echo = Never;   // the record taken as its echo
        size_t answer = Never; // its answer (Reply)
        const char* why = "";
        bool echoWaits = false; // an echo of its bytes came at its turn; whose it was waits on later records
        // Passed over: the echo of a later frame of ours at its turn, after a loss since it went out, shows its
        // records lost with those the box lost.
        bool recordsLost = false;
    };
    struct Judgement
    {
        std::vector<Judged> frames; // one a frame, in the frames' order
        std::vector<size_t> owners; // one a record: the frame whose echo it is, or Never (not ours)
        // One a record: it answers the echo right before it (a time-out event, or a record begun inside that
        // echo's answer window). Another record that is no echo is a frame of its own on the bus.
        std::vector<bool> answers;
        // The frames and records before these counts are settled: nothing later changes their verdicts, and
        // a later scene may begin after them.
        size_t framesSettled = 0;
        size_t recordsSettled = 0;
    };
    static Judgement judge(const Scene& scene);
    // Frame f took no echo, and the records since its request came show the bus free for it at some point
    // (a gap long enough for it, or quiet from the last record up to the last drained pass): the box, which
    // puts ours there as soon as it may, had its chance.
    static bool busWasFree(const Scene& scene, size_t f);

    // The one time test: when a frame began against a moment, its record (made as it ended) lying `apart`
    // past a reference, its time on the wire `wire` (nominal, WireTolerance either way), the moment `moment`
    // past that reference.
    enum class When { Before, After, Unsure };
    static When began(const Apart& apart, Clock::duration wire, Clock::duration moment);
    // Whether a record, as placed, was made after a moment on our clock.
    static When made(const Placed& placed, Clock::time_point moment);
    // Whether a record may be the echo of a frame of `bytes` (a one-byte frame is a backward frame on the bus).
    static bool echoOf(const Record& record, const QByteArray& bytes);
    // How long a frame of `bytes` bytes keeps the wire (one byte: a backward frame).
    static Clock::duration onTheWire(int bytes);

    static constexpr int WireTolerance = 10; // percent, either way
    // The latest a backward frame begins after the echo it answers ends, on the box's clock (two time
    // fields, a tick off each).
    static constexpr Clock::duration AnswerBeginsBy
        = std::chrono::microseconds(12400) + 2 * VandrelRecordClock::Tick;
    // How soon the box puts ours on the bus once it may, with the rounding of the records' time fields.
    static constexpr std::chrono::milliseconds BoxReacts {5};
    // After a forward frame the bus is not free before its answer could have ended (within 12.4 ms, 9.2
    // long).
    static constexpr std::chrono::milliseconds AnswerKeepsTheBus {22};
    // The longest quiet a box keeps before a frame whose settling time it was not told.
    static constexpr std::chrono::milliseconds LongestSettling {25};
};

} // namespace tarvesk::itf
