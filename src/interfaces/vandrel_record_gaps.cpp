#include "interfaces/vandrel_record_gaps.h"

#include <algorithm>

namespace tarvesk::itf {

namespace {

constexpr VandrelRecordGaps::Count Wrap = VandrelLineAccount::Wrap;

} // namespace

VandrelRecordGaps::VandrelRecordGaps()
    : _account(std::make_shared<VandrelLineAccount>())
{ }

VandrelRecordGaps::VandrelRecordGaps(std::shared_ptr<VandrelLineAccount> account)
    : _account(std::move(account))
{ }

void VandrelRecordGaps::shareAccount(std::shared_ptr<VandrelLineAccount> account)
{
    _account = std::move(account);
}

VandrelRecordGaps::Count VandrelRecordGaps::floor() const
{
    // Before the first record, counts start a wrap up: the first record may be
    // read below the first told frame, and stays positive.
    return std::max(_anchored ? _highest + 1 : Wrap, _givenNext);
}

VandrelRecordGaps::DmxFrame* VandrelRecordGaps::toldFrameOf(quint8 index, Count& count)
{
    for (auto frame = _told.rbegin(); frame != _told.rend(); ++frame) {
        for (const Count c : {frame->own, frame->own + 1}) {
            // A wrap older is another frame's.
            if ((c & 0xFF) == index && (!_anchored || c > _highest - (Wrap - Behind))) {
                count = c;
                return &*frame;
            }
        }
    }
    return nullptr;
}

bool VandrelRecordGaps::forgotten(Count count) const
{
    // Only their own two indices: a record made between two of them (a DALI
    // echo or answer) is no frame's, and lost when it never comes.
    return count >= _forgottenFrom && count < _forgottenTo
        && std::any_of(_forgottenOwn.begin(), _forgottenOwn.end(),
            [count](Count own) { return count == own || count == own + 1; });
}

VandrelRecordGaps::Count VandrelRecordGaps::unfollowedOf(quint8 index) const
{
    if (_forgottenTo < 0)
        return -1;
    const Count older = VandrelLineAccount::atOrAbove(index, _forgottenFrom);
    return older < _forgottenTo && forgotten(older) ? older : -1;
}

VandrelRecordGaps::DmxFrame* VandrelRecordGaps::toldFrameAt(Count count)
{
    const auto frame = std::find_if(_told.begin(), _told.end(),
        [count](const DmxFrame& f) { return f.own == count || f.own + 1 == count; });
    return frame == _told.end() ? nullptr : &*frame;
}

void VandrelRecordGaps::skipped(Count count, Clock::time_point now)
{
    Missing missing;
    missing.count = count;
    if (const DmxFrame* frame = toldFrameAt(count)) {
        // Its answer slot may stay empty, and a frame whose chain broke off may never be recorded.
        if (count != frame->own || !frame->whole || frame->ownSettled)
            return;
        missing.due = frame->due;
        missing.told = true;
    } else if (reserved(count)) {
        _guessTook = count;
        return;
    } else if (_pending && count >= pendingFloor()) {
        missing.pending = true;
    } else if (untold(count)) {
        missing.due = _untoldDue;
    } else if (forgotten(count)) {
        // A frame no longer followed may have it (its own record or answer).
        missing.due = _forgottenDue;
        missing.told = true;
        missing.unknown = true;
    } else {
        // Every record but a DMX frame's comes in index order.
        missing.due = now;
        missing.lost = true;
    }
    _missing.push_back(missing);
}

void VandrelRecordGaps::erase(Count count)
{
    _missing.erase(std::remove_if(_missing.begin(), _missing.end(),
                       [count](const Missing& m) { return m.count == count; }),
        _missing.end());
}

void VandrelRecordGaps::markLost(Count count)
{
    erase(count);
    Missing missing;
    missing.count = count;
    missing.lost = true;
    _missing.push_back(missing);
}

void VandrelRecordGaps::lostRun(Count to, Clock::time_point)
{
    // A told frame's own record in the run is counted lost with it, once: a
    // later frame's record must not show it lost again long after. But the
    // run shows nothing of when the line carried the frame: the box numbers a
    // frame as it takes it and records it only once its line carried it, so
    // the records lost after its index may all have been made while it still
    // waited behind the frames ahead. The box's account keeps its time on the
    // line (its records, should they come, are read as its own, late).
    for (DmxFrame& frame : _told) {
        if (frame.own > _highest && frame.own < to && !frame.ownSettled)
            frame.ownSettled = true;
    }
}

void VandrelRecordGaps::seeTold(DmxFrame& frame, Count count, Clock::time_point now)
{
    // The box records each frame before its answer, and puts its line frames
    // on the line one after the other, recording each once carried: what
    // came before this record and did not come was lost. Its own Dorvane
    // controller's frames are recorded at once, so before every frame given
    // after them; only a line frame given before one of them may come after it.
    const bool answer = count != frame.own;
    for (DmxFrame& earlier : _told) {
        const bool before = &earlier == &frame
            ? answer
            : earlier.own < frame.own && (earlier.ownPort || !frame.ownPort);
        if (before && !earlier.ownSettled && earlier.whole)
            markLost(earlier.own);
        if (before || &earlier == &frame)
            earlier.ownSettled = true;
    }
    recorded(frame, answer, now);
}

void VandrelRecordGaps::recorded(DmxFrame& frame, bool answer, Clock::time_point now)
{
    // The frames after it go on the line from now on at the latest (after its
    // answer window, while its answer may still come).
    if (answer) {
        frame.answerSeen = true;
        _account->answerRecorded(frame.id, now);
    } else {
        _account->ownRecorded(frame.id, now);
    }
    refreshDues();
}

void VandrelRecordGaps::refreshDues()
{
    for (DmxFrame& frame : _told) {
        if (const std::optional<VandrelDmxLine::Due> due = _account->dueOf(frame.id))
            frame.due = std::min(frame.due, due->recorded);
        for (Missing& missing : _missing) {
            if (missing.told && !missing.unknown && missing.count == frame.own)
                missing.due = std::min(missing.due, frame.due);
        }
    }
}

VandrelRecordGaps::Count VandrelRecordGaps::see(quint8 index, Kind kind, Clock::time_point now)
{
    Count count = index;
    DmxFrame* told = toldFrameOfRecord(index, kind, count);
    if (!_anchored)
        count = readFirst(index, kind, told != nullptr, count);
    else if (!told)
        count = readNearHighest(index, kind);
    if (count > _highest)
        skipTo(count, now);
    else
        count = seeBelowHighest(count, kind, told != nullptr, now);
    for (Missing& missing : _missing) {
        if (!missing.told && !missing.pending && _highest - missing.count > Behind)
            missing.lost = true;
    }
    if (kind == Kind::Other && _pending && count >= pendingFloor())
        noteOtherWhilePending(count);
    if (told)
        seeTold(*told, count, now);
    // A record of a frame no longer followed one by one is that told frame's
    // (its own or its answer), never an untold frame's keeping the slot after it.
    else if (kind == Kind::Dmx && !forgotten(count))
        seeUntoldDmx(count);
    forgetOutOfReach();
    return count;
}

VandrelRecordGaps::DmxFrame* VandrelRecordGaps::toldFrameOfRecord(quint8 index, Kind kind, Count& count)
{
    DmxFrame* told = kind == Kind::Dmx ? toldFrameOf(index, count) : nullptr;
    if (told && (!_anchored || count - _highest >= Wrap - Behind)) {
        // A burst longer than a wrap gives its newest frames the bytes of its
        // oldest ones, no longer followed. Read as the newer frame's, this
        // record would follow a run the byte cannot show (the records of every
        // frame in between lost); read as the older frame's, it is the next
        // one in line. So too for the first record since the start, when the
        // burst went out before it: nothing shows a run lost ahead of it.
        // Not so when the older frame's would come late, after a record
        // numbered later: then the newer frame's (and the run lost, our answer
        // perhaps with it) is taken, lest a lost answer read as none.
        const Count older = unfollowedOf(index);
        if (older >= 0 && (!_anchored || older > _highest))
            told = nullptr;
    }
    if (!told)
        count = index;
    return told;
}

VandrelRecordGaps::Count VandrelRecordGaps::readFirst(quint8 index, Kind kind, bool told, Count count)
{
    // The first record: older than the first frame told since the start,
    // or one of the few numbered after it; anything after that frame
    // belongs to this feed.
    if (!told)
        count += Wrap; // counts start a wrap up (see floor)
    Count from = count;
    if (!_told.empty()) {
        from = _told.front().own;
        if (!told) {
            // A DMX record with the byte of a frame no longer followed is
            // that frame's (see toldFrameOfRecord).
            const Count unfollowed = kind == Kind::Dmx ? unfollowedOf(index) : -1;
            count = unfollowed >= 0 ? unfollowed : VandrelLineAccount::atOrAbove(index, from + Behind - (Wrap - 1));
        }
        // No other record has an index a told frame was given: this one
        // is a wrap older (the frame went out with that many unreported).
        while (kind == Kind::Other && toldFrameAt(count))
            count -= Wrap;
    }
    _anchored = true;
    _first = count;
    _highest = std::min(from, count) - 1;
    return count;
}

VandrelRecordGaps::Count VandrelRecordGaps::readNearHighest(quint8 index, Kind kind)
{
    if (kind == Kind::Dmx && _forgottenTo >= 0 && VandrelLineAccount::atOrAbove(index, _forgottenFrom) < _forgottenTo) {
        // A frame no longer followed one by one, recorded late.
        return VandrelLineAccount::atOrAbove(index, _forgottenFrom);
    }
    Count count = VandrelLineAccount::nearHighest(index, _highest);
    // No other record has an index a told frame was given, followed or
    // not: this one came a wrap's worth of records (or more) later, and
    // they never came.
    while (kind == Kind::Other && (toldFrameAt(count) || forgotten(count)))
        count += Wrap;
    return count;
}

void VandrelRecordGaps::skipTo(Count count, Clock::time_point now)
{
    // Skipped indices are open until they come late or are settled lost
    // (at most Behind of them stay open: see below).
    Count window = std::max(_highest + 1, count - Behind - 1);
    // Further back, only the indices of told frames (those not followed
    // one by one too) may yet come: a DMX line may hold many frames the
    // box records late. Any other index there was lost.
    Count lostAt = -1;
    for (Count s = _highest + 1; s < window && lostAt < 0; ++s) {
        if (!toldFrameAt(s) && !forgotten(s))
            lostAt = s;
    }
    if (lostAt < 0)
        window = _highest + 1;
    for (Count s = window; s < count; ++s)
        skipped(s, now);
    if (lostAt >= 0) {
        markLost(lostAt); // more than can come late: lost
        lostRun(window, now);
    }
    _highest = count;
}

VandrelRecordGaps::Count VandrelRecordGaps::seeBelowHighest(Count count, Kind kind, bool told, Clock::time_point now)
{
    const auto late
        = std::find_if(_missing.begin(), _missing.end(), [count](const Missing& m) { return m.count == count; });
    if (late != _missing.end()) {
        _missing.erase(late);
    } else if (!told && kind == Kind::Other) {
        // An index seen again: the box made a wrap's worth of records
        // less a few that never came. (A DMX record below the highest is
        // a frame's recorded late, or its answer.)
        while (count <= _highest)
            count += Wrap;
        markLost(count - 1);
        lostRun(count, now);
        _highest = count;
    }
    return count;
}

void VandrelRecordGaps::noteOtherWhilePending(Count count)
{
    // Kept as runs of consecutive counts; the lowest ones are those a
    // frame's byte read from the floor may meet.
    if (!_otherWhilePending.empty() && _otherWhilePending.back().second + 1 == count)
        _otherWhilePending.back().second = count;
    else if (int(_otherWhilePending.size()) < MaxDmxFrames)
        _otherWhilePending.emplace_back(count, count);
}

void VandrelRecordGaps::seeUntoldDmx(Count count)
{
    if (_pending && count >= pendingFloor())
        _seenWhilePending.push_back(count);
    // Nobody told of it (yet): a record right after a frame's own is its
    // answer; any other is a frame's own, whose answer slot may stay empty.
    // Not so for the first record since the start where an untold frame
    // may have it: nothing shows its own record missing before it, so it
    // may be that frame's answer, and the index after it another record
    // (which, skipped, is lost). (Where the index before is known missing,
    // that loss shows anyway.)
    const bool mayBeUntoldAnswer = untold(count) && count == _first;
    // Nor for the record in a slot an earlier one took as its answer slot:
    // it is that frame's answer (the box gives a frame its two indices
    // together), and the index after it is no slot of its.
    const bool inTakenSlot = std::find(_untoldSlots.begin(), _untoldSlots.end(), count) != _untoldSlots.end();
    if (mayBeUntoldAnswer)
        _untoldFirst = count;
    if (reserved(count) || mayBeUntoldAnswer || inTakenSlot || answersUntoldFirst(count))
        return;
    // Its answer slot may stay empty: no longer missing. (Not a told frame's
    // own index: the box gave that to the told frame, so this record is no
    // frame's own with its slot there, but an answer.)
    const auto slot = std::find_if(_missing.begin(), _missing.end(),
        [count](const Missing& m) { return !m.lost && !(m.told && !m.unknown) && m.count == count + 1; });
    const Count took = slot != _missing.end() ? slot->count : -1;
    if (slot != _missing.end()) {
        _missing.erase(slot);
        _untoldSlots.push_back(took);
        if (int(_untoldSlots.size()) > MaxDmxFrames)
            _untoldSlots.pop_front();
    }
    // Recorded late (a line frame's own record that the box's own
    // controller's records overtook): the slot kept for the frame
    // ahead stays kept.
    if (count >= _highest) {
        _guessed = true;
        _dmxFrame = count;
        _guessTook = took;
    }
}

bool VandrelRecordGaps::answersUntoldFirst(Count count) const
{
    // The first record may as well be the untold frame's own, and this one,
    // right after it, its answer: where that frame was the only one untold,
    // this record is no other frame's own (no answer slot after it), so an
    // index skipped after it is lost. With more untold, it may be the next
    // one's own.
    return _untoldFirst >= 0 && count == _untoldFirst + 1 && _untoldFrames == 1;
}

void VandrelRecordGaps::forgetOutOfReach()
{
    // Told frames whose records came, or that a wrap has passed, are done
    // with. Once a wrap has passed, no record can be read as a frame's own any
    // more: its index is lost now, not waited for nor counted lost long after.
    // (The frame may have been placed a wrap off, given while a wrap's worth
    // of records was unreported, and its index be another record's.)
    const Count outOfReach = _highest - (Wrap - Behind);
    _missing.erase(std::remove_if(_missing.begin(), _missing.end(),
                       [outOfReach](const Missing& m) { return m.unknown && m.count + 1 <= outOfReach; }),
        _missing.end());
    for (Missing& missing : _missing) {
        if (missing.told && missing.count + 1 <= outOfReach)
            missing.lost = true;
    }
    _told.erase(std::remove_if(_told.begin(), _told.end(),
                    [outOfReach](const DmxFrame& f) {
                        return (f.ownSettled && f.answerSeen) || f.own + 1 <= outOfReach;
                    }),
        _told.end());
    // So are the frames no longer followed: a DMX record with one of their
    // bytes is a newer frame's now, not one of theirs read a wrap or more back.
    while (!_forgottenOwn.empty() && _forgottenOwn.front() + 1 <= outOfReach)
        _forgottenOwn.pop_front();
    if (_forgottenOwn.empty())
        _forgottenFrom = _forgottenTo = -1;
    else
        _forgottenFrom = std::max(_forgottenFrom, _forgottenOwn.front());
}

bool VandrelRecordGaps::openBelow(Count count) const
{
    return std::any_of(_missing.begin(), _missing.end(),
        [count](const Missing& m) { return !m.lost && !m.unknown && m.count < count; });
}

bool VandrelRecordGaps::openForOthers() const
{
    return std::any_of(_missing.begin(), _missing.end(), [](const Missing& m) { return !m.lost && !m.told; });
}

bool VandrelRecordGaps::takeLostBelow(Count count)
{
    const auto before = _missing.size();
    _missing.erase(std::remove_if(_missing.begin(), _missing.end(),
                       [count](const Missing& m) { return m.lost && m.count < count; }),
        _missing.end());
    return _missing.size() != before;
}

VandrelRecordGaps::Count VandrelRecordGaps::passCompleted(Clock::time_point began)
{
    // The box's account, fed first, follows no frame whose records were due
    // when the pass began: as it has them, the told frames' records were due.
    for (DmxFrame& frame : _told) {
        if (!_account->dueOf(frame.id))
            frame.due = std::min(frame.due, began);
    }
    refreshDues();
    const Count shift = lostOffTheLine(began);
    settleMissing(began);
    return shift;
}

VandrelRecordGaps::Count VandrelRecordGaps::lostOffTheLine(Clock::time_point began)
{
    // A told frame's time on the line was over when a pass that drained the
    // box began, and no record at or above its index came: its own record was
    // lost with everything before it, and what comes next was numbered after
    // it. Counted on from there, records that follow a long lost run are not
    // read a wrap short, below frames already given.
    std::vector<DmxFrame*> lost;
    Count top = -1;
    bool allAbove = true; // every told frame lies above every record seen
    for (DmxFrame& frame : _told) {
        if (_anchored && frame.own <= _highest) {
            allAbove = false;
            continue;
        }
        if (!frame.whole || frame.ownSettled || frame.due > began)
            continue;
        lost.push_back(&frame);
        top = std::max(top, frame.own);
    }
    const Count shift = !lost.empty() && _anchored && allAbove ? shiftAfterLost(top) : 0;
    if (shift != 0)
        shiftRecords(shift);
    for (DmxFrame* frame : lost) {
        markLost(frame->own);
        frame->ownSettled = true;
    }
    if (shift != 0) {
        // A frame still on the line that the records seen now follow: its own
        // record comes late, or was lost (once its time on the line is over).
        for (const DmxFrame& frame : _told) {
            if (frame.whole && !frame.ownSettled && frame.own <= _highest)
                skipped(frame.own, began);
        }
    }
    if (!lost.empty()) {
        if (!_anchored)
            _pendingAnchored = true;
        _anchored = true;
        _highest = std::max(_highest, top);
    }
    return shift;
}

VandrelRecordGaps::Count VandrelRecordGaps::shiftAfterLost(Count top) const
{
    // Every record since the start was read as older than the frames lost
    // up to `top`: either they are, and everything after them up to the
    // frames was lost, or they came after the frames and were read a wrap
    // short. The shorter run lost is taken. (Either way the frames' records
    // were lost, and the records to come follow the frames.)
    const Count after = VandrelLineAccount::atOrAbove(quint8(_first & 0xFF), top + 2);
    return after - (top + 2) < top - _highest ? after - _first : 0;
}

void VandrelRecordGaps::settleMissing(Clock::time_point began)
{
    // What only a frame no longer followed may have had is unknown, not lost.
    _missing.erase(std::remove_if(_missing.begin(), _missing.end(),
                       [began](const Missing& m) { return m.unknown && m.due <= began; }),
        _missing.end());
    if (_forgottenTo >= 0 && _forgottenDue <= began) {
        _forgottenFrom = _forgottenTo = -1;
        _forgottenOwn.clear();
    }
    for (Missing& missing : _missing) {
        if (missing.pending || missing.lost || missing.due > began)
            continue;
        missing.lost = true;
        // A told frame's own record settled lost is counted once: a later
        // frame's record must not show it lost again.
        if (missing.told) {
            for (DmxFrame& frame : _told) {
                if (frame.own == missing.count)
                    frame.ownSettled = true;
            }
        }
    }
}

void VandrelRecordGaps::shiftRecords(Count by)
{
    _highest += by;
    _first += by;
    for (Missing& missing : _missing)
        missing.count += by;
    if (_dmxFrame >= 0)
        _dmxFrame += by;
    if (_guessTook >= 0)
        _guessTook += by;
    if (_untoldFirst >= 0)
        _untoldFirst += by;
    for (Count& count : _seenWhilePending)
        count += by;
    for (Count& count : _untoldSlots)
        count += by;
    for (auto& run : _otherWhilePending) {
        run.first += by;
        run.second += by;
    }
}

void VandrelRecordGaps::restart()
{
    std::shared_ptr<VandrelLineAccount> account = std::move(_account);
    *this = VandrelRecordGaps(std::move(account));
}

void VandrelRecordGaps::dmxFrameGoesOut(const VandrelDmxLine::Timing& timing, Clock::time_point)
{
    _pending = true;
    _pendingFloor = floor();
    _pendingAnchored = _anchored;
    _pendingOwnPort = timing.ownPort;
    _seenWhilePending.clear();
    _otherWhilePending.clear();
}

VandrelRecordGaps::Count VandrelRecordGaps::pendingFloor() const
{
    // Records seen first since the start while the chain went out anchor the
    // count: older than the frame, or among the few the box numbered after it.
    return _pendingAnchored || !_anchored ? _pendingFloor : _first - Behind;
}

VandrelRecordGaps::Count VandrelRecordGaps::toldCount(quint8 index) const
{
    Count own = VandrelLineAccount::atOrAbove(index, _pending ? pendingFloor() : floor());
    // Its two indices are its own: where another record came at either while
    // its chain went out, the box gave it that byte a wrap (or more) later,
    // and everything it made in between was lost or is unreported.
    const auto takenByOther = [this](Count c) {
        return std::any_of(_otherWhilePending.begin(), _otherWhilePending.end(),
            [c](const std::pair<Count, Count>& run) { return run.first <= c && c <= run.second; });
    };
    while (takenByOther(own) || takenByOther(own + 1))
        own += Wrap;
    return own;
}

void VandrelRecordGaps::dmxFrameGiven(quint8 index, bool whole, Clock::time_point now)
{
    DmxFrame frame;
    frame.own = toldCount(index);
    frame.whole = whole;
    frame.ownPort = _pendingOwnPort;
    const VandrelLineAccount::Given given = _account->giveGoingOut(now);
    frame.id = given.frame;
    frame.due = given.due.recorded;
    const auto seen = [this](Count c) {
        return std::find(_seenWhilePending.begin(), _seenWhilePending.end(), c) != _seenWhilePending.end();
    };
    frame.ownSettled = seen(frame.own);
    frame.answerSeen = seen(frame.own + 1);
    _pending = false;
    _seenWhilePending.clear();
    _otherWhilePending.clear();
    _givenNext = std::max(_givenNext, frame.own + 2);
    if (_untoldFrom >= 0 && _untoldTo < 0)
        _untoldTo = frame.own;
    // Followed one by one while the box's account follows it: the frame it
    // gave up for this one no longer is.
    const auto gaveUp = std::find_if(_told.begin(), _told.end(),
        [&given](const DmxFrame& f) { return f.id == given.unfollowed.own; });
    if (given.unfollowed.own >= 0 && gaveUp != _told.end())
        forgetTold(gaveUp);
    _told.push_back(frame);
    // (The account follows every frame given, so this holds at once as a rule.)
    while (int(_told.size()) > MaxDmxFrames)
        forgetTold(_told.begin());
    settleSkippedMeanwhile(_told.back(), now);
}

void VandrelRecordGaps::forgetTold(std::deque<DmxFrame>::iterator frame)
{
    // No longer followed one by one: its records, when they come late,
    // are its (unknown), never a loss.
    const DmxFrame& oldest = *frame;
    if (!oldest.ownSettled || !oldest.answerSeen) {
        _forgottenFrom = _forgottenTo < 0 ? oldest.own : std::min(_forgottenFrom, oldest.own);
        _forgottenTo = std::max(_forgottenTo, oldest.own + 2);
        // Read by byte: the range stays short of a wrap.
        _forgottenFrom = std::max(_forgottenFrom, _forgottenTo - (Wrap - Behind));
        _forgottenDue = std::max(_forgottenDue, oldest.due);
        _forgottenOwn.insert(std::upper_bound(_forgottenOwn.begin(), _forgottenOwn.end(), oldest.own), oldest.own);
        while (!_forgottenOwn.empty() && _forgottenOwn.front() < _forgottenFrom)
            _forgottenOwn.pop_front();
    }
    _told.erase(frame);
}

void VandrelRecordGaps::settleSkippedMeanwhile(DmxFrame& frame, Clock::time_point now)
{
    // Its answer, come while the chain went out, was read as a frame's own
    // record, and the index after it as that frame's answer slot.
    const bool answerGuessed = _guessed && _dmxFrame == frame.own + 1;
    if (answerGuessed || (_guessed && _dmxFrame == frame.own))
        _guessed = false;
    // What was skipped while the chain went out is this frame's, or lost.
    std::vector<Count> skippedMeanwhile;
    for (const Missing& missing : _missing) {
        if (missing.pending)
            skippedMeanwhile.push_back(missing.count);
    }
    if (answerGuessed && _guessTook >= 0)
        skippedMeanwhile.push_back(_guessTook);
    for (const Count count : skippedMeanwhile) {
        erase(count);
        skipped(count, now);
    }
    // Its answer came without its own record: that was lost, and counted
    // once (a later frame's record must not show it lost again).
    if (frame.answerSeen && !frame.ownSettled && frame.whole) {
        markLost(frame.own);
        frame.ownSettled = true;
    }
}

void VandrelRecordGaps::dmxFrameUntold(Clock::time_point now)
{
    if (!_pending)
        return;
    _pending = false;
    _seenWhilePending.clear();
    _otherWhilePending.clear();
    if (_untoldFrom < 0 || _untoldTo >= 0) {
        _untoldFrom = pendingFloor();
        _untoldTo = -1;
        _untoldFrames = 0;
    }
    ++_untoldFrames;
    _untoldDue = _account->giveGoingOut(now).due.recorded;
    for (Missing& missing : _missing) {
        if (missing.pending) {
            missing.pending = false;
            missing.due = _untoldDue;
        }
    }
}

} // namespace tarvesk::itf
