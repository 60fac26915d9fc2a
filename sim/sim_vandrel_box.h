#pragma once

#include "dali/sim_dali_line_time.h"
#include "dorvane/sim_dorvane_controller.h"
#include "sim_box_config.h"
#include "sim_bus_clock.h"
#include "sim_bus_model.h"
#include "sim_call.h"
#include "sim_faults.h"
#include "sim_record_clock.h"
#include "vandrel_monitor_stream_encoder.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct libusb_device_descriptor;

namespace tarvesk::sim {

// One simulated Vandrel USB programming interface: its USB identity, the
// registers of its firmware, the 64-byte reports it answers, the monitor record
// stream it keeps for the host to poll (firmware 13 and later), the buses
// behind it with their models, and the faults planned for it. Thread-safe: the
// libusb stand-in calls it from request and monitor threads while a test edits
// faults or unplugs it.
class SimVandrelBox
{
public:
    static constexpr int ReportSize = 64;
    // Firmware from which the box keeps a monitor stream, and from which it
    // reports a missing answer as a time-out event record.
    static constexpr int MonitorFirmware = 13;
    static constexpr int TimeoutEventFirmware = 16;
    // The bootloader report: spam and status from firmware 18, start and stop
    // (and the spam in 3 ms units) from firmware 20. The box probes the driver
    // on its Dorvane port (a row read) once for each status request, each probe
    // standing for this much of the time the request gave.
    static constexpr int BootloaderProbeMs = 12;

    explicit SimVandrelBox(const SimBoxConfig& config = SimBoxConfig());

    SimBoxConfig config() const;
    void fillDescriptor(libusb_device_descriptor* descriptor) const;
    // String descriptor text: 1 manufacturer, 2 product, 3 serial; null for others.
    QString stringDescriptor(int index) const;

    // Registers of the box's Dorvane side.
    static constexpr int StatusRegister = 4;
    static constexpr quint16 DorvaneNotConnected = 0x02; // in the status register
    static constexpr int DorvaneModeRegister = 48;       // release 0x2014
    static constexpr quint16 NewerRelease = 0x2014;

    // Firmware registers (the get and set parameter commands); unset registers
    // read 0. Bit 0x02 of the status register is the box's own: set while no
    // Dorvane driver answers on the port.
    quint16 registerValue(int address) const;
    void setRegister(int address, quint16 value);
    // The box's Dorvane controller (its RAM holds the Dorvane mode on boxes
    // before release 0x2014).
    SimDorvaneController& dorvaneController() { return _dorvane; }
    // The Dorvane mode: register 48 on release 0x2014, the controller's
    // configuration word on older releases.
    SimDorvaneController::Mode dorvaneMode() const;
    bool isDorvaneDriverConnected() const;
    // The 63 bytes after byte 0 of the status block reply.
    void setStatusBlock(const QByteArray& bytes);

    void addBusModel(std::shared_ptr<SimBusModel> model);
    int busModelCount() const;
    int busModelCount(SimBusModel::Bus bus) const;
    // The index-th model on a bus, in the order they were added; null when there is none.
    std::shared_ptr<SimBusModel> busModel(SimBusModel::Bus bus, int index) const;

    // Puts a record into the monitor stream (subject to the record faults),
    // made now; the record types are those of proto::UsbVandrelPacketFactory.
    void pushRecord(quint8 type, quint8 index, quint8 flags, const QByteArray& payload);
    // Puts bytes into the monitor stream as they are: the rest of a record whose
    // beginning the host's earlier feed took before it closed the box.
    void pushStreamBytes(const QByteArray& bytes);
    // True while the host has stream bytes (or a late record, or a DALI frame
    // waiting for its settling time) still to fetch.
    bool hasStreamData() const;
    int pollCount() const;
    // Puts on the bus the host's DALI frames whose time has come (as a
    // request would); whether none waits any more.
    bool sendDueDaliFrames();
    // Runs `look` while no request is answered: what the bus models hold
    // is then read race-free beside the host's threads.
    void whileIdle(const std::function<void()>& look) const;

    // Plans faults: box->editFaults([](SimFaults& f) { f.failNext(SimCall::BulkIn, LIBUSB_ERROR_TIMEOUT); });
    void editFaults(const std::function<void(SimFaults&)>& edit);
    // A pulled cable: every call on the box's handles fails with "no device" and
    // listings leave it out until it is plugged in again (as a new USB device).
    void unplug();
    void replug();
    bool isPlugged() const;
    int plugGeneration() const;

    // A box that records each DMX frame only once the line has carried it
    // (its break, mark after break and slots, in real time, one frame after
    // the other), after the DALI records made meanwhile, as the hardware
    // does. Off: DMX frames are recorded as they arrive.
    void setDmxRecordedAfterLine(bool on);

    void setTiming(SimTiming timing);
    SimBusStats busStats() const;
    qint64 busTimeUs() const;

    // Calls the libusb stand-in made on this box, by kind, and the latest of them
    // in order (bounded), e.g. "bulk_out 0x01", "clear_halt 0x81".
    int callCount(SimCall call) const;
    QStringList callLog() const;
    void clearCallLog();

    // Used by the libusb stand-in.
    int beginCall(SimCall call, const QString& detail = QString());
    int takeShortReply();
    // How long a call of that kind is to stall before it reaches the box (SimFaults::slowNext).
    int takeCallDelay(SimCall call);
    // The libusb error a monitor poll is to fail with (SimFaults::failPolls), or 0.
    int takePollError();
    // The error the read of the reply to a request of `command` fails with
    // (SimFaults::failRepliesFor), or 0.
    int takeReplyError(quint8 command);
    int failedPollCount() const;
    // Answers one request report; the reply is always 64 bytes.
    void exchange(const unsigned char* request, int length, unsigned char* reply);
    // How long the next monitor poll is to be held back (SimFaults::setPollHoldBack); 0 once taken.
    int takePollHoldBack();

private:
    using Lock = std::lock_guard<std::recursive_mutex>;
    using TimePoint = SimRecordClock::TimePoint;

    // A host's DALI forward frame that waits for the bus to have been quiet for
    // its settling time since another master's last frame or answer.
    struct QueuedDaliFrame
    {
        QByteArray frame;
        bool twice = false;
        bool expectAnswer = false;
        std::chrono::nanoseconds settling {0};
        TimePoint requestedAt;
        bool askedAhead = false; // the masters that go right before it were asked
    };

    void answerLocked(const unsigned char* request, unsigned char* reply, TimePoint now);
    void answerDali(const unsigned char* request, TimePoint now);
    // Another master's frames that go on the bus together (one answer of its
    // model), once the bus was quiet long enough after the box's own traffic.
    struct ForeignDaliRun
    {
        std::vector<QByteArray> frames;
        TimePoint notBefore; // when they would end on the bus but for the box's traffic
    };

    // Puts the DALI frames whose time has come on the bus, in order: other
    // masters' runs, then the host's queued frames.
    void runDaliQueue(TimePoint now);
    // Where a run of another master's frames ends on the bus: no sooner than
    // it asked, its first frame begun the quiet time after the end of the
    // box's own traffic (as its records show it). Max while a record of that
    // traffic is still kept out of the stream.
    TimePoint foreignRunEnd(const ForeignDaliRun& run) const;
    void addForeignRun(std::vector<QByteArray> frames, TimePoint notBefore);
    void sendDaliFrame(const QueuedDaliFrame& queued, TimePoint at);
    void answerDmx(const unsigned char* request, unsigned char* reply, TimePoint now);
    void answerLegacyDmx(const unsigned char* request, unsigned char* reply);
    void answerParameter(const unsigned char* request, unsigned char* reply);
    void answerBootloader(const unsigned char* request, unsigned char* reply);
    void pollBootloaderWait();
    std::optional<QByteArray> internalFrame(QByteArray frame);
    std::optional<QByteArray> dorvaneDriverFrame(const QByteArray& frame);
    void takeUnplugRequests();
    std::vector<std::shared_ptr<SimBusModel>> modelsOn(SimBusModel::Bus bus) const;
    void answerPoll(unsigned char* reply, TimePoint now);
    void finishDmxFrame(TimePoint now);
    SimDaliAnswer putDaliFrame(const QByteArray& frame);
    // Another master's frame on the bus at `at`, and what answered it.
    void heardDaliFrame(const QByteArray& frame, TimePoint at);
    bool daliSupplyPresent() const;
    std::optional<QByteArray> putDmxFrame(const QByteArray& frame, double breakUs, bool* collided);
    // A record the box made at `madeAt`: into the stream stamped with that
    // time, or held back while the sim keeps records out of the stream.
    // `own`: a record of the box's own DALI traffic (its frame, the answer or
    // time-out after it), which other masters keep their quiet time after.
    void recordLocked(quint8 type, quint8 index, quint8 flags, const QByteArray& payload, TimePoint madeAt,
        bool own = false);
    void enterStream(MonitorRecord record, TimePoint at, bool own = false);
    // The DMX line's records whose time has come go into the stream.
    void recordDmxLine(TimePoint now);
    bool hasMonitor() const { return _config.firmwareVersion >= MonitorFirmware; }

    mutable std::recursive_mutex _mutex; // guards everything below
    SimBoxConfig _config;
    QMap<int, quint16> _registers;
    SimDorvaneController _dorvane;
    QByteArray _statusBlock;
    std::vector<std::shared_ptr<SimBusModel>> _models;
    SimFaults _faults;
    SimBusClock _clock;
    SimDaliLineTime _daliLine; // what the DALI bus's frames cost _clock
    VandrelMonitorStreamEncoder _stream;
    SimRecordClock _recordClock;
    struct DelayedRecord
    {
        int readyAtPoll;
        MonitorRecord record;                          // stamped as it enters the stream
        std::chrono::steady_clock::time_point readyAt; // and not before
        bool own = false;
    };
    std::deque<DelayedRecord> _delayed;
    std::chrono::steady_clock::time_point _holdRecordsUntil; // records made before go to _delayed
    int _pollCount = 0;
    int _failedPolls = 0;
    int _pollHoldBackMs = 0;
    bool _plugged = true;
    int _plugGeneration = 0;
    std::array<int, SimCallCount> _callCounts = {};
    QStringList _callLog;

    // Monitor record indices: every frame the box puts on a bus gets the next one.
    quint8 _nextIndex = 0;
    // The host's DALI frames waiting for their settling time, in order; when
    // another master's last frame or answer was on the bus; when the box's own
    // last frame went out.
    std::deque<QueuedDaliFrame> _daliQueue;
    TimePoint _foreignDaliAt = TimePoint::min();
    TimePoint _daliSentAt = TimePoint::min();
    // Other masters' frames waiting for the bus to have been quiet long enough
    // after the box's own traffic; where the box's latest own DALI record was
    // stamped, and how many of them are still kept out of the stream.
    std::deque<ForeignDaliRun> _foreignRuns;
    TimePoint _ownDaliRecordAt = TimePoint::min();
    int _ownDelayed = 0;
    // A DMX frame arriving in a chain of data reports.
    QByteArray _dmxFrame;
    int _dmxContinuationsLeft = 0;
    int _dmxNextContinuation = 0;
    quint8 _dmxIndex = 0;
    bool _dmxExpectAnswer = false;
    bool _dmxInternal = false;
    double _dmxBreakUs = SimBusClock::DmxDefaultBreakUs;
    // Recording DMX frames after their time on the line: what waits for it.
    bool _dmxRecordedAfterLine = false;
    struct LineRecord
    {
        std::chrono::steady_clock::time_point at;
        quint8 index;
        quint8 flags;
        QByteArray payload;
    };
    std::deque<LineRecord> _dmxLine;
    std::chrono::steady_clock::time_point _dmxLineFreeAt;
    // Older firmware: the backward frame of the last DALI query, fetched with
    // the DALI status and data requests.
    std::optional<quint8> _daliAnswer;
    quint16 _daliAnswerTicks = 0;
    // The box's own wait for the bootloader of the driver on its Dorvane port
    // (spam and start): one probe a status request, each standing for
    // BootloaderProbeMs of the time it was given.
    struct BootloaderWait
    {
        int state = 0; // proto::vandrel::BootloaderWaitState
        bool functions = false;
        int budgetMs = 0;
        int spentMs = 0;
        quint16 count = 0;
        bool entered = false;
    };
    BootloaderWait _bootloaderWait;
};

} // namespace tarvesk::sim
