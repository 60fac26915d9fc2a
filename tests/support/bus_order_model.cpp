#include "bus_order_model.h"

#include "core/itf_error.h"
#include "interfaces/ilib_usb.h"
#include "interfaces/lib_usb_interface.h"
#include "interfaces/usb_vandrel_data_monitor.h"
#include "interfaces/vandrel_answer_wait.h"
#include "interfaces/vandrel_dali_ledger.h"
#include "interfaces/vandrel_line_account.h"
#include "interfaces/vandrel_record_index.h"
#include "protocol/dali/dali_packet.h"
#include "protocol/dmx/dmx_packet.h"
#include "protocol/bus_clock.h"
#include "protocol/packet_mutex.h"
#include "protocol/usb/usb_vandrel_packet_factory.h"
#include "protocol/usb/vandrel_commands.h"
#include "protocol/usb/vandrel_timing.h"
#include "vandrel_monitor_stream_encoder.h"

#include <QByteArray>
#include <QCoreApplication>

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace tarvesk::test::busorder {

namespace {

using itf::VandrelDaliLedger;
using itf::VandrelLineAccount;
using itf::VandrelRecordIndex;
using Clock = proto::PacketMutex::Clock;
using Count = VandrelRecordIndex::Count;

// What the sender tells the ledger when the write of a request fails: the
// transport runs its going-out hook only once the report reached the box, so
// the frame never went out, and the box did not take it.
void requestNotWritten(VandrelDaliLedger& ledger, VandrelDaliLedger::Ticket ticket)
{
    ledger.refused(ticket);
}

// What the DALI sender tells the ledger when the transfer of a request fails
// after its going-out hook ran (the report reached the box, the reply could not
// be read): whether the box took it is unknown, and the sender waits no more
// (an awaited one is then concluded and released as any other).
void requestFailedAfterHook(VandrelDaliLedger& ledger, VandrelDaliLedger::Ticket ticket)
{
    ledger.unsure(ticket);
}

// The model's time: every wait of the service under test reads it (through
// proto::BusClock), and where one would block, the model lets its box and
// monitor move on instead (Model::blocked). It starts well past the clock's
// epoch, which the classes under test read as "long ago".
class VirtualTime : public proto::BusClock::Source
{
public:
    using Blocked = std::function<void(std::unique_lock<std::mutex>&, Clock::time_point)>;
    VirtualTime() { proto::BusClock::setSource(this); }
    ~VirtualTime() override { proto::BusClock::setSource(nullptr); }
    Clock::time_point now() override { return _now; }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>& lock, Clock::time_point deadline) override
    {
        if (blocked)
            blocked(lock, deadline);
        else
            advanceTo(deadline);
    }
    void advanceTo(Clock::time_point to) { _now = std::max(_now, to); }
    Blocked blocked;

private:
    Clock::time_point _now {std::chrono::seconds(1000)};
};

// Thrown where an answer wait would block: the exchange's thread waits on
// while the model goes on with the bus order.
struct WouldBlock
{ };

// The input read as choices; once it is used up every choice is 0, the most
// ordinary one, and the scenario winds down.
class Choices
{
public:
    Choices(const uint8_t* data, size_t size)
        : _data(data)
        , _size(size)
    { }
    bool done() const { return _at >= _size; }
    int pick(int range)
    {
        if (range <= 1 || _at >= _size)
            return 0;
        return _data[_at++] % range;
    }
    // True one time in `outOf` (never once the input is used up).
    bool rarely(int outOf) { return pick(outOf) == outOf - 1; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _at = 0;
};

// DALI frames by IEC 62386-102.
constexpr quint8 Dtr0 = 0xA3;
constexpr quint8 Dtr1 = 0xC3;
constexpr quint8 Initialise = 0xA5;
constexpr quint8 EnableDeviceType = 0xC1;
constexpr quint8 WriteMemory = 0xC7;
constexpr quint8 WriteMemoryNoReply = 0xC9;
constexpr quint8 QueryActualLevel = 0xA0;
constexpr quint8 ReadMemory = 0xC5;
constexpr quint8 StoreActualLevelInDtr0 = 0x21;
constexpr quint8 QueryGearType = 0xED; // device type 6 (IEC 62386-207)
constexpr quint8 OneByteFrame = 0x5A;

// The DALI bus's timing (IEC 62386-101: 1200 bit/s), as the model's box and
// gear keep it. The box stamps each record when what it records ended: an echo
// at the end of its forward frame, an answer or a frame error at the end of the
// backward frame, a time-out event when the answer window closed.
constexpr std::chrono::microseconds DaliBit {833};
// How long every frame keeps the wire, in percent of its nominal time: the
// scenario's Features::wirePercent while it runs.
int wirePercent = 100;
// `bits` bits on the wire: at the model's bit, or run fast or slow from the
// exact 1200 bit/s (so never more than that many percent off; 833 us is a
// little short of a bit).
Clock::duration onTheWire(int bits)
{
    if (wirePercent == 100)
        return DaliBit * bits;
    return std::chrono::nanoseconds(qint64(bits) * 1000000000LL * wirePercent / 100 / 1200);
}
// A forward frame: a start bit, its bytes, two stop bits.
Clock::duration forwardFrame(const QByteArray& bytes)
{
    return onTheWire(8 * bytes.size() + 3);
}
// A backward frame: a start bit, a byte, two stop bits.
Clock::duration backwardFrame()
{
    return onTheWire(11);
}
// From the end of a forward frame to the start of the gear's backward frame:
// 5.5 to 10.5 ms, the same for every frame a master sends (here by its number).
Clock::duration answerDelay(int id)
{
    return std::chrono::microseconds(5500 + (qint64(id < 0 ? -id : id) * 1237) % 5000);
}
// The box's answer window after our frame: its time-out event, where it times one.
constexpr std::chrono::milliseconds AnswerWindow {22};
// What any master leaves free after a backward frame, or after a forward
// frame that nobody answers, before its next frame.
constexpr std::chrono::microseconds FrameGap {2400};
// How long the box keeps the bus quiet after another master's frame or answer
// before it puts a frame of ours on it: the settling time the DALI sender gives
// the ledger with each frame.
constexpr std::chrono::milliseconds Settling {15};
// Another master starts a frame only once the bus was quiet for 22 Te (a DALI
// settling time between different senders' frames) since traffic not its own:
// the box's frames and the gear's answers to them. Its own frames follow
// each other sooner.
constexpr std::chrono::microseconds OtherMasterQuiet {9167};
// The box's clock: each record's time field counts its ticks since the record
// before (in 16 bits, saturated).
constexpr std::chrono::microseconds BoxTick {104};
constexpr double BoxTickMs = 0.104;
constexpr qint64 MaxTimeField = 0xFFFF;

QByteArray frame(quint8 first, quint8 second)
{
    return QByteArray(1, char(first)) + char(second);
}

// What made a record, carried out of band in its creation time: our frame
// `id` (positive) or another master's (negative), and which of its records.
enum RecordKind { Echo = 0, Answer = 1, TimeoutEvent = 2, FrameError = 3 };

qint64 tagOf(int id, RecordKind kind)
{
    return id > 0 ? qint64(id) * 4 + kind : -(qint64(-id) * 4 + kind);
}
int idOf(qint64 tag)
{
    return tag >= 0 ? int(tag / 4) : -int(-tag / 4);
}
RecordKind kindOf(qint64 tag)
{
    return RecordKind((tag >= 0 ? tag : -tag) % 4);
}

// One DALI control gear: level, DTR0/DTR1, three small memory banks.
struct Gear
{
    int address = 0;
    int group = 0;
    quint8 gearType = 0;
    quint8 level = 0x10;
    quint8 dtr0 = 0;
    quint8 dtr1 = 0;
    bool enabled6 = false; // the frame before was ENABLE DEVICE TYPE 6
    std::array<std::array<quint8, 16>, 3> memory {};

    bool addressedBy(quint8 first) const
    {
        if (first >= 0xFE)
            return true;
        if (first < 0x80)
            return (first >> 1) == address;
        if (first < 0xA0)
            return ((first >> 1) & 0x0F) == group;
        return false;
    }
    bool hasLocation() const { return dtr1 < memory.size() && dtr0 < memory[0].size(); }
};

// What the gear did with a forward frame: its backward frame (two or more
// answering collide into a frame error).
struct Reaction
{
    int answers = 0;
    quint8 byte = 0;
};

enum class VerdictKind { None, Value, NoAnswer, FrameError, Error };
struct Verdict
{
    VerdictKind kind = VerdictKind::None;
    quint8 byte = 0;
    int status = 0;
};

// One frame of ours as the ledger knows it.
struct Sent
{
    int id = 0;
    QByteArray bytes;
    int copies = 1;
    bool awaited = false;
    bool closes = false;
    VandrelDaliLedger::Ticket ticket = 0;
    std::unique_ptr<proto::PacketMutex> mutex;
    // The DALI sender's own wait for its records, on the model's clock.
    std::unique_ptr<itf::VandrelAnswerWait> wait;
    // Sent while a DALI frame of ours whose echo the box lost was still owed.
    bool behindLostEcho = false;
    // Truth, from the bus and the box.
    bool answerMade = false;     // the gear answered (or collided) on its first copy
    bool answerReported = false; // that record reached the sinks
    bool answerLost = false;     // the box lost it
    Count lostAnswerAt = -1;     // its index
    Count echoLostAt = -1;       // the box lost its echo: that record's index
    bool lossShownAtVerdict = false; // a record made after it was reported before the verdict
    // Its "no answer" stood on another echo of its bytes after its moment
    // (another master's, or another frame of ours) that nobody answered:
    // rightly, under (a), whatever its own echo got.
    bool quietCopyTaken = false;
    bool echoReported = false;
    bool timeoutReported = false; // its time-out event reached the sinks
    Clock::time_point wentOut;     // when its request reached the box
    Clock::time_point sending;     // when the sender began to send it (its request came no sooner)
    // The box took it (it goes on the bus in its turn): its place among
    // those (see Model::momentOf), and once known, when it had gone out.
    int takenAt = -1;
    std::optional<Clock::time_point> goneOutAt;
    // The record its wait handed on as the verdict (the tag the model gave it).
    std::optional<qint64> verdictTag;
    bool enableUsedUp = false; // a device type's query whose enable another frame used up
    // Another master's identical copy of it came right after our enable (the gear got it or missed it),
    // before it: the copy's outcome is the one ours would have had ((a) judges the reply).
    bool copyTookEnable = false;
    bool memoryRead = false;
    // Of a READ MEMORY LOCATION: the location our own selection points to,
    // and the byte there when the frame was on the bus.
    int expectBank = 0;
    int expectLocation = 0;
    quint8 expectedByte = 0;
    bool expectedKnown = false;
    Verdict verdict;
    // (g), as for a DMX exchange (see Model::settleDali).
    std::optional<Clock::time_point> echoReportedAt;
    std::optional<Clock::time_point> verdictRecordAt; // its answer, frame error or time-out event
    Count echoIndex = -1;
    Count verdictRecordIndex = -1;
    std::optional<Clock::time_point> settledAt;
    bool settledQuiet = false;
    int quietPassesSince = 0;
    bool lateNoted = false;
    bool twinNear = false; // an identical frame of ours went out within 3 s of it
    // No drained pass began shortly before its request went out (a monitor
    // stall): a copy of it the box made before may be reported after it.
    bool mayPredate = false;
    // Its wait ended at the backstop with no pass having drained the box for
    // as long: the monitor made no progress (the bus was busy with a burst
    // that long), which is no verdict of the box's.
    bool monitorStalled = false;
};

enum class Kind { Query, QueryEmpty, Dapc, OneByte, Initialise, MemoryRead, DeviceTypeQuery };

// A request thread of the service, one exchange at a time.
struct Thread
{
    int number = 0;
    bool busy = false;
    Kind kind = Kind::Query;
    int waiting = 0; // the id of the frame it waits for
    int asking = 1;
    int attempt = 1;
    int step = 0;
    quint8 bank = 0;
    quint8 location = 0;
    int count = 1;
    quint8 level = 0;
    bool oneByteAwaited = false;
    // (e): the exchange began once a disturbance had ended, and none came since.
    bool judged = false;
};

struct DmxExchange
{
    int id = 0;
    Count count = 0; // the box's true index of the frame
    bool awaited = false;
    bool recordsMade = false;
    bool answers = false;
    std::unique_ptr<proto::PacketMutex> mutex;
    std::unique_ptr<itf::VandrelAnswerWait> wait;
    int older = 0;
    bool answerReported = false;
    bool answerLost = false; // the box lost its answer record
    // The box's own (Dorvane) port: recorded at once, ahead of the DMX line.
    bool ownPort = false;
    // When the box records it: after the frames ahead of it kept the line
    // (their slots and answer windows) and its own time on the line.
    Clock::time_point recordAt;
    std::string verdict; // how its sender's wait ended
    bool allowedMiss = false;
    // A pass that began after the frame went out drained the box: only then
    // does the index hand on the answer (until then it cannot tell it from an
    // older frame's), and only then may the sender's wait end without it.
    bool passAfterSeen = false;
    bool concluded = false;
    // On the line: when it went out, how long the line takes with it before
    // the box records it, and how many records numbered after it come first.
    Clock::time_point goneOut;
    int lineMs = 23;
    int answerMs = 0; // its answer, or its answer window, after its slots
    int lateBy = 0;
    bool judged = false; // (e), as a thread's exchange
    // Given while so many records were unreported that the index byte cannot
    // place it: the record gaps may read its records, when they come, as
    // records lost.
    bool misplaced = false;
    bool ownLost = false; // the box lost its own record
    bool untold = false;  // its first report failed: the service never knew its index
    quint64 dmxKeptBefore = 0; // DMX records the box had kept when it was given
    // (g): when the records the box reported settled its verdict (see
    // Model::settleDmx), and what the box reported of it so far.
    std::optional<Clock::time_point> settledAt;
    bool ownReported = false;
    Clock::time_point ownReportedAt;
    bool answerOrEventReported = false;
    int troubleAtGive = 0; // Model::_recordTrouble when it was given
    bool lateNoted = false;
    // Settled as unanswered (no record that ends the wait): the drained
    // passes since that began after its answer window.
    bool settledQuiet = false;
    int quietPassesSince = 0;
};

struct BoxRecord
{
    bool dmx = false;
    QByteArray bytes;
    quint8 flags = 0;
    Count index = 0;
    qint64 tag = 0;
    bool old = false; // in the box when it was opened anew
    Clock::time_point made; // when the box made it, on the model's clock
    quint16 timeField = 0;  // its time since the record before, in the box's ticks
};

// The box's USB side while the real data monitor primes a feed: each monitor
// poll takes the whole records that fit in one reply from the front of the
// box's buffer (those left stay in it), and says whether more wait. A poll
// planned to fail loses its reply (the records in it).
// What the monitor that primes a box opened anew tells the record sinks of
// where the records it drained end; the model offers every later record to
// them itself.
class PrimedForwarder : public itf::IVandrelRecordSink
{
public:
    explicit PrimedForwarder(std::vector<itf::IVandrelRecordSink*> sinks)
        : _sinks(std::move(sinks))
    { }
    bool takeRecord(const proto::RawPacket&) override { return false; }
    void passCompleted(Clock::time_point) override { }
    void pollFailed(const proto::FailedPoll&) override { }
    void feedEnded(int) override { }
    void primedThrough(quint8 index, bool dmx) override
    {
        for (itf::IVandrelRecordSink* sink : _sinks)
            sink->primedThrough(index, dmx);
    }
    void primingDrained(Clock::time_point began) override
    {
        for (itf::IVandrelRecordSink* sink : _sinks)
            sink->primingDrained(began);
    }

private:
    std::vector<itf::IVandrelRecordSink*> _sinks;
};

class BoxUsb : public itf::ILibUsb
{
public:
    explicit BoxUsb(std::deque<BoxRecord>& buffer)
        : _buffer(buffer)
    { }
    int failAt = -1; // the poll (counted in polls) that fails
    int polls = 0;   // polls answered or failed

    int init(libusb_context** context) override
    {
        *context = nullptr;
        return 0;
    }
    void exit(libusb_context*) override { }
    ssize_t getDeviceList(libusb_context*, libusb_device*** list) override
    {
        *list = nullptr;
        return 0;
    }
    void freeDeviceList(libusb_device**, int) override { }
    int getDeviceDescriptor(libusb_device*, libusb_device_descriptor*) override { return LIBUSB_ERROR_NOT_FOUND; }
    libusb_device* refDevice(libusb_device* device) override { return device; }
    void unrefDevice(libusb_device*) override { }
    int open(libusb_device*, libusb_device_handle**) override { return LIBUSB_ERROR_NOT_FOUND; }
    void close(libusb_device_handle*) override { }
    int kernelDriverActive(libusb_device_handle*, int) override { return 0; }
    int detachKernelDriver(libusb_device_handle*, int) override { return 0; }
    int claimInterface(libusb_device_handle*, int) override { return 0; }
    int releaseInterface(libusb_device_handle*, int) override { return 0; }
    int bulkTransfer(libusb_device_handle*, unsigned char endpoint, unsigned char* data, int length,
        int* transferred, unsigned int) override
    {
        if (!(endpoint & 0x80)) {
            *transferred = length;
            return 0;
        }
        ++polls;
        const QByteArray reply = nextReply();
        if (polls == failAt) {
            *transferred = 0;
            return LIBUSB_ERROR_TIMEOUT;
        }
        const int size = std::min(length, int(reply.size()));
        std::copy(reply.begin(), reply.begin() + size, data);
        *transferred = size;
        return 0;
    }
    int controlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t,
        unsigned int) override
    {
        return LIBUSB_ERROR_NOT_SUPPORTED;
    }
    int clearHalt(libusb_device_handle*, unsigned char) override { return 0; }
    int resetDevice(libusb_device_handle*) override { return 0; }

private:
    QByteArray nextReply()
    {
        using Encoder = sim::VandrelMonitorStreamEncoder;
        QByteArray reply(Encoder::ReportSize, '\0');
        reply[0] = char(Encoder::PollReplyCommandByte);
        // Whole records only, with a zero byte after the last (the closing
        // record type): the host takes each at once.
        int at = 4;
        while (!_buffer.empty()) {
            const BoxRecord& record = _buffer.front();
            sim::MonitorRecord encoded;
            encoded.type = record.dmx ? proto::UsbVandrelPacketFactory::RECORD_DMX
                                      : proto::UsbVandrelPacketFactory::RECORD_DALI;
            encoded.index = quint8(record.index & 0xFF);
            encoded.flags = record.flags;
            encoded.timeUnits = record.timeField;
            encoded.payload = record.bytes;
            const QByteArray bytes = Encoder::encodeRecord(encoded);
            if (at + bytes.size() >= Encoder::ReportSize)
                break;
            std::copy(bytes.begin(), bytes.end(), reply.begin() + at);
            at += int(bytes.size());
            _buffer.pop_front();
        }
        reply[1] = char(_buffer.empty() ? Encoder::LastOfBurst : proto::vandrel::PollMoreData);
        return reply;
    }

    std::deque<BoxRecord>& _buffer;
};

class Model
{
public:
    Model(const uint8_t* data, size_t size, const Features& features, bool trace, VirtualTime& time)
        : _in(data, size)
        , _features(features)
        , _tracing(trace)
        , _time(time)
    {
        _time.blocked = [this](std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
            blocked(lock, deadline);
        };
        _gears[0].address = 0;
        _gears[0].group = 0;
        _gears[0].gearType = 0x02;
        _gears[1].address = 1;
        _gears[1].group = 1;
        _gears[1].gearType = 0x04;
        for (size_t g = 0; g < _gears.size(); ++g)
            for (size_t b = 0; b < 3; ++b)
                for (size_t l = 0; l < 16; ++l)
                    _gears[g].memory[b][l] = quint8(g * 101 + b * 37 + l * 11 + 5);
        for (int t = 0; t < std::max(1, std::min(3, features.threads)); ++t) {
            _threads.emplace_back();
            _threads.back().number = t;
        }
        _busFree = _foreignQuietAt = _lastMade = _madeAfter = Clock::now();
        _lastKeptTick = Clock::now().time_since_epoch() / BoxTick;
    }

    Outcome run();
    // A line the ledger or the monitor logged, in a traced run.
    void logged(const std::string& line) { note("  log: " + line); }

private:
    // The box and its bus.
    void putOnBus(const QByteArray& bytes, int id, bool closes, bool firstCopy);
    void busStep();
    void flushBus();
    void foreignFrame(const QByteArray& bytes);
    // Another master's frame that the gear may miss.
    void foreignFrame(const QByteArray& bytes, bool missed);
    bool boxTakesTheBus();
    bool foreignFrameNowKnownFault() const;
    void foreignStep();
    bool answeredCopyAhead(const QByteArray& bytes) const;
    Reaction react(const QByteArray& bytes);
    // The box makes a record when what it records ended (`at`, or later: the
    // box's records come in the order it makes them, and after the passes
    // that drained it before), and the model's time goes on to it. Returns
    // when the box made it, kept or lost.
    Clock::time_point make(bool dmx, const QByteArray& bytes, quint8 flags, qint64 tag, Clock::time_point at, Count index = -1);
    void makeDmxRecords();

    // When the box puts our frame next in its queue on the bus: once its
    // request went out, as soon as the bus is free and has been quiet for the
    // settling time since another master's last frame or answer.
    Clock::time_point ourStart(const Sent& sent) const;
    // When another master's next frame begins: once the bus is free, now at
    // the earliest (right after ours, where it answers ours at once), and 22 Te
    // after our last traffic.
    Clock::time_point foreignStart() const;
    bool _rightAfterOurs = false;
    // The box puts each frame of ours it holds on the bus at its start: those
    // that begin before `at` (another master's frame beginning then is on the
    // bus after them; at the same instant it wins the bus), or, with
    // `echoMadeBy`, those whose echo the box has made by `at`.
    void oursBefore(Clock::time_point at, bool echoMadeBy);
    int _busSteps = 0;                 // frames of ours put on the bus so far
    Clock::time_point _busFree;        // when the bus is free for the next frame, anyone's
    Clock::time_point _foreignQuietAt; // another master's last frame or answer, and the settling time
    Clock::time_point _ourQuietAt;     // the end of our last frame or its answer, and 22 Te
    Clock::time_point _lastMade;       // the box's last record, kept or lost
    Clock::time_point _madeAfter;      // the last drained pass began: every record to come is made after it
    qint64 _lastKeptTick = 0;          // the box's clock at its last record kept
    static std::string when(Clock::time_point time);

    // The monitor.
    void poll(int records);
    void drainedPass(Clock::time_point began);
    // A drained pass begun then, with what the model makes of it: DMX frames
    // whose line time is over recorded first, the oracle's look after it.
    void drainedPassAt(Clock::time_point began);
    void freshPasses(int count);
    void latePass();
    void failedPoll();
    void farPass();
    void reopen();
    void offer(const BoxRecord& record);

    // The service's senders.
    void hostStep(Thread& thread);
    void startExchange(Thread& thread);
    QByteArray nextFrame(const Thread& thread) const;
    bool nextAwaited(const Thread& thread) const;
    void send(Thread& thread, const QByteArray& bytes, bool awaited, int copies);
    void evaluate();
    void evaluate(Thread& thread);
    void conclude(Thread& thread, Sent& sent, Verdict verdict);
    void endExchange(Thread& thread, const Sent* last, Verdict verdict);
    void dmxStep();
    // One DMX frame given by a DMX sender; awaited only by the one that waits.
    // lineMs: how long the frame keeps the line (0: as the input says).
    DmxExchange& giveDmxFrame(bool awaited, bool ownPort, int lineMs = 0);
    void dmxBurst();
    // Line frames told the longest break but carried sooner, then an awaited
    // frame nobody answers (see the definition).
    void queuedAheadRun();
    // Before a line frame of a burst: the DMX sender's wait for room on the line.
    void waitForRoomOnTheLine();
    // The frame's first report failed, though the box took it: the sender
    // tells so (true), or the frame was given as a rule (false).
    bool untoldDmxFrame(DmxExchange& dmx);
    void untoldSlotRead(const DmxExchange& dmx);
    void wrapAfterAwaited();
    void evaluateDmx();
    // A wait of the service would block until `deadline`.
    void blocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    // While a DALI sender waits for room (holding the interface lock, so no
    // other sender goes on): the box and the monitor move on, time passes.
    void roomWaitStep(Clock::time_point deadline);
    void concludeDmx(const char* how);
    // (g): the awaited DMX exchange's verdict within a second of the records
    // that settle it, judged at each drained pass that began at `began`.
    void settleDmx(Clock::time_point began);
    // (g) for the DALI exchanges waiting, where nothing disturbed the bus
    // since their frame went out.
    void settleDali(Clock::time_point began);
    size_t _dmxFramesAtOpen = 0; // the DMX frames given before the box was last opened anew
    size_t _dmxFirstUnreported = 0; // every DMX frame before it had its own record reported
    std::map<QByteArray, std::pair<int, Clock::time_point>> _lastWentOut; // our frame of those bytes sent last, and when
    // When the line account the DMX senders told (their frames' longest time
    // on the line and answer windows, the box's own port apart), pulled back
    // by the own records reported, has the awaited frame's records due.
    Clock::time_point toldRecordsDue(const DmxExchange& awaited) const;
    // Own-port frames (Dorvane traffic) given right before an awaited DMX frame.
    void ownPortRun();

    // Bus orders after which the service is to recover (see (e)).
    void disturb(const std::string& what);
    bool quiet() const;
    // A DMX frame given where the index cannot place it, its records still to come.
    bool misplacedDmxToCome() const;
    void judge(bool judged, const std::string& name, const Verdict& verdict, int askings);
    void quickPass();
    void stall(int ms = -1);
    void copyBeforeStall(bool stallAlways = false);
    void longBreakQueued();
    void prime();
    void pollingClient();
    void failedTransfer(Thread& thread, Sent& s);
    // Writes that fail after their going-out hook (their own section below).
    bool failsAfterHook(Thread& thread, Sent& s);
    // Our frames queued in the box, put on the bus at its pace (their own section below).
    void queuedFrames();
    // Another master's copies around our next awaited frame on the bus (see failsAfterHook).
    void copiesAroundUntaken(const Sent& onBus);
    // Copies of our query that only the times the box stamped tell from ours
    // (their own section below).
    Thread* freeThread();
    bool askTheQuery(Thread& thread);
    void copyAfterOurEcho();
    void copyDuringSettling();
    void unansweredCopyJustAhead();
    // Copies that began before our moment (their own section below).
    void copyBeforeOurEarlierFrame();
    void copyJustBeforeRequest();
    void copiesAroundReopen();
    void copyAtFeedStart();
    void oneByteOutsideWindow();
    // Where set, another master's next frame begins then (the bus is free).
    std::optional<Clock::time_point> _foreignAt;
    // A pass soon after the latest frames, or a monitor stall over them.
    void passesOver(bool stalled);
    QByteArray _untakenToCopy; // the bytes of a request the box never took, to be copied
    // The DMX frames the line carried by `upTo`, our frames whose echo the box made by then first.
    void makeDmxRecords(Clock::time_point upTo);
    // A DMX frame's records, made at its time on the line or `by`, whichever is sooner.
    void makeDmxRecords(DmxExchange& dmx, Clock::time_point by);
    void lineFreedEarly(DmxExchange& dmx, Clock::time_point recorded);
    std::optional<itf::VandrelAnswerWait::Outcome> stepWait(itf::VandrelAnswerWait& wait);

    void violation(char clause, const std::string& what)
    {
        _outcome.violations.push_back({clause, what});
        note("VIOLATION (" + std::string(1, clause) + "): " + what);
    }
    void note(const std::string& line)
    {
        if (_tracing)
            _outcome.trace += line + "\n";
    }
    static std::string hex(const QByteArray& bytes) { return bytes.toHex(' ').toStdString(); }
    static bool movesMemorySelection(const QByteArray& bytes);

    Choices _in;
    const Features _features;
    const bool _tracing;
    VirtualTime& _time;
    Outcome _outcome;
    bool _roomWait = false; // a sender waits for room (or for an identical frame owed)
    int _answerWaits = 0;   // an answer wait is being asked for its verdict
    Clock::time_point _dmxLineFreeAt; // when the DMX frames given so far are off the line
    int _dmxWaitMs = 36;              // the DMX sender's answer window on this box
    bool _missNext = false;           // the gear misses our next frame
    bool _missForeignNext = false;    // the gear misses another master's next frame

    // The box's account, fed by the box ahead of the readers that share it.
    std::shared_ptr<VandrelLineAccount> _account = std::make_shared<VandrelLineAccount>();
    VandrelDaliLedger _ledger {std::chrono::milliseconds(60), _account};
    VandrelRecordIndex _index {_account};
    // The box's record sinks in the order it attaches them: its account
    // first, then the DMX interface's record index, then the DALI ledger.
    const std::vector<itf::IVandrelRecordSink*> _sinks {_account.get(), &_index, &_ledger};
    template <typename Tell> void tellSinks(const Tell& tell)
    {
        for (itf::IVandrelRecordSink* sink : _sinks)
            tell(*sink);
    }
    std::array<Gear, 2> _gears;
    bool _timeoutEvents = false;
    bool _ourDali = true; // our request threads send DALI frames (else only the DMX sender)
    // Nothing disturbs the bus: no record lost, no poll or transfer failing, no
    // other master, no box opened anew (what (f) judges).
    bool _calm = false;
    bool _lastOnBusOpen = false; // our frame (or a copy of one) was on the bus last and nothing followed it yet
    int _lastAnswerByte = -1; // the byte that answered it, if it was answered (else -1)
    bool _lastForeignUnanswered = false; // another master's frame was on the bus last, unanswered
    bool _lastCopiesClosingFrame = false; // another master's copy of a queued frame of ours that the box closes

    std::map<int, std::unique_ptr<Sent>> _sent;
    // Every DALI record the box made (kept or lost), in the order it made
    // them, which is the bus order: what the oracle judges a reply by.
    struct BusRecord
    {
        qint64 tag = 0;
        QByteArray bytes;
        Clock::time_point made; // the end of the frame it records (or of the answer window)
        bool kept = true;
        bool reported = false; // it reached the sinks
        bool forward() const { return kindOf(tag) == Echo; }
        Clock::time_point began() const { return made - forwardFrame(bytes); }
    };
    std::vector<BusRecord> _busLog;
    std::map<qint64, std::vector<size_t>> _busLogByTag;
    void logRecord(const BoxRecord& record, bool kept);
    // The first record at or after `from` in the bus log.
    size_t logFrom(Clock::time_point from) const;
    // (a): the moment after which an exchange's echo may end: its request
    // could reach the box, and every earlier frame of ours had gone out (none
    // if one has not yet). A frame has gone out at the end of the echo of its
    // last copy, counting echoes of its bytes that ended after its own moment
    // (another master's identical frame then does to the gear what ours
    // does; its echo may be the one the service takes for ours).
    std::optional<Clock::time_point> momentOf(const Sent& s);
    std::optional<Clock::time_point> goneOut(Sent& s);
    std::vector<int> _takenOrder; // our frames the box took, in the order it took them
    // (a) on a verdict that stands (a value, a frame error, "no answer").
    void judgeReply(Sent& s, const Verdict& verdict);
    // The forward frame before the backward frame `at` (a one-byte frame on
    // the bus), and whether nothing came between them.
    std::optional<size_t> windowOf(size_t at, bool& first) const;
    std::deque<std::pair<int, int>> _queue; // our frames the box took, not yet on the bus: id, copy
    int _lastOnBus = 0;                     // our frame put on the bus last (0: another master's)
    bool _lastWasOurEnable = false;
    // The gear missed our ENABLE DEVICE TYPE put on the bus last: nothing on
    // the bus shows it, and the query after it is rightly unanswered.
    bool _lastWasMissedEnable = false;
    int _nextId = 1;
    int _nextForeign = 1;
    quint64 _transfer = 0;
    bool _collideNext = false;

    Count _counter = 0; // the box's next record index
    Count _dmxLineSince = std::numeric_limits<Count>::max(); // the oldest DMX frame whose records are to come
    std::deque<BoxRecord> _buffer;
    int _loseNext = 0;
    int _lostRun = 0;
    Count _lastOffered = -1;
    bool _keptSinceOpen = false; // a record made since the box was opened reached its buffer
    Count _highestKept = -1;     // the highest index of a record kept since the box was opened
    Count _openedBelow = -1;     // the index before the first one made since the box was opened
    // The highest index kept since the box was opened, else the one before the first made.
    Count keptUpTo() const { return _highestKept >= 0 ? _highestKept : _openedBelow; }
    void longRunShown();
    quint64 _dmxKept = 0;        // DMX records kept, in all
    bool _firstDmxSinceOpen = true;
    bool _longRunPending = false;
    bool _dmxGivenSinceLongRun = false;
    Clock::time_point _lastPollStart = Clock::now();
    Clock::time_point _lastDrainedAt = Clock::now(); // when the last drained pass ended
    Clock::time_point _farBegan = Clock::now();


    std::vector<Thread> _threads;
    // The bytes of our requests whose write failed, while the ledger may still owe them.
    std::vector<QByteArray> _unwritten;
    bool _failNextWrite = false;
    // Records the box is to lose when it makes them (aimed losses), by tag.
    std::set<qint64> _loseTags;
    int _disturbances = 0; // in the whole scenario so far
    // Drained passes count towards a quiet round only once they begin here
    // or later (the records of untold DMX frames are settled then).
    Clock::time_point _untoldSettledAt {};
    int _quietRounds = 0;  // rounds of drained passes since the last one
    int _foreignInARow = 0; // another master's frames since ours went on the bus, while ours wait
    bool _ourEchoLost = false; // the box lost the echo of a DALI frame of ours not yet given up
    bool _lossUnshown = false; // the box lost a record and reported none numbered after it yet
    bool _reportedSinceOpen = false; // a record reached the ledger since its feed began
    Count _lastLost = -1;
    std::set<Count> _lost; // every record the box lost
    // The real data monitor that primes a box opened anew, on a USB stand-in
    // serving the box's buffer (made at the first such opening).
    std::unique_ptr<PrimedForwarder> _primedForwarder; // outlives the monitor
    std::shared_ptr<BoxUsb> _boxUsb;
    std::unique_ptr<itf::LibUsbInterface> _usb;
    std::unique_ptr<itf::UsbVandrelDataMonitor> _monitor;
    // Every DMX frame sent; those whose records are not made yet are still on the line.
    std::vector<std::unique_ptr<DmxExchange>> _dmxFrames;
    DmxExchange* _dmx = nullptr; // the awaited exchange under way
    std::map<int, DmxExchange*> _dmxById;
    // Records the box lost, polls that failed, boxes opened anew, untold DMX
    // frames: where one came while a DMX frame was awaited, its records do not
    // settle its verdict by their times alone (see settleDmx).
    int _recordTrouble = 0;
    // The box loses the next DMX frame's own record (1), or its answer or
    // time-out event (2).
    int _loseOfNextDmx = 0;
    // Nobody answers the next awaited DMX frame.
    bool _noAnswerNext = false;
    // The next DMX frame after the box was opened anew is untold (its first
    // report failed though the box took it), ahead of the first one given.
    bool _untoldFirstAfterOpen = false;
    // Untold DMX frames since the last one given (or the box was opened): the
    // count of the first, how many, and whether the box lost a record
    // numbered from there on (see untoldSlotRead).
    Count _untoldRunFrom = -1;
    int _untoldRunFrames = 0;
    bool _untoldRunLost = false;
    // The run's first frame went out before the feed reported a record: its
    // first record may be its own or its answer (its own lost unseen), and
    // so may every later record of the run be (see untoldSlotRead).
    bool _untoldRunFromOpen = false;
};

// ---- the bus ------------------------------------------------------------------

Reaction Model::react(const QByteArray& bytes)
{
    Reaction reaction;
    if (bytes.size() != 2)
        return reaction; // gear take no other frames
    const auto first = quint8(bytes.at(0));
    const auto second = quint8(bytes.at(1));
    const bool command = (first & 0x01) && (first < 0xA0 || first >= 0xFC);
    for (Gear& gear : _gears) {
        const bool enabled = gear.enabled6;
        gear.enabled6 = false;
        int answer = -1;
        if (!(first & 0x01) && (first < 0xA0 || first == 0xFE)) {
            if (gear.addressedBy(first) && second != 0xFF)
                gear.level = second;
        } else if (command) {
            if (!gear.addressedBy(first))
                continue;
            switch (second) {
            case QueryActualLevel:
                answer = gear.level;
                break;
            case ReadMemory:
                if (gear.hasLocation())
                    answer = gear.memory[gear.dtr1][gear.dtr0];
                if (gear.dtr0 < 0xFF)
                    ++gear.dtr0;
                break;
            case StoreActualLevelInDtr0:
                gear.dtr0 = gear.level;
                break;
            case QueryGearType:
                if (enabled)
                    answer = gear.gearType;
                break;
            default:
                break;
            }
        } else {
            switch (first) {
            case Dtr0:
                gear.dtr0 = second;
                break;
            case Dtr1:
                gear.dtr1 = second;
                break;
            case EnableDeviceType:
                gear.enabled6 = second == 6;
                break;
            case WriteMemory:
            case WriteMemoryNoReply:
                if (gear.hasLocation()) {
                    gear.memory[gear.dtr1][gear.dtr0] = second;
                    if (first == WriteMemory)
                        answer = second;
                }
                if (gear.dtr0 < 0xFF)
                    ++gear.dtr0;
                break;
            default:
                break;
            }
        }
        if (answer >= 0) {
            ++reaction.answers;
            reaction.byte = quint8(answer);
        }
    }
    return reaction;
}

Clock::time_point Model::make(bool dmx, const QByteArray& bytes, quint8 flags, qint64 tag, Clock::time_point at, Count index)
{
    // A DMX frame on the line is recorded once the line has carried it: the
    // records numbered after it that the box made meanwhile come first.
    if (!dmx && index < 0 && _counter - _dmxLineSince >= 2) {
        // The line carries the frames one after the other: none is recorded
        // before the one sent ahead of it.
        for (auto& pending : _dmxFrames) {
            if (pending->recordsMade)
                continue;
            if (_counter - pending->count < 2 + pending->lateBy)
                break;
            makeDmxRecords(*pending, at);
        }
    }
    BoxRecord record;
    record.dmx = dmx;
    record.bytes = bytes;
    record.flags = flags;
    record.index = index >= 0 ? index : _counter++;
    wrapAfterAwaited();
    record.tag = tag;
    // Made in the box's order, after the passes that drained it before; the
    // model's time has come to it by the time anyone may read it.
    record.made = std::max({at, _lastMade, _madeAfter});
    if (record.made > at && !dmx && tag > 0) {
        note("  (the box makes #" + std::to_string(record.index) + " at " + when(record.made)
            + ", not at its bus time " + when(at) + ")");
    }
    _lastMade = record.made;
    _time.advanceTo(record.made);
    // What the box itself loses of its DALI records before it kept one since
    // it was opened leaves no trace in the index (README says so).
    const bool mayLose = dmx || !_ourDali || (_features.daliRecordsLost && _keptSinceOpen);
    // Without the long runs, lost runs end by 32 indices even where two meet.
    // Beside our DALI frames no run is a whole number of wraps long: the
    // one-byte index cannot show it (README says so).
    // Counted in indices since the highest record kept: an answer slot a DMX
    // frame left empty is part of the run too.
    const bool wholeWraps = _ourDali && _features.daliRecordsLost
        && ((_lostRun + 1) % 256 == 0
            || (_highestKept >= 0 && record.index > _highestKept && (record.index - _highestKept) % 256 == 0));
    const bool aimed = _loseTags.erase(tag) > 0;
    if ((aimed || _loseNext > 0) && mayLose && !wholeWraps && (_features.longLostRuns || _lostRun < 32)) {
        if (!aimed)
            --_loseNext;
        ++_lostRun;
        disturb("a record lost");
        if (!(aimed && tag > 0 && _dmx && idOf(tag) == _dmx->id))
            ++_recordTrouble; // a loss aimed at the awaited DMX frame alone is what (g) judges by the told line
        // Long in indices too: the empty answer slots and the DMX records
        // kept out of index order within it count.
        if (_lostRun >= 224 || record.index - keptUpTo() > 224)
            longRunShown();
        if (tag > 0 && kindOf(tag) != Echo) {
            auto sent = _sent.find(idOf(tag));
            if (sent != _sent.end()) {
                sent->second->answerLost = true;
                sent->second->lostAnswerAt = record.index;
            }
            if (dmx)
                for (auto& frame : _dmxFrames)
                    if (frame->id == idOf(tag))
                        frame->answerLost = true;
        }
        if (tag > 0 && kindOf(tag) == Echo && !dmx) {
            _ourEchoLost = true;
            auto sent = _sent.find(idOf(tag));
            if (sent != _sent.end() && sent->second->echoLostAt < 0)
                sent->second->echoLostAt = record.index;
        }
        if (tag > 0 && kindOf(tag) == Echo && dmx)
            for (auto& frame : _dmxFrames)
                if (frame->id == idOf(tag))
                    frame->ownLost = true;
        _lossUnshown = true;
        _lastLost = std::max(_lastLost, record.index); // a record a failed poll took may lie above it
        _lost.insert(record.index);
        if (_untoldRunFrom >= 0 && record.index >= _untoldRunFrom)
            _untoldRunLost = true;
        note("  (lost) #" + std::to_string(record.index));
        if (!dmx)
            logRecord(record, false);
        return record.made;
    }
    _lostRun = 0;
    // Ticks since the box's last record kept: a lost record's time goes into
    // the next record's field.
    const qint64 tick = record.made.time_since_epoch() / BoxTick;
    record.timeField = quint16(std::min(tick - _lastKeptTick, MaxTimeField));
    _lastKeptTick = tick;
    // The index reads a record at most 223 counts above the highest one so
    // far: one further on lay after a run too long to count past, whether
    // its indices were lost or are still to come (a record of the box's own
    // port overtakes the line's).
    if (record.index - keptUpTo() >= 224)
        longRunShown();
    _keptSinceOpen = true;
    _highestKept = std::max(_highestKept, record.index);
    if (dmx)
        ++_dmxKept;
    else
        logRecord(record, true);
    _buffer.push_back(record);
    return record.made;
}

void Model::longRunShown()
{
    if (_longRunPending)
        return;
    _longRunPending = true;
    _dmxGivenSinceLongRun = false;
    if (_dmx)
        _dmx->allowedMiss = true; // the exchange under way may miss its answer
}

void Model::putOnBus(const QByteArray& bytes, int id, bool closes, bool firstCopy)
{
    Sent* ours = id > 0 ? _sent.at(id).get() : nullptr;
    if (!ours)
        disturb("another master's frame");
    else if (bytes.size() == 1 && (_lastOnBusOpen || _lastAnswerByte == quint8(bytes.at(0))))
        // On the bus it is a backward frame, as an answer to the frame before
        // is (or that answer's byte again): which it was, what the box
        // reports cannot show.
        disturb("our one-byte frame where an answer may come");
    else if (bytes.size() == 1 && !ours->closes && _lastForeignUnanswered)
        // Right after another master's frame nobody answered, on a box that
        // records nothing after our frame: its echo reads as that frame's
        // answer would (until a drained pass shows that frame's window over).
        disturb("our one-byte frame where another master's answer may come");
    const bool enableBefore = _gears[0].enabled6;
    if (ours && ours->memoryRead && !ours->expectedKnown) {
        ours->expectedByte = _gears[0].memory[size_t(ours->expectBank)][size_t(ours->expectLocation)];
        ours->expectedKnown = true;
    }
    // A gear that misses a frame of ours neither acts on it nor answers it.
    const bool missed = ours ? _missNext : _missForeignNext;
    if (missed)
        (ours ? _missNext : _missForeignNext) = false;
    const Reaction reaction = missed ? Reaction() : react(bytes);
    if (ours && quint8(bytes.at(bytes.size() - 1)) == QueryGearType && bytes.size() == 2 && !enableBefore
        && !_lastWasMissedEnable)
        ours->enableUsedUp = true;
    if (!ours && (enableBefore || _lastWasMissedEnable) && bytes.size() == 2
        && quint8(bytes.at(1)) == QueryGearType) {
        for (auto& [id, sent] : _sent) {
            if (sent->bytes == bytes && sent->verdict.kind == VerdictKind::None && !sent->enableUsedUp)
                sent->copyTookEnable = true;
        }
    }
    // On the bus from its start, for its forward frame, then the gear's
    // backward frame or the answer window.
    const Clock::time_point start = ours ? ourStart(*ours) : foreignStart();
    const Clock::time_point echoAt = start + forwardFrame(bytes);
    const Clock::time_point answerAt = echoAt + answerDelay(id) + backwardFrame();
    note(std::string(ours ? "bus: our #" + std::to_string(id) : "bus: another master's") + " " + hex(bytes)
        + (reaction.answers ? " -> answer " + hex(QByteArray(1, char(reaction.byte))) : "") + " " + when(start));
    make(false, bytes, 0, tagOf(id, Echo), echoAt);
    const bool collide = reaction.answers > 1 || (reaction.answers == 1 && _collideNext);
    if (reaction.answers > 0)
        _collideNext = false;
    if (ours && firstCopy && reaction.answers > 0)
        ours->answerMade = true;
    if (collide)
        make(false, QByteArray(1, char(reaction.byte ^ 0x5C)), proto::PACKET_FLAG_FRAME_ERROR,
            tagOf(id, FrameError), answerAt);
    else if (reaction.answers == 1)
        make(false, QByteArray(1, char(reaction.byte)), 0, tagOf(id, Answer), answerAt);
    else if (ours && closes)
        make(false, QByteArray(), proto::PACKET_FLAG_TIMEOUT_EVENT, tagOf(id, TimeoutEvent), echoAt + AnswerWindow);
    // Free once the gear answered, or nobody did: the box waits out the answer
    // window of a frame of ours that awaits one.
    const Clock::time_point ended = std::max(_lastMade,
        reaction.answers > 0       ? answerAt
            : ours && ours->awaited ? echoAt + AnswerWindow
                                    : echoAt);
    _busFree = ended + FrameGap;
    if (!ours)
        _foreignQuietAt = ended + Settling;
    else if (_features.otherMastersKeepQuiet)
        _ourQuietAt = (reaction.answers > 0 ? answerAt : echoAt) + OtherMasterQuiet;
    // Our one-byte frame next in the box, with the byte of our frame's
    // answer: what the box reports cannot tell that answer from the next
    // frame's echo after a frame nobody answered.
    if (ours && reaction.answers == 1 && !collide && !_queue.empty()) {
        const QByteArray& next = _sent.at(_queue.front().first)->bytes;
        if (next.size() == 1 && quint8(next.at(0)) == reaction.byte)
            disturb("our one-byte frame next, with our answer's byte");
    }
    // Another master's copy of a queued frame of ours, or of the one just on
    // the bus, looks like ours on the bus.
    const bool copyOfOurs = !ours
        && ((_lastOnBus > 0 && _sent.at(_lastOnBus)->bytes == bytes)
            || std::any_of(_queue.begin(), _queue.end(),
                [&](const std::pair<int, int>& q) { return _sent.at(q.first)->bytes == bytes; }));
    _lastOnBus = ours ? id : 0;
    _lastForeignUnanswered = !ours && reaction.answers == 0;
    _lastOnBusOpen = (ours || copyOfOurs) && reaction.answers == 0 && !closes;
    _lastAnswerByte = (ours || copyOfOurs) && reaction.answers == 1 && !collide ? reaction.byte : -1;
    _lastCopiesClosingFrame = copyOfOurs && std::any_of(_queue.begin(), _queue.end(), [&](const std::pair<int, int>& q) {
        return _sent.at(q.first)->bytes == bytes && _sent.at(q.first)->closes;
    });
    _lastWasOurEnable = ours && bytes.size() == 2 && quint8(bytes.at(0)) == EnableDeviceType;
    _lastWasMissedEnable = _lastWasOurEnable && missed;
}

bool Model::movesMemorySelection(const QByteArray& bytes)
{
    if (bytes.size() != 2)
        return false;
    const quint8 first = quint8(bytes.at(0));
    const quint8 second = quint8(bytes.at(1));
    return first == Dtr0 || first == Dtr1 || first == WriteMemory || first == WriteMemoryNoReply
        || ((first & 0x01) != 0 && (first < 0xA0 || first >= 0xFC) && (second == ReadMemory || second == StoreActualLevelInDtr0));
}

void Model::busStep()
{
    if (_queue.empty())
        return;
    const auto [id, copy] = _queue.front();
    _queue.pop_front();
    ++_busSteps;
    const Sent& sent = *_sent.at(id);
    if (_features.aimedLosses && !_calm && copy == 0 && _in.rarely(12)) {
        // The box loses our echo, what followed it, or both.
        const int which = 1 + _in.pick(3);
        note("box: loses " + std::string(which == 1 ? "the echo" : which == 2 ? "the answer" : "both records")
            + " of our #" + std::to_string(id));
        if (which & 1)
            _loseTags.insert(tagOf(id, Echo));
        if (which & 2)
            for (RecordKind kind : {Answer, TimeoutEvent, FrameError})
                _loseTags.insert(tagOf(id, kind));
    }
    // Never one that moves a gear's memory pointer: had it missed our DTR0,
    // DTR1 or a memory access, it would read another location than our
    // selection, and nothing on the bus shows that.
    const bool miss
        = _features.missedFrames && !_calm && copy == 0 && _in.rarely(16) && !movesMemorySelection(sent.bytes);
    if (miss) {
        note("bus: the gear misses our #" + std::to_string(id));
        _missNext = true;
    }
    putOnBus(sent.bytes, id, sent.closes, copy == 0);
    _foreignInARow = 0;
    // Another master's frames right after ours take the bus as soon as ours
    // left it free, however much later the model makes them.
    const bool rightAfterBefore = _rightAfterOurs;
    _rightAfterOurs = true;
    if (copy == 0 && !_untakenToCopy.isEmpty())
        copiesAroundUntaken(sent);
    for (RecordKind kind : {Echo, Answer, TimeoutEvent, FrameError})
        _loseTags.erase(tagOf(id, kind));
    // Another master's identical frame right after it, which the gear answers.
    if (miss && _in.rarely(2) && !(_lastWasOurEnable && !_features.foreignBetweenEnableAndQuery)) {
        note("another master copies it at once");
        foreignFrame(sent.bytes);
    }
    // Another master's frame right after our ENABLE DEVICE TYPE uses it up.
    if (_lastWasOurEnable && !_calm && _features.foreignBetweenEnableAndQuery && _in.rarely(3))
        foreignStep();
    _rightAfterOurs = rightAfterBefore;
}

void Model::flushBus()
{
    while (!_queue.empty())
        busStep();
    makeDmxRecords();
}

void Model::foreignFrame(const QByteArray& bytes, bool missed)
{
    _missForeignNext = missed;
    foreignFrame(bytes);
    _missForeignNext = false;
}

void Model::foreignFrame(const QByteArray& bytes)
{
    // Our frames that the box put on the bus before it come first.
    oursBefore(foreignStart(), false);
    _foreignInARow = _queue.empty() ? 0 : _foreignInARow + 1;
    putOnBus(bytes, -(_nextForeign++), false, true);
}

bool Model::boxTakesTheBus()
{
    // The box takes the bus for a frame of ours it holds as soon as the bus
    // is free and quiet, before another master's next frame would begin; and
    // another master gets at most two of its frames in ahead of it.
    const int steps = _busSteps;
    oursBefore(foreignStart(), false);
    if (!_queue.empty() && _foreignInARow >= 2)
        busStep();
    return _busSteps != steps;
}

bool Model::foreignFrameNowKnownFault() const
{
    return (_lastWasOurEnable && !_features.foreignBetweenEnableAndQuery)
        || (_lastCopiesClosingFrame && !_features.frameAfterCopyOnClosingBox);
}

void Model::foreignStep()
{
    if (_calm)
        return;
    boxTakesTheBus();
    if (_lastWasOurEnable && !_features.foreignBetweenEnableAndQuery)
        return; // a known fault: the enable is used up (see Features)
    if (_lastCopiesClosingFrame && !_features.frameAfterCopyOnClosingBox)
        return; // a known fault (see Features)
    QByteArray bytes;
    switch (_in.pick(16)) {
    case 0:
        bytes = frame(0x9F, 0x05); // a group command for gear not on our bus
        break;
    case 1:
        bytes = frame(0x03, QueryActualLevel); // the other gear's level
        break;
    case 2:
        if (!_queue.empty())
            bytes = _sent.at(_queue.front().first)->bytes; // a copy of our next frame
        break;
    case 3:
        if (!_queue.empty())
            bytes = _sent.at(_queue[size_t(_in.pick(int(_queue.size())))].first)->bytes;
        break;
    case 4:
        if (_lastOnBus > 0)
            bytes = _sent.at(_lastOnBus)->bytes; // a copy right after ours
        break;
    case 5: {
        const Thread& thread = _threads[size_t(_in.pick(int(_threads.size())))];
        if (thread.busy && !thread.waiting)
            bytes = nextFrame(thread); // a copy of what a thread is about to send
        break;
    }
    case 6:
        bytes = frame(Dtr0, quint8(_in.pick(256)));
        break;
    case 7:
        bytes = frame(Dtr1, quint8(_in.pick(4)));
        break;
    case 8:
        bytes = frame(0x03, ReadMemory);
        break;
    case 9:
        bytes = frame(0xFF, ReadMemory);
        break;
    case 10:
        bytes = frame(WriteMemory, quint8(_in.pick(256)));
        break;
    case 11:
        bytes = frame(0x01, StoreActualLevelInDtr0);
        break;
    case 12:
        bytes = QByteArray(1, char(_in.rarely(2) ? OneByteFrame : _in.pick(256)));
        break;
    case 13:
        bytes = frame(0x00, quint8(_in.pick(256)));
        break;
    case 14:
        bytes = frame(EnableDeviceType, 6);
        break;
    case 15:
        bytes = frame(0x01, QueryActualLevel);
        break;
    }
    if (bytes.isEmpty())
        return;
    if (!_features.foreignCopyOfUnwrittenRequest
        && std::find(_unwritten.begin(), _unwritten.end(), bytes) != _unwritten.end())
        return; // a known fault (see Features)
    if (!_features.answeredCopyAhead && answeredCopyAhead(bytes))
        return; // undecidable from what the box reports (see Features)
    if (!_features.foreignOneByteAfterOurFrame && bytes.size() == 1 && _lastOnBusOpen)
        return; // on the bus, a backward frame (see Features)
    foreignFrame(bytes);
}

bool Model::answeredCopyAhead(const QByteArray& bytes) const
{
    // A frame the gear answers, identical to one of ours that went out (or is
    // about to) and is not on the bus yet.
    if (bytes.size() != 2 || (quint8(bytes.at(0)) & 0x01) == 0 || quint8(bytes.at(0)) >= 0xA0)
        return false;
    const auto opcode = quint8(bytes.at(1));
    if (opcode != QueryActualLevel && opcode != ReadMemory && opcode != QueryGearType)
        return false;
    for (const auto& queued : _queue)
        if (_sent.at(queued.first)->bytes == bytes)
            return true;
    return false;
}

void Model::makeDmxRecords()
{
    for (auto& pending : _dmxFrames)
        if (!pending->recordsMade)
            makeDmxRecords(*pending, Clock::now());
}

void Model::makeDmxRecords(Clock::time_point upTo)
{
    oursBefore(upTo, true);
    for (auto& pending : _dmxFrames) {
        if (pending->recordsMade)
            continue;
        if (pending->recordAt > upTo)
            break; // the frames behind it are still on the line too
        makeDmxRecords(*pending, upTo);
    }
}

void Model::makeDmxRecords(DmxExchange& dmx, Clock::time_point by)
{
    if (dmx.recordsMade)
        return; // made already, as our frames' records put on the bus before it numbered after it

    // The DMX line carries its frames in order; the box's own port is no part of it.
    for (auto& earlier : _dmxFrames) {
        if (earlier.get() == &dmx || dmx.ownPort)
            break;
        if (!earlier->recordsMade && !earlier->ownPort)
            makeDmxRecords(*earlier, by);
    }
    dmx.recordsMade = true;
    const QByteArray payload = QByteArray(1, '\0') + char(dmx.id & 0xFF);
    note("DMX: frame #" + std::to_string(dmx.id) + " recorded at " + std::to_string(dmx.count)
        + (dmx.answers ? ", answered" : ""));
    // Recorded once the line carried it (its answer window included), or
    // when the model makes it, if that is sooner.
    const Clock::time_point at = std::min(dmx.recordAt, by);
    const Clock::time_point recorded = make(true, payload, 0, tagOf(dmx.id, Echo), at, dmx.count);
    if (dmx.answers)
        make(true, payload + char(0x42), 0, tagOf(dmx.id, Answer), at, dmx.count + 1);
    else if (dmx.awaited && _timeoutEvents)
        make(true, QByteArray(), proto::PACKET_FLAG_TIMEOUT_EVENT, tagOf(dmx.id, TimeoutEvent), at, dmx.count + 1);
    for (RecordKind kind : {Echo, Answer, TimeoutEvent})
        _loseTags.erase(tagOf(dmx.id, kind));
    untoldSlotRead(dmx);
    if (!dmx.ownPort && recorded < dmx.recordAt)
        lineFreedEarly(dmx, recorded);
    _dmxLineSince = std::numeric_limits<Count>::max();
    for (auto& pending : _dmxFrames)
        if (!pending->recordsMade)
            _dmxLineSince = std::min(_dmxLineSince, pending->count);
}

void Model::lineFreedEarly(DmxExchange& dmx, Clock::time_point recorded)
{
    // Recorded before its time on the line was up (its slots came short of
    // the longest the box may take): the line was free from then on, and the
    // frames queued behind it went on it sooner. No box records a frame
    // before the line has carried it. That is when the box made its record,
    // which a stall puts long before the model reads it.
    dmx.recordAt = recorded;
    Clock::time_point free = dmx.recordAt;
    bool behind = false;
    for (auto& later : _dmxFrames) {
        if (later.get() == &dmx) {
            behind = true;
            continue;
        }
        if (!behind || later->ownPort || later->recordsMade)
            continue;
        const Clock::time_point onLine = _features.lineQueueing ? std::max(later->goneOut, free) : later->goneOut;
        later->recordAt = std::min(later->recordAt, onLine + std::chrono::milliseconds(later->lineMs + later->answerMs));
        free = later->recordAt;
    }
    _dmxLineFreeAt = std::min(_dmxLineFreeAt, std::max(free, dmx.recordAt));
}

// ---- the monitor ------------------------------------------------------------------

void Model::offer(const BoxRecord& record)
{
    std::unique_ptr<proto::RawPacket> packet;
    const auto* data = reinterpret_cast<const unsigned char*>(record.bytes.constData());
    if (record.dmx)
        packet = std::make_unique<proto::DmxPacket>(data, int(record.bytes.size()));
    else
        packet = std::make_unique<proto::DaliPacket>(data, int(record.bytes.size()));
    packet->setIndex(int(record.index & 0xFF));
    packet->setFlags(record.flags);
    packet->setCreationTime(record.tag);
    packet->setTimeSinceLast(record.timeField * BoxTickMs);
    _lastOffered = std::max(_lastOffered, record.index);
    _reportedSinceOpen = true;
    if (_lossUnshown && record.index > _lastLost)
        _lossUnshown = false; // its index shows the loss
    if (!record.dmx) {
        const auto logged = _busLogByTag.find(record.tag);
        if (logged != _busLogByTag.end())
            for (size_t at : logged->second)
                if (_busLog[at].made == record.made)
                    _busLog[at].reported = true;
    }
    if (record.tag > 0) {
        const int id = idOf(record.tag);
        auto sent = _sent.find(id);
        if (sent != _sent.end()) {
            Sent& ours = *sent->second;
            if (kindOf(record.tag) == Echo && !ours.echoReportedAt) {
                ours.echoReportedAt = Clock::now();
                ours.echoIndex = record.index;
            } else if (kindOf(record.tag) != Echo && !ours.verdictRecordAt) {
                ours.verdictRecordAt = Clock::now();
                ours.verdictRecordIndex = record.index;
            }
            if (kindOf(record.tag) == Echo)
                sent->second->echoReported = true;
            else if (kindOf(record.tag) != TimeoutEvent)
                sent->second->answerReported = true;
            else
                sent->second->timeoutReported = true;
        }
        if (_dmx && _dmx->id == id && kindOf(record.tag) == Answer)
            _dmx->answerReported = true;
    }
    if (record.dmx && record.tag > 0) {
        const auto frame = _dmxById.find(idOf(record.tag));
        if (frame != _dmxById.end()) {
            DmxExchange& f = *frame->second;
            if (kindOf(record.tag) != Echo && !f.answerOrEventReported) {
                f.answerOrEventReported = true;
                if (&f == _dmx && !f.settledAt && !f.allowedMiss && !f.misplaced)
                    f.settledAt = Clock::now(); // its answer or time-out event settles it
            } else if (kindOf(record.tag) == Echo && !f.ownReported) {
                f.ownReported = true;
                f.ownReportedAt = Clock::now();
            }
        }
    }
    // The monitor offers every record to every sink: the box's account, then the readers.
    tellSinks([&packet](itf::IVandrelRecordSink& sink) { sink.takeRecord(*packet); });
    // (t): the box's account placed it where the box made it.
    const VandrelLineAccount::Placed placed = _account->lastPlaced();
    if (!placed.placed() || record.made < placed.earliest || record.made > placed.latest)
        violation('t', "#" + std::to_string(record.index) + ", made " + when(record.made) + ", placed "
                + when(placed.earliest) + " to " + when(placed.latest));
}

void Model::poll(int records)
{
    makeDmxRecords(Clock::now());
    _lastPollStart = Clock::now();
    ++_transfer;
    tellSinks([this](itf::IVandrelRecordSink& sink) {
        sink.recordsFrom(_transfer);
        sink.replyBegins();
    });
    for (int i = 0; i < records && !_buffer.empty(); ++i) {
        const BoxRecord record = _buffer.front();
        _buffer.pop_front();
        offer(record);
    }
    tellSinks([](itf::IVandrelRecordSink& sink) { sink.replyEnded(); });
}

void Model::drainedPass(Clock::time_point began)
{
    // Every record the box made before the pass began is in it: our frames'
    // echoes too.
    oursBefore(began, true);
    poll(int(_buffer.size()));
    _lastDrainedAt = Clock::now();
    _madeAfter = std::max(_madeAfter, began);
    tellSinks([began](itf::IVandrelRecordSink& sink) { sink.passCompleted(began); });
    // The DMX sender's mutex, installed in the monitor, hears of it too.
    if (_dmx && _dmx->mutex)
        _dmx->mutex->passCompleted(began);
}

void Model::freshPasses(int count)
{
    while (!_queue.empty())
        busStep();
    note("monitor: " + std::to_string(count) + " drained passes");
    for (int i = 0; i < count; ++i) {
        // Begun after every DALI frame so far went out and was on the bus:
        // stamped ahead of the host clock by more than an answer window, by
        // less than a frame's time before its records count as lost; a DMX
        // frame still on the line is recorded once its time on it is over.
        drainedPassAt(Clock::now() + std::chrono::milliseconds(100 + 15 * i));
    }
    // Not before an untold frame's records are settled (see untoldDmxFrame).
    if (Clock::now() + std::chrono::milliseconds(100) >= _untoldSettledAt)
        ++_quietRounds;
}

void Model::blocked(std::unique_lock<std::mutex>& lock, Clock::time_point deadline)
{
    if (_answerWaits > 0)
        throw WouldBlock(); // the exchange's thread waits on; the model goes on
    if (!_roomWait) {
        _time.advanceTo(deadline);
        return;
    }
    lock.unlock();
    roomWaitStep(deadline);
    lock.lock();
}

void Model::roomWaitStep(Clock::time_point deadline)
{
    // The box puts what it took on the bus, another master may speak,
    // records may be lost, a poll may fail; the monitor drains the box
    // (every 50 ms to 2 s: a monitor running late) until the deadline.
    switch (_in.pick(8)) {
    case 0:
    case 1:
        busStep();
        break;
    case 2:
        foreignStep();
        break;
    case 3:
        if (!_calm)
            failedPoll();
        break;
    default:
        break;
    }
    const auto step = std::chrono::milliseconds(_in.rarely(4) ? 500 + 100 * _in.pick(16) : 50 + 10 * _in.pick(20));
    const auto at = std::min(deadline, Clock::now() + step);
    if (at > Clock::now())
        drainedPassAt(at);
    else
        _time.advanceTo(deadline);
}

Clock::time_point Model::ourStart(const Sent& sent) const
{
    return std::max({sent.wentOut, _busFree, _foreignQuietAt});
}

Clock::time_point Model::foreignStart() const
{
    if (_foreignAt)
        return std::max(*_foreignAt, _ourQuietAt);
    return std::max({_rightAfterOurs ? std::max(_lastMade, _madeAfter) : Clock::now(), _busFree, _ourQuietAt});
}

void Model::oursBefore(Clock::time_point at, bool echoMadeBy)
{
    // The box never idles while it holds a frame of ours: each is on the bus
    // at its start, before whatever the model makes after that.
    while (!_queue.empty()) {
        const Sent& next = *_sent.at(_queue.front().first);
        const Clock::time_point start = ourStart(next);
        if (echoMadeBy ? start + forwardFrame(next.bytes) > at : start >= at)
            return;
        busStep();
    }
}

// ---- the oracle's (a) ----------------------------------------------------------

void Model::logRecord(const BoxRecord& record, bool kept)
{
    _busLogByTag[record.tag].push_back(_busLog.size());
    _busLog.push_back({record.tag, record.bytes, record.made, kept});
}

size_t Model::logFrom(Clock::time_point from) const
{
    return size_t(std::lower_bound(_busLog.begin(), _busLog.end(), from,
                      [](const BusRecord& record, Clock::time_point t) { return record.made < t; })
        - _busLog.begin());
}

std::optional<Clock::time_point> Model::momentOf(const Sent& s)
{
    // Our frames go on the bus in the order the box took them: the one taken
    // just before went out after every earlier one.
    if (s.takenAt > 0) {
        const std::optional<Clock::time_point> before = goneOut(*_sent.at(_takenOrder[size_t(s.takenAt - 1)]));
        if (!before)
            return std::nullopt;
        return std::max(s.wentOut, *before);
    }
    return s.wentOut;
}

std::optional<Clock::time_point> Model::goneOut(Sent& s)
{
    if (s.goneOutAt)
        return s.goneOutAt;
    const std::optional<Clock::time_point> moment = momentOf(s);
    if (!moment)
        return std::nullopt;
    int copies = 0;
    for (size_t at = logFrom(*moment); at < _busLog.size(); ++at) {
        const BusRecord& record = _busLog[at];
        if (record.forward() && record.bytes == s.bytes && record.made > *moment && ++copies == s.copies) {
            s.goneOutAt = record.made;
            break;
        }
    }
    return s.goneOutAt;
}

std::optional<size_t> Model::windowOf(size_t at, bool& first) const
{
    first = true;
    for (size_t before = at; before-- > 0;) {
        const BusRecord& record = _busLog[before];
        if (record.forward() && record.bytes.size() >= 2)
            return before;
        first = false; // a backward frame, a time-out event or a one-byte frame came between
    }
    return std::nullopt;
}

void Model::judgeReply(Sent& s, const Verdict& verdict)
{
    // (a): the verdict is the gear's answer (or its silence) to an echo of
    // exactly our bytes that ended after our moment; the answer counts
    // only inside the answer window after that echo, on the box's clock.
    const std::string name = "our #" + std::to_string(s.id) + " " + hex(s.bytes);
    const std::optional<Clock::time_point> moment = momentOf(s);
    auto ms = [](Clock::duration d) {
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(1);
        text << std::chrono::duration_cast<std::chrono::microseconds>(d).count() / 1000.0;
        return text.str();
    };
    // Why an echo of our bytes may not be the one: empty where it may. The
    // gear reads a frame as it ends, so an echo counts by its end: after our
    // moment, and no sooner than the echo our earlier frame may take (the
    // same echo, where that frame is an identical query: two calls may share
    // one echo made after both moments).
    auto tooSoon = [&](const BusRecord& echo) -> std::string {
        if (echo.made <= s.wentOut)
            return "an echo that ended " + ms(s.wentOut - echo.made) + " ms before its request could reach the box";
        if (!moment || echo.made < *moment)
            return "an echo that ended before our earlier frame went out";
        return std::string();
    };
    if (s.verdictTag) {
        const qint64 tag = *s.verdictTag;
        if (kindOf(tag) == Echo && idOf(tag) == s.id)
            return; // its own one-byte echo: (d)
        const auto logged = _busLogByTag.find(tag);
        if (logged == _busLogByTag.end()) {
            violation('a', name + " took a record the bus never carried");
            return;
        }
        const size_t at = logged->second.back();
        const BusRecord& record = _busLog[at];
        std::optional<size_t> echoAt;
        bool first = true;
        if (kindOf(tag) == Echo) {
            echoAt = windowOf(at, first); // another master's one-byte frame, a backward frame on the bus
        } else {
            // The answer, frame error or time-out event of a forward frame: its own echo.
            const auto echoes = _busLogByTag.find(tagOf(idOf(tag), Echo));
            if (echoes != _busLogByTag.end())
                for (size_t e : echoes->second)
                    if (e < at)
                        echoAt = e;
        }
        if (!echoAt) {
            violation('a', name + " took a backward frame that answers no forward frame");
            return;
        }
        const BusRecord& echo = _busLog[*echoAt];
        if (echo.bytes != s.bytes) {
            violation('a', name + " took the " + (kindOf(tag) == TimeoutEvent ? "time-out event" : "answer")
                    + " of " + hex(echo.bytes) + ", a frame of other bytes");
            return;
        }
        // An identical READ MEMORY LOCATION (another master's, or our earlier one's own echo after a copy
        // took that one), whenever made, read for ours where nothing moved the pointer between our selection
        // and it: (b) judges the byte against the location our selection and our READs since point to.
        const bool copyReadForUs
            = s.memoryRead && (verdict.kind == VerdictKind::Value || idOf(echo.tag) <= 0);
        const std::string soon = copyReadForUs ? std::string() : tooSoon(echo);
        if (!soon.empty()) {
            violation('a', name + " took the " + (kindOf(tag) == TimeoutEvent ? "time-out event" : "answer")
                    + " of " + soon + (idOf(echo.tag) > 0 ? " (our #" + std::to_string(idOf(echo.tag)) + ")" : ""));
            return;
        }
        if (kindOf(tag) != TimeoutEvent && (!first || record.made - echo.made > AnswerWindow))
            violation('a', name + " took a backward frame that ended " + ms(record.made - echo.made)
                    + " ms after the echo" + (first ? "" : " and after what followed it")
                    + ", outside the answer window");
        s.quietCopyTaken = verdict.kind == VerdictKind::NoAnswer && idOf(echo.tag) != s.id;
        return;
    }
    if (verdict.kind != VerdictKind::NoAnswer)
        return;
    // "No answer" without a record: an echo of our bytes after the moment,
    // reported, whose answer window is over and held no backward frame the
    // box kept (one it lost is (c)'s to judge).
    bool early = false;
    for (size_t at = logFrom(s.sending - std::chrono::seconds(10)); at < _busLog.size(); ++at) {
        const BusRecord& echo = _busLog[at];
        if (!echo.forward() || echo.bytes != s.bytes || !echo.kept || !echo.reported
            || echo.made + AnswerWindow > Clock::now())
            continue;
        bool answered = false;
        for (size_t next = at + 1; next < _busLog.size() && !answered; ++next) {
            const BusRecord& record = _busLog[next];
            if (record.made - echo.made > AnswerWindow)
                break;
            answered = record.kept
                && ((!record.forward() && idOf(record.tag) == idOf(echo.tag) && kindOf(record.tag) != TimeoutEvent)
                    || (record.forward() && record.bytes.size() == 1));
        }
        if (answered)
            continue;
        if (!tooSoon(echo).empty()) {
            early = true;
            continue;
        }
        s.quietCopyTaken = idOf(echo.tag) != s.id;
        return;
    }
    violation('a', name + ": \"no answer\""
            + (early ? " after an echo from before the moment" : ", no quiet echo of its bytes after the moment reported")
            + " (every one after it answered, or none reported)");
}

std::string Model::when(Clock::time_point time)
{
    // Milliseconds on the model's clock, to the tick.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return "@" + std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100);
}

void Model::drainedPassAt(Clock::time_point began)
{
    _time.advanceTo(began);
    makeDmxRecords(began);
    drainedPass(began);
    if (_dmx)
        _dmx->passAfterSeen = true;
    if (_longRunPending && _dmxGivenSinceLongRun && !misplacedDmxToCome())
        _longRunPending = false;
    evaluate();
    settleDmx(began);
    settleDali(began);
}

void Model::quickPass()
{
    // Begun soon after the latest frames: a DMX frame still on the line is
    // not recorded yet, and its indices stay open. Or a run of them, one every
    // 5 ms as the monitor polls, some past an answer window.
    const int first = 5 + _in.pick(56);
    const int run = 1 + _in.pick(14);
    const int count = _features.quickPassRuns ? run : 1;
    note("monitor: " + std::to_string(count) + " drained passes begun soon after");
    for (int i = 0; i < count; ++i) {
        drainedPassAt(Clock::now() + std::chrono::milliseconds(_features.quickPassRuns ? 5 * (i + 1) : first));
    }
}

void Model::latePass()
{
    note("monitor: a late pass drains the box");
    drainedPass(_lastPollStart);
}

void Model::failedPoll()
{
    ++_transfer;
    note("monitor: a poll fails");
    disturb("a failed poll");
    ++_recordTrouble;
    // The box keeps its records: a later poll brings them. (The pick that
    // once chose how many it took is kept, so the seeds' orders stay as they were.)
    if (_features.longLostRuns)
        _in.pick(3);
    // Its request reached the box (its reply was lost): it may have taken
    // the records of every frame that went out before it.
    proto::FailedPoll failed;
    failed.status = core::ITF_ERR_IO;
    failed.transfer = _transfer;
    tellSinks([&failed](itf::IVandrelRecordSink& sink) { sink.pollFailed(failed); });
    if (_dmx && _dmx->mutex)
        _dmx->mutex->pollFailed(failed);
}

void Model::farPass()
{
    flushBus();
    note("monitor: a drained pass long after every frame (the unreported ones were lost)");
    _farBegan = std::max(_farBegan, Clock::now()) + std::chrono::seconds(10);
    // Ten seconds without a pass: a monitor stall, which decides nothing
    // (README): the waits under way are judged as any other.
    _time.advanceTo(_farBegan);
    makeDmxRecords(_farBegan);
    drainedPass(_farBegan);
    if (_dmx)
        _dmx->passAfterSeen = true;
    // The count finds its place again only at a drained pass after a DMX
    // frame went out (README), however late.
    if (_dmxGivenSinceLongRun && !misplacedDmxToCome())
        _longRunPending = false;
    _ourEchoLost = false; // the frames whose echoes were lost are given up
    _unwritten.clear();
    evaluate();
    settleDmx(_farBegan);
    settleDali(_farBegan);
}

void Model::stall(int wanted)
{
    // The monitor thread stalls for seconds; its next pass drains the box.
    flushBus();
    const int ms = wanted >= 0 ? wanted : 1000 + 250 * _in.pick(37);
    note("monitor: stalls " + std::to_string(ms) + " ms, then a pass drains the box");
    const auto began = std::max(_farBegan, Clock::now()) + std::chrono::milliseconds(ms);
    // A late monitor delays the verdicts under way; it makes none (README):
    // those waits are judged as any other.
    _time.advanceTo(began);
    makeDmxRecords(began);
    drainedPass(began);
    if (_dmx)
        _dmx->passAfterSeen = true;
    if (ms >= 3500) {
        _farBegan = began;
        _unwritten.clear();
    }
    evaluate();
    settleDmx(began);
    settleDali(began);
    if (_dmxGivenSinceLongRun && !misplacedDmxToCome())
        _longRunPending = false;
}

void Model::copyBeforeStall(bool stallAlways)
{
    // Another master asks our level query (the gear answers it, or misses
    // it), then sends a few frames of its own (a level change among them),
    // while the monitor runs late: our identical query goes out 100 ms to 3 s
    // after the last drained pass, or during a stall, and the pass after
    // brings every record at once. The copy's records were made before our
    // request went out: never our answer (a). Ours is the last echo of its
    // bytes, and its answer the one after it.
    if (!_ourDali || _calm)
        return;
    Thread* asking = nullptr;
    for (Thread& thread : _threads)
        if (!asking && !thread.busy)
            asking = &thread;
    const QByteArray query = frame(0x01, QueryActualLevel);
    flushBus();
    if (!asking || (!_features.answeredCopyAhead && answeredCopyAhead(query)))
        return;
    static constexpr int LateMs[] = {100, 400, 1000, 3000};
    const int lateMs = LateMs[_in.pick(4)];
    const bool stalled = _in.rarely(2) || stallAlways; // the monitor stalls right after our request, else polls on
    const bool missed = _in.rarely(3);
    const int others = _in.pick(6);
    note("another master asks 01 a0" + std::string(missed ? " (the gear misses it)" : "") + ", then sends "
        + std::to_string(others) + " frames; our query goes out " + std::to_string(lateMs)
        + " ms after the last drained pass" + (stalled ? ", then the monitor stalls" : ""));
    if (_in.rarely(2))
        drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
    const Clock::time_point lastDrained = _lastDrainedAt;
    foreignFrame(query, missed);
    for (int i = 0; i < others; ++i) {
        _time.advanceTo(Clock::now() + std::chrono::milliseconds(25));
        foreignFrame(i == 0 ? frame(0x00, quint8(_in.pick(254))) : frame(0x9F, quint8(i)));
    }
    _time.advanceTo(std::max(Clock::now() + std::chrono::milliseconds(5), lastDrained + std::chrono::milliseconds(lateMs)));
    startExchange(*asking);
    asking->kind = Kind::Query;
    hostStep(*asking);
    // The monitor stalls, or its next pass comes before the box put ours on
    // the bus (it does within a frame's time of the request): that pass
    // brings the copy's records, not ours.
    if (stalled)
        stall(lateMs);
    else
        drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
}

void Model::longBreakQueued()
{
    // Three line frames with long breaks (their slots after up to some 173
    // ms of break), then a poll that fails right before an awaited frame
    // with a long break goes out behind them, DMX output beside it. Its own
    // record and answer come long after it was given, after records numbered
    // above it; an answer the box reports is handed on.
    if (_dmx)
        return;
    note("DMX: three long-break frames, a failed poll, then an awaited long-break frame beside output");
    for (int i = 0; i < 3; ++i) {
        waitForRoomOnTheLine();
        giveDmxFrame(false, false, 150 + _in.pick(std::max(1, _features.dmxLineMs - 149)));
        _time.advanceTo(Clock::now() + std::chrono::milliseconds(1 + _in.pick(5)));
    }
    if (!_calm)
        failedPoll();
    DmxExchange* awaited = &giveDmxFrame(true, false, 150 + _in.pick(std::max(1, _features.dmxLineMs - 149)));
    _dmx = awaited;
    // Output at 40 frames a second beside it while the monitor polls the
    // waiting sender's box steadily (a drained pass every 25 ms, 8 s at most).
    for (int i = 0; i < 320 && _dmx == awaited; ++i) {
        if (_features.dmxOutput && i < 24)
            giveDmxFrame(false, false, 23);
        drainedPassAt(Clock::now() + std::chrono::milliseconds(25));
    }
}

void Model::reopen()
{
    flushBus();
    if (!_features.owedAcrossReopen) {
        // Our frames' records reported before the box is opened anew; the old
        // records it still holds are another master's (see Features).
        poll(int(_buffer.size()));
        for (int i = _in.pick(4); i > 0; --i)
            foreignFrame(frame(0x01, QueryActualLevel));
    }
    disturb("a box opened anew");
    ++_recordTrouble;
    // Its first DMX frame's first report may fail though the box took it:
    // its records come ahead of the first frame given.
    _untoldFirstAfterOpen = _features.untoldDmxFrames && _in.rarely(2);
    if (_features.primeThroughMonitor && _in.rarely(3)) {
        // An earlier run's traffic the box still holds, more than one monitor
        // pass takes: copies of our query and their answers among it.
        const int frames = 300 + _in.pick(900);
        for (int i = 0; i < frames; ++i) {
            const int foreign = -(_nextForeign++);
            BoxRecord echo;
            echo.bytes = frame(0x01, QueryActualLevel);
            echo.index = _counter++;
            echo.tag = tagOf(foreign, Echo);
            _buffer.push_back(echo);
            BoxRecord answer;
            answer.bytes = QByteArray(1, char(0x33));
            answer.index = _counter++;
            answer.tag = tagOf(foreign, Answer);
            _buffer.push_back(answer);
        }
    }
    // Made since the last pass that drained the box, one after the other.
    _lastMade = std::max(_lastMade, _madeAfter);
    const auto spread = (Clock::now() - _lastMade) / std::max<qint64>(1, qint64(_buffer.size()));
    for (BoxRecord& record : _buffer) {
        if (!record.old && record.made == Clock::time_point()) {
            record.made = _lastMade + spread;
            const qint64 tick = record.made.time_since_epoch() / BoxTick;
            record.timeField = quint16(std::min(tick - _lastKeptTick, MaxTimeField));
            _lastKeptTick = tick;
            _lastMade = record.made;
            logRecord(record, true);
        }
        record.old = true;
    }
    _unwritten.clear();
    _dmxFramesAtOpen = _dmxFrames.size();
    const bool heldNone = _buffer.empty();
    note("box opened anew: " + std::to_string(_buffer.size()) + " old records drained into the log");
    tellSinks([](itf::IVandrelRecordSink& sink) { sink.feedEnded(core::ITF_ERR_NO_DEVICE); });
    // The ledger forgets what it was owed. It counts on from the newest
    // record the box still holds: a loss after that one shows only at the
    // first record of the new feed, which may be ours.
    Count newestHeld = -1;
    for (const BoxRecord& record : _buffer)
        newestHeld = std::max(newestHeld, record.index);
    _ourEchoLost = false;
    _lossUnshown = _lossUnshown && newestHeld >= 0 && _lastLost > newestHeld;
    if (!_lossUnshown)
        _lastLost = -1;
    _reportedSinceOpen = false;
    _untoldRunFrom = -1;
    if (_dmx && _dmx->mutex)
        _dmx->mutex->endFeed(core::ITF_ERR_NO_DEVICE);
    tellSinks([](itf::IVandrelRecordSink& sink) { sink.feedEnded(0); });
    // The first passes of the new feed take what the box held into the packet
    // log alone, until one drained the box.
    if (_features.primeThroughMonitor && QCoreApplication::instance())
        prime();
    else {
        _buffer.clear();
        _madeAfter = std::max(_madeAfter, Clock::now());
        tellSinks([this](itf::IVandrelRecordSink& sink) { sink.primingDrained(_madeAfter); });
    }
    // A box powered up anew counts from anywhere; one that still held records
    // was not, and counts on after them.
    if (_in.rarely(2)) {
        const int from = _in.pick(256);
        if (heldNone)
            _counter = from;
    }
    // The new feed begins here, before any sender goes: a sender's wait runs
    // the bus and the monitor, and the box's first records since it was
    // opened must be counted so (a loss before the first one kept leaves no
    // trace in the index).
    _lastOffered = _counter - 1;
    _lost.clear(); // the new feed may count from anywhere
    _keptSinceOpen = false;
    _highestKept = -1;
    _openedBelow = _counter - 1;
    _firstDmxSinceOpen = true;
    // Once primed, the senders that waited for it go at once: the DMX sender
    // too, right behind an untold frame, before any record was reported.
    if (_untoldFirstAfterOpen && _features.dmx && !_dmx)
        dmxStep();
    for (Thread& thread : _threads)
        if (!thread.busy && _in.rarely(2))
            hostStep(thread);
}

void Model::prime()
{
    using Monitor = itf::UsbVandrelDataMonitor;
    if (!_monitor) {
        static char handle = 0;
        _boxUsb = std::make_shared<BoxUsb>(_buffer);
        _usb = std::make_unique<itf::LibUsbInterface>(_boxUsb);
        _monitor = std::make_unique<Monitor>(
            [] { return reinterpret_cast<libusb_device_handle*>(&handle); }, _usb.get());
        _monitor->init(Monitor::PollIntervalMs);
        _primedForwarder = std::make_unique<PrimedForwarder>(_sinks);
        _monitor->attachRecordSink(_primedForwarder.get());
    } else {
        _monitor->stopAndWait(0);
        _monitor->resume(Monitor::PollIntervalMs);
    }
    int passes = 0;
    for (; passes < 64 && !_monitor->isPrimed(); ++passes) {
        // Polls that fail while the box is primed, the first of a pass or a later one.
        if (passes < 6 && _in.rarely(3)) {
            _boxUsb->failAt = _boxUsb->polls + 1 + _in.pick(3);
            note("monitor: poll " + std::to_string(_boxUsb->failAt - _boxUsb->polls) + " of the pass fails");
        }
        _monitor->pollForData();
        _boxUsb->failAt = -1;
    }
    note("monitor: primed after " + std::to_string(passes) + " passes, " + std::to_string(_buffer.size())
        + " records left in the box");
}

// ---- the senders ------------------------------------------------------------------

void Model::startExchange(Thread& thread)
{
    thread.busy = true;
    thread.judged = _features.liveness && quiet();
    thread.asking = thread.attempt = 1;
    thread.step = 0;
    // Memory and device type traffic comes from one thread (the service
    // serialises a device's memory access); the others ask and command.
    const int kinds = thread.number == 0 ? 7 : 5;
    thread.kind = Kind(_in.pick(kinds));
    switch (thread.kind) {
    case Kind::Dapc:
        thread.level = quint8(_in.pick(256));
        break;
    case Kind::OneByte:
        thread.oneByteAwaited = _in.rarely(2);
        break;
    case Kind::MemoryRead:
        thread.bank = quint8(_in.pick(3));
        thread.location = quint8(_in.pick(16));
        thread.count = 1 + _in.pick(std::min(4, 16 - thread.location));
        break;
    default:
        break;
    }
    _outcome.stats.exchanges++;
}

QByteArray Model::nextFrame(const Thread& thread) const
{
    switch (thread.kind) {
    case Kind::Query:
        return frame(0x01, QueryActualLevel);
    case Kind::QueryEmpty:
        return frame(0x0B, QueryActualLevel);
    case Kind::Dapc:
        return frame(0x00, thread.level);
    case Kind::OneByte:
        return QByteArray(1, char(OneByteFrame));
    case Kind::Initialise:
        return frame(Initialise, 0x00);
    case Kind::MemoryRead:
        return thread.step == 0 ? frame(Dtr1, thread.bank)
            : thread.step == 1  ? frame(Dtr0, thread.location)
                                : frame(0x01, ReadMemory);
    case Kind::DeviceTypeQuery:
        return thread.step == 0 ? frame(EnableDeviceType, 6) : frame(0x01, QueryGearType);
    }
    return QByteArray();
}

bool Model::nextAwaited(const Thread& thread) const
{
    switch (thread.kind) {
    case Kind::Query:
    case Kind::QueryEmpty:
        return true;
    case Kind::OneByte:
        return thread.oneByteAwaited;
    case Kind::MemoryRead:
    case Kind::DeviceTypeQuery:
        return thread.step >= (thread.kind == Kind::MemoryRead ? 2 : 1);
    default:
        return false;
    }
}

void Model::send(Thread& thread, const QByteArray& bytes, bool awaited, int copies)
{
    auto sent = std::make_unique<Sent>();
    Sent& s = *sent;
    s.id = _nextId++;
    s.bytes = bytes;
    s.copies = copies;
    s.awaited = awaited;
    s.closes = awaited && _timeoutEvents;
    s.memoryRead = thread.kind == Kind::MemoryRead && thread.step >= 2;
    s.expectBank = thread.bank;
    s.expectLocation = thread.location + thread.step - 2;
    if (awaited) {
        s.mutex = std::make_unique<proto::PacketMutex>(0, false);
        s.mutex->setInterfaceType(proto::PACKET_TYPE_DALI);
    }
    _sent.emplace(s.id, std::move(sent));
    s.behindLostEcho = _ourEchoLost;
    // An identical frame of ours went out within the owed bound before it:
    // two identical echoes next to each other, which the records leave open
    // for a while (the second may be another master's copy).
    const auto twin = _lastWentOut.find(bytes);
    if (twin != _lastWentOut.end() && Clock::now() < twin->second.second + std::chrono::seconds(3)) {
        s.twinNear = true;
        _sent.at(twin->second.first)->twinNear = true;
    }
    _lastWentOut[bytes] = {s.id, Clock::now()};
    // The DALI sender's room wait (also for an identical frame still owed),
    // as long as it waits: the box and the monitor move on meanwhile.
    VandrelDaliLedger::RoomWait room;
    room.guard = std::chrono::milliseconds(60 + itf::VandrelAnswerWait::GuardMs);
    room.backstop = std::chrono::milliseconds(itf::VandrelAnswerWait::BackstopMs);
    // With room among the owed frames, an awaited frame waits only for an
    // identical one of ours (one that may still be owed, or show its own
    // echo): the first of its bytes goes out at once.
    bool mayWait = !awaited || _ledger.owedCount() >= VandrelDaliLedger::MaxOwed - 1;
    for (const auto& [id, earlier] : _sent)
        mayWait = mayWait || (id != s.id && earlier->bytes == bytes);
    const auto waitFrom = Clock::now();
    _roomWait = true;
    s.sending = Clock::now();
    s.ticket = _ledger.sending(bytes, copies, s.mutex.get(), room, s.closes, nullptr, Settling);
    _roomWait = false;
    if (Clock::now() > waitFrom && !mayWait)
        violation('e', "T" + std::to_string(thread.number) + " waited to send " + hex(bytes)
                + " with room and no identical frame of ours sent before");
    if (Clock::now() > waitFrom)
        note("T" + std::to_string(thread.number) + ": waited "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - waitFrom).count())
            + " ms to send " + hex(bytes));
    if (s.ticket == 0) {
        note("T" + std::to_string(thread.number) + ": no room for " + hex(bytes));
        endExchange(thread, nullptr, {VerdictKind::Error, 0, core::ITF_ERR_BUSY});
        return;
    }
    // (Each choice is read whether or not its switch is on, so that an input
    // makes the same order under every set of switches but where they differ.)
    const bool writeFails = _in.rarely(30);
    if (_failNextWrite || (_features.failedTransfers && !_calm && writeFails)) {
        _failNextWrite = false;
        failedTransfer(thread, s);
        return;
    }
    if (!_calm && _in.rarely(40)) {
        note("T" + std::to_string(thread.number) + ": the box refuses " + hex(bytes));
        disturb("a refused request");
        _ledger.refused(s.ticket);
        if (awaited)
            _ledger.release(s.ticket);
        endExchange(thread, nullptr, {VerdictKind::Error, 0, core::ITF_ERR_TRANSFER});
        return;
    }
    _ledger.goesOut(s.ticket, ++_transfer);
    if (s.mutex)
        s.mutex->goesOut(_transfer);
    s.wentOut = Clock::now();
    s.mayPredate = s.wentOut > _lastDrainedAt + std::chrono::milliseconds(20);
    if (failsAfterHook(thread, s))
        return;
    note("T" + std::to_string(thread.number) + ": our #" + std::to_string(s.id) + " " + hex(bytes) + " goes out"
        + (awaited ? " (awaited)" : "") + (copies == 2 ? " twice" : ""));
    // Our one-byte frame next on the bus after our frame answered with its
    // byte, whose exchange still waits: the answer and this frame's echo
    // (had nobody answered) read alike (README's exception to (f)).
    const bool answerStillJudged = std::any_of(_threads.begin(), _threads.end(),
        [this](const Thread& t) { return _lastOnBus > 0 && t.waiting == _lastOnBus; });
    if (bytes.size() == 1 && _queue.empty() && answerStillJudged && _lastAnswerByte == quint8(bytes.at(0)))
        disturb("our one-byte frame next on the bus, with the byte our frame before was answered with");
    s.takenAt = int(_takenOrder.size());
    _takenOrder.push_back(s.id);
    for (int copy = 0; copy < copies; ++copy)
        _queue.emplace_back(s.id, copy);
    if (awaited) {
        s.mutex->armQuietWindow();
        s.wait = std::make_unique<itf::VandrelAnswerWait>(*s.mutex, s.closes, 60, 5, "DALI query");
        thread.waiting = s.id;
    }
}

void Model::failedTransfer(Thread& thread, Sent& s)
{
    // The write fails under the transfer mutex: the box never got it.
    ++_transfer;
    note("T" + std::to_string(thread.number) + ": the write of our #" + std::to_string(s.id) + " " + hex(s.bytes)
        + " fails");
    requestNotWritten(_ledger, s.ticket);
    disturb("a failed transfer");
    _unwritten.push_back(s.bytes);
    if (s.awaited) {
        s.mutex->armQuietWindow();
        conclude(thread, s, {VerdictKind::Error, 0, core::ITF_ERR_IO});
    } else {
        endExchange(thread, nullptr, {VerdictKind::Error, 0, core::ITF_ERR_IO});
    }
}

// ---- writes that fail after their going-out hook ----------------------------

bool Model::failsAfterHook(Thread& thread, Sent& s)
{
    // The request reached the box (the hook ran), then its transfer failed:
    // the box took it and puts it on the bus as any other, or never took it.
    // The sender fails either way; its frame's records reach nobody.
    if (_calm || !_in.rarely(40))
        return false;
    const bool taken = _in.pick(2) == 0;
    if (!_features.writesFailingAfterHook)
        return false;
    note("T" + std::to_string(thread.number) + ": the transfer of our #" + std::to_string(s.id) + " "
        + hex(s.bytes) + " fails after it reached the box, which " + (taken ? "took it" : "never took it"));
    requestFailedAfterHook(_ledger, s.ticket);
    disturb("a transfer failed after its request reached the box");
    if (taken) {
        s.takenAt = int(_takenOrder.size());
        _takenOrder.push_back(s.id);
        for (int copy = 0; copy < s.copies; ++copy)
            _queue.emplace_back(s.id, copy);
    } else {
        _unwritten.push_back(s.bytes);
        // Now and then another master copies it after our next awaited
        // frame's records, then changes a level and copies that frame.
        if (_in.rarely(2))
            _untakenToCopy = s.bytes;
    }
    // As the DALI interface returns the transfer's status, without waiting.
    if (s.awaited) {
        s.mutex->armQuietWindow();
        conclude(thread, s, {VerdictKind::Error, 0, core::ITF_ERR_IO});
    } else {
        endExchange(thread, nullptr, {VerdictKind::Error, 0, core::ITF_ERR_IO});
    }
    return true;
}

// ---- our frames queued in the box, put on the bus at its pace ---------------

void Model::copiesAroundUntaken(const Sent& onBus)
{
    // Right after our awaited frame's echo and answer: another master's copy
    // of our request the box never took, a level change, and a copy of our
    // frame, answered anew. Had the box taken the request, its echo would have
    // come first: what came before it would be the copies' and ours still to
    // come; as it is, the records were ours, and the later copy's answer is
    // not our frame's.
    const QByteArray untaken = _untakenToCopy;
    if (untaken.isEmpty() || !onBus.awaited || onBus.bytes == untaken || untaken.size() < 2)
        return;
    _untakenToCopy.clear();
    if (!_features.answeredCopyAhead && (answeredCopyAhead(onBus.bytes) || answeredCopyAhead(untaken)))
        return;
    note("another master copies the request the box never took, changes a level, and copies ours");
    foreignFrame(untaken);
    foreignFrame(frame(0x00, quint8(_in.pick(256))));
    foreignFrame(onBus.bytes);
}

void Model::queuedFrames()
{
    // A request thread sends a run of commands (a profile applied, say) and
    // another asks a query right behind them. The box holds them all and puts
    // one after the other on the bus, each as soon as the one before left it
    // free, so the query is on the bus up to a second after its request went
    // out, yet within the owed bound's worth of frames. Drained passes meanwhile (every 50 to
    // 150 ms) bring each frame's records once the box put it on the bus: a
    // frame still held in the box is not lost, and its answer is its own.
    Thread* commands = nullptr;
    Thread* asking = nullptr;
    for (Thread& thread : _threads) {
        if (thread.busy)
            continue;
        if (!commands)
            commands = &thread;
        else if (!asking)
            asking = &thread;
    }
    const int count = 8 + _in.pick(48);
    if (!_ourDali || !commands || !asking)
        return;
    flushBus();
    note("T" + std::to_string(commands->number) + " sends " + std::to_string(count)
        + " commands, T" + std::to_string(asking->number) + " a query behind them");
    for (int i = 0; i < count; ++i) {
        startExchange(*commands);
        commands->kind = Kind::Dapc;
        commands->level = quint8(i);
        hostStep(*commands);
    }
    startExchange(*asking);
    asking->kind = Kind::Query;
    hostStep(*asking);
    while (!_queue.empty())
        drainedPassAt(Clock::now() + std::chrono::milliseconds(50 + 10 * _in.pick(11)));
}

// ---- copies that only the times the box stamped tell from ours --------------

Thread* Model::freeThread()
{
    for (Thread& thread : _threads)
        if (!thread.busy)
            return &thread;
    return nullptr;
}

bool Model::askTheQuery(Thread& thread)
{
    startExchange(thread);
    thread.kind = Kind::Query;
    hostStep(thread);
    return thread.waiting != 0;
}

void Model::passesOver(bool stalled)
{
    if (stalled && _features.stalls) {
        stall(1000 + 250 * _in.pick(9));
        return;
    }
    // A pass right away reports what the box made so far (not a frame of
    // ours it still holds for the settling time), the next ones the rest.
    drainedPassAt(Clock::now() + std::chrono::milliseconds(1));
    flushBus();
    drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
    freshPasses(1);
}

void Model::copyAfterOurEcho()
{
    // Our query goes out (now and then long after the last drained pass, as
    // while the monitor runs late), the box puts it on the bus at once, and
    // another master's identical query follows: right after our answer, or up
    // to a few hundred ms later (now and then after a level change of its
    // own), answered by the gear or missed. Ours was the first echo of its
    // bytes after our request: the copy's records are another master's.
    static constexpr int AfterMs[] = {0, 0, 10, 40, 150, 400};
    static constexpr int LateMs[] = {0, 30, 100, 400};
    const int afterMs = AfterMs[_in.pick(6)];
    const int lateMs = LateMs[_in.pick(4)];
    const bool missed = _in.rarely(3);
    const bool levelChange = afterMs > 0 && _in.rarely(2);
    const bool stalled = !_in.rarely(4);
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    flushBus();
    note("our query goes out " + std::to_string(lateMs) + " ms after the last drained pass; another master "
        + (levelChange ? "changes a level and " : "") + "copies it " + std::to_string(afterMs)
        + " ms after our answer" + (missed ? " (the gear misses the copy)" : "")
        + (stalled ? "; the monitor stalls over them" : ""));
    _time.advanceTo(std::max(Clock::now(), _lastDrainedAt + std::chrono::milliseconds(lateMs)));
    if (!askTheQuery(*asking))
        return;
    flushBus();
    _time.advanceTo(Clock::now() + std::chrono::milliseconds(afterMs));
    if (levelChange)
        foreignFrame(frame(0x00, quint8(_in.pick(254))));
    foreignFrame(frame(0x01, QueryActualLevel), missed);
    passesOver(stalled);
}

void Model::copyDuringSettling()
{
    // Another master asks the other gear's level, which it answers; our query
    // reaches the box less than the settling time after that answer, and the
    // same master copies it before the settling time is over (answered by the
    // gear or missed). The copy began after our request, but ours never
    // begins that soon after another master: the box puts ours on the bus
    // once the bus was quiet for the settling time after the copy.
    const int leadMs = _in.pick(11);
    const bool missed = _in.rarely(3);
    const bool passBefore = _in.rarely(2);
    const bool stalled = _in.rarely(2);
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    flushBus();
    note("another master asks 03 a0, our query goes out " + std::to_string(leadMs) + " ms after its answer"
        + (passBefore ? " (a pass drains the box between)" : "")
        + ", and that master copies ours in our settling time" + (missed ? " (the gear misses the copy)" : "")
        + (stalled ? "; the monitor stalls over them" : ""));
    foreignFrame(frame(0x03, QueryActualLevel));
    const Clock::time_point answered = Clock::now();
    if (passBefore)
        drainedPassAt(answered + std::chrono::milliseconds(1));
    _time.advanceTo(answered + std::chrono::milliseconds(leadMs));
    if (!askTheQuery(*asking))
        return;
    foreignFrame(frame(0x01, QueryActualLevel), missed);
    passesOver(stalled);
}

void Model::unansweredCopyJustAhead()
{
    // Another master's copy of our query, which the gear misses, ends at most
    // 10 ms before our request goes out (now and then right after a pass that
    // drained the box); that master keeps the bus a while with frames of its
    // own, each within the settling time of the one before, while the monitor
    // drains the box every few ms; then the box puts ours on the bus and the
    // gear answers it. The copy began before our request: on a box without
    // time-out events its quiet answer window is not ours.
    const int leadMs = _in.pick(11);
    const bool passBefore = _in.rarely(2);
    const int others = 3 + _in.pick(6);
    const bool stalled = _in.rarely(2);
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    flushBus();
    note("another master copies our query, missed by the gear, " + std::to_string(leadMs)
        + " ms before ours goes out" + (passBefore ? ", right after a drained pass" : "") + ", then "
        + std::to_string(others) + " frames of its own" + (stalled ? "; the monitor stalls over them" : ""));
    if (passBefore)
        drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
    _missForeignNext = true;
    foreignFrame(frame(0x01, QueryActualLevel));
    _missForeignNext = false;
    _time.advanceTo(Clock::now() + std::chrono::milliseconds(leadMs));
    const bool asked = askTheQuery(*asking);
    if (!asked)
        return;
    for (int i = 0; i < others; ++i) {
        foreignFrame(frame(0x9F, quint8(0x40 + i)));
        if (!stalled) {
            drainedPassAt(Clock::now() + std::chrono::milliseconds(1));
            drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
        }
    }
    passesOver(stalled);
}

// ---- copies that began before our moment -------------------------------------

void Model::copyBeforeOurEarlierFrame()
{
    // Another master sets a level; our commands (levels) and then our query
    // go out while the box keeps the bus quiet after it, and that master asks
    // the same query (now and then after a copy of our first command) and
    // sets another level before our last command is on the bus: right away,
    // or once some of our commands went out, tens of ms after our request.
    // The copy came after our request but before our earlier frame went out:
    // its answer is a level from before ours. Now and then the box loses our
    // last command's echo, our query's echo and answer, or all three, and the
    // monitor runs late or stalls.
    const bool commandCopied = _in.rarely(3);
    const int losses = _in.pick(4);
    static constexpr int LateMs[] = {5, 80, 1000};
    const int lateMs = LateMs[_in.pick(3)];
    const int commands = 1 + _in.pick(4);
    const int aheadOf = _in.pick(commands); // our commands on the bus before the copy
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    // Our earlier frames settled first: an identical query of ours still owed
    // would hold this one back until our commands were on the bus.
    flushBus();
    freshPasses(1);
    note("another master sets 50; our " + std::to_string(commands) + " commands and our query go out in its settling"
        + " time; it copies " + (commandCopied ? "our first command and " : "") + "our query after "
        + std::to_string(aheadOf) + " of our commands, then sets 200" + (losses ? "; the box loses some of ours" : "")
        + "; the next pass " + std::to_string(lateMs) + " ms later");
    foreignFrame(frame(0x00, 50));
    for (int i = 0; i < commands; ++i) {
        startExchange(*asking);
        asking->kind = Kind::Dapc;
        asking->level = quint8(0x21 + i);
        hostStep(*asking);
        if (asking->busy)
            return;
    }
    const int command = _nextId - 1;
    if ((losses & 1) != 0)
        _loseTags.insert(tagOf(command, Echo));
    if (!askTheQuery(*asking))
        return;
    if ((losses & 2) != 0)
        for (RecordKind kind : {Echo, Answer, TimeoutEvent, FrameError})
            _loseTags.insert(tagOf(asking->waiting, kind));
    for (int i = 0; i < aheadOf && !_queue.empty() && _queue.front().first != asking->waiting; ++i)
        busStep();
    if (commandCopied)
        foreignFrame(frame(0x00, 0x21));
    foreignFrame(frame(0x01, QueryActualLevel));
    foreignFrame(frame(0x00, 200));
    flushBus();
    if (lateMs >= 1000)
        stall(lateMs);
    else
        drainedPassAt(Clock::now() + std::chrono::milliseconds(lateMs));
}

void Model::copyJustBeforeRequest()
{
    // Another master's copy of our query, answered or missed by the gear,
    // begins 0.5 to 4 ms before our request could reach the box: its echo
    // ends after that moment, but the frame began before it. Ours follows
    // once the bus was quiet for the settling time.
    const int leadUs = 500 + 500 * _in.pick(8);
    const bool missed = _in.rarely(3);
    const bool stalled = _in.rarely(2);
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    flushBus();
    _time.advanceTo(std::max({Clock::now(), _busFree, _foreignQuietAt, _lastMade}) + std::chrono::milliseconds(30));
    if (!askTheQuery(*asking))
        return;
    const Sent& ours = *_sent.at(asking->waiting);
    const Clock::time_point start = ours.wentOut - std::chrono::microseconds(leadUs);
    if (start < _busFree || start < _lastMade || start < _madeAfter || (!_queue.empty() && _queue.front().first != ours.id))
        return; // the bus was not free then
    note("another master's copy of our query" + std::string(missed ? " (missed by the gear)" : "") + " began "
        + std::to_string(leadUs) + " us before our request went out" + (stalled ? "; the monitor stalls over them" : ""));
    _foreignAt = start;
    foreignFrame(frame(0x01, QueryActualLevel), missed);
    _foreignAt.reset();
    passesOver(stalled);
}

void Model::copiesAroundReopen()
{
    // Another master's copy of our query just before the box is opened anew
    // (its records among the old ones the new feed drains), just after it,
    // or both; our query goes out right after (a box opened anew counts its
    // records from anywhere, and its first records chain to nothing before).
    const int where = _in.pick(3);
    const bool missed = _in.rarely(3);
    const bool stalled = _in.rarely(2);
    if (!_features.reopen || !_ourDali || _calm || !freeThread())
        return;
    flushBus();
    note(std::string("another master copies our query ") + (where == 0 ? "before" : where == 1 ? "after" : "before and after")
        + " the box is opened anew" + (missed ? " (missed by the gear)" : ""));
    if (where != 1)
        foreignFrame(frame(0x01, QueryActualLevel), missed);
    reopen();
    if (where != 0)
        foreignFrame(frame(0x01, QueryActualLevel), missed);
    Thread* asking = freeThread();
    if (!asking || !askTheQuery(*asking))
        return;
    passesOver(stalled);
}

void Model::copyAtFeedStart()
{
    // A box opened anew, and at once another master's copy of our query
    // while the monitor stalls at the start of the feed: the stall's pass
    // brings the copy's records after our request, with nothing before them
    // that ties them to our request on the box's clock.
    if (!_features.reopen || !_ourDali || _calm || !freeThread())
        return;
    flushBus();
    note("a box opened anew, then a copy of our query while the monitor stalls");
    reopen();
    if (freeThread())
        copyBeforeStall(true);
}

void Model::oneByteOutsideWindow()
{
    // Our query to an address nobody has; then, 35 ms to 8.8 s after its
    // echo with nothing between, another master's one-byte frame (a backward
    // frame on the bus), and the monitor reports both at once: it lies
    // outside our answer window, and is never our answer.
    static constexpr int AfterMs[] = {35, 60, 200, 1000, 3000, 8800};
    const int afterMs = AfterMs[_in.pick(6)];
    const quint8 byte = quint8(_in.pick(256));
    Thread* asking = freeThread();
    if (!_ourDali || _calm || !asking)
        return;
    flushBus();
    startExchange(*asking);
    asking->kind = Kind::QueryEmpty;
    hostStep(*asking);
    if (!asking->waiting)
        return;
    const int id = asking->waiting;
    flushBus();
    const auto echo = _busLogByTag.find(tagOf(id, Echo));
    if (echo == _busLogByTag.end())
        return;
    const Clock::time_point start
        = _busLog[echo->second.back()].made + std::chrono::milliseconds(afterMs) - forwardFrame(QByteArray(1, '\0'));
    if (start < std::max({Clock::now(), _busFree, _lastMade, _madeAfter})
        || (_busLog.back().tag != tagOf(id, Echo) && _busLog.back().tag != tagOf(id, TimeoutEvent)))
        return; // something came between, or a pass already drained the box
    note("another master's one-byte frame " + std::to_string(afterMs) + " ms after our #" + std::to_string(id) + "'s echo");
    _foreignAt = start;
    foreignFrame(QByteArray(1, char(byte)));
    _foreignAt.reset();
    drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
}

void Model::hostStep(Thread& thread)
{
    if (thread.waiting || !_ourDali)
        return;
    if (!thread.busy)
        startExchange(thread);
    const QByteArray bytes = nextFrame(thread);
    const bool awaited = nextAwaited(thread);
    send(thread, bytes, awaited, thread.kind == Kind::Initialise ? 2 : 1);
    if (!thread.busy || thread.waiting)
        return;
    // Sent without awaiting: the next frame of the exchange, or its end.
    if (thread.kind == Kind::MemoryRead && thread.step < 2) {
        ++thread.step;
        return;
    }
    if (thread.kind == Kind::DeviceTypeQuery && thread.step == 0) {
        // The query follows its enable at once.
        thread.step = 1;
        hostStep(thread);
        return;
    }
    endExchange(thread, nullptr, Verdict());
}

void Model::disturb(const std::string& what)
{
    if (_quietRounds > 0 || _disturbances == 0)
        note("  (disturbance: " + what + ")");
    ++_disturbances;
    _quietRounds = 0;
    for (Thread& thread : _threads)
        thread.judged = false;
    if (_dmx)
        _dmx->judged = false;
}

bool Model::quiet() const
{
    // A round of drained passes since the last disturbance, no loss planned,
    // and no loss the box's index has not shown yet: the record that shows it
    // may be ours, and what was lost may have been its echo.
    return _quietRounds >= 1 && _loseNext == 0 && _loseTags.empty() && !_lossUnshown && !misplacedDmxToCome();
}

bool Model::misplacedDmxToCome() const
{
    return std::any_of(_dmxFrames.begin(), _dmxFrames.end(),
        [](const std::unique_ptr<DmxExchange>& f) { return f->misplaced && !f->recordsMade; });
}

void Model::pollingClient()
{
    // A client asking the same query again and again, every few passes, on
    // whichever request thread is free (an asking in doubt is asked again by
    // its own thread).
    if (!_ourDali)
        return;
    const int askings = 2 + _in.pick(10);
    // 1 its first asking's echo lost, 2 its answer, 3 both; 4 a burst past the
    // hold cap right after the first asking, behind a request of ours whose
    // write failed or whose echo was lost (the asking's records are then held
    // and dropped, and another master's copy of the query, answered, follows
    // the burst); 6 another master's copy of the first asking ahead of it on
    // the bus (see copyOfAskedQueryAhead); else none.
    const int disturbance = _calm || !_features.aimedLosses ? 0 : _in.pick(7);
    note("a client asks 01 a0 " + std::to_string(askings) + " times");
    bool unwritten = false;
    if (disturbance == 4) {
        for (Thread& other : _threads) {
            if (other.busy)
                continue;
            startExchange(other);
            other.kind = Kind::Dapc;
            unwritten = _features.unwrittenCommandBeforeBurst && _in.pick(2) == 0;
            _failNextWrite = unwritten;
            hostStep(other);
            if (!unwritten)
                _loseTags.insert(tagOf(_nextId - 1, Echo));
            _failNextWrite = false;
            break;
        }
    }
    for (int k = 0; k < askings; ++k) {
        Thread* asking = nullptr;
        for (Thread& thread : _threads)
            if (thread.busy && !thread.waiting && thread.kind == Kind::Query)
                asking = &thread; // asks again
        for (Thread& thread : _threads)
            if (!asking && !thread.busy)
                asking = &thread;
        if (asking) {
            Thread& thread = *asking;
            if (!thread.busy) {
                startExchange(thread);
                thread.kind = Kind::Query;
            }
            hostStep(thread);
            if (k == 0 && thread.waiting && disturbance >= 1 && disturbance <= 3) {
                const int id = thread.waiting;
                if ((disturbance & 1) != 0)
                    _loseTags.insert(tagOf(id, Echo));
                if ((disturbance & 2) != 0)
                    for (RecordKind kind : {Answer, TimeoutEvent, FrameError})
                        _loseTags.insert(tagOf(id, kind));
                note("box: loses records of our #" + std::to_string(id));
            }
            if (k == 0 && thread.waiting && disturbance == 6 && _features.copyOfAskedQueryAhead) {
                // Another master asks the same query right after a frame of
                // its own, while ours waits out the settling time after that
                // frame; a pass reports its records before ours is on the
                // bus, and the client asks again at once.
                note("another master copies our #" + std::to_string(thread.waiting) + " ahead of it");
                foreignFrame(frame(0x9F, 0x05));
                foreignFrame(_sent.at(thread.waiting)->bytes);
                drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
                continue;
            }
        }
        while (!_queue.empty())
            busStep();
        if (k == 0 && disturbance == 4 && _features.pastHoldCap) {
            const int size = _in.pick(13);
            const int frames = _features.holdCapSizes ? 1018 + size : 1100;
            note("another master sends " + std::to_string(frames) + " frames");
            for (int i = 0; i < frames; ++i)
                foreignFrame(frame(0x9F, quint8(i)));
            // Its copy must not be taken for our asking whose records were dropped.
            const QByteArray query = frame(0x01, QueryActualLevel);
            if (!unwritten && (_features.answeredCopyAhead || !answeredCopyAhead(query))) {
                note("another master copies 01 a0");
                foreignFrame(query);
            }
        }
        freshPasses(1 + _in.pick(3));
    }
}

void Model::evaluate()
{
    for (Thread& thread : _threads)
        evaluate(thread);
    evaluateDmx();
}

void Model::evaluate(Thread& thread)
{
    while (thread.waiting) {
        Sent& s = *_sent.at(thread.waiting);
        Verdict verdict;
        for (;;) {
            // The DALI sender's own wait, on the model's clock.
            const std::optional<itf::VandrelAnswerWait::Outcome> step = stepWait(*s.wait);
            if (!step)
                return; // it waits on
            const itf::VandrelAnswerWait::Outcome outcome = *step;
            if (outcome == itf::VandrelAnswerWait::RECORD) {
                const proto::RawPacket& record = *s.wait->record();
                const qint64 tag = record.getCreationTime();
                // Judged once the verdict stands (see judgeReply): an echo
                // taken for ours only delays it, and doubt is no verdict.
                // (Not a time-out event the service made itself, the answer
                // window passed on the box's clock: judged as any "no answer".)
                if (record.getDataSize() < 2 && (!record.isTimeoutEvent() || _busLogByTag.count(tag) > 0))
                    s.verdictTag = tag;
                if (record.isTimeoutEvent()) {
                    verdict = {VerdictKind::NoAnswer, 0, 0};
                } else if (record.isFrameError() || record.getDataSize() == 0) {
                    verdict = {VerdictKind::FrameError, 0, 0};
                } else if (record.getDataSize() == 1) {
                    verdict = {VerdictKind::Value, record.getUint8(0), 0};
                    if (idOf(tag) == s.id && kindOf(tag) == Echo)
                        violation('d', "our #" + std::to_string(s.id) + " " + hex(s.bytes)
                                + " took its own one-byte echo for an answer");
                } else {
                    continue; // an echo
                }
            } else if (outcome == itf::VandrelAnswerWait::NO_ANSWER) {
                verdict = {VerdictKind::NoAnswer, 0, 0};
            } else {
                verdict = {VerdictKind::Error, 0, s.wait->status()};
                s.monitorStalled = !s.wait->boxStoppedReporting() && s.wait->status() == core::ITF_ERR_TIMEOUT
                    && Clock::now() - _madeAfter >= std::chrono::milliseconds(itf::VandrelAnswerWait::BackstopMs);
            }
            break;
        }
        conclude(thread, s, verdict);
    }
}

void Model::conclude(Thread& thread, Sent& s, Verdict verdict)
{
    // As the DALI interface does once its wait has ended.
    const bool doubt = _ledger.endsInDoubt(s.ticket, verdict.kind == VerdictKind::Error ? verdict.status : 0);
    const bool disturbed = _ledger.disturbed(s.ticket);
    _ledger.release(s.ticket);
    thread.waiting = 0;
    const std::string name = "our #" + std::to_string(s.id) + " " + hex(s.bytes);
    if (_features.nothingInDoubtUndisturbed && _disturbances == 0) {
        _outcome.stats.undisturbed++;
        if (doubt || disturbed)
            violation('f', name + (doubt ? " in doubt" : " disturbed")
                    + " where nothing was lost, nothing failed and nobody else spoke");
    }
    if (disturbed) {
        verdict = {VerdictKind::Error, 0, core::ITF_ERR_PACKET_NOT_ANSWER};
    } else if (doubt) {
        const bool askable = s.bytes.size() == 2 && quint8(s.bytes.at(1)) == QueryActualLevel;
        note("  " + name + " in doubt");
        if (askable && thread.asking < 3) {
            ++thread.asking;
            s.verdict = {VerdictKind::Error, 0, core::ITF_ERR_PACKET_NOT_ANSWER};
            return; // asked again at the thread's next step
        }
        verdict = {VerdictKind::Error, 0,
            askable ? int(core::ITF_ERR_TOO_MANY_RETRIES) : int(core::ITF_ERR_PACKET_NOT_ANSWER)};
    }
    s.verdict = verdict;
    if (s.settledAt)
        _outcome.stats.timed++;
    s.lossShownAtVerdict = s.answerLost && _lastOffered > s.lostAnswerAt;
    if (verdict.kind == VerdictKind::Value || verdict.kind == VerdictKind::NoAnswer
        || verdict.kind == VerdictKind::FrameError)
        judgeReply(s, verdict);
    note("  " + name + ": "
        + (verdict.kind == VerdictKind::Value          ? "value " + hex(QByteArray(1, char(verdict.byte)))
                : verdict.kind == VerdictKind::NoAnswer ? std::string("no answer")
                : verdict.kind == VerdictKind::FrameError ? std::string("frame error")
                                                          : "error " + std::to_string(verdict.status)));
    if (verdict.kind == VerdictKind::Value && s.memoryRead) {
        _outcome.stats.memoryBytes++;
        // Answered by another master's identical READ before ours went on the bus: it read our selection's
        // location (the byte there now, nothing having written it since).
        const Gear& gear = _gears[0];
        if (!s.expectedKnown && size_t(s.expectBank) < gear.memory.size()
            && size_t(s.expectLocation) < gear.memory[0].size()) {
            s.expectedByte = gear.memory[size_t(s.expectBank)][size_t(s.expectLocation)];
            s.expectedKnown = true;
        }
        if (!s.expectedKnown || verdict.byte != s.expectedByte)
            violation('b', name + " accepted " + hex(QByteArray(1, char(verdict.byte)))
                    + " where our selection's location held "
                    + (s.expectedKnown ? hex(QByteArray(1, char(s.expectedByte))) : std::string("nothing")));
    }
    if (thread.kind == Kind::DeviceTypeQuery && s.enableUsedUp
        && (verdict.kind == VerdictKind::Value || verdict.kind == VerdictKind::NoAnswer) && !s.copyTookEnable
        && _features.foreignBetweenEnableAndQuery)
        violation('d', name + ": another master's frame used up our ENABLE DEVICE TYPE, yet a result stands");
    // The exchange goes on, starts over, or ends.
    const bool restartable = verdict.kind == VerdictKind::Error && verdict.status == core::ITF_ERR_PACKET_NOT_ANSWER
        && (thread.kind == Kind::MemoryRead || thread.kind == Kind::DeviceTypeQuery);
    if (restartable) {
        if (thread.attempt < 3) {
            ++thread.attempt;
            thread.step = 0;
            return;
        }
        verdict = {VerdictKind::Error, 0, core::ITF_ERR_TOO_MANY_RETRIES};
    }
    if (thread.kind == Kind::MemoryRead && verdict.kind == VerdictKind::Value && ++thread.step < 2 + thread.count)
        return;
    endExchange(thread, &s, verdict);
}

void Model::endExchange(Thread& thread, const Sent* last, Verdict verdict)
{
    thread.busy = false;
    thread.waiting = 0;
    // A one-byte frame of ours sent while one whose echo the box lost is still
    // owed: its echo may as well be that frame's one-byte answer, which the
    // box's reports cannot settle until the lost frame is given up.
    if (last && last->bytes.size() == 1 && last->behindLostEcho)
        thread.judged = false;
    if (thread.judged) {
        // (e): begun once every disturbance had ended, with none since.
        _outcome.stats.judged++;
        // "Interface is busy" too: no room, or an identical frame still owed
        // after the sender's whole wait, is no way for a recovered bus to end.
        const bool failed = verdict.kind == VerdictKind::Error;
        if (failed || thread.asking > 2 || thread.attempt > 2)
            violation('e', "T" + std::to_string(thread.number) + "'s exchange"
                    + (last ? " (last our #" + std::to_string(last->id) + " " + hex(last->bytes) + ")" : "")
                    + " after the bus had recovered: " + (failed ? "error " + std::to_string(verdict.status) : "a result")
                    + " after " + std::to_string(thread.asking) + " askings, " + std::to_string(thread.attempt)
                    + " attempts");
        thread.judged = false;
    }
    Stats& stats = _outcome.stats;
    switch (verdict.kind) {
    case VerdictKind::Value:
        stats.values++;
        break;
    case VerdictKind::NoAnswer:
        stats.noAnswers++;
        break;
    case VerdictKind::None: // sent without awaiting
        break;
    default:
        stats.errors++;
        break;
    }
}

void Model::dmxStep()
{
    if (_dmx) {
        // The other DMX sender (DMX output) beside the awaited exchange.
        if (_features.dmxOutput && _in.rarely(2))
            giveDmxFrame(false, _features.ownPortFrames && _in.rarely(4));
        return;
    }
    // The first DMX frame after the box was opened anew may be untold.
    if (_untoldFirstAfterOpen && _firstDmxSinceOpen)
        giveDmxFrame(false, _features.ownPortFrames && _in.rarely(4));
    const bool awaited = !_in.rarely(4);
    const bool dorvane = awaited && _features.ownPortFrames && _in.rarely(4);
    if (dorvane)
        ownPortRun();
    DmxExchange& dmx = giveDmxFrame(awaited, _features.ownPortFrames && _in.rarely(4));
    if (awaited)
        _dmx = &dmx;
    // The monitor polls the waiting sender's box steadily (a drained pass
    // every 25 ms here, for 2 s at most): its verdict is judged by (g) as soon
    // as the records settle it.
    for (int i = 0; dorvane && i < 80 && _dmx == &dmx; ++i)
        drainedPassAt(Clock::now() + std::chrono::milliseconds(25));
}

void Model::ownPortRun()
{
    // Dorvane traffic (a bootloader's rows, a controller's reads) right before
    // an awaited line frame: the box's own controller records each at once and
    // leaves the line to the line frames, so they hold no verdict of a line
    // frame back, also where the box lost that frame's own record and only the
    // told line account can settle it (now and then aimed so).
    const int frames = 3 + _in.pick(8);
    note("Dorvane: " + std::to_string(frames) + " frames of the box's own port");
    for (int i = 0; i < frames; ++i) {
        giveDmxFrame(false, true);
        _time.advanceTo(Clock::now() + std::chrono::milliseconds(1 + _in.pick(10)));
    }
    _loseOfNextDmx = !_calm && _features.aimedLosses && _in.rarely(3) ? 1 : 0;
}

void Model::wrapAfterAwaited()
{
    // A wrap's worth of indices made after the awaited DMX frame before the
    // drained pass that hands its answer on (DMX output while the monitor
    // stalls): a record with the answer's byte may be an older frame's a wrap
    // behind, as far as the index can tell, and the exchange may fail or miss
    // its answer (README).
    if (_dmx && _dmx->mutex && _dmx->verdict.empty() && _counter - _dmx->count > 256)
        _dmx->allowedMiss = true;
}

void Model::dmxBurst()
{
    // DMX output at 40 frames a second while the monitor is stalled: more
    // frames unreported than the index follows one by one. A late monitor
    // loses nothing.
    const int frames = 65 + _in.pick(80);
    // Now and then a DMX exchange given near its end (a GET nobody may
    // answer, queued behind the burst on the line), and the stall goes on
    // for seconds after it: the records that come then pull the line's
    // account back to the line (see (g)).
    const int awaitAt = _in.rarely(2) ? frames - _in.pick(20) : -1;
    note("DMX output: " + std::to_string(frames) + " frames while the monitor stalls");
    for (int i = 0; i <= frames; ++i) {
        if (i == awaitAt && !_dmx) {
            note("a DMX exchange beside the burst");
            // Now and then the box loses its own record, or its answer or
            // time-out event: only the frames ahead's records, or its own,
            // pull the line's account (and the bounded wait) back then.
            _loseOfNextDmx = _calm || !_features.aimedLosses ? 0 : _in.pick(3);
            _dmx = &giveDmxFrame(true, false);
        }
        if (i == frames)
            break;
        // The sender waits for room on the line as the service's does; with
        // the monitor stalled no record makes room, only the told bound of
        // the oldest frame queued, so the model's time moves on to it.
        waitForRoomOnTheLine();
        // 513 slots after a short break: some 23 ms on the line. Another
        // master's DALI frame now and then (one index, a DMX frame takes two).
        giveDmxFrame(false, false, 23);
        if (!_calm && i % 8 == 0 && _in.rarely(3) && !(boxTakesTheBus() && foreignFrameNowKnownFault()))
            foreignFrame(frame(0x9F, quint8(i)));
        _time.advanceTo(Clock::now() + std::chrono::milliseconds(25));
        oursBefore(Clock::now(), true); // the DALI line goes on beside the DMX line
    }
    const DmxExchange* awaited = awaitAt >= 0 ? _dmx : nullptr;
    if (_features.stalls && _in.rarely(2))
        stall();
    // The monitor then polls the waiting sender's box steadily (a drained
    // pass every 25 ms, for 4 s at most), as after a Dorvane run.
    for (int i = 0; awaited && i < 160 && _dmx == awaited; ++i)
        drainedPassAt(Clock::now() + std::chrono::milliseconds(25));
}

void Model::queuedAheadRun()
{
    // DMX output faster than the line carries it: each frame told the
    // longest break the box may use, but on the line for a short one. Then
    // an awaited frame nobody answers: the line's account, from the told
    // bounds, puts its window seconds after the line carried it, and only
    // the records pull the account back (the frames ahead's, its own). Now
    // and then the box loses its own record (a box without time-out events
    // then shows the window's opening by the frames ahead's records alone)
    // or its time-out event (the bounded wait then counts from what the
    // records showed, not from the estimate). The monitor polls steadily, or
    // stalls until the frames ahead were carried and brings their records
    // in one drained pass.
    const int frames = 7 + _in.pick(14);
    const bool stalled = _in.rarely(2);
    note("DMX output: " + std::to_string(frames) + " frames told the longest break, then an awaited one"
        + (stalled ? " (the monitor stalls meanwhile)" : ""));
    for (int i = 0; i < frames; ++i) {
        waitForRoomOnTheLine();
        giveDmxFrame(false, false, 23 + _in.pick(20));
        _time.advanceTo(Clock::now() + std::chrono::milliseconds(1 + _in.pick(5)));
        if (!stalled && i % 4 == 3)
            drainedPassAt(Clock::now() + std::chrono::milliseconds(5));
    }
    if (!_calm && _features.aimedLosses && !_in.rarely(4))
        _loseOfNextDmx = _timeoutEvents ? 2 : 1;
    _noAnswerNext = true;
    DmxExchange* awaited = &giveDmxFrame(true, false, 23 + _in.pick(20));
    _noAnswerNext = false;
    _dmx = awaited;
    if (stalled)
        drainedPassAt(Clock::now() + std::chrono::milliseconds(45 * frames + 100 + 10 * _in.pick(40)));
    // The monitor then polls the waiting sender's box steadily (a drained
    // pass every 25 ms, for 8 s at most: past the bounded wait).
    for (int i = 0; i < 320 && _dmx == awaited; ++i)
        drainedPassAt(Clock::now() + std::chrono::milliseconds(25));
}

void Model::waitForRoomOnTheLine()
{
    VirtualTime::Blocked passesGoOn = std::move(_time.blocked);
    _time.blocked = nullptr;
    _account->waitForRoomOnLine();
    _time.blocked = std::move(passesGoOn);
}

DmxExchange& Model::giveDmxFrame(bool awaited, bool ownPort, int lineMs)
{
    auto made = std::make_unique<DmxExchange>();
    DmxExchange* dmx = made.get();
    dmx->id = _nextId++;
    _dmxById[dmx->id] = dmx;
    dmx->troubleAtGive = _recordTrouble;
    dmx->awaited = awaited;
    dmx->ownPort = ownPort;
    dmx->answers = dmx->awaited && !_noAnswerNext && !_in.rarely(4);
    const Count floor = _index.floor();
    if (dmx->awaited) {
        dmx->mutex = std::make_unique<proto::PacketMutex>(0, false);
        dmx->mutex->setInterfaceType(proto::PACKET_TYPE_DMX);
        _index.beginAwait(dmx->mutex.get());
    }
    // Indices made since the last record reported as the frame goes out:
    // records not yet reported, lost ones among them (the index cannot tell
    // them apart).
    const Count unreported = _counter - (_lastOffered + 1);
    // The DMX sender tells the index and the ledger of its frame and the
    // longest it may keep the line (from the box's settings), with the
    // answer window when an answer is awaited: the frame takes at most that.
    itf::VandrelDmxLine::Timing told(std::chrono::milliseconds(_features.dmxLineMs));
    if (awaited)
        told.answer = std::chrono::milliseconds(_dmxWaitMs);
    told.ownPort = ownPort;
    tellSinks([&told](itf::IVandrelRecordSink& sink) { sink.dmxFrameGoesOut(told); });
    // The box may report records while the frame's report goes out.
    if (_in.rarely(3)) {
        note("monitor: a poll while the frame's report goes out");
        poll(1 + _in.pick(40));
    }
    dmx->count = _counter;
    _counter += 2;
    wrapAfterAwaited();
    dmx->goneOut = Clock::now();
    dmx->lineMs = lineMs > 0 ? lineMs : ownPort ? 3 + _in.pick(20) : std::min(_features.dmxLineMs, 23 + _in.pick(183));
    // On the line after the frames given before it (their slots and answer
    // windows), for its own slots, then its answer or its answer window.
    dmx->answerMs = !awaited ? 0 : dmx->answers ? 1 + _in.pick(std::max(1, _dmxWaitMs - 1)) : _dmxWaitMs;
    Clock::time_point onLine = dmx->goneOut;
    if (!ownPort && _features.lineQueueing)
        onLine = std::max(onLine, _dmxLineFreeAt);
    dmx->recordAt = onLine + std::chrono::milliseconds(dmx->lineMs + dmx->answerMs);
    if (!ownPort)
        _dmxLineFreeAt = std::max(_dmxLineFreeAt, dmx->recordAt);
    const auto queued = std::chrono::duration_cast<std::chrono::milliseconds>(dmx->recordAt - dmx->goneOut).count();
    dmx->lateBy = ownPort ? 0 : _in.pick(256) % (1 + int(queued) / 25);
    dmx->judged = awaited && _features.liveness && quiet();
    const int aimed = _loseOfNextDmx;
    _loseOfNextDmx = 0;
    if (aimed != 0 || (_features.aimedLosses && !_calm && _in.rarely(10))) {
        const bool own = aimed == 1 || (aimed == 0 && _in.pick(2) == 0);
        note(std::string("box: will lose the DMX frame's ") + (own ? "own record" : "answer"));
        // A loss aimed at this exchange disturbs it: (e) judges only the ones after.
        dmx->judged = false;
        if (own)
            _loseTags.insert(tagOf(dmx->id, Echo));
        else
            for (RecordKind kind : {Answer, TimeoutEvent})
                _loseTags.insert(tagOf(dmx->id, kind));
    }
    if (!ownPort)
        _dmxLineSince = std::min(_dmxLineSince, dmx->count);
    if (unreported >= (_firstDmxSinceOpen ? 224 : 256) || _longRunPending)
        dmx->allowedMiss = true;
    // A wrap after an older frame whose own record the box lost, with no DMX
    // record kept since to show where the count stands: the records between
    // may have been read a wrap short (a run lost after the first frame since
    // the box was opened), and this frame's records then read as that
    // older frame's, whose records may still come (it may be answered though
    // not awaited): the index cannot tell which (README).
    dmx->dmxKeptBefore = _dmxKept;
    for (const auto& older : _dmxFrames) {
        const Count apart = dmx->count - older->count;
        if (dmx->awaited && older->ownLost && older->dmxKeptBefore == _dmxKept && apart >= 255 && apart <= 257)
            dmx->allowedMiss = true;
    }
    // So many records before the first frame since the box was opened leave
    // the count where the index cannot place it (an older record reads as one
    // numbered after the frame): as after a long lost run, the frames given
    // until a drained pass began after one went out may miss their answers.
    if (_firstDmxSinceOpen && unreported >= 224)
        _longRunPending = true;
    // Likewise, until its records came, for a frame given so far ahead of
    // what was reported.
    if (unreported >= 224) {
        dmx->misplaced = true;
        _longRunPending = true;
        disturb("a DMX frame given where the index cannot place it");
    }
    _firstDmxSinceOpen = false;
    _dmxGivenSinceLongRun = true;
    ++_transfer;
    if (dmx->mutex)
        dmx->mutex->goesOut(_transfer);
    if (untoldDmxFrame(*dmx)) {
        _dmxFrames.push_back(std::move(made));
        return *_dmxFrames.back();
    }
    _untoldRunFrom = -1;
    const Count given = _index.given(quint8(dmx->count & 0xFF), floor, dmx->awaited);
    tellSinks([&dmx](itf::IVandrelRecordSink& sink) { sink.dmxFrameGiven(quint8(dmx->count & 0xFF), true); });
    note("DMX: frame #" + std::to_string(dmx->id) + " goes out at " + std::to_string(dmx->count) + ", given "
        + std::to_string(given) + (dmx->awaited ? " (awaited)" : "") + (dmx->allowedMiss ? ", may be missed" : "")
        + (ownPort ? ", on the box's own port" : ", recorded after " + std::to_string(queued) + " ms"));
    if (dmx->awaited) {
        dmx->older = _index.awaitAnswer(given + 1);
        dmx->mutex->expectIndex(int((given + 1) & 0xFF));
        dmx->mutex->armQuietWindow();
        dmx->wait = std::make_unique<itf::VandrelAnswerWait>(
            *dmx->mutex, _timeoutEvents, _dmxWaitMs, 5, "DMX frame");
        // As the DMX sender does: the window counts from when the line has carried the frame.
        dmx->wait->countFrom(_index.lineOverAt(given));
        note("  (the line account has its time on the line over in "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(_index.lineOverAt(given) - Clock::now()).count())
            + " ms)");
    } else {
        _outcome.stats.exchanges++;
        _outcome.stats.values++;
    }
    _dmxFrames.push_back(std::move(made));
    // The box's own port records its frame at once, ahead of the frames still
    // on the DMX line; those the line has carried by now were recorded before.
    if (ownPort) {
        makeDmxRecords(Clock::now());
        makeDmxRecords(*dmx, Clock::now());
        // Its records may be the ones that show a run too long to count past.
        if (_longRunPending)
            dmx->allowedMiss = true;
    }
    return *dmx;
}

// ---- untold DMX frames -------------------------------------------------------------

void Model::untoldSlotRead(const DmxExchange& dmx)
{
    // The empty answer slot of an untold frame nobody answered, with two or
    // more frames untold since the last one given and a record numbered
    // among theirs lost: the reports show where the records came and which
    // are DMX, not whose they are nor whether every untold frame was taken
    // (a first report that failed may never have reached the box). Read with
    // one of them not taken, the slot is a record lost, and the record after
    // it may follow our lost echo: an exchange begun before a record
    // numbered after the slot is reported may be in doubt (see quiet()).
    // So too where the run's first frame went out before the feed reported
    // anything: its first record may be an answer whose frame's own record
    // was lost unseen, and read so, every record after it pairs the other
    // way (an own record read as the answer before it), the slot among them.
    if (!dmx.untold || dmx.answers || _untoldRunFrom < 0 || dmx.count < _untoldRunFrom || _untoldRunFrames < 2
        || !(_untoldRunLost || _untoldRunFromOpen))
        return;
    _lossUnshown = true;
    _lastLost = std::max(_lastLost, dmx.count + 1);
    note("  (the empty answer slot at " + std::to_string(dmx.count + 1)
        + " reads as a loss as well: untold frames, one of their records lost)");
}

bool Model::untoldDmxFrame(DmxExchange& dmx)
{
    // Only frames nobody waits for: an awaited one's sender would try again
    // as a new frame, which giveDmxFrame makes anyway.
    const bool first = _untoldFirstAfterOpen;
    _untoldFirstAfterOpen = false;
    if (!_features.untoldDmxFrames || _calm || dmx.awaited || (!first && !_in.rarely(6)))
        return false;
    // The box may have been told to wait for an answer, and records it.
    dmx.answers = _in.rarely(2);
    if (dmx.answers && !dmx.ownPort) {
        // Nobody awaits it, so the sender told no answer window: the box's
        // wait for the answer stays within the time on the line it told.
        const Clock::time_point told = dmx.recordAt - std::chrono::milliseconds(dmx.lineMs)
            + std::chrono::milliseconds(_features.dmxLineMs);
        dmx.recordAt = std::min(told, dmx.recordAt + std::chrono::milliseconds(1 + _in.pick(30)));
        _dmxLineFreeAt = std::max(_dmxLineFreeAt, dmx.recordAt);
    }
    dmx.untold = true;
    if (_untoldRunFrom < 0) {
        _untoldRunFrom = dmx.count;
        _untoldRunFrames = 0;
        _untoldRunLost = false;
        _untoldRunFromOpen = !_reportedSinceOpen;
    }
    ++_untoldRunFrames;
    tellSinks([](itf::IVandrelRecordSink& sink) { sink.dmxFrameUntold(); });
    disturb("a DMX frame whose first report failed, taken by the box");
    ++_recordTrouble;
    // Its records carry indices nobody was told of: whether the first one
    // after it is its own or its answer (and the index before it lost), and
    // so whether the index after it is its empty answer slot or a record
    // lost, only its told time on the line settles, after the line frames
    // still ahead of it. Until then an exchange may be in doubt.
    const auto ahead = std::count_if(_dmxFrames.begin(), _dmxFrames.end(),
        [](const std::unique_ptr<DmxExchange>& f) { return !f->recordsMade && !f->ownPort; });
    _untoldSettledAt = std::max(_untoldSettledAt,
        dmx.goneOut + std::chrono::milliseconds((ahead + 1) * (_features.dmxLineMs + _dmxWaitMs) + 25));
    if (!_reportedSinceOpen && !_lossUnshown) {
        // Its records may be the first the feed reports: nothing before them
        // tells whether the first is its own or its answer (its own then
        // lost), so its answer slot is read as a record lost until one
        // numbered after the slot is reported; no time settles that.
        _lossUnshown = true;
        _lastLost = dmx.count + 1;
    }
    note("DMX: frame #" + std::to_string(dmx.id) + " goes out at " + std::to_string(dmx.count)
        + ", its first report failed (untold)" + (dmx.answers ? ", answered" : "")
        + (dmx.ownPort ? ", on the box's own port" : ""));
    _outcome.stats.exchanges++;
    _outcome.stats.errors++;
    if (dmx.ownPort) {
        makeDmxRecords(Clock::now());
        makeDmxRecords(dmx, Clock::now());
    }
    return true;
}

std::optional<itf::VandrelAnswerWait::Outcome> Model::stepWait(itf::VandrelAnswerWait& wait)
{
    // A sender's real wait goes on as far as the box has reported; where it
    // would block, the model goes on instead (none: it waits on).
    ++_answerWaits;
    try {
        const itf::VandrelAnswerWait::Outcome outcome = wait.next();
        --_answerWaits;
        return outcome;
    } catch (const WouldBlock&) {
        --_answerWaits;
        return std::nullopt;
    }
}

void Model::evaluateDmx()
{
    if (!_dmx || !_dmx->mutex)
        return;
    DmxExchange& dmx = *_dmx;
    for (;;) {
        // The DMX sender's own wait, on the model's clock.
        const std::optional<itf::VandrelAnswerWait::Outcome> step = stepWait(*dmx.wait);
        if (!step)
            break; // it waits on
        const itf::VandrelAnswerWait::Outcome outcome = *step;
        if (outcome == itf::VandrelAnswerWait::RECORD) {
            if (dmx.older > 0) {
                --dmx.older;
                continue;
            }
            const qint64 tag = dmx.wait->record()->getCreationTime();
            if (idOf(tag) != dmx.id || kindOf(tag) == Echo)
                violation('a', "DMX frame #" + std::to_string(dmx.id) + " took a record of "
                        + (tag < 0 ? "another master's frame" : "our #" + std::to_string(idOf(tag)))
                        + (kindOf(tag) == Echo ? " (a frame's own record)" : ""));
            concludeDmx(kindOf(tag) == TimeoutEvent ? "no answer" : "answer");
            return;
        }
        // As the DMX sender does: a box that stopped reporting is taken to be
        // losing every record until it reports one again.
        if (outcome == itf::VandrelAnswerWait::FAILED && dmx.wait->boxStoppedReporting())
            _index.awaitedFrameUnreported();
        // As the DMX sender does: quiet over the window, but a loss shown beside the answer's slot.
        const bool noAnswer = outcome == itf::VandrelAnswerWait::NO_ANSWER && !_index.answerSlotLost();
        concludeDmx(noAnswer ? "no answer" : "error");
        return;
    }
    if (dmx.answerReported && dmx.passAfterSeen) {
        if (dmx.allowedMiss) {
            _outcome.stats.missed++;
            concludeDmx("missed (allowed)");
        } else {
            violation('c', "DMX frame #" + std::to_string(dmx.id) + " at " + std::to_string(dmx.count)
                    + ": the box reported its answer, the sender did not receive it");
            concludeDmx("missed");
        }
    }
}

Clock::time_point Model::toldRecordsDue(const DmxExchange& awaited) const
{
    // The line frames given before it, each at most its told time on the line
    // (and its answer window, when awaited) after the one before; a frame's own
    // record shows the line carried it and those before it by then (its answer
    // window may still follow). The box's own port keeps no line frame waiting.
    const auto line = std::chrono::milliseconds(_features.dmxLineMs);
    const auto window = std::chrono::milliseconds(_dmxWaitMs);
    Clock::time_point free {};
    for (const auto& frame : _dmxFrames) {
        if (frame.get() == &awaited)
            break;
        if (frame->ownPort)
            continue;
        const auto answer = frame->awaited ? window : std::chrono::milliseconds(0);
        // An untold frame's records carry an index the service was never
        // told: they show nobody which frame the line carried, so they pull
        // nothing back. Nor do those of a frame the index cannot place (given
        // with a wrap or more of records unreported): read at another count,
        // they show no frame carried.
        if (frame->ownReported && !frame->untold && !frame->allowedMiss)
            free = frame->ownReportedAt + (frame->answerOrEventReported ? std::chrono::milliseconds(0) : answer);
        else
            free = std::max(frame->goneOut, free) + line + answer;
    }
    // Its own record, due after its own time on the line (a frame of the box's
    // own port waits for the line as the account has it), its answer window,
    // and the margin the box and the monitor take.
    return std::max(awaited.goneOut, free) + line + window + std::chrono::milliseconds(25);
}

void Model::settleDmx(Clock::time_point began)
{
    // (g): a verdict within a second of the drained pass that brought the
    // records settling it. Settled, by what the box did (not by the service's
    // estimates): by its answer or time-out event; on a box without time-out
    // events, by its own record where nobody answered (its answer window is
    // over by then on this box); where the box lost its own record and made
    // nothing else that shows the verdict, by the line account its senders
    // told (the longest each frame may keep the line), pulled back by the own
    // records reported, with the bounded wait beyond it on a box that reports
    // time-out events (a loss nothing reported yet may cost it), as also where
    // only its answer or time-out event was lost.
    // Not judged (the service is right to wait longer): frames the index
    // cannot place (allowedMiss, misplaced: a long lost run, a wrap of
    // indices before the pass that hands the answer on, a count too far
    // ahead), and, but for its answer or time-out event, records lost
    // beside it, polls that failed, a box opened anew or an untold frame
    // (its index not known) while it was awaited: a skipped index may then be
    // its answer until the gaps settle it at their own bounds.
    if (!_dmx || !_dmx->mutex || !_dmx->verdict.empty())
        return;
    DmxExchange& dmx = *_dmx;
    if (dmx.allowedMiss || dmx.misplaced || dmx.lateNoted)
        return;
    if (!dmx.settledAt && dmx.recordsMade && _recordTrouble == dmx.troubleAtGive) {
        dmx.settledQuiet = true;
        const auto guard = std::chrono::milliseconds(itf::VandrelAnswerWait::GuardMs);
        if (dmx.ownReported && !dmx.answers && !_timeoutEvents)
            dmx.settledAt = dmx.ownReportedAt;
        else if (!dmx.ownReported && !dmx.answers && !_timeoutEvents)
            dmx.settledAt = toldRecordsDue(dmx);
        else
            dmx.settledAt = std::max(dmx.ownReported ? dmx.ownReportedAt : Clock::time_point {}, toldRecordsDue(dmx))
                + guard;
    }
    // Where no record ends the wait, a box without time-out events closes
    // the window after so many drained passes that began past it (one per
    // poll tick of the window, as the sender counts them; the monitor polls
    // a waiting sender's box every millisecond): the model's passes may be
    // far apart, and a late monitor delays a verdict without making one.
    if (dmx.settledAt && dmx.settledQuiet && began >= *dmx.settledAt + std::chrono::milliseconds(_dmxWaitMs))
        ++dmx.quietPassesSince;
    const int passesNeeded = std::max(2, (_dmxWaitMs + 4) / 5) + 1;
    if (dmx.settledAt && began >= *dmx.settledAt + std::chrono::seconds(1)
        && (!dmx.settledQuiet || dmx.quietPassesSince > passesNeeded)) {
        dmx.lateNoted = true;
        violation('g', "DMX frame #" + std::to_string(dmx.id) + " at " + std::to_string(dmx.count)
                + ": no verdict "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(began - *dmx.settledAt).count())
                + " ms after the box's records settled it");
    }
}

void Model::settleDali(Clock::time_point began)
{
    // (g) for DALI: settled by its own answer, frame error or time-out event,
    // or, where nobody answered on a box without time-out events, by its echo
    // (the window after it is 60 ms, closed by a window's worth of drained
    // passes past it, as the sender counts them); in either case only once
    // the DMX frames numbered below that record had their own records
    // reported (the box records a DMX frame once the line carried it: the
    // DALI records numbered after it wait for it, rightly). Judged only where
    // nothing disturbed the bus so far in the scenario, as (f): another
    // master's frames (a copy may be taken for ours, a twin put in doubt), a
    // record lost (it may have been our answer) or held behind a lost echo, a
    // frame of ours owed unseen or unsure (records after it are held until
    // it is given up), a failed poll or transfer, an untold DMX frame leave
    // the records to the service's bounds, also some time after they ended;
    // so do two identical frames of ours next to each other (the second echo
    // may be another master's copy until the passes or frames after it show
    // otherwise), and a frame sent while the monitor stalled (see below).
    constexpr int WindowMs = 60;
    const int passesNeeded = std::max(2, (WindowMs + 4) / 5) + 1;
    if (_disturbances > 0)
        return;
    // A DMX frame whose records are still to come (on the line): while its
    // indices may yet come, the waits hear of no pass (README), rightly.
    while (_dmxFirstUnreported < _dmxFrames.size() && _dmxFrames[_dmxFirstUnreported]->ownReported)
        ++_dmxFirstUnreported;
    bool dmxToCome = false;
    for (size_t i = std::max(_dmxFirstUnreported, _dmxFramesAtOpen); i < _dmxFrames.size() && !dmxToCome; ++i)
        dmxToCome = !_dmxFrames[i]->ownReported;
    for (Thread& thread : _threads) {
        if (!thread.waiting)
            continue;
        Sent& s = *_sent.at(thread.waiting);
        // Sent while the monitor stalled: a copy made before its request may
        // be reported after it, and its echo stands only once a pass showed
        // the bus free for it, which our own frames queued behind it may not
        // leave for seconds (the echo of a later frame may be a copy too).
        if (s.lateNoted || !s.wait || s.twinNear || s.mayPredate)
            continue;
        if (!s.settledAt) {
            std::optional<Clock::time_point> at;
            Count upTo = -1;
            bool quiet = false;
            if (s.verdictRecordAt) {
                at = s.verdictRecordAt;
                upTo = s.verdictRecordIndex;
            } else if (!s.closes && !s.answerMade && s.echoReportedAt) {
                at = s.echoReportedAt;
                upTo = s.echoIndex;
                quiet = true;
            }
            for (size_t i = _dmxFramesAtOpen; at && i < _dmxFrames.size(); ++i) {
                const DmxExchange& dmx = *_dmxFrames[i];
                if (dmx.count >= upTo)
                    continue;
                if (!dmx.ownReported)
                    at.reset(); // its own record still to come, or lost: the service waits for it
                else
                    at = std::max(*at, dmx.ownReportedAt);
            }
            if (at) {
                s.settledAt = at;
                s.settledQuiet = quiet;
            }
        }
        if (!s.settledAt)
            continue;
        if (s.settledQuiet && began >= *s.settledAt + std::chrono::milliseconds(WindowMs) && !dmxToCome)
            ++s.quietPassesSince;
        if (began >= *s.settledAt + std::chrono::seconds(1) && (!s.settledQuiet || s.quietPassesSince > passesNeeded)) {
            s.lateNoted = true;
            violation('g', "our #" + std::to_string(s.id) + " " + hex(s.bytes) + ": no verdict "
                    + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(began - *s.settledAt).count())
                    + " ms after the box's records settled it");
        }
    }
}

void Model::concludeDmx(const char* how)
{
    note(std::string("DMX: frame #") + std::to_string(_dmx->id) + ": " + how);
    _dmx->verdict = how;
    // (The model closes no DMX answer window: "no record" is no failure.)
    const bool failed = std::string(how) == "error";
    if (failed && !_dmx->allowedMiss) {
        const std::string name = "DMX frame #" + std::to_string(_dmx->id);
        if (_dmx->judged)
            violation('e', name + " failed (" + how + ") after the bus had recovered");
        else if (_features.nothingInDoubtUndisturbed && _disturbances == 0)
            violation('f', name + " failed (" + how + ") where nothing was lost and nobody else spoke");
    }
    _index.endAwait();
    _outcome.stats.exchanges++;
    if (_dmx->settledAt)
        _outcome.stats.timed++;
    if (std::string(how) == "answer")
        _outcome.stats.values++;
    else if (std::string(how) == "no answer")
        _outcome.stats.noAnswers++;
    else
        _outcome.stats.errors++;
    // Its records may still be to come (made with the next bus activity), reaching no one.
    _dmx->mutex.reset();
    _dmx = nullptr;
}

Outcome Model::run()
{
    _timeoutEvents = _in.pick(2) == 1;
    _dmxWaitMs = proto::vandrelDmxAnswerWaitMs(std::nullopt, _timeoutEvents ? 21 : 15, _timeoutEvents);
    _ourDali = !_in.rarely(4);
    _calm = _in.rarely(3);
    _counter = _in.pick(256);
    _lastOffered = _counter - 1;
    _openedBelow = _counter - 1;
    note(std::string("box ") + (_timeoutEvents ? "with" : "without") + " time-out events, first index "
        + std::to_string(_counter) + (_ourDali ? "" : "; no DALI frames of ours") + (_calm ? "; calm" : ""));
    // The feed began as every feed does, with a pass that drained the box.
    tellSinks([this](itf::IVandrelRecordSink& sink) { sink.primingDrained(_madeAfter); });
    for (int step = 0; step < 600 && !_in.done(); ++step) {
        switch (_in.pick(24)) {
        case 0:
        case 1:
        case 2:
        case 3:
            hostStep(_threads[size_t(_in.pick(int(_threads.size())))]);
            break;
        case 4:
        case 5:
        case 6:
            busStep();
            break;
        case 7:
        case 8:
            foreignStep();
            break;
        case 9:
            if (_features.lostRecords && !_calm) {
                const int kind = _in.pick(4);
                _loseNext = kind < 2 ? 1
                    : kind == 2      ? 2 + _in.pick(31)
                    : _features.longLostRuns ? 33 + _in.pick(300)
                                             : 2 + _in.pick(31);
                note("box: the next " + std::to_string(_loseNext) + " records are lost");
            }
            break;
        case 10:
            note("bus: the next answer collides");
            _collideNext = true;
            break;
        case 11:
            note("monitor: a pass cut short");
            poll(1 + _in.pick(6));
            break;
        case 12:
        case 13:
            freshPasses(1 + _in.pick(14));
            break;
        case 14:
            latePass();
            break;
        case 15:
            if (!_calm)
                failedPoll();
            break;
        case 16:
            farPass();
            break;
        case 17:
            if (_features.reopen && !_calm && _in.rarely(2))
                reopen();
            break;
        case 18:
            if (_features.dmx)
                dmxStep();
            break;
        case 19: {
            // Another master's burst of traffic of its own.
            if (_calm || (_lastWasOurEnable && !_features.foreignBetweenEnableAndQuery)
                || (_lastCopiesClosingFrame && !_features.frameAfterCopyOnClosingBox))
                break;
            int frames = 2 + _in.pick(40);
            if (_features.pastHoldCap && _in.rarely(8)) {
                const int size = _in.pick(52);
                frames = !_features.holdCapSizes ? 1100 : size < 13 ? 2100 : 1018 + size % 13;
            }
            note("another master sends " + std::to_string(frames) + " frames");
            for (int i = 0; i < frames; ++i) {
                if (boxTakesTheBus() && foreignFrameNowKnownFault())
                    break;
                foreignFrame(frame(0x9F, quint8(i)));
            }
            break;
        }
        case 20:
            if (_features.quickPasses)
                quickPass();
            break;
        case 21:
            if (_features.pollingClient)
                pollingClient();
            break;
        case 22:
            if (_features.stalls && _in.rarely(3))
                stall();
            else if (_features.dmx && _features.dmxBursts && _in.rarely(3))
                dmxBurst();
            else if (_features.dmx && _features.lineQueueing && !_dmx && _in.rarely(3))
                queuedAheadRun();
            break;
        case 23:
            if (_features.queuedFrames && _in.rarely(6))
                queuedFrames();
            else if (_features.copyBeforeStall && _in.rarely(6))
                copyBeforeStall();
            else if (_features.longBreakQueued && _features.dmx && _in.rarely(6))
                longBreakQueued();
            else if (_in.rarely(4)) {
                const int which = _in.pick(3);
                if (which == 0 && _features.copyAfterOurEcho)
                    copyAfterOurEcho();
                else if (which == 1 && _features.copyDuringSettling)
                    copyDuringSettling();
                else if (which == 2 && _features.unansweredCopyJustAhead)
                    unansweredCopyJustAhead();
                else
                    freshPasses(1);
            } else if (_in.rarely(3)) {
                const int which = _in.pick(5);
                if (which == 0 && _features.copyBeforeOurEarlierFrame)
                    copyBeforeOurEarlierFrame();
                else if (which == 1 && _features.copyJustBeforeRequest)
                    copyJustBeforeRequest();
                else if (which == 2 && _features.copiesAroundReopen)
                    copiesAroundReopen();
                else if (which == 3 && _features.copiesAroundReopen)
                    copyAtFeedStart();
                else if (which == 4 && _features.oneByteOutsideWindow)
                    oneByteOutsideWindow();
                else
                    freshPasses(1);
            } else
                freshPasses(1);
            break;
        }
        evaluate();
    }
    // Wind down: every frame on the bus, the box drained, then time enough
    // that every wait ends.
    for (int round = 0; round < 4; ++round) {
        for (Thread& thread : _threads)
            if (thread.busy && !thread.waiting)
                hostStep(thread);
        freshPasses(13);
        farPass();
        evaluate();
    }
    if (_dmx)
        concludeDmx("no record");
    // (c): no "no answer" where the box reported an answer of our frame.
    for (const auto& entry : _sent) {
        const Sent& s = *entry.second;
        if (s.verdict.kind != VerdictKind::NoAnswer)
            continue;
        const std::string name = "our #" + std::to_string(s.id) + " " + hex(s.bytes);
        if (s.quietCopyTaken)
            continue; // the first echo of its bytes after its moment was a copy nobody answered
        if (s.answerReported)
            violation('c', name + ": \"no answer\" although the box reported its answer");
        else if (s.lossShownAtVerdict && s.echoReported && !s.closes && _features.lostAnswerIsNoAnswer)
            violation('c', name + ": \"no answer\" although its answer was made (and lost by the box)");
    }
    // (c), and what README promises of "the box stopped reporting": a late
    // monitor never makes that verdict where the box reported the exchange's
    // echo and its backward frame, frame error or time-out event (a monitor
    // that made no progress for the backstop's time is given up on).
    for (const auto& entry : _sent) {
        const Sent& s = *entry.second;
        if (s.verdict.kind == VerdictKind::Error && s.verdict.status == core::ITF_ERR_TIMEOUT && s.echoReported
            && (s.answerReported || s.timeoutReported) && !s.answerLost && !s.monitorStalled)
            violation('c', "our #" + std::to_string(s.id) + " " + hex(s.bytes)
                    + ": \"the box stopped reporting\" although it reported the echo and what followed");
    }
    // (c) for DMX: "no answer" where the responder answered and the box kept
    // its answer (README allows a miss only where the index cannot place it).
    for (const auto& frame : _dmxFrames) {
        if (frame->verdict != "no answer" || !frame->answers || frame->answerLost || frame->allowedMiss)
            continue;
        violation('c', "DMX frame #" + std::to_string(frame->id) + " at " + std::to_string(frame->count)
                + ": \"no answer\" although the responder answered and the box recorded it");
    }
    // Still waiting after every pass (the ledger holds its records): the
    // monitor's backstop ends the wait with a time-out.
    for (Thread& thread : _threads)
        if (thread.waiting)
            conclude(thread, *_sent.at(thread.waiting), {VerdictKind::Error, 0, core::ITF_ERR_TIMEOUT});
    return std::move(_outcome);
}

} // namespace

namespace {

// A traced run's log lines, in their place in the bus order.
Model* tracedModel = nullptr;

void traceLogLine(QtMsgType, const QMessageLogContext&, const QString& message)
{
    tracedModel->logged(message.trimmed().toStdString());
}

} // namespace

Outcome runScenario(const uint8_t* data, size_t size, const Features& features, bool trace)
{
    // The service's waits read the model's clock while it runs.
    VirtualTime time;
    wirePercent = features.wirePercent;
    Model model(data, size, features, trace, time);
    if (!trace) {
        Outcome outcome = model.run();
        wirePercent = 100;
        return outcome;
    }
    tracedModel = &model;
    const QtMessageHandler previous = qInstallMessageHandler(traceLogLine);
    Outcome outcome = model.run();
    qInstallMessageHandler(previous);
    tracedModel = nullptr;
    wirePercent = 100;
    return outcome;
}

} // namespace tarvesk::test::busorder
