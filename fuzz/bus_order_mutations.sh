#!/usr/bin/env bash
# Makes each of the ledger's, record gaps', record index's, line account's (the
# box's DMX line and its room wait among them) and data monitor's rules wrong in turn (one mutation at a time), rebuilds the test
# binary and runs the bus-order model's seeded run against it: each mutation
# must be caught.
# Every file is restored afterwards (also on Ctrl-C).
#
#   bash fuzz/bus_order_mutations.sh [build dir, default build/test] [gtest filter] [names, a regex]
#
# The build dir is one configured as in README (ASan/UBSan, Debug). Prints one
# line per mutation: caught or NOT CAUGHT, the first test that failed, and the
# clause of the oracle that caught it.
# The unmutated rules run first: where they already fail some bus orders (a
# fault found and not yet mended), a mutation counts as caught only by a
# failure they do not show (another seed, clause or corpus order, another test).
# Some rules are guarded by table rows rather than by the seeded run: give a
# filter with those tables too, e.g.
#   bash fuzz/bus_order_mutations.sh build/test \
#     'BusOrderProperty.Seeded*:Records/UnansweredDmxFrame.*:Ports/UntoldFrameAhead.*:Boxes/BoxKinds.*' \
#     'own controller|untold|usual interval'
# (a line "caught (? seeds)" then names the first test that failed: a row caught it).
# Rules of the record index guarded by its rows only: give
# 'VandrelRecordIndex.*' in the filter too. With it and the tables above (and
# '*RecordGaps*:*DaliLedger*'), every rule of the index is caught but "the
# record index follows the oldest frames ...", which is equivalent: the
# account gives up its oldest frame for each one past its bound, and the index
# follows that first, so its own bound's loop never runs; and "the awaited
# frame's records come undone once the box is opened anew", also equivalent: a
# feed that ends fails the wait under way before the box is opened anew, so no
# verdict reads them after.
set -u
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/test}
filter=${2:-BusOrderProperty.SeededScenariosPassTheOracle}
only=${3:-}

# name|file|text|replacement (the text must occur exactly once, and hold no "|")
mutations=(
"priming ends after a pass that did not drain|src/interfaces/usb_vandrel_data_monitor.cpp|if (primingPass \&\& drained) {|if (primingPass) {"
"a failed poll ends priming|src/interfaces/usb_vandrel_data_monitor.cpp|                pollFailed(status);|                pollFailed(status), drained = true;"
"a device type's query not disturbed by a foreign frame|src/interfaces/vandrel_dali_ledger.cpp|        _disturbed.insert(ticket);
        return;|        return;"
"a loss puts no owed frame in doubt|src/interfaces/vandrel_dali_ledger.cpp|        if (!reportable(owed, from))
            continue;|        if (true)
            continue;"
"record gaps settle a skipped index too early|src/interfaces/vandrel_record_gaps.cpp|missing.due > began)|false)"
"the hold cap puts no later frame in doubt|src/interfaces/vandrel_dali_ledger.cpp|    int doubted = suspectHeldOwners(from);|    int doubted = 0;"
"an awaited frame goes out while an identical one is owed|src/interfaces/vandrel_dali_ledger.cpp|return std::any_of(_owed.begin(), _owed.end(), same)|return false"
"an awaited frame goes out while a copy may have taken an identical one's echo|src/interfaces/vandrel_dali_ledger.cpp|_echoMayCome.begin(), _echoMayCome.end(), [\&same](const MayCome\& m)|_echoMayCome.begin(), _echoMayCome.begin(), [\&same](const MayCome\& m)"
"record gaps wait for a told frame's record a wrap behind|src/interfaces/vandrel_record_gaps.cpp|        if (missing.told \&\& missing.count + 1 <= outOfReach)|        if (false)"
"the indices the DMX sender was given are not told to the gaps|src/interfaces/vandrel_dali_ledger.cpp|    _gaps.dmxFrameGiven(index, whole);|    (void)index, (void)whole;"
"another master's copy of our ENABLE DEVICE TYPE counts as a foreign frame|src/interfaces/vandrel_dali_ledger.cpp|    if (_ourEnabling != 0 \&\& frame == _ourEnablingFrame)|    if (false)"
"the hold cap leaves the frame held behind out of doubt|src/interfaces/vandrel_dali_ledger.cpp|    if (!_owed.empty() \&\& _owed.front() == _heldBehind \&\& !suspected(oldest())) {|    if (false) {"
"a first DMX record read from the first frame though frames went off the line|src/interfaces/vandrel_record_index.h|Count oldest = _onLine.empty() ? _firstGiven : _onLine.front().own;|Count oldest = _firstGiven;"
"a first DMX record read from the frames followed though an untold older one may be recorded|src/interfaces/vandrel_record_index.h|        if (_untraced.held() \&\& _untoldFloor >= 0)|        if (false)"
"a first DMX record read from the oldest frame followed though older ones given up may be on the line|src/interfaces/vandrel_record_index.h|        if (_untraced.held() \&\& _oldestUnfollowed >= 0)|        if (false)"
"record gaps forget a frame on the line that the count moved past|src/interfaces/vandrel_record_gaps.cpp|    if (shift != 0) {|    if (false) {"
"a DMX record's byte does not tell its frame on the line|src/interfaces/vandrel_record_index.cpp|        count = ownFrames(count);|        (void)0;"
"a DMX record's byte tells its frame while one not followed may have the byte|src/interfaces/vandrel_record_index.cpp|        if (untracedPorts(count) != 0)
            continue;
|"
"a DMX record's byte tells no frame while any is not followed|src/interfaces/vandrel_record_index.cpp|if (untracedPorts(count) != 0)|if (_untraced.held())"
"an untold frame's records may have any byte after the next frame was given|src/interfaces/vandrel_record_index.cpp|    if (_anchor == Anchor::None) {
        for (ByByte\& byte : _unfollowed)|    if (true) {
        for (ByByte\& byte : _unfollowed)"
"an untold frame's bytes are forgotten once the next frame is given|src/interfaces/vandrel_record_index.cpp|    for (Count slot = spanKnown ? _untoldOpenFloor : next - Wrap; slot < next; ++slot)|    for (Count slot = next; slot < next; ++slot)"
"an untold frame sent before anything anchored the count sets the floor of later ones|src/interfaces/vandrel_record_index.cpp|    if (_anchor != Anchor::None)
        _untoldFloor =|    if (true)
        _untoldFloor ="
"a DMX record read at an output frame's answer slot is placed there|src/interfaces/vandrel_record_index.cpp|(count == own + 1 \&\& answerExpected \&\& !seen.answer)|(count == own + 1 \&\& !seen.answer)"
"the record index follows the oldest frames, not the newest the box's account follows|src/interfaces/vandrel_record_index.cpp|    while (int(_onLine.size()) > MaxOnLine) {
        const std::optional<VandrelDmxLine::Due> due = _account->dueOf(_onLine.front().frame);
        unfollow(_onLine.front(), due ? due->recorded : Clock::time_point());
        leaveOnLine(_onLine.front());
        _onLine.pop_front();
    }|    while (int(_onLine.size()) > MaxOnLine) {
        const std::optional<VandrelDmxLine::Due> due = _account->dueOf(_onLine.back().frame);
        unfollow(_onLine.back(), due ? due->recorded : Clock::time_point());
        leaveOnLine(_onLine.back());
        _onLine.pop_back();
    }"
"a frame on the line keeps the frames after it there|src/interfaces/vandrel_record_index.cpp|    _onLine.erase(std::remove_if(_onLine.begin(), _onLine.end(),
                      [this](const OnLine\& frame) {|    while (!_onLine.empty() \&\& !_account->dueOf(_onLine.front().frame)) {
        leaveOnLine(_onLine.front());
        _onLine.pop_front();
    }
    _onLine.erase(std::remove_if(_onLine.begin(), _onLine.begin(),
                      [this](const OnLine\& frame) {"
"an output frame's answer slot has a record of its byte to come|src/interfaces/vandrel_record_index.cpp|            if (isAnswer \&\& !onLine.answerExpected)
                continue;
|"
"record gaps show a told frame lost again after an index seen again|src/interfaces/vandrel_record_gaps.cpp|        markLost(count - 1);
        lostRun(count, now);
        _highest = count;|        markLost(count - 1);
        _highest = count;"
"a record read at or below the answer's count after it leaves the answer standing|src/interfaces/vandrel_record_index.cpp|    if (!_await.held.empty() \&\& count <= _await.answer \&\& !otherPort(count))|    if (false)"
"an older frame's record to come with the answer's byte leaves the answer standing|src/interfaces/vandrel_record_index.cpp|    const bool olderToCome = std::any_of|    const bool olderToCome = false \&\& std::any_of"
"an older frame's answer never counts as to come|src/interfaces/vandrel_record_index.cpp|(frame.answerExpected \&\& !frame.seen.answer|(false \&\& !frame.seen.answer"
"an answer counts as to come though the box waits for none|src/interfaces/vandrel_record_index.cpp|(frame.answerExpected \&\& !frame.seen.answer|(!frame.seen.answer"
"a frame not followed never counts as having a record to come|src/interfaces/vandrel_record_index.cpp|unfollowedToCome = unfollowed|unfollowedToCome = false \&\& unfollowed"
"a frame counts as having a record to come after a drained pass|src/interfaces/vandrel_record_index.cpp|_await.answer \&\& !frame.drainedSince|_await.answer"
"a frame whose echo may come is never forgotten|src/interfaces/vandrel_dali_ledger.cpp|[this, began](const MayCome\& o) { return ownEchoNotComing(ours(o.ticket), o.since, began); }|[this, began](const MayCome\& o) { return false \&\& ownEchoNotComing(ours(o.ticket), o.since, began); }"
"any owed frame keeps an awaited one from going out|src/interfaces/vandrel_dali_ledger.cpp|const auto same = [this, \&frame](Ticket o) { return ours(o).frame == frame; };|const auto same = [](Ticket) { return true; };"
"no owed frame is ever given up|src/interfaces/vandrel_dali_ledger.cpp|        if (overdue(o, began))|        if (false \&\& overdue(o, began))"
"a request whose write failed stays owed|src/interfaces/vandrel_dali_ledger.cpp|[ticket](Ticket o) { return o == ticket; }|[this, ticket](Ticket o) { return o == ticket \&\& ours(o).transfer != 0; }"
"an identical echo right after ours is never a twin|src/interfaces/vandrel_dali_ledger.cpp|_onBus.stage = Stage::Twinned;|(void)0;"
"a DMX record with the answer's byte a wrap off reaches the waiter|src/interfaces/vandrel_record_index.cpp|    if (sameByte(count, _await.answer)) {|    if (false) {"
"a device type's query after our enabling whose record was lost stands|src/interfaces/vandrel_dali_ledger.cpp|: _afterOurEnabling.count(ticket) > 0)|: false)"
"a loss gives up frames that went out after the poll that showed it|src/interfaces/vandrel_dali_ledger.cpp|reportable(oldest(), _lossFrom)|reportable(oldest(), ~quint64(0))"
"records wait behind an index only frames no longer followed may have|src/interfaces/vandrel_record_gaps.cpp|!m.lost \&\& !m.unknown \&\& m.count < count|!m.lost \&\& m.count < count"
"a lost run over a queued DMX frame's index shows the line carried it|src/interfaces/vandrel_record_gaps.cpp|        if (frame.own > _highest \&\& frame.own < to \&\& !frame.ownSettled)
            frame.ownSettled = true;|        if (frame.own > _highest \&\& frame.own < to \&\& !frame.ownSettled) {
            frame.ownSettled = true;
            if (frame.whole)
                _account->ownRecorded(frame.id, Clock::now());
        }"
"the record after an unfollowed frame's answer slot counts as on a given count|src/interfaces/vandrel_record_index.cpp|unfollowedOwnAt(count - 1)|unfollowedAt(count - 1)"
"a record at the answer's count taken though a frame was given a wrap after|src/interfaces/vandrel_record_index.cpp|    if (_lastGiven >= _await.answer + Wrap - 1)|    if (false)"
"an unfollowed frame whose record came a wrap below the answer still has it to come|src/interfaces/vandrel_record_index.cpp|        \&\& !(_unfollowed[byte].came == unfollowed \&\& unfollowed + Wrap == _await.answer);|;"
"a closing frame's echo reported by a late pass is never a copy|src/interfaces/vandrel_dali_ledger.cpp|overdue(onBus(), began)))|false))"
"an identical query's wait ends at the guard while reported records are held|src/interfaces/vandrel_dali_ledger.cpp|        const bool twinMayBeGated = !full \&\& !_gated.empty();|        const bool twinMayBeGated = false;"
"a DALI record at the index of a frame no longer followed is read as older|src/interfaces/vandrel_record_gaps.cpp|forgotten(count)))|false))"
"a burst's oldest frame's record read as its newest one's a wrap ahead|src/interfaces/vandrel_record_gaps.cpp|            told = nullptr;|            (void)0;"
"an answer wait counts passes after its feed ended as quiet|src/protocol/packet_mutex.cpp| _feedEndStatus != 0)| false)"
"an own-controller frame's record shows no earlier own-controller frame's lost|src/interfaces/vandrel_record_gaps.cpp|: earlier.own < frame.own \&\& (earlier.ownPort|: earlier.own < frame.own \&\& (false"
"a box opened anew counts on from the last record it held, not the one furthest on|src/interfaces/usb_vandrel_data_monitor.cpp|quint8(index - _primedIndex) < 128)|true)"
"a closing one-byte frame whose byte came again takes every later echo of that byte|src/interfaces/vandrel_dali_ledger.cpp|onBus.closesExchange \&\& !_onBus.byteAgain))|onBus.closesExchange))"
"a one-byte record of a later owed frame's byte taken as our one-byte frame's byte again|src/interfaces/vandrel_dali_ledger.cpp|        if (replay == Replay::Live \&\& isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;
        if (oursUnanswered \&\& onBus.frame.size() < 2 \&\& bytes == onBus.frame)
            return Event::ByteAgain;|        if (oursUnanswered \&\& onBus.frame.size() < 2 \&\& bytes == onBus.frame)
            return Event::ByteAgain;
        if (replay == Replay::Live \&\& isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;"
"a burst's oldest frame's record read as its own though it would come late|src/interfaces/vandrel_record_gaps.cpp|older > _highest))|older > _highest - Behind))"
"the first record since the start read as a burst's newest frame's though its oldest has the byte|src/interfaces/vandrel_record_gaps.cpp|    if (told \&\& (!_anchored |    if (told \&\& _anchored \&\& (!_anchored "
"the first record since the start read by the followed frames though one no longer followed has the byte|src/interfaces/vandrel_record_gaps.cpp|            const Count unfollowed = kind == Kind::Dmx ? unfollowedOf(index) : -1;|            const Count unfollowed = -1;"
"frames no longer followed stay in reach a wrap and more back|src/interfaces/vandrel_record_gaps.cpp|    while (!_forgottenOwn.empty() \&\& _forgottenOwn.front() + 1 <= outOfReach)|    while (false)"
"a DMX record nobody told of come late taking the answer slot kept ahead|src/interfaces/vandrel_record_gaps.cpp|    if (count >= _highest) {
        _guessed = true;|    if (true) {
        _guessed = true;"
"an echo after one a suspect frame took is a copy though a later frame has its bytes|src/interfaces/vandrel_dali_ledger.cpp|oursUnanswered \&\& suspected(onBus) \&\& replay == Replay::Live|false \&\& suspected(onBus) \&\& replay == Replay::Live"
"only the highest record of no DMX frame shows a wrap-short reading on a given count|src/interfaces/vandrel_record_index.cpp|_lastGiven \&\& (_otherOnGiven|_lastGiven \&\& (false"
"a record of no DMX frame on a given count still shows a wrap-short reading after a pass judged it|src/interfaces/vandrel_record_index.cpp|    _otherOnGiven = false; // judged: what comes next is read anew|"
"a DMX answer window lengthened by the line estimate's lead|src/interfaces/vandrel_answer_wait.cpp|    _mutex.windowOpensAt(from);|    _rule.window += lead;"
"the records of the frames ahead leave the awaited frame's window where estimated|src/interfaces/vandrel_record_index.cpp|            _await.waiter->windowOpensBy(due->lineOver);|            (void)due;"
"the guard stays at the estimate a record overtook|src/protocol/packet_mutex.cpp|rule.guard - (_opensAtSet - opens)|rule.guard"
"every query asked again waits for its twin's echo though no stall preceded its request|src/interfaces/vandrel_dali_ledger.cpp|if (mayBeAnswered(owed.frame) \&\& (owed.mayPredate|if (mayBeAnswered(owed.frame) \&\& (true"
"a time-out event right after the echo taken leaves the twin wait standing|src/interfaces/vandrel_dali_ledger.cpp|if (record.isTimeoutEvent() \&\& onBus().closesExchange|if (false \&\& onBus().closesExchange"
"an answer after a loss ends the loss right before the next echo|src/interfaces/vandrel_dali_ledger.cpp|    _lossJustBefore = lossBefore \&\& !_answerAfterLoss|    _lossJustBefore = false \&\& !_answerAfterLoss"
"a request that failed after reaching the box is not unsure|src/interfaces/vandrel_dali_ledger.cpp|        owed.suspect = true;
        owed.mayNotCome = true;|        (void)owed;"
"the frame on the bus may take records settled at an unsure frame's echo|src/interfaces/vandrel_dali_ledger.cpp|            if (isOursUnanswered()) {
                ours(_onBus.ticket).suspect = true;|            if (false) {
                ours(_onBus.ticket).suspect = true;"
"an echo of a later frame's bytes right after ours leaves that frame clear behind an unsure one|src/interfaces/vandrel_dali_ledger.cpp|    if (replay != Replay::Live |    if (true "
"an owed frame given up after 300 ms instead of 3 s|src/interfaces/vandrel_dali_ledger.h|LostAfter {3000}|LostAfter {300}"
"a box that keeps losing every record costs every exchange the bounded wait|src/interfaces/vandrel_dali_ledger.cpp|const bool silently = silent|const bool silently = false"
"a box silent since a loss gives up every owed frame fast, not only the oldest|src/interfaces/vandrel_dali_ledger.cpp|silent \&\& o.ticket == oldest \&\& silentlyOverdue|silent \&\& silentlyOverdue"
"a record reported again does not end the box's silence|src/interfaces/vandrel_line_account.cpp|    ++_records;
    _silent = false;|    ++_records;"
"a box that keeps losing every record costs every awaited DMX frame the bounded wait|src/interfaces/vandrel_record_index.cpp|_account->silentSinceLoss() \&\& began > _await.givenAt|false \&\& began > _await.givenAt"
"a wait the bound ended gets a second verdict from the box's silence|src/interfaces/vandrel_record_index.cpp|(nor says the silence decided it).
    _await.givenUp = true;|(nor says the silence decided it)."
"a DMX frame of a silent box given up before its records were due|src/interfaces/vandrel_record_index.cpp|_await.due->recorded <= began|_await.due->lineOver <= began"
"a record during the wait does not keep a loss from silencing the box|src/interfaces/vandrel_line_account.cpp|    if (_records == recordsBefore)|    if (true)"
"the DALI ledger keeps its own silence, not the box's (a DMX loss does not shorten its waits)|src/interfaces/vandrel_dali_ledger.cpp|    _account = std::move(account);|    (void)account;"
"a record 32 below the highest read a wrap ahead by the gaps|src/interfaces/vandrel_record_gaps.cpp|count = VandrelLineAccount::nearHighest(index, _highest);|count = VandrelLineAccount::atOrAbove(index, _highest - Behind + 1);"
"frames of the box's own controller keep the line frames after them waiting|src/interfaces/vandrel_dmx_line.cpp|    if (!timing.ownPort)
        _lineFreeAt = frame.due.lineOver + timing.answer;|    _lineFreeAt = frame.due.lineOver + timing.answer;"
"a DMX frame is given its line time again at every reader's word|src/interfaces/vandrel_line_account.cpp|    if (_given.frame != _nextFrame - 1) {|    if (true) {"
"the DMX sender never waits for room on the line|src/interfaces/vandrel_line_account.cpp|        if (_line.queuedAt(Clock::now(), firstOff) < MaxQueued)|        if (_line.queuedAt(Clock::now(), firstOff) >= 0)"
"the record index's recognised records do not move the box's line|src/interfaces/vandrel_record_index.cpp|    if (answer)
        _account->answerRecorded(frame->frame);
    else
        _account->ownRecorded(frame->frame);|"
"a waiting DMX sender's box polled at the usual interval|src/interfaces/usb_vandrel_data_monitor.cpp|    return _packetMutex ? qMin(_intervalMs, WaitingPollIntervalMs) : _intervalMs;|    return _intervalMs;"
"a DMX record of a frame untold before the first one given is read as no older than that one|src/interfaces/vandrel_record_index.cpp|        _untoldBeforeFirst.until(recorded);|        (void)recorded;"
"a frame untold before the first one given keeps its records in doubt past their time|src/interfaces/vandrel_record_index.cpp|    _untoldBeforeFirst.endsAt(began);|"
"a record of a frame untold before the first one given is read a wrap ahead behind the own controller's|src/interfaces/vandrel_record_index.cpp|    if (untoldOlder \&\& _newestGiven \&\& count > _lastGiven + 1) {|    if (false) {"
"an untold frame's late answer takes the index after it for its answer slot|src/interfaces/vandrel_record_gaps.cpp|    const bool inTakenSlot = std::find(|    const bool inTakenSlot = false \&\& std::find("
"a DALI frame given up unreported leaves the box silent though it reported records since|src/interfaces/vandrel_dali_ledger.cpp|        _account->lostUnreported(givenUp.recordsBefore);|        _account->lostUnreported();"
"a request sent long after the last drained pass may take a copy made before it|src/interfaces/vandrel_dali_ledger.cpp|    owed.mayPredate = owed.wentOut > _drainedAt + DrainedRecently;|    owed.mayPredate = false;"
"an answer whose echo may be a copy made before the request is handed on at once|src/interfaces/vandrel_dali_ledger.cpp|if (owed.mayPredate \&\& !suspected(owed) \&\& _waiters.count(owed.ticket) > 0) {|if (false) {"
"an echo of the unconfirmed answer's bytes leaves it standing|src/interfaces/vandrel_dali_ledger.cpp|    if (event == Event::ForeignEcho \&\& frame.copies == 1 \&\& isForwardFrame(record)) {|    if (false) {"
"records lost leave the unconfirmed answer standing|src/interfaces/vandrel_dali_ledger.cpp|    doubtUnconfirmed(); // the echo that would show it a copy's may have been lost|    (void)0;"
"an unconfirmed answer is handed on at any drained pass|src/interfaces/vandrel_dali_ledger.cpp|        if (ownEchoNotComing(ours(frame->ticket), ours(frame->ticket).wentOut, began))|        if (true)"
"an owed frame whose echo may never come is waited for though the bus was free|src/interfaces/vandrel_dali_ledger.cpp|        if (o.ticket == oldest \&\& passedOverByAFreeBus(o, began)) {|        if (false) {"
"a frame the box may not have taken is not passed over by a free bus|src/interfaces/vandrel_dali_ledger.cpp|        owed.suspect = true;
        owed.mayNotCome = true;|        owed.suspect = true;"
"a frame whose records were lost since it went out is not passed over by a free bus|src/interfaces/vandrel_dali_ledger.cpp|        owed.mayNotCome = true;
        if (!suspected(owed)) {|        if (!suspected(owed)) {"
"a free bus passes over an owed frame right after the last record|src/interfaces/vandrel_dali_ledger.cpp|    return began >= std::max(since, _lastDaliRecordAt) + _frameTime * (copies + (_lastDaliRecordClosed ? 0 : 1));|    return began >= since;"
"a DMX answer window closes on quiet passes before the frame's own record came|src/protocol/packet_mutex.cpp|(_quietNeedsRecord ? _recordCame : true)|true"
"an awaited DMX frame's own record not come by its time on the line is not shown lost|src/interfaces/vandrel_record_index.cpp|const bool due = _await.due \&\& began > _await.givenAt \&\& began >= _await.due->recorded;|const bool due = false;"
"a line frame recorded after the awaited one does not show its own record lost|src/interfaces/vandrel_record_index.cpp|        _await.laterLineRecorded = true;|        (void)0;"
"a loss beside an empty answer slot leaves no answer standing|src/interfaces/vandrel_record_index.cpp|        if (!mayStillCome(count))
            return true;|        (void)count;"
"an empty answer slot of a frame given meanwhile counts as a loss|src/interfaces/vandrel_record_index.cpp|    if (std::find(_await.givenSince.begin(), _await.givenSince.end(), count - 1) != _await.givenSince.end())
        return true;|"
"a line frame's own record not come before a later line frame's may still come|src/interfaces/vandrel_record_index.cpp|    return !laterRecorded;|    return true;"
"a frame's line time counts from its first report though its chain came later|src/interfaces/vandrel_line_account.cpp|    if (whole)
        _line.wholeAt(given.frame, now);|    (void)whole;"
"a backward frame with no forward frame known is no loss|src/interfaces/vandrel_dali_ledger.cpp|        } else if (_recordSinceFeedBegan) {
            recordsLost(from);|        } else if (_recordSinceFeedBegan) {
            (void)from;"
"a backward frame right after a loss shown before our query leaves that query clear|src/interfaces/vandrel_dali_ledger.cpp|                suspect(oldest());
        } else if|                (void)0;
        } else if"
"a backward frame at a feed's first record counts as a loss|src/interfaces/vandrel_dali_ledger.cpp|        } else if (_recordSinceFeedBegan) {|        } else if (true) {"
"the awaited frame's port is forgotten once it is no longer followed one by one|src/interfaces/vandrel_record_index.cpp|_await.onLine ? LinePort : ownPortCount(_await.answer) ? OwnPort : portOf(_await.answer)|portOf(_await.answer)"
"a frame beyond those followed given before a drained pass still casts doubt on the answer|src/interfaces/vandrel_record_index.cpp|unfollowed > _drainedGiven + 1 \&\& unfollowed + 1 < _await.answer|unfollowed >= 0 \&\& unfollowed + 1 < _await.answer"
"a queued line frame's record reported behind newer ones is read a wrap ahead|src/interfaces/vandrel_record_index.cpp|count > _lastGiven + 1 \&\& lineRecordMayCome(count - Wrap)|false"
"the DMX record after the only untold frame's first record reserves an answer slot|src/interfaces/vandrel_record_gaps.cpp|    return _untoldFirst >= 0 \&\& count|    return false \&\& count"
"the DMX record after an untold frame's first record is its answer though more went untold|src/interfaces/vandrel_record_gaps.cpp| \&\& _untoldFrames == 1;|;"
"a suspect frame shown not on the bus keeps later frames in doubt though the bus was free for it|src/interfaces/vandrel_dali_ledger.cpp| \&\& !passedOverByAFreeBus(lost, _lastDrainedPassBegan);|;"
"an untold line frame's late record reported behind newer ones is read a wrap ahead|src/interfaces/vandrel_record_index.cpp|    return _untraced.held() \&\& ((_untoldOpen \& LinePort) == 0|    return false \&\& ((_untoldOpen \& LinePort) == 0"
"an untold line frame's late record is read a wrap ahead while a line frame untold since is queued behind others|src/interfaces/vandrel_record_index.cpp| sinceGivenQueued()) \&\& _untoldFloor >= 0| false) \&\& _untoldFloor >= 0"
"a DMX record that reads newer than every frame given is read so, not as a frame's the box carried when opened anew|src/interfaces/vandrel_record_index.cpp|            return newerThanGiven(ours) ? ours - Wrap : ours;|            return ours;"
"a frame going out or untold since the last one given may have a record that reads newer than every frame given, though queued behind a line frame still to be recorded|src/interfaces/vandrel_record_index.cpp|    return count > _lastGiven + 1 \&\& (_newestGiven|    return count > _lastGiven + 1 \&\& _newestGiven \&\& (true"
"a frame for the box's own controller going out or untold since the last one given counts as queued behind a line frame|src/interfaces/vandrel_record_index.cpp|    return !_goingOut.ownPort \&\& (_untoldOpen \& OwnPort) == 0
        \&\& std::any_of(_onLine.begin(), _onLine.end(),|    return std::any_of(_onLine.begin(), _onLine.end(),"
"a line frame's own record that came while it went out is still to come once it is given|src/interfaces/vandrel_record_index.cpp|    _onLine.back().seen.own = cameEarly(count);
|"
"such a record reported behind newer ones is read a wrap ahead|src/interfaces/vandrel_record_index.cpp|    if (dmx \&\& !untoldOlder \&\& newerThanGiven(count) \&\& count - Wrap < _firstGiven) {|    if (false) {"
"such a record shows a first record read as older lay after a lost run|src/interfaces/vandrel_record_index.cpp|        if (count < _firstGiven \&\& !newerThanGiven(ours)) {|        if (count < _firstGiven) {"
"a first DMX record is read below the first frame given though a frame given since has a record of its byte to come|src/interfaces/vandrel_record_index.cpp|        if (recordToCome(ours) \&\& ours != _await.answer)|        if (false)"
"a first record with the awaited answer's byte is its answer though an untold older frame may be recorded|src/interfaces/vandrel_record_index.cpp|        if (recordToCome(ours) \&\& ours != _await.answer)|        if (recordToCome(ours))"
"the first record since the start reads as following a lost one (as a poll that failed before it once made it)|src/interfaces/vandrel_record_gaps.cpp|    _highest = count;
}

VandrelRecordGaps::Count VandrelRecordGaps::seeBelowHighest|    if (count == _first)
        markLost(count - 1);
    _highest = count;
}

VandrelRecordGaps::Count VandrelRecordGaps::seeBelowHighest"
"a record older than the first frame, with the answer's byte, leaves the answer clear though an untold older frame may be recorded|src/interfaces/vandrel_record_index.cpp|    if (count < _firstGiven \&\& count < _await.answer \&\& sameByte|    if (false \&\& count < _firstGiven \&\& sameByte"
"an unconfirmed answer waits for a pass long after its time on the bus, not one after the bus was free for ours|src/interfaces/vandrel_dali_ledger.cpp|busWasFreeFor(since, frame.copies, began);|false;"
"a request sent up to 500 ms after the last drained pass takes a copy made before it|src/interfaces/vandrel_dali_ledger.h|DrainedRecently {20};|DrainedRecently {500};"
"a box silent since a loss gives up our oldest frame after one of another master's frames, not three|src/interfaces/vandrel_dali_ledger.h|ForeignFramesAhead = 3;|ForeignFramesAhead = 1;"
"our one-byte frame's byte after a copy's exchange is not taken for its echo|src/interfaces/vandrel_dali_ledger.cpp|        if (!mayAnswer) {|        if (false) {"
"our one-byte frame's byte after another master's query leaves it clear on a box without time-out events|src/interfaces/vandrel_dali_ledger.cpp|        _unconfirmed.erase(same);
        doubt(ticket);
        return false;
    }
    if (event == Event::ForeignEcho|        (void)ticket;
        return false;
    }
    if (event == Event::ForeignEcho"
"our timed one-byte frame's byte after another master's query is never its echo|src/interfaces/vandrel_dali_ledger.cpp|        if (frame.closesExchange) {
            same->echoAgain = true;
            return false;
        }
        const Ticket|        const Ticket"
"a one-byte echo taken again is passed on to the sender|src/interfaces/vandrel_dali_ledger.cpp|    else if (isForwardFrame(record))
        pass(record);|    else
        pass(record);"
"records held behind the oldest owed frame leave it owed though the bus was free for it|src/interfaces/vandrel_dali_ledger.cpp|frame.ticket == _heldBehind) \&\& began|false) \&\& began"
"a frame whose own echo may come loses its record while listed so|src/interfaces/vandrel_dali_ledger.cpp|        named.insert(m.ticket);|        (void)m;"
"an unconfirmed frame loses its record while its answer is held back|src/interfaces/vandrel_dali_ledger.cpp|        named.insert(u.ticket);|        (void)u;"
"the frame on the bus loses its record|src/interfaces/vandrel_dali_ledger.cpp|    named.insert(_onBus.ticket);|    (void)0;"
"a told frame's own record counted lost as its answer came while its chain went out is counted lost again|src/interfaces/vandrel_record_gaps.cpp|        markLost(frame.own);
        frame.ownSettled = true;|        markLost(frame.own);"
"the awaited frame's records come undone once newer frames push it out of those followed|src/interfaces/vandrel_record_index.cpp|        leaveOnLine(*gaveUp);
|"
"the awaited frame's records come undone once its time on the line is over|src/interfaces/vandrel_record_index.cpp|                          if (off)
                              leaveOnLine(frame);
|"
"the awaited frame's records come undone once the box is opened anew|src/interfaces/vandrel_record_index.cpp|    for (const OnLine\& frame : _onLine)
        leaveOnLine(frame);
|"
)

# Every file a mutation touches is kept aside and restored.
mapfile -t files < <(for entry in "${mutations[@]}"; do printf '%s\n' "$entry" | cut -d'|' -f2 | head -1; done | sort -u)
backup=$(mktemp -d)
for file in "${files[@]}"; do cp -p "$file" "$backup/$(basename "$file")"; done
restore() {
    local kept
    for kept in "${files[@]}"; do
        cmp -s "$backup/$(basename "$kept")" "$kept" || cp "$backup/$(basename "$kept")" "$kept"
    done
}
trap 'restore; rm -rf "$backup"' EXIT
trap 'exit 1' INT TERM

# What a run's failures are: each failing seed or corpus order with its clause,
# each failing test.
run() {
    local output
    output=$(cd "$build" && QT_QPA_PLATFORM=offscreen QM_SOURCE_DIR="$root" \
        ./tests/test_interfaces --gtest_filter="$filter" 2>&1)
    # The packet mutex's rules have rows of their own, in the protocol tests.
    case "${1:-}" in
    src/protocol/*) output+=$'\n'$(cd "$build" && ./tests/test_protocol 2>&1 | grep -E 'FAILED|Failure') ;;
    esac
    printf '%s\n' "$output"
}
failures() {
    grep -oE '^(seed [0-9]+|[A-Za-z0-9_.-]+): \([a-z]\)|^\[  FAILED  \] [^ ,]+' | sort -u
}
if ! cmake --build "$build" -j 4 --target test_interfaces test_protocol >/tmp/bus_order_mutation_build.log 2>&1; then
    echo "the unmutated build failed (see /tmp/bus_order_mutation_build.log)"
    exit 1
fi
baseline=$(run src/protocol/ | failures)
if [ -n "$baseline" ]; then
    echo "the unmutated rules fail already: $(grep -c '' <<<"$baseline") lines (a mutation is caught only beyond them)"
fi

for entry in "${mutations[@]}"; do
    IFS='|' read -r name file text replacement <<<"$(printf '%s' "$entry" | tr '\n' '\r')"
    if [ -n "$only" ] && ! grep -qE "$only" <<<"$name"; then
        continue
    fi
    text=${text//$'\r'/$'\n'}
    replacement=${replacement//$'\r'/$'\n'}
    restore
    if ! python3 - "$file" "$text" "$replacement" <<'EOF'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace('\\&', '&'), sys.argv[3].replace('\\&', '&')
source = open(path).read()
if source.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(source.replace(old, new))
EOF
    then
        echo "$name: the rule's text was not found once in $file (update this script)"
        continue
    fi
    if ! cmake --build "$build" -j 4 --target test_interfaces test_protocol >/tmp/bus_order_mutation_build.log 2>&1; then
        echo "$name: build failed (see /tmp/bus_order_mutation_build.log)"
        continue
    fi
    output=$(run "$file")
    beyond=$(comm -13 <(printf '%s\n' "$baseline") <(failures <<<"$output"))
    if [ -z "$beyond" ]; then
        echo "$name: NOT CAUGHT"
    else
        seeds=$(grep -A2 'run.failed' <<<"$output" | grep -m1 -o 'Which is: [0-9]*' | grep -o '[0-9]*')
        caughtBy=$(grep -m1 -oE '^\[  FAILED  \] [^ ,]+' <<<"$beyond" | cut -c14-)
        first=$(grep -m1 -E '^(seed [0-9]+|[A-Za-z0-9_.-]+): \(' <<<"$beyond")
        [ -n "$first" ] && first=$(grep -m1 -F "$first" <<<"$output" | cut -c1-160)
        echo "$name: caught (${seeds:-?} seeds) by ${caughtBy:-${first%%:*}}: $first"
    fi
done
restore
cmake --build "$build" -j 4 --target test_interfaces test_protocol >/dev/null 2>&1
