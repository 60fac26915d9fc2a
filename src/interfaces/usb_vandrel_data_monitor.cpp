#include "interfaces/usb_vandrel_data_monitor.h"

#include "core/itf_error.h"
#include "interfaces/imonitor_pass_delay.h"
#include "interfaces/ivandrel_record_sink.h"
#include "interfaces/lib_usb_interface.h"
#include "log/logging_categories.h"
#include "protocol/packet_mutex.h"
#include "protocol/usb/usb_vandrel_packet.h"
#include "protocol/usb/usb_vandrel_packet_factory.h"
#include "protocol/usb/vandrel_request.h"

#include <QMetaMethod>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace tarvesk::itf {

namespace {

// Only libusb's own word that the device is gone stops the polling for good.
// An I/O error or a hang-up of one exchange (a disturbed cable, a box busy
// with a long bus frame) passes: the next tick polls again, and a box that is
// really gone answers that poll with "no device".
bool isDeviceLost(int status)
{
    return status == core::ITF_ERR_NOT_FOUND || status == core::ITF_ERR_NO_DEVICE;
}

} // namespace

UsbVandrelDataMonitor::UsbVandrelDataMonitor(HandleSource handleSource, LibUsbInterface* transport)
    : _transport(transport)
    , _handleSource(std::move(handleSource))
    , _packetFactory(std::make_unique<proto::UsbVandrelPacketFactory>())
    , _pollReply(std::make_unique<proto::UsbVandrelPacket>())
{
    const proto::VandrelReport poll = proto::vandrelCommandRequest(proto::vandrel::VD_CMD_POLL_MONITOR);
    _pollRequest = std::make_unique<proto::UsbVandrelPacket>(poll.data(), int(poll.size()));
    connect(_packetFactory.get(), &proto::UsbVandrelPacketFactory::newPacket, this,
        &UsbVandrelDataMonitor::newPacket, Qt::DirectConnection);
    connect(this, &UsbVandrelDataMonitor::initializeLocalObjects, this, &UsbVandrelDataMonitor::initObjects);
}

UsbVandrelDataMonitor::~UsbVandrelDataMonitor()
{
    // No sender may be in the middle of an exchange while the monitor goes.
    if (_transport)
        _transport->lock();
    {
        std::lock_guard<std::mutex> locker(_stateMutex);
        _shutDown = true;
        _polling = false;
    }
    if (_pollTimer) {
        disconnect(_pollTimer, &QTimer::timeout, this, &UsbVandrelDataMonitor::pollForData);
        _pollTimer = nullptr; // a child: it goes with this object
    }
    _packetFactory.reset();
    _pollRequest.reset();
    _pollReply.reset();
    if (_transport)
        _transport->unlock();
}

void UsbVandrelDataMonitor::init(int timerVal)
{
    emit initializeLocalObjects(timerVal);
}

void UsbVandrelDataMonitor::initObjects(int timerVal)
{
    if (!_pollTimer) {
        _pollTimer = new QTimer(this);
        _pollTimer->setTimerType(Qt::PreciseTimer); // a waiting sender's polls are a millisecond apart
        connect(
            _pollTimer, &QTimer::timeout, this, &UsbVandrelDataMonitor::pollForData, Qt::DirectConnection);
        connect(this, &UsbVandrelDataMonitor::stopPolling, _pollTimer, &QTimer::stop);
    }
    {
        std::lock_guard<std::mutex> locker(_stateMutex);
        if (_shutDown)
            return;
        _polling = true;
    }
    {
        std::lock_guard<std::mutex> locker(_installMutex);
        // A restart of the timer does not lift the refusal of a feed not yet
        // primed: only the pass that drains the box does.
        if (!_unprimedRefusal) {
            _endStatus = 0;
            for (IVandrelRecordSink* sink : _sinks)
                sink->feedEnded(0);
        }
    }
    _intervalMs = qMax(1, timerVal);
    _failures = 0;
    _currentIntervalMs = pacedIntervalMs();
    _pollTimer->start(_currentIntervalMs);
}

void UsbVandrelDataMonitor::start(int interval)
{
    // The timer belongs to the monitor's thread; a caller elsewhere has it restarted there.
    emit initializeLocalObjects(interval);
}

void UsbVandrelDataMonitor::resume(int interval)
{
    bool stopped = false;
    {
        std::lock_guard<std::mutex> locker(_stateMutex);
        stopped = _shutDown || !_polling;
        _shutDown = false;
    }
    if (stopped) {
        // A new feed: what the box holds now is drained before anyone is handed
        // records. (A feed that never stopped goes on as it was.)
        std::lock_guard<std::mutex> locker(_installMutex);
        _primed = false;
        _primingBegun = false;
        _unprimedRefusal = false;
        _endStatus = 0;
    }
    emit initializeLocalObjects(interval);
}

int UsbVandrelDataMonitor::pollOutageNow(int waitMs)
{
    if (_outageStatus.load() == 0 || !isPolling())
        return _outageStatus.load();
    std::unique_lock<std::mutex> locker(_askMutex);
    const quint64 mine = ++_asked;
    if (!_askQueued) {
        _askQueued = true;
        QMetaObject::invokeMethod(this, &UsbVandrelDataMonitor::pollAsked, Qt::QueuedConnection);
    }
    // Served by a pass that began after the asking, whatever its poll found.
    _askServed.wait_for(locker, std::chrono::milliseconds(qMax(0, waitMs)),
        [&] { return _served >= mine || _outageStatus.load() == 0 || !isPolling(); });
    return _outageStatus.load();
}

void UsbVandrelDataMonitor::pollAsked()
{
    {
        std::lock_guard<std::mutex> locker(_askMutex);
        _askQueued = false;
    }
    if (!_pollTimer || !_pollTimer->isActive() || _outageStatus.load() == 0) {
        // Nothing to poll for: the polls stopped, or one worked meanwhile.
        std::lock_guard<std::mutex> locker(_askMutex);
        _askServed.notify_all();
        return;
    }
    // Not sooner than the spacing after the last failed poll, but not as late
    // as the back-off either.
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _lastFailedPoll);
    const int due = int(qBound<qint64>(0, AskedPollSpacingMs - since.count(), AskedPollSpacingMs));
    if (_pollTimer->remainingTime() > due)
        _pollTimer->start(due); // the pass sets the pace again, whatever its poll finds
}

void UsbVandrelDataMonitor::installPacketMutex(proto::PacketMutex* packetMutex)
{
    {
        std::lock_guard<std::mutex> locker(_installMutex);
        _packetMutex = packetMutex;
        // A monitor that will poll no more feeds nothing: the sender learns it at
        // once instead of at its liveness guard.
        if (_packetMutex && _endStatus != 0)
            _packetMutex->endFeed(_endStatus);
        // Nor does one whose polls fail: it is told at once, as the waiting
        // ones were when the outage began.
        if (_packetMutex && _outageStatus.load() != 0)
            _packetMutex->endFeed(_outageStatus.load());
    }
    QMetaObject::invokeMethod(this, &UsbVandrelDataMonitor::paceForWaiter, Qt::QueuedConnection);
}

int UsbVandrelDataMonitor::pacedIntervalMs() const
{
    std::lock_guard<std::mutex> locker(_installMutex);
    return _packetMutex ? qMin(_intervalMs, WaitingPollIntervalMs) : _intervalMs;
}

void UsbVandrelDataMonitor::paceForWaiter()
{
    // A box whose polls fail keeps its back-off.
    if (!_pollTimer || !_pollTimer->isActive() || _failures > 0)
        return;
    const int interval = pacedIntervalMs();
    _currentIntervalMs = interval;
    if (_pollTimer->interval() != interval)
        _pollTimer->start(interval);
}

void UsbVandrelDataMonitor::attachRecordSink(IVandrelRecordSink* sink)
{
    if (!sink)
        return;
    std::lock_guard<std::mutex> locker(_installMutex);
    if (std::find(_sinks.begin(), _sinks.end(), sink) == _sinks.end())
        _sinks.push_back(sink);
    sink->feedEnded(_endStatus);
}

void UsbVandrelDataMonitor::detachRecordSink(IVandrelRecordSink* sink)
{
    std::lock_guard<std::mutex> locker(_installMutex);
    _sinks.erase(std::remove(_sinks.begin(), _sinks.end(), sink), _sinks.end());
}

void UsbVandrelDataMonitor::tellRecordSinks(const std::function<void(IVandrelRecordSink&)>& tell)
{
    std::lock_guard<std::mutex> locker(_installMutex);
    for (IVandrelRecordSink* sink : _sinks)
        tell(*sink);
}

bool UsbVandrelDataMonitor::waitUntilPrimed(int timeoutMs)
{
    std::unique_lock<std::mutex> locker(_installMutex);
    // A failed poll drained nothing: the next pass goes on with the priming.
    _primedChanged.wait_for(locker, std::chrono::milliseconds(qMax(0, timeoutMs)),
        [this] { return _primed || _endStatus != 0; });
    if (!_primed && _endStatus == 0) {
        // The owner sends from now on, but what the box hands over is still
        // what it held before: every exchange fails (busy) until a pass has
        // drained the box, rather than take an old record for its own.
        _unprimedRefusal = true;
        _endStatus = core::ITF_ERR_BUSY;
        if (_packetMutex)
            _packetMutex->endFeed(_endStatus);
        for (IVandrelRecordSink* sink : _sinks)
            sink->feedEnded(_endStatus);
    }
    return _primed;
}

bool UsbVandrelDataMonitor::isPrimed() const
{
    std::lock_guard<std::mutex> locker(_installMutex);
    return _primed;
}

void UsbVandrelDataMonitor::endFeed(int status)
{
    std::lock_guard<std::mutex> locker(_installMutex);
    _unprimedRefusal = false;
    _endStatus = status;
    _primedChanged.notify_all();
    if (_packetMutex)
        _packetMutex->endFeed(status);
    for (IVandrelRecordSink* sink : _sinks)
        sink->feedEnded(status);
}

bool UsbVandrelDataMonitor::isPolling() const
{
    std::lock_guard<std::mutex> locker(_stateMutex);
    return _polling;
}

void UsbVandrelDataMonitor::setPolling(bool polling)
{
    std::lock_guard<std::mutex> locker(_stateMutex);
    _polling = polling;
}

bool UsbVandrelDataMonitor::isShutDown() const
{
    std::lock_guard<std::mutex> locker(_stateMutex);
    return _shutDown;
}

bool UsbVandrelDataMonitor::stopAndWait(int timeoutMs)
{
    bool quiet = false;
    {
        std::unique_lock<std::mutex> locker(_stateMutex);
        _shutDown = true;
        _polling = false;
        // On the monitor's own thread a pass cannot be waited for from inside itself.
        if (QThread::currentThread() != thread()) {
            _passEnded.wait_for(
                locker, std::chrono::milliseconds(qMax(0, timeoutMs)), [this] { return !_passActive; });
        }
        quiet = !_passActive;
    }
    emit stopPolling();
    endFeed(core::ITF_ERR_NO_DEVICE);
    {
        std::lock_guard<std::mutex> locker(_askMutex);
        _askServed.notify_all(); // nobody polls for them any more
    }
    if (!quiet) {
        qCCritical(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB monitor did not finish its poll within %1 ms").arg(timeoutMs);
    }
    return quiet;
}

void UsbVandrelDataMonitor::newPacket(proto::RawPacket* packet)
{
    if (!packet)
        return;
    if (_priming) {
        // The newest is the one furthest on: every record but a DMX frame's
        // comes in index order, and a DMX frame's comes once its line carried
        // it, after records numbered later.
        const int index = packet->getIndex() & 0xFF;
        const bool dmx = packet->getPacketType() == proto::PACKET_TYPE_DMX;
        if (_primedIndex < 0 || !dmx || quint8(index - _primedIndex) < 128) {
            _primedIndex = index;
            _primedDmx = dmx;
        }
    } else {
        std::lock_guard<std::mutex> locker(_installMutex);
        if (_packetFactory->streamBreaks() != _streamBreaksSeen) {
            _streamBreaksSeen = _packetFactory->streamBreaks();
            for (IVandrelRecordSink* sink : _sinks)
                sink->streamBroken();
        }
        // Every sink sees every record: each counts the box's record index.
        bool taken = false;
        for (IVandrelRecordSink* sink : _sinks)
            taken = sink->takeRecord(*packet) || taken;
        if (++_recordsThisPoll == 1 && _recordsFrom != _pollTransfer) {
            _recordsFrom = _pollTransfer;
            for (IVandrelRecordSink* sink : _sinks)
                sink->recordsFrom(_pollTransfer);
        }
        if (!taken && _packetMutex)
            _packetMutex->checkPacket(packet);
    }
    // The receiver takes the packet; with nobody to take it, it is not kept.
    if (isSignalConnected(QMetaMethod::fromSignal(&UsbVandrelDataMonitor::newPacketDetected)))
        emit newPacketDetected(packet);
    else
        delete packet;
}

void UsbVandrelDataMonitor::deviceLost(int status)
{
    emit stopPolling();
    qCWarning(service::loggerGlog()).noquote()
        << GLOG_PREFIX << "Warning, device lost: stopping with polling";
    qWarning().noquote().nospace() << "TRANSFER PACKET ERROR, stop usb monitor polling due to error: "
                                   << status;
    // Last: whoever sees the monitor stopped also sees the loss reported.
    setPolling(false);
    endFeed(status);
    std::lock_guard<std::mutex> locker(_askMutex);
    _askServed.notify_all();
}

void UsbVandrelDataMonitor::pollFailed(int status, quint64 transfer)
{
    const auto now = proto::BusClock::now();
    if (_failures == 0)
        _outageFrom = now + std::chrono::milliseconds(OutageAfterMs);
    proto::FailedPoll poll;
    poll.status = status;
    poll.transfer = transfer;
    // (A restarted timer begins a new run, but not a new outage.)
    poll.outage = now >= _outageFrom || _outageStatus.load() != 0;
    if (poll.outage && _outageStatus.exchange(status) == 0) {
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB monitor: the polls are out (failing for %1 ms); every exchange with the "
                              "interface ends with their error until one works")
                   .arg(OutageAfterMs);
    }
    // While priming, what a failed poll may have taken with it was the box's
    // older records, which nobody takes anyway; but they may have been its
    // newest ones, so the count goes on only from a record seen after it.
    if (_priming)
        _primedIndex = -1;
    if (!_priming) {
        // After the outage is set: a sender that registers meanwhile either
        // finds it set or is registered by the time it is told.
        std::lock_guard<std::mutex> locker(_installMutex);
        if (_packetMutex)
            _packetMutex->pollFailed(poll);
        for (IVandrelRecordSink* sink : _sinks)
            sink->pollFailed(poll);
    }
    _lastFailedPoll = std::chrono::steady_clock::now();
    if (_failures++ == 0) {
        _failingSince = std::chrono::steady_clock::now();
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB monitor polls fail (%1: %2); polling less often until they work again")
                   .arg(status)
                   .arg(core::itfErrorToString(status));
    }
    // A box (or cable) in trouble is asked less often: 10, 20, 40 ... ms; but
    // a poll comes when the failures would make an outage, so that the
    // senders waiting meanwhile learn it then, not a back-off later.
    int backOff = qMin(MaxBackOffMs, _intervalMs << qMin(_failures, 8));
    if (!poll.outage) {
        const auto untilOutage = std::chrono::ceil<std::chrono::milliseconds>(_outageFrom - now).count();
        backOff = int(qBound<qint64>(1, untilOutage, backOff));
    }
    _currentIntervalMs = backOff;
    if (_pollTimer)
        _pollTimer->start(backOff);
}

void UsbVandrelDataMonitor::pollsWorkAgain()
{
    const auto failedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - _failingSince);
    if (_failures > 0) {
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX
            << QStringLiteral("USB monitor polls work again after %1 failed polls in %2 ms")
                   .arg(_failures)
                   .arg(failedMs.count());
    }
    _failures = 0;
    _outageStatus = 0;
    _currentIntervalMs = pacedIntervalMs();
    if (_pollTimer)
        _pollTimer->start(_currentIntervalMs);
}

void UsbVandrelDataMonitor::pollForData()
{
    if (!_pollTimer || !_pollTimer->isActive())
        return;
    if (auto* delay = dynamic_cast<IMonitorPassDelay*>(_transport->getLibUsb()))
        delay->beforePollPass(_handleSource ? _handleSource() : nullptr);
    {
        std::lock_guard<std::mutex> locker(_stateMutex);
        if (_shutDown)
            return;
        _passActive = true;
    }
    {
        std::lock_guard<std::mutex> locker(_installMutex);
        if (!_primed && !_primingBegun) {
            _primingBegun = true; // a new feed's priming begins
            _primedIndex = -1;
        }
        _priming = !_primed;
    }
    quint64 serving = 0; // the senders that asked for a poll before this pass began
    {
        std::lock_guard<std::mutex> locker(_askMutex);
        serving = _asked;
    }
    const auto began = proto::PacketMutex::Clock::now();
    const auto deadline = began + std::chrono::milliseconds(PassDeadlineMs);
    int polls = 0;
    bool drained = false; // the box said it holds nothing more
    for (;;) {
        if (isShutDown())
            break;
        // After the first failure the transport keeps quiet: one line per run of failures.
        quint64 transfer = 0;
        const int status = _transport->transferPacket(_handleSource, _pollRequest.get(), _pollReply.get(),
            _failures > 0 ? LibUsbInterface::FailureLog::Quiet : LibUsbInterface::FailureLog::Logged,
            [&transfer](quint64 number) { transfer = number; });
        if (status != core::ITF_OK) {
            if (isShutDown())
                break; // the device closed its handle meanwhile
            if (isDeviceLost(status))
                deviceLost(status);
            else
                pollFailed(status, transfer);
            break;
        }
        if (_failures > 0 || _outageStatus.load() != 0)
            pollsWorkAgain();
        // Bytes the reassembler kept from an earlier poll begin the first
        // record this reply completes: that record came with the earlier poll.
        const bool carried = _packetFactory->bufferedBytes() > 0;
        _pollTransfer = transfer;
        _recordsFrom = carried ? _carriedFrom : transfer;
        _recordsThisPoll = 0;
        {
            std::lock_guard<std::mutex> locker(_installMutex);
            for (IVandrelRecordSink* sink : _sinks) {
                sink->recordsFrom(_recordsFrom);
                sink->replyBegins();
            }
        }
        _packetFactory->handlePacket(_pollReply.get());
        {
            std::lock_guard<std::mutex> locker(_installMutex);
            for (IVandrelRecordSink* sink : _sinks)
                sink->replyEnded();
        }
        if (_packetFactory->bufferedBytes() > 0 && (_recordsThisPoll > 0 || !carried))
            _carriedFrom = transfer;
        if (_pollReply->getUint8(1) != proto::vandrel::PollMoreData) {
            drained = true;
            break;
        }
        if (++polls >= MaxPollsPerPass || proto::PacketMutex::Clock::now() >= deadline) {
            // The rest follows at the next tick.
            qCDebug(service::loggerGlog()).noquote() << QStringLiteral(
                "USB monitor pass cut short after %1 polls; the interface keeps asking for more")
                                                            .arg(polls);
            break;
        }
    }
    const bool primingPass = _priming;
    _priming = false;
    if (primingPass && drained && _packetFactory->holdsUnfinishedRecord()) {
        // The box's stream may go on from inside a record: one it splits over
        // passes, or one whose beginning an earlier feed took before the box
        // was opened anew, whose rest reads as the beginning of a record that
        // would swallow the records to come. The priming goes on until the
        // rest has come, or until the box has nothing at all that could finish
        // it: then what is held was never a record's beginning.
        if (_pollReply->getUint8(1) == proto::vandrel::PollNoStreamData)
            _packetFactory->dropUnfinishedRecord(QStringLiteral("a record begun before this feed"));
        else
            drained = false;
    }
    if (primingPass && drained) {
        // What the box held when the feed began is in the packet log. Only a
        // pass that drained the box says so: one cut short left older records
        // in it, and the next pass goes on priming.
        std::lock_guard<std::mutex> locker(_installMutex);
        _primed = true;
        if (_unprimedRefusal) {
            // The owner gave up waiting and its exchanges were refused: from
            // now on the feed is new to the sinks, and usable.
            _unprimedRefusal = false;
            _endStatus = 0;
            for (IVandrelRecordSink* sink : _sinks)
                sink->feedEnded(0);
        }
        // The records to come are numbered after the newest one drained: a
        // sink that counts the index sees a loss among the first of them.
        _primingBegun = false;
        for (IVandrelRecordSink* sink : _sinks)
            sink->primingDrained(began);
        if (_primedIndex >= 0) {
            for (IVandrelRecordSink* sink : _sinks)
                sink->primedThrough(quint8(_primedIndex), _primedDmx);
        }
        _primedChanged.notify_all();
    }
    // A pass whose records reached nobody tells nobody that it found nothing.
    if (drained && !primingPass) {
        // Tells a sender that waits for the end of an answer window that the box
        // had nothing more for it up to this pass.
        // The sinks first: what one hands the sender on seeing the pass (the
        // record index, an answer it kept back) comes before the sender
        // counts the pass as one without a record.
        std::lock_guard<std::mutex> locker(_installMutex);
        for (IVandrelRecordSink* sink : _sinks)
            sink->passCompleted(began);
        if (_packetMutex)
            _packetMutex->passCompleted(began);
    }
    {
        std::lock_guard<std::mutex> locker(_askMutex);
        _served = std::max(_served, serving);
        _askServed.notify_all();
    }
    std::lock_guard<std::mutex> locker(_stateMutex);
    _passActive = false;
    _passEnded.notify_all();
}

} // namespace tarvesk::itf
