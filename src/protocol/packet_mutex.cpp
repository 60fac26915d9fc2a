#include "protocol/packet_mutex.h"

#include <algorithm>
#include <chrono>

namespace tarvesk::proto {

PacketMutex::PacketMutex(int index, bool checkIndex)
    : _index(index)
    , _checkIndex(checkIndex)
{ }

PacketMutex::~PacketMutex() = default;

void PacketMutex::setInterfaceType(RawPacketType type)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _type = type;
    _typeSet = true;
}

bool PacketMutex::matches(const RawPacket* packet) const
{
    if (_checkIndex && packet->getIndex() != (_index & 0xFF))
        return false;
    return !_typeSet || packet->getPacketType() == _type;
}

void PacketMutex::checkPacket(const RawPacket* packet)
{
    if (!packet)
        return;
    std::lock_guard<std::mutex> locker(_mutex);
    if (!matches(packet))
        return;
    _pending.emplace_back(packet->clone());
    // A record came: the answer window starts again after it (the box made
    // the record before it was reported; what follows it, an answer or a
    // time-out event after an echo, comes within the window after that).
    _lastMatchAt = Clock::now();
    _opensBy = std::min(_opensBy, _lastMatchAt);
    _matchedThisPass = true;
    _recordCame = true;
    _quietPasses = 0;
    _arrived.notify_all();
}

void PacketMutex::armQuietWindow()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _armed = true;
    _armedAt = _lastMatchAt = _opensAtSet = Clock::now();
    _opensBy = Clock::time_point::max();
    _quietPasses = 0;
    _matchedThisPass = false;
}

void PacketMutex::expectIndex(int index)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _index = index;
    _checkIndex = true;
    _pending.erase(std::remove_if(_pending.begin(), _pending.end(),
                       [this](const std::unique_ptr<RawPacket>& packet) { return !matches(packet.get()); }),
        _pending.end());
}

void PacketMutex::windowFromNow()
{
    std::lock_guard<std::mutex> locker(_mutex);
    const Clock::time_point now = Clock::now();
    _lastMatchAt = std::max(_lastMatchAt, now);
    _opensBy = std::min(_opensBy, now);
    _matchedThisPass = true;
    _recordCame = true;
    _arrived.notify_all();
}

void PacketMutex::quietOnlyOnceRecorded()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _quietNeedsRecord = true;
}

void PacketMutex::windowOpensAt(Clock::time_point at)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _opensAtSet = std::max(_armedAt, at);
}

void PacketMutex::windowOpensBy(Clock::time_point at)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (at >= _opensBy)
        return;
    _opensBy = at;
    _arrived.notify_all();
}

void PacketMutex::passCompleted(Clock::time_point began)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Only a record that came once this pass had begun makes it no quiet
    // pass: one brought by a pass cut short before it (which never completes)
    // was reported before, and this pass found nothing after it.
    const bool matched = _matchedThisPass && _lastMatchAt >= began;
    _matchedThisPass = false;
    // Once the feed ended (a failed poll may have taken this exchange's
    // record; a box opened anew hands what it held to the packet log alone),
    // the passes that follow belong to a feed this exchange's records will
    // never come in: they say nothing about whether anyone answered.
    if (!_armed || began < _armedAt || _feedEndStatus != 0)
        return;
    _lastDrainedPassBegan = qMax(_lastDrainedPassBegan, began);
    if (!matched) {
        ++_quietPasses;
        _lastQuietPassBegan = began;
    }
    _arrived.notify_all();
}

void PacketMutex::goesOut(quint64 transfer)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _wentOutWith = transfer;
}

void PacketMutex::pollFailed(const FailedPoll& poll)
{
    bool mayHaveTaken = false;
    {
        std::lock_guard<std::mutex> locker(_mutex);
        mayHaveTaken = _wentOutWith != 0 && poll.transfer > _wentOutWith;
    }
    if (poll.outage || mayHaveTaken)
        endFeed(poll.status);
}

void PacketMutex::endFeed(int status)
{
    if (status == 0)
        return;
    std::lock_guard<std::mutex> locker(_mutex);
    if (_feedEndStatus == 0)
        _feedEndStatus = status;
    _arrived.notify_all();
}

int PacketMutex::feedEndStatus() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _feedEndStatus;
}

PacketMutex::WaitOutcome PacketMutex::waitForAnswer(const WaitRule& rule)
{
    _taken.reset();
    std::unique_lock<std::mutex> locker(_mutex);
    const auto window = std::max(rule.window, std::chrono::milliseconds(0));
    for (;;) {
        if (!_pending.empty()) {
            _taken = std::move(_pending.front());
            _pending.pop_front();
            return WAIT_PACKET;
        }
        // The window counts from the request, or from when the frame is
        // carried (a frame queued behind others is on the bus late), or from
        // the exchange's last record when that came later (its echo, or its
        // own record, shows when). A record of the exchange, or the records
        // of the frames ahead of it, overtake the estimate: the window
        // counts from what they show, and the guard moves back with it.
        const Clock::time_point opens = opensAt();
        const Clock::time_point windowFrom = std::max(opens, _lastMatchAt);
        const Clock::time_point guard = rule.guard - (_opensAtSet - opens);
        // Past the guard, only a pass that began then counts: one that drained
        // the box earlier may have come before the box made the record (a
        // frame queued behind others), and a stalled monitor has said nothing
        // since. So the verdict is the box's, however long the host stalled.
        const Clock::time_point lateFrom = std::max(windowFrom + window, guard);
        const bool mayBeQuiet = rule.quietPasses > 0 && _armed && (_quietNeedsRecord ? _recordCame : true);
        if (mayBeQuiet && _quietPasses >= rule.quietPasses && _lastQuietPassBegan >= windowFrom + window)
            return WAIT_QUIET;
        if (_feedEndStatus != 0)
            return WAIT_FEED_ENDED;
        // A monitor that stalled past the guard polls once where it would
        // have polled many times: on a box that says nothing when nobody
        // answered, one quiet pass begun then says what they would have.
        if (mayBeQuiet && _quietPasses > 0 && _lastQuietPassBegan >= lateFrom)
            return WAIT_QUIET;
        const Clock::time_point now = Clock::now();
        if (_armed && _lastDrainedPassBegan >= lateFrom)
            return WAIT_GUARD;
        if (now >= rule.backstop)
            return WAIT_BACKSTOP;
        Clock::waitUntil(_arrived, locker, now < guard ? std::min(guard, rule.backstop) : rule.backstop);
    }
}

bool PacketMutex::waitForReplyIndex(int timeoutMs)
{
    _taken.reset();
    std::unique_lock<std::mutex> locker(_mutex);
    _arrived.wait_for(
        locker, std::chrono::milliseconds(qMax(0, timeoutMs)), [this] { return !_pending.empty(); });
    if (_pending.empty())
        return true;
    _taken = std::move(_pending.front());
    _pending.pop_front();
    return false;
}

int PacketMutex::pendingCount() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return static_cast<int>(_pending.size());
}

} // namespace tarvesk::proto
