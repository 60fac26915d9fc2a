#include "interfaces/vandrel_dali_ledger.h"

#include "core/itf_error.h"
#include "log/logging_categories.h"
#include "protocol/raw_packet.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvesk::itf {

using Judge = VandrelDaliJudge;

VandrelDaliLedger::VandrelDaliLedger(std::chrono::milliseconds frameTime)
    : VandrelDaliLedger(frameTime, std::make_shared<VandrelLineAccount>())
{ }

VandrelDaliLedger::VandrelDaliLedger(std::chrono::milliseconds frameTime, std::shared_ptr<VandrelLineAccount> account)
    : _frameTime(frameTime)
    , _scene(account)
    , _account(std::move(account))
{
    _gaps.shareAccount(_account);
}

void VandrelDaliLedger::shareAccount(std::shared_ptr<VandrelLineAccount> account)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _account = std::move(account);
    _scene.shareAccount(_account);
    _gaps.shareAccount(_account);
}

void VandrelDaliLedger::setLostAfter(std::chrono::milliseconds lostAfter)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _lostAfter = std::max(lostAfter, std::chrono::milliseconds(0));
}

bool VandrelDaliLedger::hasRoom() const
{
    return std::count_if(_ours.begin(), _ours.end(), [this](const auto& o) { return owed(o.second); }) < MaxOwed;
}

bool VandrelDaliLedger::twinOwed(const QByteArray& frame) const
{
    return std::any_of(_ours.begin(), _ours.end(), [this, &frame](const auto& o) {
        return o.second.frame == frame && !o.second.givenUp
            && (owed(o.second) || o.second.echoWaits || (o.second.awaited && !o.second.decided));
    });
}

int VandrelDaliLedger::waitToSend(
    std::unique_lock<std::mutex>& locker, const QByteArray& frame, bool awaited, bool needsRoom, const RoomWait& room)
{
    const auto blocked = [&] { return (needsRoom && !hasRoom()) || (awaited && twinOwed(frame)); };
    // While the polls are out nothing reported can settle what a frame would wait for, nor bring its records:
    // an awaited frame is not sent. One sent unawaited needs nothing reported: it goes out while it has room.
    if (const int out = awaited ? pollOutage() : 0)
        return out;
    if (!blocked())
        return core::ITF_OK;
    if (awaited && twinOwed(frame))
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: %1 waits for an identical frame of ours still owed, or whose own echo may come")
                   .arg(QString::fromLatin1(frame.toHex(' ')));
    const auto start = Clock::now();
    // Only for the log lines that end the wait, not at every wake-up.
    const auto bytes = [&frame] { return QString::fromLatin1(frame.toHex(' ')); };
    const auto backstop = start + std::max(room.guard, room.backstop);
    const auto roomGuard = start + room.guard;
    // An earlier identical frame is given up LostAfter past its time on the bus, before this wait began: within
    // the room's wait (and a frame's time either way) it is settled, or it was never reported.
    const auto twinGuard = std::min(roomGuard + _frameTime * 2, backstop);
    for (;;) {
        // A feed that ended frees the room, but nothing sent now would be reported.
        const bool full = needsRoom && !hasRoom();
        // One failed poll settles nothing and the box keeps the records: wait on. An outage (polls that keep
        // failing, as the monitor counts it) ends the wait with its status.
        if (const int out = _endStatus == 0 ? pollOutage() : 0) {
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("DALI: the polls failed while %1 waited to go out; not sent").arg(bytes());
            return out;
        }
        if (!blocked() && _endStatus == 0)
            return core::ITF_OK;
        const auto guard = full ? roomGuard : twinGuard;
        const auto now = Clock::now();
        // Records gated behind indices that may yet come (a DMX frame still on the line) may be the earlier
        // frame's: its wait ends with theirs, or at the backstop.
        const bool twinMayBeGated = !full && !_gated.empty();
        if (_endStatus != 0 || now >= backstop
            || (now >= guard && !twinMayBeGated && _lastDrainedPassBegan >= start)) {
            const QString why = full
                ? QStringLiteral(GLOG_PREFIX "DALI: %1 frames sent are not reported yet; %2 not sent")
                      .arg(MaxOwed)
                      .arg(bytes())
                : QStringLiteral(GLOG_PREFIX "DALI: an earlier %1 is still not reported; not sent").arg(bytes());
            qCWarning(service::loggerGlog()).noquote() << why;
            // Nothing was busy: the earlier frame's records never came (TwinNotReported).
            return _endStatus != 0 ? _endStatus : full ? core::ITF_ERR_BUSY : TwinNotReported;
        }
        Clock::waitUntil(_room, locker, now < guard ? guard : std::max(guard, backstop));
    }
}

int VandrelDaliLedger::awaitNoTwin(const QByteArray& frame, const RoomWait& room)
{
    auto locker = lockTakingReply();
    return waitToSend(locker, frame, true, false, room);
}

VandrelDaliLedger::Ticket VandrelDaliLedger::sending(const QByteArray& frame, int copies,
    proto::PacketMutex* waiter, const RoomWait& room, bool closesExchange, int* notSent, Clock::duration settling)
{
    auto locker = lockTakingReply();
    const int status
        = copies > 0 ? waitToSend(locker, frame, waiter != nullptr, true, room) : (waiter ? pollOutage() : 0);
    if (notSent)
        *notSent = status;
    if (status != core::ITF_OK)
        return 0;
    const Ticket ticket = _nextTicket++;
    _dependencies.sending(ticket, frame, waiter != nullptr);
    if (copies > 0) {
        Ours& owed = _ours[ticket];
        owed.frame = frame;
        owed.copies = copies;
        owed.awaited = waiter != nullptr;
        owed.settling = settling;
        Judge::Frame judged;
        judged.bytes = frame;
        judged.copies = copies;
        judged.awaited = owed.awaited;
        judged.closesExchange = closesExchange;
        // A frame that depends on the frames before it reads there, or changes the gear there.
        const bool dependent = judged.awaited && VandrelDaliDependencies::dependsOnFramesBefore(frame);
        judged.holds = dependent && VandrelDaliDependencies::changesGearAtSelection(frame);
        judged.readsForUs = dependent && !judged.holds;
        judged.settling = settling;
        judged.mayArrive = Clock::now(); // its transfer begins after this
        _scene.sending(ticket, judged);
    }
    if (waiter) {
        _waiters.emplace(ticket, waiter);
        if (_endStatus != 0)
            waiter->endFeed(_endStatus);
    }
    return ticket;
}

void VandrelDaliLedger::goesOut(Ticket ticket, quint64 transfer, Clock::time_point writeBegan)
{
    const auto locker = lockTakingReply();
    _daliTraffic = true;
    const auto found = _ours.find(ticket);
    if (found == _ours.end())
        return;
    Ours& owed = found->second;
    owed.transfer = transfer;
    owed.wentOut = Clock::now();
    Clock::time_point mayArrive = owed.wentOut; // a resend's transfer begins after the busy reply
    if (transfer != NotTaken && writeBegan != Clock::time_point::min())
        mayArrive = writeBegan;
    owed.drainedBefore = _lastDrainedPassBegan;
    owed.recordsBefore = _account->recordsReported();
    _scene.goesOut(ticket, transfer, mayArrive, owed.wentOut);
}

void VandrelDaliLedger::recordsFrom(quint64 transfer)
{
    const auto locker = lockTakingReply();
    _recordsFrom = transfer;
}

void VandrelDaliLedger::refused(Ticket ticket)
{
    const auto locker = lockTakingReply();
    _waiters.erase(ticket);
    _dependencies.release(ticket);
    _scene.refused(ticket);
    _ours.erase(ticket);
    settle();
    _room.notify_all();
}

void VandrelDaliLedger::unsure(Ticket ticket)
{
    const auto locker = lockTakingReply();
    if (const auto found = _ours.find(ticket); found != _ours.end())
        found->second.mayNotCome = true;
    _scene.mayNotCome(ticket);
}

void VandrelDaliLedger::release(Ticket ticket)
{
    const auto locker = lockTakingReply();
    _waiters.erase(ticket);
    _doubted.erase(ticket);
    _dependencies.release(ticket);
}

bool VandrelDaliLedger::disturbed(Ticket ticket) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _dependencies.disturbed(ticket);
}

bool VandrelDaliLedger::inDoubt(Ticket ticket) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _doubted.count(ticket) > 0;
}

bool VandrelDaliLedger::endsInDoubt(Ticket ticket, int status) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    if (_doubted.count(ticket) > 0)
        return true;
    // Records gated, or an index still to come, may be its own, as may an echo of its bytes whose owner
    // waits on later records: asked again rather than called silent.
    const auto found = _ours.find(ticket);
    return status == core::ITF_ERR_TIMEOUT && found != _ours.end() && !found->second.decided
        && (indicesOpen() || found->second.echoWaits);
}

int VandrelDaliLedger::owedCount() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return int(std::count_if(_ours.begin(), _ours.end(), [this](const auto& o) { return owed(o.second); }));
}

bool VandrelDaliLedger::takeRecord(const proto::RawPacket& record)
{
    const bool dali = record.getPacketType() == proto::PACKET_TYPE_DALI;
    std::lock_guard<std::mutex> locker(_mutex);
    // The box's account placed it first.
    if (!_replyOpen) {
        const bool taken = take(record, _account->lastPlaced(), Clock::now());
        settle();
        return taken;
    }
    InReply held;
    held.record.reset(record.clone());
    held.placed = _account->lastPlaced();
    held.came = Clock::now();
    _inReply.push_back(std::move(held));
    return dali;
}

void VandrelDaliLedger::replyBegins()
{
    const auto locker = lockTakingReply();
    _replyOpen = true;
}

void VandrelDaliLedger::replyEnded()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _replyOpen = false;
    takeReply();
}

std::unique_lock<std::mutex> VandrelDaliLedger::lockTakingReply()
{
    std::unique_lock<std::mutex> locker(_mutex);
    takeReply();
    return locker;
}

void VandrelDaliLedger::takeReply()
{
    if (_inReply.empty())
        return;
    // All came with the poll _recordsFrom names: a new poll takes them before it is named.
    std::vector<InReply> reply;
    reply.swap(_inReply);
    for (const InReply& held : reply)
        take(*held.record, _account->placedNow(held.placed), held.came);
    settle();
}

bool VandrelDaliLedger::take(const proto::RawPacket& record, const Placed& placed, Clock::time_point came)
{
    // Every record moves the box's index, whoever takes it.
    const bool dali = record.getPacketType() == proto::PACKET_TYPE_DALI;
    if (dali)
        _lastDaliRecordAt = came;
    (dali ? _daliTraffic : _dmxTraffic) = true;
    const VandrelRecordGaps::Count count = _gaps.see(quint8(record.getIndex()),
        record.getPacketType() == proto::PACKET_TYPE_DMX ? VandrelRecordGaps::Kind::Dmx
                                                         : VandrelRecordGaps::Kind::Other,
        came);
    _topCount = std::max(_topCount, count);
    _topBeforeFeed = -1;
    if (dali) {
        Gated gated;
        gated.record.reset(record.clone());
        gated.placed = placed;
        gated.recordsFrom = _recordsFrom;
        gated.count = count;
        _gated.push_back(std::move(gated));
    } else if (_gated.empty() && placed.placed()) {
        _scene.otherRecord(placed);
    }
    releaseGated();
    return dali;
}

void VandrelDaliLedger::releaseGated()
{
    while (!_gated.empty()) {
        Gated& next = _gated.front();
        if (_gaps.openBelow(next.count))
            return;
        if (_gaps.takeLostBelow(next.count))
            lostHere(next.recordsFrom);
        _scene.record(*next.record, next.placed, next.recordsFrom);
        _gated.pop_front();
    }
    // Nothing waits: what was lost came before any DALI record still to come.
    if (_gaps.takeLostBelow(std::numeric_limits<VandrelRecordGaps::Count>::max()))
        lostHere(_recordsFrom);
}

void VandrelDaliLedger::lostHere(quint64 from)
{
    _scene.lost(from);
    // Whose they were is past knowing until the records after show it: the frames they may have taken are
    // counted for the log.
    logLoss(int(std::count_if(_ours.begin(), _ours.end(), [from](const auto& o) {
        return o.second.awaited && !o.second.decided && o.second.transfer != 0 && o.second.transfer < from;
    })));
}

void VandrelDaliLedger::dropGated()
{
    _gaps.restart();
    if (_gated.empty())
        return;
    _gated.clear();
    _dependencies.unseenFrames();
}

void VandrelDaliLedger::settle()
{
    const VandrelDaliScene::Outcome outcome = _scene.judge(indicesOpen());
    // Frames that took an echo, in doubt as well (ours or a copy): none of them is owed it any more.
    std::set<Ticket> tookEcho;
    for (const VandrelDaliScene::RecordOutcome& record : outcome.records) {
        if (record.owner != 0)
            tookEcho.insert(record.owner);
    }
    bool roomMade = false;
    std::vector<Ticket> settled;
    int lostWithRecords = 0;
    for (const VandrelDaliScene::FrameOutcome& judged : outcome.frames) {
        const auto found = _ours.find(judged.ticket);
        if (found == _ours.end())
            continue;
        Ours& ours = found->second;
        const bool wasOwed = owed(ours);
        const bool echoWaited = ours.echoWaits;
        // An echo whose owner waits on later records came all the same: the frame is not given up.
        ours.echoCame = judged.judged.echo != Judge::Never || judged.judged.echoWaits
            || tookEcho.count(judged.ticket) > 0;
        ours.echoWaits = judged.judged.echo == Judge::Never && judged.judged.echoWaits
            && judged.judged.verdict == Judge::Verdict::Pending;
        if (judged.judged.recordsLost && wasOwed) {
            // Given up at the later frame's echo, not for want of its records: nothing waits for it now.
            ours.givenUp = true;
            ++lostWithRecords;
        }
        if (judged.judged.verdict != Judge::Verdict::Pending && !ours.decided) {
            // What it depends on came before its echo, and a copy beside it before its answer: the
            // dependencies see the bus up to there first.
            const size_t upTo = judged.judged.answer != Judge::Never ? judged.judged.answer : judged.judged.echo;
            if (upTo != Judge::Never && !outcome.records.empty())
                feedDependencies(outcome.records, outcome.records.front().number + upTo + 1);
            hand(judged.ticket, judged);
            ours.decided = true;
            // In doubt before any echo of its own: it takes none later (that would be another frame's).
            if (judged.judged.echo == Judge::Never)
                _scene.givenUp(judged.ticket);
        }
        // Room made, or an identical frame may go out now.
        roomMade = roomMade || (wasOwed && !owed(ours)) || (echoWaited && !ours.echoWaits);
        if (judged.settled) {
            roomMade = true;
            settled.push_back(judged.ticket);
        }
    }
    // The dependencies see whose each settled record was (an echo taken in doubt, too) before its frame is
    // let go.
    feedDependencies(outcome.records, outcome.recordsSettled);
    for (const Ticket ticket : settled)
        _ours.erase(ticket);
    if (lostWithRecords > 0)
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: %1 frames sent ahead of a later frame's echo were lost with the records")
                   .arg(lostWithRecords);
    if (roomMade)
        _room.notify_all();
}

void VandrelDaliLedger::feedDependencies(const std::vector<VandrelDaliScene::RecordOutcome>& records, quint64 upTo)
{
    for (const VandrelDaliScene::RecordOutcome& record : records) {
        if (record.number >= upTo)
            break;
        if (record.number < _dependenciesFed)
            continue;
        // Records let go unjudged (the scene's bound) went by unseen.
        const bool unseenBefore = record.number > _dependenciesFed;
        _dependenciesFed = record.number + 1;
        if (record.kind == Judge::Kind::Lost || unseenBefore) {
            _dependencies.unseenFrames();
            _lastOursOnBus = 0;
        }
        if (record.kind == Judge::Kind::Lost) {
            continue;
        } else if (record.kind == Judge::Kind::Byte && record.owner == 0 && !record.answer) {
            // A byte that answers no echo: another master's frame of its own.
            _dependencies.foreignFrame(record.bytes, 0);
            _lastOursOnBus = 0;
        } else if (record.kind != Judge::Kind::Echo) {
            _lastOursOnBus = 0; // answered, or no forward frame
        } else if (record.owner != 0) {
            const auto found = _ours.find(record.owner);
            const bool awaited = found != _ours.end() && found->second.awaited;
            _dependencies.ourFrame(record.owner, record.bytes, awaited && _waiters.count(record.owner) > 0);
            _lastOursOnBus = awaited ? record.owner : 0;
        } else {
            const auto beside = _ours.find(_lastOursOnBus);
            const bool besideOurs = beside != _ours.end() && beside->second.frame == record.bytes
                && _waiters.count(_lastOursOnBus) > 0;
            _dependencies.foreignFrame(record.bytes, besideOurs ? _lastOursOnBus : 0);
            _lastOursOnBus = 0;
        }
    }
}

void VandrelDaliLedger::hand(Ticket ticket, const VandrelDaliScene::FrameOutcome& judged)
{
    const auto waiter = _waiters.find(ticket);
    if (waiter == _waiters.end())
        return;
    if (judged.judged.verdict == Judge::Verdict::InDoubt) {
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: the answer to ticket %1 is in doubt: %2").arg(ticket).arg(QLatin1String(judged.judged.why));
        doubt(ticket);
        return;
    }
    // A one-byte frame's echo is not passed on: it would be taken for the answer.
    if (judged.echo && judged.echo->getDataSize() >= 2)
        waiter->second->checkPacket(judged.echo.get());
    if (judged.judged.verdict == Judge::Verdict::Reply || (judged.answer && judged.answer->isTimeoutEvent())) {
        waiter->second->checkPacket(judged.answer.get());
        return;
    }
    // Nobody answered inside its window, on the box's clock: as the box that times the window says it.
    proto::RawPacket none;
    none.setPacketType(proto::PACKET_TYPE_DALI);
    none.setFlags(proto::PACKET_FLAG_TIMEOUT_EVENT);
    waiter->second->checkPacket(&none);
}

void VandrelDaliLedger::doubt(Ticket ticket)
{
    const auto waiter = _waiters.find(ticket);
    if (waiter == _waiters.end())
        return;
    _doubted.insert(ticket);
    waiter->second->endFeed(core::ITF_ERR_PACKET_NOT_ANSWER);
}

void VandrelDaliLedger::logLoss(int doubted)
{
    // At most one line per LossLogInterval (a monitor far behind beside DMX output loses records again and
    // again); the next line counts those it stands for.
    ++_lossesUnlogged;
    _doubtedUnlogged += doubted;
    const auto now = Clock::now();
    if (_lossLogged && now - _lossLoggedAt < LossLogInterval)
        return;
    // The index byte is the whole box's: name the buses that carried traffic.
    const QString bus = !_dmxTraffic ? QStringLiteral("DALI")
        : _daliTraffic               ? QStringLiteral("DALI and DMX")
                                     : QStringLiteral("DMX");
    QString line = QStringLiteral(GLOG_PREFIX "%1: the box lost records").arg(bus);
    if (_lossesUnlogged > 1)
        line += QStringLiteral(" (%1 times since the last such line)").arg(_lossesUnlogged);
    if (_doubtedUnlogged > 0)
        line += QStringLiteral("; %1 frames in doubt").arg(_doubtedUnlogged);
    qCWarning(service::loggerGlog()).noquote() << line;
    _lossLogged = true;
    _lossLoggedAt = now;
    _lossesUnlogged = 0;
    _doubtedUnlogged = 0;
}

void VandrelDaliLedger::passCompleted(Clock::time_point began)
{
    const auto locker = lockTakingReply();
    _lastDrainedPassBegan = std::max(_lastDrainedPassBegan, began);
    if (const VandrelRecordGaps::Count shift = _gaps.passCompleted(began)) {
        for (Gated& gated : _gated)
            gated.count += shift;
        if (_topCount >= 0)
            _topCount += shift;
    }
    releaseGated();
    _scene.passCompleted(began);
    settle();
    // A frame's records may be among the gated records or the indices still to come (shown by a DMX record as
    // well): no give-up yet. A told DMX frame's own record still to come is neither.
    if (!indicesOpen() && giveUpUnreported(began))
        settle();
    _room.notify_all();
}

bool VandrelDaliLedger::overdue(const Ours& frame, Clock::time_point began, Clock::duration margin) const
{
    return began > frame.drainedBefore
        && frame.wentOut + frame.settling + _frameTime * frame.copies + margin <= began;
}

bool VandrelDaliLedger::giveUpUnreported(Clock::time_point began)
{
    // Owed frames in the order they went out; only those a poll since could have reported.
    std::vector<std::pair<Ticket, Ours*>> owedOut;
    for (auto& o : _ours) {
        if (owed(o.second) && o.second.transfer != NotTaken && o.second.transfer < _recordsFrom)
            owedOut.emplace_back(o.first, &o.second);
    }
    std::sort(owedOut.begin(), owedOut.end(),
        [](const auto& a, const auto& b) { return a.second->transfer < b.second->transfer; });
    if (owedOut.empty())
        return false;
    if (giveUpBusyBus(began, owedOut.front().first))
        return true;
    // A frame overdue would have been reported (the margin covers a record the reassembler still holds).
    // While the box is silent since it lost one of ours, the oldest owed is not waited for a box queue's
    // seconds (it goes out behind a few foreign frames at most): a loss nothing showed costs the bounded wait
    // once, not per exchange. Nor is one whose records may have been lost, once the bus was free for it: the
    // box puts the oldest of ours there as soon as it may.
    const bool silent = _account->silentSinceLoss();
    bool whileSilent = false;
    int frames = 0;
    int notComing = 0;
    quint64 recordsBefore = 0;
    for (auto& [ticket, o] : owedOut) {
        const bool oldest = ticket == owedOut.front().first;
        const bool silently = silent && oldest && overdue(*o, began, _frameTime * ForeignFramesAhead);
        const bool passedOver = oldest && (o->mayNotCome || _scene.lossSince(ticket))
            && _scene.busWasFree(ticket, indicesOpen());
        if (!overdue(*o, began) && !silently && !passedOver)
            continue;
        whileSilent = whileSilent || silently;
        if (passedOver && !overdue(*o, began))
            ++notComing;
        else
            ++frames;
        // Our earlier frames' records reported since it went out show nothing reported after it.
        recordsBefore
            = std::max(recordsBefore, o->recordsBefore + _scene.earlierRecordsAfter(ticket, indicesOpen()));
        giveUp(ticket, *o);
    }
    if (notComing > 0)
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: %1 frames sent are not coming (the bus was free for them since)").arg(notComing);
    if (frames > 0) {
        // A record reported after the frame went out shows the box reporting: silent only if none came.
        _account->lostUnreported(recordsBefore);
        // Records the box lost, not a fault of the service: a warning for the persistent log.
        qCWarning(service::loggerGlog()).noquote()
            << QStringLiteral(GLOG_PREFIX "DALI: %1 frames sent were never reported%2")
                   .arg(frames)
                   .arg(whileSilent ? QStringLiteral(" (the box reported nothing since it lost one before)")
                                    : QString());
    }
    return frames + notComing > 0;
}

bool VandrelDaliLedger::giveUpBusyBus(Clock::time_point began, Ticket oldest)
{
    // Our oldest frame never came while the box reported other DALI traffic all along: the bus was never free
    // for it, nor for those behind it.
    const Ours& o = _ours.at(oldest);
    if (!overdue(o, began) || o.mayNotCome || _lastDaliRecordAt <= o.wentOut || _scene.lossSince(oldest)
        || _scene.busWasFree(oldest, indicesOpen()))
        return false;
    int frames = 0;
    for (auto& [ticket, ours] : _ours) {
        if (owed(ours)) {
            giveUp(ticket, ours, core::ITF_ERR_BUSY);
            ++frames;
        }
    }
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DALI: the bus was never free for our frames (another master kept it "
                                      "busy); %1 frames sent are given up")
               .arg(frames);
    return true;
}

void VandrelDaliLedger::giveUp(Ticket ticket, Ours& owed, int status)
{
    owed.givenUp = true;
    owed.decided = true;
    // Where the box showed a loss since it went out, or reported its bytes (whose echo the records could
    // not show), its records may be among those: asked again, not called unreported.
    const bool mayBeLost = status == core::ITF_ERR_TIMEOUT && _scene.mayHoldItsRecords(ticket);
    _scene.givenUp(ticket);
    const auto waiter = _waiters.find(ticket);
    if (mayBeLost)
        doubt(ticket);
    else if (waiter != _waiters.end())
        waiter->second->endFeed(status);
}

void VandrelDaliLedger::dmxFrameGoesOut(const VandrelDmxLine::Timing& timing)
{
    const auto locker = lockTakingReply();
    _dmxTraffic = true;
    _gaps.dmxFrameGoesOut(timing);
}

void VandrelDaliLedger::dmxFrameGiven(quint8 index, bool whole)
{
    const auto locker = lockTakingReply();
    _gaps.dmxFrameGiven(index, whole); // gives it on the account's line unless given already
    releaseGated(); // what was skipped while its chain went out is its, or lost
    settle();       // a loss it shows may put an exchange in doubt
}

void VandrelDaliLedger::dmxFrameUntold()
{
    const auto locker = lockTakingReply();
    _gaps.dmxFrameUntold();
}

void VandrelDaliLedger::askOutage(std::function<int()> outage)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _outage = std::move(outage);
}

int VandrelDaliLedger::pollOutage() const
{
    return _outage ? _outage() : core::ITF_OK;
}

void VandrelDaliLedger::pollFailed(const proto::FailedPoll& poll)
{
    const auto locker = lockTakingReply();
    // Each waiter judges whether the poll may have taken its records.
    for (const auto& waiter : _waiters)
        waiter.second->pollFailed(poll);
    _room.notify_all(); // senders waiting to go out look whether the polls are out
}

void VandrelDaliLedger::feedEnded(int status)
{
    const auto locker = lockTakingReply();
    _endStatus = status;
    if (_topCount >= 0)
        _topBeforeFeed = int(_topCount & 0xFF);
    _topCount = -1;
    // A box polled again may count its records anew.
    dropGated();
    if (status != 0) {
        // A box polled again is opened anew and what it still holds goes into the packet log alone: frames
        // kept would take the next identical ones' records. What went by unseen may be memory traffic.
        if (!_ours.empty())
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("DALI: the feed ended with %1 frames sent not settled").arg(_ours.size());
        _scene.clear();
        _ours.clear();
        _lastOursOnBus = 0;
        _dependencies.unseenFrames();
    }
    _room.notify_all();
    for (const auto& waiter : _waiters)
        waiter.second->endFeed(status); // 0 tells nothing
}

void VandrelDaliLedger::primedThrough(quint8 index, bool dmx)
{
    // The count goes on from the newest record held when the feed began: a loss right after shows as a
    // skipped index.
    const auto locker = lockTakingReply();
    // A DMX record is made once its frame went out, after records numbered later: those the feed before
    // reported, a few above it, are where the count stands (not lost because this feed never sees them).
    if (dmx && _topBeforeFeed >= 0) {
        const int above = quint8(_topBeforeFeed - index);
        if (above > 0 && above < VandrelRecordGaps::Behind)
            _gaps.see(quint8(_topBeforeFeed), VandrelRecordGaps::Kind::Other);
    }
    _topBeforeFeed = -1;
    _gaps.see(index, dmx ? VandrelRecordGaps::Kind::Dmx : VandrelRecordGaps::Kind::Other);
}

} // namespace tarvesk::itf
