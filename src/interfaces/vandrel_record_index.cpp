#include "interfaces/vandrel_record_index.h"

#include "core/itf_error.h"
#include "log/logging_categories.h"
#include "protocol/packet_mutex.h"
#include "protocol/raw_packet.h"

#include <algorithm>

namespace tarvesk::itf {

namespace {

bool sameByte(VandrelRecordIndex::Count a, VandrelRecordIndex::Count b)
{
    return (a & 0xFF) == (b & 0xFF);
}

} // namespace

VandrelRecordIndex::Count VandrelRecordIndex::floor() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return std::max(_givenNext, _anchor == Anchor::Record ? _reported + 1 : Count(0));
}

VandrelRecordIndex::Count VandrelRecordIndex::given(quint8 index, Count floorBefore, bool answerExpected)
{
    std::lock_guard<std::mutex> locker(_mutex);
    const Count count = countGiven(index, floorBefore);
    _newestGiven = true;
    _givenNext = std::max(_givenNext, count + 2);
    _lastGiven = count;
    _lastGivenAt = Clock::now();
    if (_goingOut.ownPort) {
        _ownPortGiven.push_back(count);
        if (int(_ownPortGiven.size()) > MaxOnLine)
            _ownPortGiven.pop_front();
    }
    const VandrelLineAccount::Given onTheLine = _account->giveGoingOut(_lastGivenAt);
    if (_anchor == Anchor::None) {
        // Nothing reported yet: whatever the box recorded before is older.
        _anchor = Anchor::Given;
        _firstGiven = count;
    }
    follow(count, onTheLine, answerExpected);
    closeUntold(count);
    if (_await.waiter)
        keepSinceAwait(_await.givenSince, count);
    return count;
}

void VandrelRecordIndex::closeUntold(Count next)
{
    // The frames untold since the last one given took counts below this one's.
    if (_untoldOpen == 0)
        return;
    const bool spanKnown = _untoldOpenFloor >= 0 && next - _untoldOpenFloor < Wrap;
    for (Count slot = spanKnown ? _untoldOpenFloor : next - Wrap; slot < next; ++slot)
        _unfollowed[size_t(slot & 0xFF)].ports |= _untoldOpen;
    _untoldOpen = 0;
    _untoldOpenFloor = -1;
}

VandrelRecordIndex::Count VandrelRecordIndex::countGiven(quint8 index, Count floorBefore)
{
    // The box counts on from where it was: the first count with this byte at
    // or above the floor. Records reported since the frame went out may be its
    // own, so the floor is taken before it went out. When nothing anchored the
    // count then (no frame given, nothing reported), the records reported
    // meanwhile are the feed's first: older than the frame, or among the few
    // the box numbered after it while it was still sending it.
    const bool firstRecordsMeanwhile = _lastGiven < 0 && _firstReported >= 0 && floorBefore <= _firstReported;
    Count count = VandrelLineAccount::atOrAbove(index, firstRecordsMeanwhile ? _firstReported - Behind : floorBefore);
    if (_firstRead == FirstRead::Ahead && _lastGiven == _firstGiven && _sinceFirstOwn >= 0) {
        // The box gave the second frame an index below records read as
        // numbered after the first one and reported before its own record
        // (which came at its count): those lay more than the first frame's
        // window before it (a long run lost up to it), not a wrap of lost
        // records after it. Reading them so is harmless to a waiter either
        // way: no DMX frame of this feed is older than the first.
        const Count next = VandrelLineAccount::atOrAbove(index, _givenNext);
        if (next <= _reported && next > _sinceFirstOwn) {
            _reported = std::max(_sinceFirstOwn, _givenNext - 1);
            _lineReported = _reported;
            count = next;
        }
    }
    if (_firstRead == FirstRead::Ahead)
        _firstRead = FirstRead::Settled;
    return count;
}

void VandrelRecordIndex::follow(Count count, const VandrelLineAccount::Given& onTheLine, bool answerExpected)
{
    // The frames followed one by one are those the box's account follows:
    // the newest, as many as its bound allows. The one it gave up for this
    // one is followed by byte from now on.
    const auto gaveUp = std::find_if(_onLine.begin(), _onLine.end(),
        [&onTheLine](const OnLine& frame) { return frame.frame == onTheLine.unfollowed.own; });
    if (onTheLine.unfollowed.own >= 0 && gaveUp != _onLine.end()) {
        unfollow(*gaveUp, onTheLine.unfollowed.due.recorded);
        leaveOnLine(*gaveUp);
        _onLine.erase(gaveUp);
    }
    _onLine.push_back({count, onTheLine.frame, _lastGivenAt, answerExpected, _goingOut.ownPort});
    // Its records may have come while it went out, before its count was
    // known: they came (a line frame still to be recorded would otherwise
    // hold the frames after it back, see sinceGivenQueued).
    const auto cameEarly = [this](Count c) {
        return std::find(_readWhileGoingOut.begin(), _readWhileGoingOut.end(), c) != _readWhileGoingOut.end();
    };
    _onLine.back().seen.own = cameEarly(count);
    _onLine.back().seen.answer = answerExpected && cameEarly(count + 1);
    _readWhileGoingOut.clear();
    // (The account follows every frame given, so this holds at once as a rule.)
    while (int(_onLine.size()) > MaxOnLine) {
        const std::optional<VandrelDmxLine::Due> due = _account->dueOf(_onLine.front().frame);
        unfollow(_onLine.front(), due ? due->recorded : Clock::time_point());
        leaveOnLine(_onLine.front());
        _onLine.pop_front();
    }
}

void VandrelRecordIndex::unfollow(const OnLine& frame, Clock::time_point recordedBy)
{
    // Its records still to come: any with one of their bytes may be its.
    const bool ownToCome = !frame.seen.own;
    const bool answerToCome = frame.answerExpected && !frame.seen.answer;
    if (!ownToCome && !answerToCome)
        return;
    _untraced.until(recordedBy);
    const auto keepOldest = [](Count& oldest, Count slot) { oldest = oldest < 0 ? slot : std::min(oldest, slot); };
    if (ownToCome)
        keepOldest(_unfollowed[size_t(frame.own & 0xFF)].oldestOwn, frame.own);
    for (Count slot = frame.own; slot <= frame.own + 1; ++slot) {
        if (slot == frame.own ? !ownToCome : !answerToCome)
            continue;
        ByByte& byte = _unfollowed[size_t(slot & 0xFF)];
        keepOldest(byte.oldest, slot);
        byte.ports |= frame.ownPort ? OwnPort : LinePort;
    }
    keepOldest(_oldestUnfollowed, frame.own);
    // Kept until a drained pass begins after it was given up.
    _unfollowedAt = _lastGivenAt;
}

VandrelLineAccount::FrameId VandrelRecordIndex::frameIdOf(Count frame) const
{
    const auto id = std::find_if(_onLine.begin(), _onLine.end(), [frame](const OnLine& f) { return f.own == frame; });
    return id == _onLine.end() ? -1 : id->frame;
}

VandrelRecordIndex::Seen& VandrelRecordIndex::awaitedSeen()
{
    const VandrelLineAccount::FrameId followed = _await.followed;
    const auto entry = std::find_if(
        _onLine.begin(), _onLine.end(), [followed](const OnLine& f) { return followed >= 0 && f.frame == followed; });
    return entry == _onLine.end() ? _await.seen : entry->seen;
}

const VandrelRecordIndex::Seen& VandrelRecordIndex::awaitedSeen() const
{
    return const_cast<VandrelRecordIndex*>(this)->awaitedSeen();
}

void VandrelRecordIndex::leaveOnLine(const OnLine& frame)
{
    if (_await.followed < 0 || frame.frame != _await.followed)
        return;
    _await.seen = frame.seen;
    _await.followed = -1;
}

bool VandrelRecordIndex::OnLine::toCome(Count count) const
{
    return (count == own && !seen.own) || (count == own + 1 && answerExpected && !seen.answer);
}

bool VandrelRecordIndex::recordToCome(Count count) const
{
    return std::any_of(
        _onLine.begin(), _onLine.end(), [count](const OnLine& frame) { return frame.toCome(count); });
}

VandrelRecordIndex::Count VandrelRecordIndex::newestLineRecorded() const
{
    Count newest = -1;
    for (const OnLine& frame : _onLine) {
        if (!frame.ownPort && frame.seen.own)
            newest = std::max(newest, frame.own);
    }
    return newest;
}

bool VandrelRecordIndex::lineRecordToCome(Count count) const
{
    // The box records its line frames in the order it put them on the line,
    // each with its answer before the next goes on: once a line frame given
    // later was recorded, nothing of the earlier ones comes any more.
    const Count newest = newestLineRecorded();
    return std::any_of(_onLine.begin(), _onLine.end(),
        [count, newest](const OnLine& frame) { return !frame.ownPort && frame.own >= newest && frame.toCome(count); });
}

bool VandrelRecordIndex::sinceGivenQueued() const
{
    const Count newest = newestLineRecorded();
    return !_goingOut.ownPort && (_untoldOpen & OwnPort) == 0
        && std::any_of(_onLine.begin(), _onLine.end(),
            [newest](const OnLine& frame) { return !frame.ownPort && !frame.seen.own && frame.own > newest; });
}

bool VandrelRecordIndex::newerThanGiven(Count count) const
{
    return count > _lastGiven + 1 && (_newestGiven || sinceGivenQueued());
}

bool VandrelRecordIndex::lineRecordMayCome(Count count) const
{
    if (lineRecordToCome(count))
        return true;
    // A line frame untold before the last one given, queued behind the
    // frames given before it, may still be recorded at a count between
    // those given around it. Not while a line frame untold since the last
    // one given may lie at the count read itself, unless it is queued behind
    // a line frame still to be recorded (see sinceGivenQueued); a frame for
    // the box's own controller untold since is recorded at once, numbered
    // after the records reported when it went out, so its record is not one
    // read a wrap below them.
    return _untraced.held() && ((_untoldOpen & LinePort) == 0 || sinceGivenQueued()) && _untoldFloor >= 0
        && count >= _untoldFloor && count < _lastGiven && (_unfollowed[size_t(count & 0xFF)].ports & LinePort) != 0;
}

bool VandrelRecordIndex::ownPortCount(Count count) const
{
    return std::any_of(_ownPortGiven.begin(), _ownPortGiven.end(),
        [count](Count frame) { return count == frame || count == frame + 1; });
}

bool VandrelRecordIndex::onAGivenCount(Count count) const
{
    // The box numbers a DMX frame's answer slot whether or not it awaits an
    // answer. Of the frames not followed one by one, the oldest with a byte;
    // the slot after such a frame's own count is its answer's, but the one
    // after an answer's is some other record's.
    const auto unfollowedAt = [this](Count c) { return c >= 0 && _unfollowed[size_t(c & 0xFF)].oldest == c; };
    const auto unfollowedOwnAt = [this](Count c) { return c >= 0 && _unfollowed[size_t(c & 0xFF)].oldestOwn == c; };
    return count >= 0
        && (unfollowedAt(count) || unfollowedOwnAt(count - 1)
            || std::any_of(_onLine.begin(), _onLine.end(),
                [count](const OnLine& frame) { return count == frame.own || count == frame.own + 1; }));
}

void VandrelRecordIndex::forgetUnfollowed()
{
    for (ByByte& byte : _unfollowed)
        byte.oldest = byte.oldestOwn = byte.came = -1;
    _oldestUnfollowed = -1;
}

void VandrelRecordIndex::forgetUntraced()
{
    _untraced.clear();
    for (ByByte& byte : _unfollowed)
        byte.ports = 0;
    _untoldOpen = 0;
    _untoldOpenFloor = -1;
    _untoldFloor = -1;
}

void VandrelRecordIndex::dmxFrameUntold()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _newestGiven = false;
    const Clock::time_point recorded = _account->giveGoingOut().due.recorded;
    if (_anchor == Anchor::None)
        _untoldBeforeFirst.until(recorded);
    _untraced.until(recorded);
    // Its count is at or above every count given before it went out. (Before
    // anything anchored the count, nothing given says where it lies: it is
    // older than the first frame given, and read so while its records may come.)
    if (_anchor != Anchor::None)
        _untoldFloor = _untoldFloor < 0 ? _givenNext : std::min(_untoldFloor, _givenNext);
    // Its records may have any byte until the next frame is given: the box
    // numbers its frames in the order they reach it, so this one's records
    // lie between the counts given before it and that frame's. (Before
    // anything anchored the count, that span is not known: any byte.)
    const quint8 port = _goingOut.ownPort ? OwnPort : LinePort;
    if (_anchor == Anchor::None) {
        for (ByByte& byte : _unfollowed)
            byte.ports |= port;
        return;
    }
    _untoldOpen |= port;
    _untoldOpenFloor = _untoldOpenFloor < 0 ? _givenNext : std::min(_untoldOpenFloor, _givenNext);
}

VandrelRecordIndex::Count VandrelRecordIndex::ownFrames(Count count)
{
    OnLine* frame = nullptr;
    bool answer = false;
    int frames = 0;
    for (OnLine& onLine : _onLine) {
        if (onLine.toCome(count)) {
            frame = &onLine;
            answer = count != onLine.own;
            frames = 1;
            break;
        }
        if (untracedPorts(count) != 0)
            continue;
        for (const bool isAnswer : {false, true}) {
            if (isAnswer && !onLine.answerExpected)
                continue;
            if (sameByte(onLine.own + isAnswer, count) && !(isAnswer ? onLine.seen.answer : onLine.seen.own)) {
                frame = &onLine;
                answer = isAnswer;
                ++frames;
            }
        }
    }
    if (frames != 1)
        return count;
    (answer ? frame->seen.answer : frame->seen.own) = true;
    // The box records its line frames in the order they were given: the
    // awaited frame's own record, had it been made, came before this one.
    if (_await.waiter && _await.answer >= 0 && _await.onLine && !frame->ownPort && frame->own > _await.answer - 1)
        _await.laterLineRecorded = true;
    // The line's account moves on: the frames after it are on the line from now on.
    if (answer)
        _account->answerRecorded(frame->frame);
    else
        _account->ownRecorded(frame->frame);
    awaitedDueMovedOn();
    return frame->own + answer;
}

void VandrelRecordIndex::awaitedDueMovedOn()
{
    // The awaited frame is carried sooner than estimated: its answer window opens then.
    if (_await.waiter && _await.answer >= 0) {
        if (const std::optional<VandrelDmxLine::Due> due = _account->dueOf(frameIdOf(_await.answer - 1))) {
            _await.waiter->windowOpensBy(due->lineOver);
            if (_await.due)
                _await.due->recorded = std::min(_await.due->recorded, due->recorded);
        }
    }
}

bool VandrelRecordIndex::answerDoubted(Count count)
{
    const char* why = answerInDoubt(count);
    if (!why)
        return false;
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DMX: %1; the answer (index %2) cannot be told from another frame's")
               .arg(QLatin1String(why))
               .arg(_await.answer & 0xFF);
    untellable();
    return true;
}

const char* VandrelRecordIndex::answerInDoubt(Count count) const
{
    // The box records a frame's own record before its answer, and the frames
    // of one port in the order they were given: nothing the awaited frame
    // made, nor an older frame of its port, comes after its answer. (Its own
    // Dorvane controller's frames and the line's overtake each other.)
    if (!_await.held.empty() && count <= _await.answer && !otherPort(count))
        return "a record read at or below the answer's count came after it";
    // A DMX record older than the first frame given is read so only while a
    // frame untold before that one may still be recorded: with the answer's
    // byte, it is that frame's or the answer read a wrap short, and nothing
    // reported tells which.
    if (count < _firstGiven && count < _await.answer && sameByte(count, _await.answer) && _untoldBeforeFirst.held()
        && _untraced.held())
        return "a record with the answer's index may be that of a frame untold before the first one given";
    if (count != _await.answer)
        return nullptr;
    // A frame given a wrap or more after the awaited one has a record with
    // its byte (its own, or the answer slot just before that). Read a wrap
    // short after a long lost run, that record lands on the answer's count,
    // and nothing reported tells the two apart: had records near its real
    // count been read, this one would have been read there too.
    if (_lastGiven >= _await.answer + Wrap - 1)
        return "a frame given a wrap after the awaited one has a record with the answer's index";
    const bool olderToCome = std::any_of(_onLine.begin(), _onLine.end(), [this](const OnLine& frame) {
        return frame.own + 1 < _await.answer && !frame.drainedSince
            && ((!frame.seen.own && sameByte(frame.own, _await.answer))
                || (frame.answerExpected && !frame.seen.answer && sameByte(frame.own + 1, _await.answer)));
    });
    // Of the frames not followed one by one, only the oldest count with the
    // byte is kept: its record is to come unless it was read there, and
    // newer frames' with the byte may lie between it and the answer unless
    // it is a wrap below.
    // As for those followed, only a frame given since the last drained pass
    // began counts (the slot after a frame's own count is its answer's).
    const size_t byte = size_t(_await.answer & 0xFF);
    const Count unfollowed = _unfollowed[byte].oldest;
    const bool unfollowedToCome = unfollowed > _drainedGiven + 1 && unfollowed + 1 < _await.answer
        && !(_unfollowed[byte].came == unfollowed && unfollowed + Wrap == _await.answer);
    return olderToCome || unfollowedToCome
        ? "an older frame on the line has a record with the answer's index to come"
        : nullptr;
}

void VandrelRecordIndex::dmxFrameGoesOut(const VandrelDmxLine::Timing& timing)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _goingOut = timing;
    _newestGiven = false;
    _readWhileGoingOut.clear();
}

VandrelRecordIndex::Clock::time_point VandrelRecordIndex::lineOverAt(Count frame) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    const std::optional<VandrelDmxLine::Due> due = _account->dueOf(frameIdOf(frame));
    return due ? due->lineOver : _account->lineFreeAt();
}

bool VandrelRecordIndex::otherPort(Count count) const
{
    const auto frameOf = [this](Count c) {
        return std::find_if(_onLine.begin(), _onLine.end(),
            [c](const OnLine& frame) { return c == frame.own || c == frame.own + 1; });
    };
    // A frame followed one by one at that count; else, of the frames not
    // followed whose records may still come, the one port all those with a
    // record of that byte are for (0: unknown). A followed frame whose
    // record of that byte came, or that makes none (no answer awaited),
    // makes no other.
    const auto portOf = [&](Count c) -> quint8 {
        const auto frame = frameOf(c);
        if (frame != _onLine.end())
            return frame->ownPort ? OwnPort : LinePort;
        if (!_untraced.held())
            return 0;
        const quint8 ports = untracedPorts(c);
        const bool followedToo = std::any_of(_onLine.begin(), _onLine.end(), [c](const OnLine& f) {
            return (sameByte(f.own, c) && !f.seen.own)
                || (sameByte(f.own + 1, c) && f.answerExpected && !f.seen.answer);
        });
        return ports == OwnPort || ports == LinePort ? (followedToo ? 0 : ports) : 0;
    };
    const quint8 record = portOf(count);
    // The awaited frame's own port is known for the whole wait, also once
    // newer frames pushed it out of those followed one by one.
    const quint8 awaited = _await.onLine ? LinePort : ownPortCount(_await.answer) ? OwnPort : portOf(_await.answer);
    return record != 0 && awaited != 0 && record != awaited;
}

void VandrelRecordIndex::beginAwait(proto::PacketMutex* waiter)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _await = Await(); // nothing of the last wait is kept
    _await.waiter = waiter;
    _await.recordsAtStart = _account->recordsReported();
    _await.sinceKept = true;
}

int VandrelRecordIndex::awaitAnswer(Count answer)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _await.answer = answer;
    _await.givenAt = Clock::now(); // the frame went out before its count was given
    // Kept: the line forgets the frame once its records were due. Records
    // would move it on, but any record ends the silence it serves.
    _await.due = _account->dueOf(frameIdOf(answer - 1));
    const auto awaited
        = std::find_if(_onLine.begin(), _onLine.end(), [answer](const OnLine& f) { return f.own == answer - 1; });
    _await.onLine = awaited != _onLine.end() && !awaited->ownPort;
    // Which of its records came: its entry says, while it is followed.
    _await.followed = awaited != _onLine.end() ? awaited->frame : -1;
    // Quiet passes close its window only once its own record showed the line
    // carried it; when that record was lost, a pass ends the wait (see
    // awaitedOwnRecordLost).
    _await.waiter->quietOnlyOnceRecorded();
    // Of the DMX records reported while the frame went out, only its answer
    // (a quick one) concerns the waiter; the rest were other frames'.
    for (auto& [count, record] : _await.early) {
        const Awaited seen = seenByWaiter(count);
        if (seen == Awaited::Doubted)
            break;
        if (seen == Awaited::Answer)
            _await.held.push_back(std::move(record));
    }
    _await.early.clear();
    return 0;
}

void VandrelRecordIndex::endAwait()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _await = Await(); // nothing of the last wait is kept
}

void VandrelRecordIndex::keepSinceAwait(std::vector<Count>& counts, Count count)
{
    if (!_await.sinceKept)
        return;
    if (counts.size() >= MaxSinceAwait) {
        // Too many to tell a loss by: no slot is shown lost.
        _await.sinceKept = false;
        _await.since.clear();
        _await.givenSince.clear();
        return;
    }
    counts.push_back(count);
}

bool VandrelRecordIndex::mayStillCome(Count count) const
{
    // An answer slot stays empty when nobody answered.
    if (std::find(_await.givenSince.begin(), _await.givenSince.end(), count - 1) != _await.givenSince.end())
        return true;
    const auto frame
        = std::find_if(_onLine.begin(), _onLine.end(), [count](const OnLine& f) { return f.own == count; });
    if (frame == _onLine.end())
        return false; // no frame's own record, or one whose time on the line is over: it never came
    if (frame->seen.own)
        return true;
    // A line frame's own record comes before those of the line frames given after it.
    return frame->ownPort || newestLineRecorded() < frame->own;
}

bool VandrelRecordIndex::answerSlotLost() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    // A frame not followed may have any of the bytes: nothing then shows whose an index was.
    if (_await.answer < 0 || !_await.sinceKept || awaitedSeen().answer || _untraced.held())
        return false;
    Count above = -1;
    for (const Count count : _await.since) {
        if (count > _await.answer && (above < 0 || count < above))
            above = count;
    }
    if (above < 0)
        return false;
    // Every record numbered between the two came before the one above,
    // but a DMX frame's own record, made once its line carried it.
    for (Count count = _await.answer + 1; count < std::min(above, _await.answer + Wrap); ++count) {
        if (!mayStillCome(count))
            return true;
    }
    return false;
}

void VandrelRecordIndex::awaitedFrameUnreported()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _account->lostUnreported(_await.recordsAtStart);
    // The bound has ended this wait: a pass before the sender ends it makes
    // no second verdict on the frame (nor says the silence decided it).
    _await.givenUp = true;
}

bool VandrelRecordIndex::takeRecord(const proto::RawPacket& record)
{
    const auto index = static_cast<quint8>(record.getIndex() & 0xFF);
    const bool dmx = record.getPacketType() == proto::PACKET_TYPE_DMX;
    std::lock_guard<std::mutex> locker(_mutex);
    Count count = readCount(index, dmx);
    // Every DMX record is the service's own, of a frame still on the line
    // when it was recorded: when only one such frame has a record with this
    // byte to come and the count read is none of theirs, the count was read
    // a wrap off (a longer run was lost than the reading window spans, or a
    // frame's count was given a wrap short): the record is that frame's.
    if (dmx)
        count = ownFrames(count);
    if (dmx && !_newestGiven && int(_readWhileGoingOut.size()) < MaxOnLine)
        _readWhileGoingOut.push_back(count);
    noteReported(count, dmx);
    if (_await.waiter)
        keepSinceAwait(_await.since, count);
    if (!_await.waiter || !dmx)
        return false;
    passToWaiter(count, record);
    return true;
}

VandrelRecordIndex::Count VandrelRecordIndex::readCount(quint8 index, bool dmx)
{
    // A frame untold before the first one given may still be recorded: its
    // records are DMX records older than that frame.
    const bool untoldOlder = dmx && _untoldBeforeFirst.held() && _untraced.held();
    switch (_anchor) {
    case Anchor::None:
        return VandrelLineAccount::atOrAbove(index, _givenNext);
    case Anchor::Given:
        return readFromGiven(index, dmx, untoldOlder);
    case Anchor::Record:
        return readFromReported(index, dmx, untoldOlder);
    }
    return index;
}

VandrelRecordIndex::Count VandrelRecordIndex::readFromGiven(quint8 index, bool dmx, bool untoldOlder)
{
    if (dmx) {
        // The service's own frame: the first one's or a later one's, and
        // not one whose time on the line was over before a drained pass
        // began (its records came then, or were lost).
        const Count ours = VandrelLineAccount::atOrAbove(index, oldestToCome());
        // Unless that reads newer than every frame given: then it is a frame's
        // the box took before the first one given, older than all of them
        // (one it still carried on its line when it was opened anew, and
        // recorded after the priming drained it).
        if (!untoldOlder)
            return newerThanGiven(ours) ? ours - Wrap : ours;
        // While one untold before the first may still be recorded, the record
        // still to come of a frame given since is that frame's (its record
        // would otherwise be read far below the first); but not the awaited
        // answer, which may be the older frame's read a wrap short.
        if (recordToCome(ours) && ours != _await.answer)
            return ours;
    }
    if (_settledGiven >= 0 && !untoldOlder) {
        // A drained pass began after that frame went out: every record
        // older than it was reported (none was) or lost, and this one
        // was numbered after it.
        return VandrelLineAccount::atOrAbove(index, _settledGiven + 2);
    }
    // The first frame's own record, one older than it, or one of the few
    // the box numbered after it while it was still sending it. (A DMX
    // record too, while one of a frame untold before the first one may
    // come: that one is older than the first.)
    const Count count = VandrelLineAccount::atOrAbove(index, _firstGiven + Behind - (Wrap - 1));
    _firstRead = !untoldOlder && count < _firstGiven ? FirstRead::Older
        : count > _firstGiven + 1                    ? FirstRead::Ahead
                                                     : FirstRead::Settled;
    return count;
}

VandrelRecordIndex::Count VandrelRecordIndex::readFromReported(quint8 index, bool dmx, bool untoldOlder)
{
    Count count = VandrelLineAccount::nearHighest(index, _reported);
    if (dmx && _firstRead != FirstRead::Older && _newestGiven && count > _lastGiven + 1 && _lineReported >= 0
        && _lineReported < _reported) {
        // No DMX record is newer than the newest frame given (its answer)
        // unless a frame went out since whose index is not known yet, or
        // the frames were given a wrap short. Here the count reached so
        // far is the box's own controller's, which records its frames at
        // once while line frames given before them may still be queued on
        // the line: this one is read from the line's records, not a wrap
        // ahead of them.
        count = VandrelLineAccount::nearHighest(index, _lineReported);
    }
    if (dmx && _firstRead != FirstRead::Older && count > _lastGiven + 1 && lineRecordMayCome(count - Wrap)) {
        // Nor is it when a wrap lower it is the record still to come of a
        // line frame followed one by one, queued further behind than the
        // reading's window while records were reported ahead of it (the own
        // controller's, or those of a frame whose index is not known; also
        // while a frame goes out): a frame going out, or one untold, would
        // otherwise have been numbered after a run of records that never came.
        count -= Wrap;
    }
    if (dmx && !untoldOlder && newerThanGiven(count) && count - Wrap < _firstGiven) {
        // Nor is it a record of a frame given since the start: it is a frame's
        // the box took before the first one given (see readFromGiven),
        // reported behind records numbered after it.
        count -= Wrap;
    }
    if (untoldOlder && _newestGiven && count > _lastGiven + 1) {
        // Nor is it a record of a frame not known here: the one untold before
        // the first frame given, queued on the line while the box's own
        // controller's frames given after it were recorded at once, reports
        // as far back as they reach.
        return VandrelLineAccount::atOrAbove(index, _firstGiven + Behind - (Wrap - 1));
    }
    if (_firstRead == FirstRead::Older && dmx && !untoldOlder) {
        // The first record read as older than the first frame lay after a
        // lost run, when a DMX record of a frame given since reads older too:
        // everything since was read a wrap too low. (One that would read
        // newer than every frame given is older than the first: a frame's the
        // box took before it, which shows nothing of the first record.)
        const Count ours = VandrelLineAccount::atOrAbove(index, _firstGiven);
        if (count >= _firstGiven || !newerThanGiven(ours))
            _firstRead = FirstRead::Settled;
        if (count < _firstGiven && !newerThanGiven(ours)) {
            const Count shift = ours - count;
            count += shift;
            _reported += shift;
            _lineReported = _reported;
            _firstReported += shift;
            _await.sinceKept = false; // what was kept may have been read a wrap short too
        }
    }
    return count;
}

void VandrelRecordIndex::noteReported(Count count, bool dmx)
{
    // The box numbers each record once: a DMX record read at the count of a
    // frame not followed one by one is that frame's, as for a followed one.
    if (dmx && count >= 0 && _unfollowed[size_t(count & 0xFF)].oldest == count)
        _unfollowed[size_t(count & 0xFF)].came = count;
    if (_firstReported < 0)
        _firstReported = count;
    if (_sinceFirstOwn >= 0 || (dmx && _firstGiven >= 0 && (count == _firstGiven || count == _firstGiven + 1)))
        _sinceFirstOwn = std::max(_sinceFirstOwn, count);
    if (!(dmx && ownPortCount(count)))
        _lineReported = _anchor == Anchor::Record ? std::max(_lineReported, count) : count;
    if (!dmx) {
        _otherReported = std::max(_otherReported, count);
        // Not only the highest: any record of no DMX frame read at a given
        // count shows the reading a wrap short since.
        _otherOnGiven = _otherOnGiven || onAGivenCount(count);
    }
    _reported = _anchor == Anchor::Record ? std::max(_reported, count) : count;
    _anchor = Anchor::Record;
}

void VandrelRecordIndex::passToWaiter(Count count, const proto::RawPacket& record)
{
    if (_await.untellable || _await.givenUp)
        return; // the wait has failed: nothing more reaches it
    if (_await.answer < 0) {
        // Kept back until the awaited answer's count is known.
        _await.early.emplace_back(count, std::unique_ptr<proto::RawPacket>(record.clone()));
        if (int(_await.early.size()) > MaxEarly)
            _await.early.erase(_await.early.begin());
        return;
    }
    switch (seenByWaiter(count)) {
    case Awaited::Doubted:
    case Awaited::PassedOver:
        return;
    case Awaited::Answer:
        if (!_await.confirmed) {
            _await.held.emplace_back(record.clone());
            return;
        }
        break;
    case Awaited::Other:
        break;
    }
    _await.waiter->checkPacket(&record);
}

VandrelRecordIndex::Awaited VandrelRecordIndex::seenByWaiter(Count count)
{
    if (answerDoubted(count))
        return Awaited::Doubted;
    if (count == _await.answer - 1) {
        awaitedSeen().own = true;
        _await.waiter->windowFromNow(); // carried: the answer comes within its window from here
    }
    if (count == _await.answer) {
        awaitedSeen().answer = true;
        return Awaited::Answer;
    }
    if (sameByte(count, _await.answer)) {
        // An older frame's: for the packet log only (unless the count was
        // read short: see passCompleted).
        _await.passedOver = true;
        return Awaited::PassedOver;
    }
    return Awaited::Other;
}

void VandrelRecordIndex::passCompleted(Clock::time_point began)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // Before frames leave the line: their counts were given all the same.
    const bool readOnGiven = _reported < _lastGiven && (_otherOnGiven || onAGivenCount(_otherReported));
    if (_anchor == Anchor::Given && began > _lastGivenAt)
        _settledGiven = _lastGiven;
    leaveTheLine(began);
    if (_anchor == Anchor::Record && _lastGiven >= 0 && began > _lastGivenAt && recountAfterLongRun(readOnGiven))
        return;
    if (givenUpWhileSilent(began) || awaitedOwnRecordLost(began))
        return;
    settleAwaited(began);
}

void VandrelRecordIndex::leaveTheLine(Clock::time_point began)
{
    // Each frame by its own time: one whose records may come late (a frame
    // for the box's own controller that it may pass on to the line) keeps
    // none of the frames after it on the line.
    if (_lastGiven >= 0 && _lastGivenAt < began)
        _drainedGiven = std::max(_drainedGiven, _lastGiven);
    // The box's account, fed first, forgot those whose records were due by
    // then: when a frame's records are due is the account's alone (it moves
    // it on as records show the line carried the frames, and back to a
    // frame's chain's end).
    _onLine.erase(std::remove_if(_onLine.begin(), _onLine.end(),
                      [this](const OnLine& frame) {
                          const bool off = !_account->dueOf(frame.frame);
                          if (off)
                              leaveOnLine(frame);
                          return off;
                      }),
        _onLine.end());
    for (OnLine& frame : _onLine) {
        frame.drainedSince = frame.drainedSince || frame.givenAt < began;
        if (frame.drainedSince)
            _drainedGiven = std::max(_drainedGiven, frame.own);
    }
    if (_oldestUnfollowed >= 0 && _unfollowedAt < began)
        forgetUnfollowed();
    // Once a drained pass began after the frames untold before the first
    // one given were recorded, none of their records is to come: a frame
    // untold later keeps its own records in doubt, not theirs.
    _untoldBeforeFirst.endsAt(began);
    if (_untraced.endsAt(began))
        forgetUntraced();
}

bool VandrelRecordIndex::recountAfterLongRun(bool readOnGiven)
{
    // The box had reported all but the last few records older than the
    // frame given last: a count further behind it lost a long run, which
    // reached up to that frame (it may still be on the line, its records
    // to come). The count goes on from just below it. Had the records
    // reported last been numbered after the frame instead, read a wrap
    // short, the count would then stay short of them, by less than a wrap,
    // and read the records to come after them consistently; the frame's
    // own records, though, must not be read a wrap ahead of it. The same
    // when a record of no DMX frame was read at a count the box gave to a
    // frame still on the line: the run reached past the frames given
    // since, and what came after it was read a wrap short, however close
    // to the last frame.
    if (_reported < _lastGiven - Settled || readOnGiven) {
        // That record, no DMX frame's, came at least a wrap later than read.
        _reported = std::max(_lastGiven - 1, readOnGiven ? _otherReported + Wrap : Count(0));
        _await.sinceKept = false; // what was kept may have been read short too
        _otherReported = -1;
        _otherOnGiven = false;
        _lineReported = _reported;
        if (_firstRead == FirstRead::Older)
            _firstRead = FirstRead::Settled;
        // A record with the awaited answer's byte, passed over as an
        // older frame's, may have been read short too, or be an older
        // frame's after all (a long run lost after it): which, the
        // count cannot tell.
        if (_await.passedOver && _await.waiter && _await.answer >= 0 && !_await.confirmed && !_await.untellable) {
            qCWarning(service::loggerGlog()).noquote()
                << QStringLiteral(GLOG_PREFIX "DMX: the box lost a long run of records; a record with "
                                              "the answer's index (%1) cannot be told from an older frame's")
                       .arg(_await.answer & 0xFF);
            untellable();
            return true;
        }
    }
    _otherOnGiven = false; // judged: what comes next is read anew
    return false;
}

bool VandrelRecordIndex::givenUpWhileSilent(Clock::time_point began)
{
    if (!_await.waiter || _await.answer < 0 || _await.untellable || _await.givenUp)
        return false;
    // The box reports nothing since it lost a frame's records (the DALI
    // side's or an awaited DMX frame's): none of this frame's came by the time
    // they were due either. The bounded wait was paid once for this loss; it
    // is not paid again.
    if (!(_account->silentSinceLoss() && began > _await.givenAt && _await.due && _await.due->recorded <= began))
        return false;
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DMX: the box reported nothing since it lost a frame's records; "
                                      "none came for the frame of index %1 by the time they were due")
               .arg((_await.answer - 1) & 0xFF);
    _await.held.clear();
    _await.givenUp = true;
    _await.waiter->endFeed(core::ITF_ERR_TIMEOUT);
    return true;
}

bool VandrelRecordIndex::awaitedOwnRecordLost(Clock::time_point began)
{
    if (!_await.waiter || _await.answer < 0 || _await.untellable || _await.givenUp || awaitedSeen().own
        || awaitedSeen().answer)
        return false;
    // The box records every frame once its line carried it, and its line
    // frames in order: its own record, not come by the time it was due, or
    // before that of a line frame given after it, was lost, and its answer
    // may have been lost with it. "No answer" would be false.
    const bool due = _await.due && began > _await.givenAt && began >= _await.due->recorded;
    if (!due && !_await.laterLineRecorded)
        return false;
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DMX: the box lost the records of the frame of index %1 (its own record "
                                      "never came, %2)")
               .arg((_await.answer - 1) & 0xFF)
               .arg(due ? QStringLiteral("by the time it was due")
                        : QStringLiteral("though a line frame given after it was recorded"));
    _account->lostUnreported(_await.recordsAtStart);
    _await.held.clear();
    _await.givenUp = true;
    _await.waiter->endFeed(core::ITF_ERR_TIMEOUT);
    return true;
}

void VandrelRecordIndex::settleAwaited(Clock::time_point began)
{
    if (!_await.waiter || _await.answer < 0 || _await.confirmed || _await.untellable || began <= _await.givenAt)
        return;
    // Every record older than the awaited frame is reported now. Its count was
    // read as the first with its byte at or above the floor; it is that one
    // unless a wrap's worth of counts lies between the floor and the last one
    // reported.
    const Count frame = _await.answer - 1;
    if (_reported < frame + Wrap) {
        _await.confirmed = true;
        for (const auto& record : _await.held)
            _await.waiter->checkPacket(record.get());
        _await.held.clear();
        return;
    }
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DMX: the box reported %1 indices up to and past the frame's count; "
                                      "its answer (index %2) cannot be told from an older frame's")
               .arg(_reported - frame)
               .arg(_await.answer & 0xFF);
    untellable();
}

void VandrelRecordIndex::untellable()
{
    _await.held.clear();
    _await.untellable = true;
    _await.waiter->endFeed(core::ITF_ERR_PACKET_NOT_ANSWER);
}

void VandrelRecordIndex::feedEnded(int status)
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (status != 0) {
        _ended = true;
        return;
    }
    // Polling only restarted (a new interval): the count goes on.
    if (!_ended)
        return;
    _ended = false;
    _anchor = Anchor::None;
    _reported = -1;
    _lineReported = -1;
    _otherReported = -1;
    _otherOnGiven = false;
    _ownPortGiven.clear();
    _firstGiven = -1;
    _firstReported = -1;
    _givenNext = 0;
    _lastGiven = -1;
    _newestGiven = false;
    _firstRead = FirstRead::Settled;
    _untoldBeforeFirst.clear();
    _sinceFirstOwn = -1;
    _settledGiven = -1;
    _drainedGiven = -1;
    for (const OnLine& frame : _onLine)
        leaveOnLine(frame);
    _onLine.clear();
    forgetUntraced();
    forgetUnfollowed();
}

} // namespace tarvesk::itf
