/*
 * Holds planned faults in queues and counters and uses them up as the box asks for them. Planning
 * methods append to a queue or replace a single plan; the take methods look only at a queue's
 * front, so plans of one kind take effect in the order they were made, and one planned for ever
 * hides those behind it.
 */
#include "sim_faults.h"

namespace tarvesk::sim {

void SimFaults::failNext(SimCall call, int libusbError, int times)
{
    if (times != 0)
        _callErrors[static_cast<int>(call)].push_back({libusbError, times});
}

void SimFaults::slowNext(SimCall call, int ms, int times)
{
    if (times != 0)
        _callDelays[static_cast<int>(call)].push_back({qMax(0, ms), times});
}

void SimFaults::shortReplies(int bytes, int times)
{
    if (times != 0)
        _shortReplies.push_back({qBound(0, bytes, 63), times});
}

void SimFaults::notReady(int command, quint8 byte1, int times)
{
    if (times != 0)
        _notReady.push_back({command, byte1, times});
}

void SimFaults::unsupported(int command, int times)
{
    if (times != 0)
        _unsupported.push_back({command, times});
}

void SimFaults::dropRecords(int count)
{
    dropRecordsAfter(0, count);
}

void SimFaults::dropRecordsAfter(int after, int count)
{
    _keepBeforeDrop = qMax(0, after);
    _dropRecords = count;
}

void SimFaults::delayRecords(int polls)
{
    _recordDelay = qMax(0, polls);
}

void SimFaults::setSplitPasses(bool on)
{
    _splitPasses = on;
}

void SimFaults::setEndlessPass(bool on)
{
    _endlessPass = on;
}

void SimFaults::clear()
{
    *this = SimFaults();
}

// Leaves *value alone when the queue is empty, so callers preset it to their "no fault" value. An
// entry with times 2 drops to 1 on the first take and is removed by the second; a negative count
// is not decremented and stays in front.
bool SimFaults::take(std::deque<Planned>& queue, int* value)
{
    if (queue.empty())
        return false;
    Planned& next = queue.front();
    *value = next.value;
    if (next.times > 0 && --next.times == 0)
        queue.pop_front();
    return true;
}

int SimFaults::takeCallError(SimCall call)
{
    int error = 0;
    take(_callErrors[static_cast<int>(call)], &error);
    return error;
}

void SimFaults::failPolls(int libusbError, int times)
{
    if (times != 0)
        _pollErrors.push_back({libusbError, times});
}

void SimFaults::failPollsAfter(int after, int libusbError, int times)
{
    _pollsBeforeFail = qMax(0, after);
    failPolls(libusbError, times);
}

void SimFaults::failPollsFor(int after, int libusbError, int ms)
{
    // Replaces an earlier plan, even one that has already begun.
    _pollsFor = ForAWhile {-1, qMax(0, after), libusbError, qMax(0, ms), false, {}};
}

void SimFaults::failRepliesFor(int command, int after, int libusbError, int ms)
{
    _repliesFor = ForAWhile {command, qMax(0, after), libusbError, qMax(0, ms), false, {}};
}

// The time runs from the first failure, not from the planning: with after = 2, two counting calls
// pass and the third sets `until`. Once begun, calls that do not count fail too, until the time is
// up and the plan is reset.
int SimFaults::take(ForAWhile& plan, bool counts)
{
    if (plan.error == 0)
        return 0;
    if (!plan.begun) {
        if (!counts)
            return 0;
        if (plan.after > 0) {
            --plan.after;
            return 0;
        }
        plan.begun = true;
        plan.until = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan.ms);
    }
    if (std::chrono::steady_clock::now() < plan.until)
        return plan.error;
    plan = ForAWhile();
    return 0;
}

int SimFaults::takeReplyError(quint8 command)
{
    return take(_repliesFor, _repliesFor.command < 0 || _repliesFor.command == command);
}

int SimFaults::takePollError()
{
    // Asked first, so polls failed by the timed plan neither count down _pollsBeforeFail nor use
    // up a queued error.
    if (const int error = take(_pollsFor, true))
        return error;
    if (!_pollErrors.empty() && _pollsBeforeFail > 0) {
        --_pollsBeforeFail;
        return 0;
    }
    int error = 0;
    take(_pollErrors, &error);
    return error;
}

int SimFaults::takeCallDelay(SimCall call)
{
    int ms = 0;
    take(_callDelays[static_cast<int>(call)], &ms);
    return ms;
}

int SimFaults::takeShortReply()
{
    int bytes = -1;
    take(_shortReplies, &bytes);
    return bytes;
}

bool SimFaults::takeNotReady(int command, quint8* byte1)
{
    if (_notReady.empty())
        return false;
    NotReady& next = _notReady.front();
    // A front entry for another command is left in place and holds back the entries behind it.
    if (next.command >= 0 && next.command != command)
        return false;
    *byte1 = next.byte1;
    if (next.times > 0 && --next.times == 0)
        _notReady.pop_front();
    return true;
}

bool SimFaults::takeUnsupported(int command)
{
    if (_unsupported.empty())
        return false;
    Planned& next = _unsupported.front();
    if (next.value >= 0 && next.value != command)
        return false;
    if (next.times > 0 && --next.times == 0)
        _unsupported.pop_front();
    return true;
}

bool SimFaults::takeDropRecord()
{
    if (_dropRecords == 0)
        return false;
    // Counted down only while a drop is planned; with 2 kept and 1 dropped, the third record is
    // lost.
    if (_keepBeforeDrop > 0) {
        --_keepBeforeDrop;
        return false;
    }
    if (_dropRecords > 0)
        --_dropRecords;
    return true;
}

} // namespace tarvesk::sim
