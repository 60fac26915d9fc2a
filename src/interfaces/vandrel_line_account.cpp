#include "interfaces/vandrel_line_account.h"

#include "core/itf_error.h"

#include <algorithm>

namespace tarvesk::itf {

quint64 VandrelLineAccount::recordsReported() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _records;
}

void VandrelLineAccount::lostUnreported(quint64 recordsBefore)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // A record that came meanwhile (also after the wait gave up, before its
    // sender said so) shows the box reporting: the next loss is waited for.
    if (_records == recordsBefore)
        _silent = true;
}

bool VandrelLineAccount::silentSinceLoss() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _silent;
}

VandrelLineAccount::Given VandrelLineAccount::giveGoingOut(Clock::time_point now)
{
    std::lock_guard<std::mutex> locker(_mutex);
    return giveLocked(now);
}

VandrelLineAccount::Given VandrelLineAccount::giveLocked(Clock::time_point now)
{
    if (_nextFrame == 0)
        ++_nextFrame; // nothing told to go out: a frame of its own
    // Given once, at the first reader's word (the rest read its due times).
    if (_given.frame != _nextFrame - 1) {
        _given = Given();
        _given.frame = _nextFrame - 1;
        _given.due = _line.give(_given.frame, _goingOut, now, &_given.unfollowed);
    }
    if (const std::optional<Due> due = _line.dueOf(_given.frame))
        _given.due = *due;
    return _given;
}

void VandrelLineAccount::dmxFrameGoesOut(const VandrelDmxLine::Timing& timing)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _goingOut = timing;
    ++_nextFrame;
}

void VandrelLineAccount::dmxFrameGiven(quint8, bool whole, Clock::time_point now)
{
    std::lock_guard<std::mutex> locker(_mutex);
    const Given given = giveLocked(now);
    if (whole)
        _line.wholeAt(given.frame, now);
}

void VandrelLineAccount::ownRecorded(FrameId frame, Clock::time_point now)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _line.ownRecorded(frame, carriedBy(now));
    _lineMoved.notify_all();
}

void VandrelLineAccount::answerRecorded(FrameId frame, Clock::time_point now)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _line.answerRecorded(frame, carriedBy(now));
    _lineMoved.notify_all();
}

VandrelLineAccount::Clock::time_point VandrelLineAccount::carriedBy(Clock::time_point now) const
{
    // A reader recognises a record once the account placed it, or later: the
    // newest record placed was made no sooner, so its latest place bounds
    // when the line carried the frame. After a stall that is long before we
    // read it.
    return _lastPlaced.placed() ? std::min(now, _clock.refined(_lastPlaced).latest) : now;
}

std::optional<VandrelLineAccount::Due> VandrelLineAccount::dueOf(FrameId frame) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _line.dueOf(frame);
}

VandrelLineAccount::Clock::time_point VandrelLineAccount::lineFreeAt() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _line.lineFreeAt();
}

void VandrelLineAccount::waitForRoomOnLine()
{
    std::unique_lock<std::mutex> locker(_mutex);
    for (;;) {
        Clock::time_point firstOff;
        if (_line.queuedAt(Clock::now(), firstOff) < MaxQueued)
            return;
        Clock::waitUntil(_lineMoved, locker, firstOff);
    }
}

bool VandrelLineAccount::hasRoomOnLine() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    Clock::time_point firstOff;
    return _line.queuedAt(Clock::now(), firstOff) < MaxQueued;
}

void VandrelLineAccount::passCompleted(Clock::time_point began)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _clock.drainedAt(began);
    _line.passCompleted(began);
    _lineMoved.notify_all();
}

bool VandrelLineAccount::takeRecord(const proto::RawPacket& record, Clock::time_point now)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _lastPlaced = _clock.place(quint8(record.getIndex()), record.getTimeSinceLast(), now);
    ++_records;
    _silent = false;
    return false;
}

VandrelLineAccount::Placed VandrelLineAccount::lastPlaced() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _lastPlaced;
}

VandrelLineAccount::Placed VandrelLineAccount::placedNow(const Placed& record) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _clock.refined(record);
}

VandrelLineAccount::Apart VandrelLineAccount::apart(const Placed& earlier, const Placed& later) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    Apart apart;
    if (_clock.apart(earlier, later, &apart))
        return apart;
    const Placed first = _clock.refined(earlier);
    const Placed second = _clock.refined(later);
    apart.least = std::max(second.earliest - first.latest, VandrelRecordClock::floorApart(earlier, later));
    apart.most = second.latest - first.earliest;
    return apart;
}

void VandrelLineAccount::primedThrough(quint8, bool)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _clock.breakChain();
}

void VandrelLineAccount::pollFailed(const proto::FailedPoll& poll)
{
    if (poll.status == core::ITF_ERR_PACKET_LENGTH)
        streamBroken();
}

void VandrelLineAccount::streamBroken()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _clock.breakChain();
}

void VandrelLineAccount::primingDrained(Clock::time_point began)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _clock.drainedAt(began);
}

void VandrelLineAccount::feedEnded(int status)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Whatever the box reports next, after a feed that ended or polls that
    // began anew, does not follow on from what it reported before.
    _clock.breakChain();
    if (status != 0) {
        _silent = false;
        _ended = true;
        return;
    }
    // Polling only restarted (a new interval): the line goes on.
    if (!_ended)
        return;
    _ended = false;
    _line.clear();
    _given = Given();
}

} // namespace tarvesk::itf
