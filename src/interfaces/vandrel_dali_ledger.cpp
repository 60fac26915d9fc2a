#include "interfaces/vandrel_dali_ledger.h"

#include "core/itf_error.h"
#include "log/logging_categories.h"
#include "protocol/dali/dali_command_table.h"
#include "protocol/raw_packet.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvesk::itf {

namespace {

// An echo: a forward frame as the box put it on the bus (two bytes or more, not garbled, no missing answer's
// note).
bool isForwardFrame(const proto::RawPacket& record)
{
    return record.getDataSize() >= 2 && !record.isFrameError() && !record.isTimeoutEvent();
}

// Bytes as the box recorded them, neither garbled nor a note of a missing answer.
bool isPlainFrame(const proto::RawPacket& record)
{
    return record.getDataSize() >= 1 && !record.isFrameError() && !record.isTimeoutEvent();
}

// Only a frame whose request went out before the poll that reported a record (transfer `from`) can have made
// it.
template <typename Ours> bool reportable(const Ours& owed, quint64 from)
{
    return owed.transfer != 0 && owed.transfer < from;
}

QByteArray bytesOf(const proto::RawPacket& record)
{
    return QByteArray(reinterpret_cast<const char*>(record.getData()), record.getDataSize());
}

constexpr auto dependsOnFramesBefore = &VandrelDaliDependencies::dependsOnFramesBefore;
constexpr auto changesGearAtSelection = &VandrelDaliDependencies::changesGearAtSelection;

using Dali = proto::DaliCommandTable;

// A backward frame can answer it: a query, or a frame the command table does not know (3 bytes: a device
// type's).
bool mayBeAnswered(const QByteArray& frame)
{
    if (frame.size() != 2)
        return true;
    const auto first = quint8(frame.at(0));
    const auto second = quint8(frame.at(1));
    const bool addressed = first < 0xA0 || first >= 0xFC;
    if (addressed && !Dali::addressesCommand(first))
        return false; // direct arc power
    const proto::DaliCommand* command = Dali::addressesCommand(first) ? Dali::find(Dali::Kind::Standard, second)
                                                                     : Dali::find(Dali::Kind::Special, first);
    return !command || command->expectsAnswer();
}

} // namespace

VandrelDaliLedger::VandrelDaliLedger(std::chrono::milliseconds frameTime)
    : VandrelDaliLedger(frameTime, std::make_shared<VandrelLineAccount>())
{ }

VandrelDaliLedger::VandrelDaliLedger(std::chrono::milliseconds frameTime, std::shared_ptr<VandrelLineAccount> account)
    : _frameTime(frameTime)
    , _account(std::move(account))
{
    _gaps.shareAccount(_account);
}

void VandrelDaliLedger::judgeInShadow()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _scene = std::make_unique<VandrelDaliScene>(_account);
}

VandrelDaliScene::Verdict VandrelDaliLedger::shadowVerdict(Ticket ticket)
{
    const auto locker = lockTakingReply();
    if (!_scene)
        return VandrelDaliScene::Verdict();
    return _scene->judge(ticket, !_gated.empty() || _gaps.openForOthers());
}

void VandrelDaliLedger::shareAccount(std::shared_ptr<VandrelLineAccount> account)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _account = std::move(account);
    if (_scene)
        _scene->shareAccount(_account);
    _gaps.shareAccount(_account);
}

bool VandrelDaliLedger::twinOwed(const QByteArray& frame) const
{
    const auto same = [this, &frame](Ticket o) { return ours(o).frame == frame; };
    // An unconfirmed frame's own echo may still come too (no pass reaches it while records are held).
    return std::any_of(_owed.begin(), _owed.end(), same)
        || std::any_of(
            _echoMayCome.begin(), _echoMayCome.end(), [&same](const MayCome& m) { return same(m.ticket); })
        || std::any_of(_unconfirmed.begin(), _unconfirmed.end(),
            [&same](const Unconfirmed& u) { return same(u.ticket); });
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
        owed.ticket = ticket;
        owed.frame = frame;
        owed.echoesLeft = owed.copies = copies;
        owed.closesExchange = closesExchange;
        owed.settling = settling;
        owed.mayArrive = Clock::now(); // its transfer begins after this
        if (_scene) {
            VandrelDaliJudge::Frame judged;
            judged.bytes = frame;
            judged.copies = copies;
            judged.awaited = waiter != nullptr;
            judged.closesExchange = closesExchange;
            judged.readsForUs = judged.awaited && dependsOnFramesBefore(frame) && !changesGearAtSelection(frame);
            judged.settling = settling;
            _scene->sending(ticket, judged);
        }
        for (const Ticket before : _owed)
            owed.ahead.push_back(ours(before).frame);
        // And the last one whose echo was taken: its own may come after it.
        if (!_lastTaken.isEmpty())
            owed.ahead.push_back(_lastTaken);
        _owed.push_back(ticket);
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
    if (std::find(_owed.begin(), _owed.end(), ticket) == _owed.end())
        return;
    Ours& owed = ours(ticket);
    owed.transfer = transfer;
    owed.wentOut = Clock::now();
    if (transfer == NotTaken)
        owed.mayArrive = owed.wentOut; // a resend's transfer begins after the busy reply
    else if (writeBegan != Clock::time_point::min())
        owed.mayArrive = writeBegan;
    owed.drainedBefore = _lastDrainedPassBegan;
    owed.recordsBefore = _account->recordsReported();
    if (_scene)
        _scene->goesOut(ticket, transfer, owed.mayArrive, owed.wentOut);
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
    if (_scene)
        _scene->refused(ticket);
    _owed.erase(
        std::remove_if(_owed.begin(), _owed.end(), [ticket](Ticket o) { return o == ticket; }), _owed.end());
    settleIfOldestGone();
    forgetFrames();
    _room.notify_all();
}

void VandrelDaliLedger::unsure(Ticket ticket)
{
    const auto locker = lockTakingReply();
    // Suspect, without telling its sender (it failed already).
    if (std::find(_owed.begin(), _owed.end(), ticket) != _owed.end()) {
        Ours& owed = ours(ticket);
        owed.suspect = true;
        owed.mayNotCome = true;
    }
}

void VandrelDaliLedger::release(Ticket ticket)
{
    const auto locker = lockTakingReply();
    _waiters.erase(ticket);
    _doubted.erase(ticket);
    _dependencies.release(ticket);
    if (const auto frame = unconfirmed(ticket); frame != _unconfirmed.end())
        _unconfirmed.erase(frame);
    forgetFrames();
}

bool VandrelDaliLedger::disturbed(Ticket ticket) const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _dependencies.disturbed(ticket);
}

void VandrelDaliLedger::noteForeignFrame(const QByteArray& frame)
{
    const bool beside = isOursUnanswered() && frame == onBus().frame && _waiters.count(_onBus.ticket) > 0;
    _dependencies.foreignFrame(frame, beside ? _onBus.ticket : 0);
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
    if (status != core::ITF_ERR_TIMEOUT)
        return false;
    const bool owed = _heldBehind != ticket && std::find(_owed.begin(), _owed.end(), ticket) != _owed.end();
    // A record held may be an owed frame's echo; one gated, or an index still to come, that too or the answer
    // of our frame on the bus.
    if (!_gated.empty() || _gaps.openForOthers())
        return owed || (isOursUnanswered() && _onBus.ticket == ticket);
    return _heldBehind != 0 && owed;
}

int VandrelDaliLedger::owedCount() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return int(_owed.size());
}

bool VandrelDaliLedger::takeRecord(const proto::RawPacket& record)
{
    const bool dali = record.getPacketType() == proto::PACKET_TYPE_DALI;
    std::lock_guard<std::mutex> locker(_mutex);
    // The box's account placed it first.
    if (!_replyOpen)
        return take(record, _account->lastPlaced(), Clock::now());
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
}

bool VandrelDaliLedger::take(const proto::RawPacket& record, const Placed& placed, Clock::time_point came)
{
    // Every record moves the box's index, whoever takes it.
    const bool dali = record.getPacketType() == proto::PACKET_TYPE_DALI;
    if (dali) {
        _lastDaliRecordAt = came;
        _lastDaliRecordClosed = !isForwardFrame(record);
        _lastDali = placed;
    }
    (dali ? _daliTraffic : _dmxTraffic) = true;
    const VandrelRecordGaps::Count count = _gaps.see(quint8(record.getIndex()),
        record.getPacketType() == proto::PACKET_TYPE_DMX ? VandrelRecordGaps::Kind::Dmx
                                                         : VandrelRecordGaps::Kind::Other,
        came);
    if (count > _topCount)
        _topPlaced = placed;
    _topCount = std::max(_topCount, count);
    _topBeforeFeed = -1;
    if (dali && _gated.empty() && !_gaps.openBelow(count)) {
        if (_gaps.takeLostBelow(count))
            lostHere(_recordsFrom, placed, true);
        if (_scene)
            _scene->record(record, placed, _recordsFrom);
        offer(record, placed, _recordsFrom);
        _recordSinceFeedBegan = true;
        return true;
    }
    // The box reports in the order it made its records: a DMX record made after our own echo was due settles
    // an unconfirmed echo as a DALI record would (a monitor polling through DMX output may drain no pass for
    // seconds); not while our bytes came again, as the record after them shows whose each echo was.
    if (!dali && placed.placed()
        && std::none_of(
            _unconfirmed.begin(), _unconfirmed.end(), [](const Unconfirmed& u) { return u.echoAgain; }))
        settleUnconfirmed(placed.earliest);
    if (dali) {
        Held gated;
        gated.record.reset(record.clone());
        gated.placed = placed;
        gated.recordsFrom = _recordsFrom;
        gated.count = count;
        _gated.push_back(std::move(gated));
    }
    releaseGated();
    _recordSinceFeedBegan = true;
    return dali;
}

void VandrelDaliLedger::releaseGated()
{
    while (!_gated.empty()) {
        Held& next = _gated.front();
        if (_gaps.openBelow(next.count))
            return;
        if (_gaps.takeLostBelow(next.count))
            lostHere(next.recordsFrom, next.placed, true);
        const Held released = std::move(next);
        _gated.pop_front();
        if (_scene)
            _scene->record(*released.record, released.placed, released.recordsFrom);
        offer(*released.record, released.placed, released.recordsFrom);
    }
    // Nothing waits: what was lost came before any DALI record still to come.
    if (_gaps.takeLostBelow(std::numeric_limits<VandrelRecordGaps::Count>::max()))
        lostHere(_recordsFrom, _topPlaced, true);
}

bool VandrelDaliLedger::mayBeAmongLost(const Ours& owed, quint64 from, const Placed& before) const
{
    // The box numbers its DALI records as it makes them (a DMX record's number is given before it is made):
    // what was lost was made before the record after it, so before `before`.
    return reportable(owed, from) && !(before.placed() && madeBeforeItCouldEnd(before, owed));
}

void VandrelDaliLedger::lostHere(quint64 from, const Placed& before, bool reported)
{
    if (_scene && reported)
        _scene->lost(from);
    if (_heldBehind == 0) {
        recordsLost(from, before);
        return;
    }
    if (int(_held.size()) >= MaxHeld) {
        dropHeld(from);
        return;
    }
    // The loss may have taken the echo of the frame they are held behind: an echo of its bytes then may be a
    // copy.
    if (!_owed.empty() && _owed.front() == _heldBehind && reportable(oldest(), from)
        && !suspected(oldest())) {
        oldest().mayNotCome = true;
        suspect(oldest());
    }
    Held marker;
    marker.recordsFrom = from;
    marker.placed = before;
    _held.push_back(std::move(marker));
}

void VandrelDaliLedger::recordsLost(quint64 from, const Placed& before)
{
    // Whose they were is past knowing: our frame on the bus's answer, an owed frame's echo (a later one of
    // its bytes takes its records), another master's frame that moved a memory pointer or used our ENABLE.
    _dependencies.unseenFrames();
    int doubted = forgetFrameOnBus();
    doubted += int(_unconfirmed.size());
    doubtUnconfirmed(); // the echo that would show it a copy's may have been lost
    for (const Ticket ticket : _owed) {
        Ours& owed = ours(ticket);
        if (!reportable(owed, from))
            continue;
        owed.mayNotCome = true;
        doubted += suspectOnce(owed);
    }
    _lossFrom = _lossJustBefore ? std::max(_lossFrom, from) : from;
    _lossBefore = before;
    _lossJustBefore = true;
    _answerAfterLoss = false;
    logLoss(doubted);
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

int VandrelDaliLedger::forgetFrameOnBus()
{
    int doubted = 0;
    if (isOursUnanswered()) {
        if (_waiters.count(_onBus.ticket)) {
            doubt(_onBus.ticket);
            ++doubted;
        }
        // The echo it took may have been another master's identical frame, which only the unseen records
        // could have shown: its own may still come, and must not be taken for a later frame of its bytes.
        echoMayCome(_onBus.ticket, true);
    }
    _onBus = OnBus();
    return doubted;
}

void VandrelDaliLedger::echoMayCome(Ticket ticket, bool echoTaken)
{
    _echoMayCome.push_back(MayCome {ticket, Clock::now(), echoTaken, Placed()});
    if (int(_echoMayCome.size()) > MaxOwed)
        _echoMayCome.pop_front();
}

void VandrelDaliLedger::echoCameWhere(const std::function<bool(const MayCome&)>& came)
{
    _echoMayCome.erase(std::remove_if(_echoMayCome.begin(), _echoMayCome.end(), came), _echoMayCome.end());
}

VandrelDaliLedger::Clock::time_point VandrelDaliLedger::lastDaliRecordMade() const
{
    if (!_lastDali.placed())
        return _lastDaliRecordAt;
    return std::min(_lastDaliRecordAt, _account->placedNow(_lastDali).latest);
}

bool VandrelDaliLedger::busWasFreeFor(const Ours& frame, Clock::time_point since, Clock::time_point began) const
{
    const int copies = frame.copies;
    // After a forward frame its answer may have kept the bus a frame's time more.
    return began >= std::max(since, lastDaliRecordMade()) + frame.settling
            + _frameTime * (copies + (_lastDaliRecordClosed ? 0 : 1));
}

bool VandrelDaliLedger::ownEchoNotComing(
    const Ours& frame, Clock::time_point since, Clock::time_point began) const
{
    // Its own echo, had the one taken at `since` been a copy, came before the pass. Not by a count of another
    // master's frames (those too may have come before our request, and echoes of ours given up unseen look
    // like his); after a stall the records come all at once: only a pass long after shows it.
    return overdue(frame, began) || busWasFreeFor(frame, since, began);
}

VandrelDaliLedger::When VandrelDaliLedger::began(
    const Placed& placed, Clock::duration wire, Clock::time_point moment)
{
    return began(VandrelLineAccount::Apart {placed.earliest - moment, placed.latest - moment}, wire,
        Clock::duration::zero());
}

bool VandrelDaliLedger::madeBeforeItCouldEnd(const Placed& echo, const Ours& frame) const
{
    // The box had our request no sooner than mayArrive, and our echo is made as the frame ends on the wire.
    return !echo.placed()
        || began(_account->placedNow(echo), onTheWire(frame.frame.size()), frame.mayArrive) == When::Before;
}

bool VandrelDaliLedger::pastAnswerWindow(const proto::RawPacket& record, const Placed& placed) const
{
    // See AnswerBeginsBy. Right after the echo, a time field that ran over its 16 bits says at least that
    // long.
    const double fieldMs = std::chrono::duration<double, std::milli>(VandrelRecordClock::Tick).count();
    if (_onBus.stage == Stage::Open && record.getTimeSinceLast() >= VandrelRecordClock::MaxTicks * fieldMs)
        return true;
    if (!placed.placed() || !_onBus.echo.placed())
        return false;
    // Read as a backward frame, the latest an answer's record can be.
    return began(_account->apart(_onBus.echo, placed), onTheWire(1), AnswerBeginsBy) == When::After;
}

bool VandrelDaliLedger::placedAfterRequest(const Placed& echo, const Ours& frame)
{
    return echo.placed() && echo.earliest >= frame.mayArrive;
}

constexpr auto LongestSettling = VandrelDaliJudge::LongestSettling;

bool VandrelDaliLedger::readsForUs(const Ours& frame) const
{
    return dependsOnFramesBefore(frame.frame) && !changesGearAtSelection(frame.frame)
        && _waiters.count(frame.ticket) > 0 && !suspected(frame)
        && !_dependencies.somethingBetween(frame.ticket, frame.frame);
}

VandrelDaliLedger::ByTime VandrelDaliLedger::echoByTime(const Ours& frame, const Placed& placed) const
{
    if (!placed.placed() || readsForUs(frame))
        return ByTime::MayBeOurs;
    // Began before our request could reach the box: another master's.
    const Clock::duration wire = onTheWire(frame.frame.size());
    if (began(placed, wire, frame.mayArrive) == When::Before)
        return ByTime::NotOurs;
    // Each record is made as its frame ends. A frame that depends on the frames before it began no sooner
    // than our frame ahead of it ended: an identical echo sooner than that came between them (not a frame
    // sent twice: the box may record both copies at once).
    if (_lastTakenEcho.placed() && frame.echoesLeft == frame.copies && dependsOnFramesBefore(frame.frame)
        && began(_account->apart(_lastTakenEcho, placed), wire, Clock::duration::zero()) == When::Before)
        return ByTime::NotOurs;
    // The box keeps the bus quiet for the settling time before ours: an echo begun sooner after his traffic
    // is his.
    if (frame.settling <= Clock::duration::zero() || !_lastForeign.placed.placed())
        return ByTime::MayBeOurs;
    const Clock::duration tick = VandrelRecordClock::Tick;
    // Unless that traffic may have been the echo of one of our frames ahead (its own echo taken already, by a
    // copy), after which the box keeps no settling time (our one-byte frame reads as the answer before).
    const auto ahead = [&frame](const QByteArray& bytes) {
        return !bytes.isEmpty() && std::find(frame.ahead.begin(), frame.ahead.end(), bytes) != frame.ahead.end();
    };
    const bool mayHaveBeenOurs = ahead(_lastForeign.frame) || ahead(_lastForeign.bytes);
    const ByTime tooSoon = mayHaveBeenOurs || _lastForeign.mayBeOurs ? ByTime::Undecided : ByTime::NotOurs;
    const VandrelLineAccount::Apart apart = _account->apart(_lastForeign.placed, placed);
    const When when = began(apart, wire, frame.settling - tick);
    if (when == When::Before)
        return tooSoon;
    // Not on one chain (records lost between them, say): each where its own bounds place it.
    return apart.chained || when == When::After ? ByTime::MayBeOurs : ByTime::Undecided;
}

VandrelDaliLedger::Clock::duration VandrelDaliLedger::quietBefore(const Ours& frame, bool afterForward) const
{
    return (frame.settling > Clock::duration::zero() ? frame.settling : Clock::duration(LongestSettling))
        + (afterForward ? AnswerKeepsTheBus : Clock::duration::zero());
}

bool VandrelDaliLedger::ownEchoWasDue(const Ours& frame, int bytes, const Placed& placed) const
{
    if (!placed.placed() || !_lastOnBus.placed())
        return false;
    // It began once the box had our request, and once the bus was quiet for ours after the record before.
    const Clock::duration wire = onTheWire(bytes);
    return began(placed, wire, frame.wentOut + BoxReacts) == When::After
        && began(_account->apart(_lastOnBus, placed), wire, quietBefore(frame, _lastOnBusForward) + BoxReacts)
        == When::After;
}

bool VandrelDaliLedger::soonAfterOurTraffic(int bytes, const Placed& placed) const
{
    // Its start against the end of the frame before; unplaced shows nothing.
    if (!_lastOnBusOurs || !_lastOnBus.placed() || !placed.placed())
        return false;
    const VandrelLineAccount::Apart apart = _account->apart(_lastOnBus, placed);
    return apart.least > Clock::duration::zero()
        && began(apart, onTheWire(bytes), OtherMasterQuiet) == When::Before;
}

bool VandrelDaliLedger::ownEchoWasDueBy(
    const Ours& frame, Clock::time_point began, const Placed& madeBefore, Clock::time_point madeBy) const
{
    const Clock::duration quiet = quietBefore(frame, _lastOnBusForward);
    Clock::time_point from = frame.wentOut;
    if (_lastOnBus.placed()) {
        Clock::time_point last = _account->placedNow(_lastOnBus).latest;
        // Only where that echo was made by `madeBy` is ours still to come: then the last record, at its
        // distance from it on the box's clock, was made by then too (a late monitor's reads bound both less).
        if (madeBefore.placed())
            last = std::min(last,
                (madeBy == Clock::time_point() ? frame.mayArrive : madeBy)
                    + _account->apart(madeBefore, _lastOnBus).most);
        from = std::max(from, last + quiet);
    }
    return began > from + BoxReacts + onTheWire(frame.frame.size()) * frame.copies;
}

bool VandrelDaliLedger::passedOverByAFreeBus(const Ours& frame, Clock::time_point began) const
{
    return (frame.mayNotCome || frame.ticket == _heldBehind) && began > frame.drainedBefore
        && busWasFreeFor(frame, frame.wentOut, began);
}

bool VandrelDaliLedger::secondCopyPassedOver(const Ours& frame, Clock::time_point began) const
{
    // Another master's frames may go ahead of the second copy: it is due only once the bus was quiet for it
    // after the last DALI record, held ones too (they are on the bus, whoever's they prove to be).
    const Clock::duration quiet = quietBefore(frame, !_lastDaliRecordClosed);
    return frame.echoesLeft < frame.copies && _waiters.count(frame.ticket) == 0 && began > frame.drainedBefore
        && ownEchoWasDueBy(frame, began)
        && began > lastDaliRecordMade() + quiet + BoxReacts + onTheWire(frame.frame.size());
}

bool VandrelDaliLedger::overdue(const Ours& frame, Clock::time_point began, Clock::duration margin) const
{
    return began > frame.drainedBefore
        && frame.wentOut + frame.settling + _frameTime * frame.copies + margin <= began;
}

void VandrelDaliLedger::dropGated()
{
    _gaps.restart();
    if (_gated.empty())
        return;
    _gated.clear();
    _dependencies.unseenFrames();
}

void VandrelDaliLedger::offer(const proto::RawPacket& record, const Placed& placed, quint64 from)
{
    if (_heldBehind != 0) {
        if (!isPlainFrame(record) || !isOldestsEcho(bytesOf(record), from)) {
            hold(record, placed, from);
            _lossJustBefore = false;
            return;
        }
        // Our oldest frame came on the bus after them: they were another master's. Unless its records may
        // have been lost (or it never reached the bus): then this echo may be a later identical frame's or a
        // copy, the held records ours, whose past knowing; none of them is an answer of our frame on the bus.
        if (suspected(oldest())) {
            suspectHeldOwners(from);
            if (isOursUnanswered()) {
                ours(_onBus.ticket).suspect = true;
                doubt(_onBus.ticket);
            }
        } else if (record.getDataSize() == 1 && !oldest().closesExchange && !_held.empty()
            && _held.back().record && isForwardFrame(*_held.back().record)
            && mayBeAnswered(bytesOf(*_held.back().record))) {
            // One byte right after a held echo of a query may be that query's answer (nothing after our
            // one-byte frame's echo would show it ours): the held echo may be a later frame's of ours.
            suspectHeldOwners(from);
        }
        settleHeldForeign();
    }
    // No echo, with no forward frame known on the bus: the box did not report its forward frame. Right after
    // a loss it may answer a frame lost (the index may read a loss short: an untold DMX frame's empty answer
    // slot, say); later on, the echo was lost unshown. Either way our oldest owed frame may have been the
    // unseen one, its next echo a copy. (A feed's first record may close an exchange begun before it.)
    if (_onBus.stage == Stage::Unknown
        && classify(record, bytesOf(record), placed, from, Replay::Live) == Event::Stray) {
        if (_lossJustBefore && !_answerAfterLoss) {
            if (!_owed.empty() && reportable(oldest(), from) && !suspected(oldest()))
                suspect(oldest());
        } else if (_recordSinceFeedBegan) {
            recordsLost(from, placed);
        }
    }
    const bool lossBefore = _lossJustBefore;
    account(record, placed, from, Replay::Live);
    // One record that is no echo right after the loss, nobody's, may answer a frame whose echo was lost: the
    // loss still lies right before the next echo.
    _lossJustBefore = lossBefore && !_answerAfterLoss && !isForwardFrame(record) && _onBus.stage == Stage::Unknown;
    _answerAfterLoss = _lossJustBefore;
}

bool VandrelDaliLedger::isOldestsEcho(const QByteArray& bytes, quint64 from) const
{
    return !_owed.empty() && reportable(oldest(), from) && oldest().frame == bytes;
}

bool VandrelDaliLedger::isLaterOnesEcho(const QByteArray& bytes, quint64 from) const
{
    return !_owed.empty() && reportable(oldest(), from)
        && std::any_of(std::next(_owed.begin()), _owed.end(),
            [&](Ticket o) { return reportable(ours(o), from) && ours(o).frame == bytes; });
}

bool VandrelDaliLedger::isOursUnanswered() const
{
    return _onBus.ticket != 0 && (_onBus.stage == Stage::Open || _onBus.stage == Stage::Twinned);
}

// What one record is to the ledger, given the frame on the bus (the one whose echo came last, ours or
// another master's, and its stage) and the oldest owed frame (counted only once its request went out before
// the poll that reported the record). The first row that fits decides; "live": not replayed held records.
// clang-format off
//
//   record           when                                                  event
//   any              ours on the bus Open, unanswered, its echo now placed
//                      before its request                                  NotOurs
//   echo (2 bytes    ours on the bus Open, closing, other bytes            NotOurs
//     or more)       held records that came before all ours                ForeignEcho
//                    ours on the bus Open, closing, sent once, its bytes   Twin
//                    the oldest owed frame's bytes                         OldestsEcho (too soon:
//                                                                            ForeignEcho; past
//                                                                            telling: UndecidedEcho)
//                    ours on the bus unanswered and suspect, a later
//                      owed frame's bytes (live)                           LaterEcho
//                    ours on the bus unanswered, sent once, its bytes,
//                      begun before its own was due                        Twin
//                    a later owed frame's bytes (live)                     LaterEcho
//                    otherwise                                             ForeignEcho
//   one byte         the oldest owed frame's byte (not held ahead), unless DoubtfulEcho when ours is
//                      ours on the bus is unanswered and closing (its        unanswered;
//                      byte not again, not suspect)                          ForeignsAnswerOrEcho
//                                                                            after another master's
//                                                                            answerable frame (oldest
//                                                                            not closing); else
//                                                                            ShortEcho
//                    a later owed frame's byte (live)                      LaterEcho
//   not a time-out   ours on the bus unanswered, a one-byte frame          ByteAgain; NotOurs when
//     event                                                                  Open, closing and other
//                                                                            bytes
//   anything else    another master's frame on the bus                     Answer
//                    ours unanswered, no time-out event, past its window   Late
//                    ours unanswered: closing, awaited, or answerable      Answer
//                    otherwise                                             Stray
//
// What each event does (takeEvent), beyond its name in the Event enum:
//   NotOurs        (a closing box follows each echo of ours with a record, or the clock shows the echo
//                  made before ours): ours is owed again (oweAgain), and the record looked at anew
//   OldestsEcho    ours on the bus, Open; passed on to its sender
//   ShortEcho      the same, not passed on (it would be taken for the answer)
//   DoubtfulEcho   the same, and ours that was on the bus is in doubt
//   UndecidedEcho, ForeignsAnswerOrEcho   the same, and the oldest is suspect (its own echo may still come)
//   Twin           counted as another master's; on a closing box ours lies here (the first was the
//                  other's); else ours is Twinned, and behind a suspect oldest owed frame a later owed
//                  frame of these bytes is suspect (the echo may be its own)
//   LaterEcho      the records from here on are held (offer, settle*); right after a loss the frames
//                  ahead are given up first (giveUpAhead)
//   ForeignEcho    another master's frame on the bus, Open; nobody's
//   ByteAgain      ours on the bus is in doubt; on a closing box the oldest owed frame's byte may then be
//                  its echo
//   Answer         Closed; passed on to our sender, but a Twinned frame's answer is nobody's, the frame in
//                  doubt
//   Late           Closed; on a closing box ours is passed a time-out event in its place
//   Stray          nobody's; in live records after a frame of ours it may be the oldest owed frame's
//                  answer, its echo lost: that frame becomes suspect
//
// clang-format on
// An echo a suspect frame takes may be a later owed frame's of the same bytes, which becomes suspect too.
VandrelDaliLedger::Event VandrelDaliLedger::classify(const proto::RawPacket& record, const QByteArray& bytes,
    const Placed& placed, quint64 from, Replay replay) const
{
    const Ours& onBus = this->onBus();
    const bool oursUnanswered = isOursUnanswered();
    // Its echo is now placed before its request left us: a copy (an unconfirmed one: see retakeOrDoubt). Not
    // once its byte came again (in doubt since): that may have been its own echo, not to be waited for again.
    if (oursUnanswered && _onBus.stage == Stage::Open && !_onBus.byteAgain && !_onBus.readForUs
        && _onBus.echo.placed() && madeBeforeItCouldEnd(_onBus.echo, onBus)
        && std::none_of(_unconfirmed.begin(), _unconfirmed.end(),
            [this](const Unconfirmed& u) { return u.ticket == _onBus.ticket; }))
        return Event::NotOurs;
    if (isForwardFrame(record)) {
        if (oursUnanswered && _onBus.stage == Stage::Open && onBus.closesExchange && bytes != onBus.frame)
            return Event::NotOurs;
        if (replay == Replay::Ahead)
            return Event::ForeignEcho;
        // Nor with its bytes: that echo is ours (the one taken a copy), never a later frame of ours of these
        // bytes, which the box puts on the bus only after ours and its record.
        if (oursUnanswered && _onBus.stage == Stage::Open && onBus.closesExchange && onBus.copies == 1
            && bytes == onBus.frame)
            return Event::Twin;
        if (isOldestsEcho(bytes, from)) {
            switch (echoByTime(oldest(), placed)) {
            case ByTime::NotOurs:
                return Event::ForeignEcho;
            case ByTime::Undecided:
                return Event::UndecidedEcho;
            case ByTime::MayBeOurs:
                break;
            }
            return Event::OldestsEcho;
        }
        // The echo taken for a frame whose records may have been lost may have been a later identical
        // frame's: this one may be the next such frame's, not a copy of the first.
        if (oursUnanswered && suspected(onBus) && replay == Replay::Live && isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;
        // Not when it began after ours would have: then it is a copy made after ours.
        if (oursUnanswered && onBus.copies == 1 && bytes == onBus.frame
            && !ownEchoWasDue(onBus, bytes.size(), placed))
            return Event::Twin;
        return replay == Replay::Live && isLaterOnesEcho(bytes, from) ? Event::LaterEcho : Event::ForeignEcho;
    }
    if (isPlainFrame(record) && record.getDataSize() == 1) {
        // Ours on the bus, closing, is followed by its answer or time-out event: the byte is that, unless its
        // byte came again already (which took that place) or it is suspect (a copy's echo, which nothing of
        // ours follows). After another master's answerable frame the byte may be its answer: on a closing box
        // what follows shows.
        if (replay != Replay::Ahead && isOldestsEcho(bytes, from)
            && !(oursUnanswered && onBus.closesExchange && !_onBus.byteAgain && !suspected(onBus))) {
            if (oursUnanswered)
                return Event::DoubtfulEcho;
            const bool foreignOpen = _onBus.stage == Stage::Open && onBus.ticket == 0 && mayBeAnswered(onBus.frame);
            return foreignOpen && !oldest().closesExchange ? Event::ForeignsAnswerOrEcho : Event::ShortEcho;
        }
        // A later one-byte frame's echo, or an answer: which shows once the older owed frames' fate is known.
        // Taken for our one-byte frame's byte again at once, it would leave the later frame without its echo.
        if (replay == Replay::Live && isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;
    }
    // Nothing answers a backward frame: a record after our one-byte frame is its byte again, or another
    // master's frame (or a collision); on a closing box another record right after the echo shows it a copy.
    if (oursUnanswered && onBus.frame.size() < 2 && !record.isTimeoutEvent())
        return _onBus.stage == Stage::Open && onBus.closesExchange && bytes != onBus.frame ? Event::NotOurs
                                                                                           : Event::ByteAgain;
    if (_onBus.stage != Stage::Unknown && onBus.ticket == 0)
        return Event::Answer; // another master's traffic
    // The box makes its time-out event when its own answer time-out ends.
    if (oursUnanswered && !record.isTimeoutEvent() && pastAnswerWindow(record, placed))
        return Event::Late;
    if (oursUnanswered
        && (onBus.closesExchange || _waiters.count(onBus.ticket) || mayBeAnswered(onBus.frame)))
        return Event::Answer;
    return Event::Stray;
}

void VandrelDaliLedger::account(
    const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay)
{
    const bool onTheBus = !record.isTimeoutEvent();
    if (onTheBus) {
        // A frame (not of its bytes: see confirmByEcho) begun after our unconfirmed one's own echo was due.
        const QByteArray bytes = bytesOf(record);
        for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
            frame = ours(frame->ticket).frame != bytes
                    && ownEchoWasDue(ours(frame->ticket), record.getDataSize(), placed)
                ? handUnconfirmed(frame)
                : std::next(frame);
    }
    // The bus was quiet long enough for our oldest frame before this record. Not shown by the first record
    // the ledger ever takes: the bus may have been busy all along before it.
    if (onTheBus && !_owed.empty() && reportable(oldest(), from)
        && ownEchoWasDue(oldest(), record.getDataSize(), placed))
        oldest().busWasFree = true;
    const quint64 holds = _holds;
    _takenOurs = false;
    takeEvent(record, placed, from, replay);
    // The record just placed narrows the records before it on the box's clock.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
        frame = placedOwn(*frame) ? handPlaced(frame) : std::next(frame);
    // A held record is taken in its place once settled: until then the bus's last record is the one before
    // it.
    if (onTheBus && _holds == holds) {
        _lastOnBus = placed;
        _lastOnBusForward = isForwardFrame(record);
        _lastOnBusOurs = _takenOurs;
        if (_onBus.stage == Stage::Unknown) {
            // Nobody's known (records lost before it): another master's, after which the box keeps the
            // settling time, or ours, after which it keeps none.
            _lastForeign = LastForeign {placed, true, {}, {}};
        } else if (_onBus.ticket == 0 && !_onBus.own) {
            // An answer is of the forward frame before it: whose that frame may have been, its exchange may
            // be.
            const QByteArray bytes = bytesOf(record);
            _lastForeign
                = LastForeign {placed, false, isForwardFrame(record) ? bytes : _lastForeign.frame, bytes};
        } else {
            // Ours: after it the box keeps no settling time, so his traffic before bounds no later echo.
            _lastForeign.placed = Placed();
        }
    }
}

void VandrelDaliLedger::takeEvent(
    const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay)
{
    const QByteArray bytes = bytesOf(record);
    Event event = classify(record, bytes, placed, from, replay);
    if (event == Event::NotOurs) {
        oweAgain();
        event = classify(record, bytes, placed, from, replay);
    }
    // Its bytes again right after our awaited frame that depends on the frames before it: ours after a copy
    // (the box puts ours there as soon as it may), or a copy after ours. (Held behind our later frames of its
    // bytes, it is taken again in its place.)
    const bool ownAfterCopy
        = event == Event::ForeignEcho && !_ownMayFollow.isEmpty() && bytes == _ownMayFollow;
    if (isForwardFrame(record) && event != Event::LaterEcho)
        _ownMayFollow.clear();
    if (!_unconfirmed.empty() && confirmByEcho(record, bytes, placed, event))
        return;
    // A record on the bus that no frame of ours owns may be another master's frame: it uses up our ENABLE
    // DEVICE TYPE as any other would.
    if ((event == Event::Late || event == Event::Stray) && !record.isTimeoutEvent())
        noteForeignFrame(bytes);
    switch (event) {
    case Event::NotOurs:
        break; // not again: our frame is no longer on the bus
    case Event::DoubtfulEcho:
        // Or the answer of our frame before it, with the same byte: past telling.
        doubt(_onBus.ticket);
        takeOldest(placed, from);
        break;
    case Event::ShortEcho:
        takeOldest(placed, from);
        break;
    case Event::ForeignsAnswerOrEcho:
    case Event::UndecidedEcho:
        suspect(oldest());
        takeOldest(placed, from, true);
        break;
    case Event::OldestsEcho:
        takeOldest(placed, from);
        pass(record);
        break;
    case Event::Twin:
        takeTwin(bytes, placed, from, replay);
        break;
    case Event::LaterEcho:
        if (_lossJustBefore && giveUpAhead(bytes)) {
            takeEvent(record, placed, from, replay);
            break;
        }
        _heldBehind = _owed.front();
        _heldBehindWhere.reset();
        // What is held is placed against our frames only behind a frame sure to come whole: not one whose
        // records may be lost, nor one sent twice with one echo taken (given up, it lost an echo unshown,
        // perhaps its first: then the one taken was its second, and what follows may be ours).
        if (!suspected(oldest()) && !oldest().mayNotCome && oldest().echoesLeft == oldest().copies) {
            HeldBehind where {oldest().mayArrive, _lastOnBus, {}};
            for (const Ticket t : _owed) {
                where.wires += onTheWire(ours(t).frame.size()) * (100 - WireTolerance) / 100;
                if (t != _owed.front() && ours(t).frame == bytes)
                    break;
            }
            _heldBehindWhere = where;
        }
        hold(record, placed, from);
        break;
    case Event::ForeignEcho:
        noteForeignFrame(bytes);
        _onBus = OnBus();
        _onBus.stage = Stage::Open;
        _onBus.foreign.frame = bytes;
        // It moved the gear's pointer as another master's frame would; but the box keeps no settling time
        // after it (nor its answer) before our next frame, as after ours.
        _takenOurs = _onBus.own = ownAfterCopy;
        break;
    case Event::ByteAgain:
        // Its echo again (the one taken may have been another master's answer), or another master's frame.
        doubt(_onBus.ticket);
        // On a closing box the byte took its closing record's place: the next record may be the next frame's
        // echo.
        _onBus.byteAgain = true;
        break;
    case Event::Answer:
        if (_onBus.ticket != 0)
            earlierRecordTaken(_onBus.ticket, from);
        takeAnswer(record);
        break;
    case Event::Late:
        // Another master's traffic, or an answer to a frame the box lost: not ours, whose window passed
        // unanswered. A closing box would have recorded a time-out event; its stand-in is passed on.
        if (_onBus.stage == Stage::Open && onBus().closesExchange) {
            proto::RawPacket none;
            none.setPacketType(proto::PACKET_TYPE_DALI);
            none.setFlags(proto::PACKET_FLAG_TIMEOUT_EVENT);
            if (const auto held = unconfirmed(_onBus.ticket); held != _unconfirmed.end())
                held->answer.reset(none.clone());
            else
                pass(none);
        }
        _onBus.stage = Stage::Closed;
        break;

    case Event::Stray:
        // After a frame of ours (no query, or answered already): the oldest owed frame's answer, its echo
        // lost?
        if (replay == Replay::Live && _onBus.ticket != 0 && !_owed.empty() && reportable(oldest(), from))
            suspect(oldest());
        break;
    }
}

void VandrelDaliLedger::takeTwin(const QByteArray& bytes, const Placed& placed, quint64 from, Replay replay)
{
    // One of the two is another master's identical frame. On a closing box ours would have been followed at
    // once by its record: the first was the other's, and ours lies here (its answer window counts from it).
    noteForeignFrame(bytes);
    if (onBus().closesExchange) {
        _onBus.echo = placed;
        return;
    }
    _onBus.stage = Stage::Twinned;
    // Behind a suspect oldest owed frame this echo, and the answer after it, may be a later owed frame's own.
    if (replay != Replay::Live || !isLaterOnesEcho(bytes, from) || !suspected(oldest()))
        return;
    suspectOwed(bytes, from, _owed.front());
}

void VandrelDaliLedger::takeAnswer(const proto::RawPacket& record)
{
    if (_onBus.stage == Stage::Twinned) {
        // Which of the two frames this answers is unknown: nobody gets it.
        doubt(_onBus.ticket);
        _onBus.stage = Stage::Closed;
        return;
    }
    _onBus.stage = Stage::Closed;
    _takenOurs = _onBus.own && isPlainFrame(record) && record.getDataSize() == 1;
    const auto held = _onBus.ticket != 0 ? unconfirmed(_onBus.ticket) : _unconfirmed.end();
    // A time-out event right after the echo: a closing box records one only after our own echo (a copy's is
    // followed by its answer, or by our echo), so that echo was ours.
    if (record.isTimeoutEvent() && onBus().closesExchange && !suspected(onBus())) {
        echoTakenWasOwn(_onBus.ticket);
        if (held != _unconfirmed.end())
            _unconfirmed.erase(held);
    } else if (held != _unconfirmed.end()) {
        // Kept until the records show whether the echo before it was ours.
        held->answer.reset(record.clone());
        return;
    }
    pass(record);
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::unconfirmed(Ticket ticket)
{
    return std::find_if(_unconfirmed.begin(), _unconfirmed.end(),
        [ticket](const Unconfirmed& u) { return u.ticket == ticket; });
}

bool VandrelDaliLedger::confirmByEcho(
    const proto::RawPacket& record, const QByteArray& bytes, const Placed& placed, Event event)
{
    // The record after an unconfirmed closing frame's bytes again: our echo is followed at once by our
    // record, so a record other than a forward frame shows those bytes a candidate (one byte is that record
    // too, never a later one-byte frame's echo); a forward frame shows them a copy's. A copy's echo is
    // followed by its answer too: they are retaken where they lie, and only a time-out event, or their place
    // after our request, shows them ours.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end(); ++frame) {
        if (std::exchange(frame->echoAgain, false) && !isForwardFrame(record))
            return retakeOrDoubt(frame, record, frame->againAt, true);
    }
    // Its bytes again, after other records: the echo taken was a copy made before our request, this one ours
    // (or a copy nothing tells from ours). Not right after it (see Twin), nor where an owed frame of ours
    // takes it, nor for a frame sent twice: past telling then (waitToSend: no two unconfirmed share bytes).
    const auto same = std::find_if(_unconfirmed.begin(), _unconfirmed.end(),
        [this, &bytes](const Unconfirmed& u) { return ours(u.ticket).frame == bytes; });
    if (same == _unconfirmed.end())
        return false;
    const Ours& frame = ours(same->ticket);
    if (frame.copies == 1 && frame.frame.size() == 1 && bytes.size() == 1 && isPlainFrame(record)
        && event != Event::ByteAgain && event != Event::DoubtfulEcho) {
        // Its echo, unless another master's frame it may answer is on the bus (on a closing box the next
        // record shows whose); after a later query's echo of ours, that answer (the box keeps our order).
        const bool onBusMayAnswer = _onBus.stage == Stage::Open && mayBeAnswered(onBus().frame);
        if (onBusMayAnswer && _onBus.ticket != 0 && _onBus.ticket > frame.ticket)
            return false;
        if (_onBus.ticket != 0 || !onBusMayAnswer)
            return retakeOrDoubt(same, record, placed, false);
        if (frame.closesExchange) {
            same->echoAgain = true;
            same->againAt = placed;
        } else
            doubtUnconfirmed(same);
        return false;
    }
    if (event == Event::ForeignEcho && frame.copies == 1 && isForwardFrame(record)) {
        // On a closing box ours is followed by its record at once, a copy's echo perhaps by nothing.
        if (!frame.closesExchange)
            return retakeOrDoubt(same, record, placed, false);
        same->echoAgain = true;
        same->againAt = placed;
        return false;
    }
    // Right after the echo taken, nothing between: one of the two was a copy.
    if (event == Event::Twin)
        return retakeOrDoubt(same, record, placed, false);
    // Taken by a later owed frame of its bytes: whose echo each was is past telling. (Our one-byte frame's
    // byte again after its echo: see ByteAgain.)
    if (isForwardFrame(record) || event == Event::OldestsEcho || event == Event::ShortEcho) {
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: the echo taken for a frame may have been a copy made before it went out");
        doubtUnconfirmed(same);
    }
    return false;
}

bool VandrelDaliLedger::retakeOrDoubt(
    UnconfirmedList::iterator frame, const proto::RawPacket& record, const Placed& placed, bool counted)
{
    // The reply follows the first echo of its bytes surely begun once its request could reach the box (see
    // the class comment); an identical frame beside one depending on those before moved what it depends on.
    const Ticket ticket = frame->ticket;
    const Ours& owed = ours(ticket);
    if (dependsOnFramesBefore(owed.frame)) {
        // A read or query whose first echo came right after what it depends on, nothing between (else it is
        // disturbed already), and had its answer: that echo read the place ours would have, whoever sent it.
        // This one moved the gear's pointer again, as another master's frame counts for our later frames.
        if (!changesGearAtSelection(owed.frame) && frame->answer && !frame->echoAgain && !suspected(owed)) {
            handUnconfirmed(frame);
            return false;
        }
        if (_waiters.count(ticket) > 0)
            _dependencies.disturb(ticket);
        doubtUnconfirmed(frame);
        return false;
    }
    if (placedAfterRequest(_account->placedNow(frame->echo), owed)
        || (!counted && ownEchoWasDue(owed, record.getDataSize(), placed))) {
        handUnconfirmed(frame);
        return false;
    }
    // Made before ours could have ended: a copy from before, no candidate.
    if (!counted && placed.placed() && madeBeforeItCouldEnd(placed, owed))
        return false;
    retake(frame, record, placed, counted);
    return true;
}

void VandrelDaliLedger::retake(
    UnconfirmedList::iterator frame, const proto::RawPacket& record, const Placed& placed, bool counted)
{
    // The echo taken, and what followed it, were another master's: in bus order his frame came first and ours
    // now (a memory frame's copy moved the pointer before ours, a device type's copy used up our ENABLE).
    // `record` is our echo, or where `counted` (that echo counted as his frame already) the record after it;
    // `placed` is where that echo lies either way.
    const Ticket ticket = frame->ticket;
    const QByteArray bytes = ours(ticket).frame;
    _lastTakenEcho = Placed(); // which of the two was its own is not known
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("DALI: %1 came again; the echo taken before was a copy made before our request")
               .arg(QString::fromLatin1(bytes.toHex(' ')));
    frame->answer.reset();
    frame->passes.clear();
    frame->echo = placed;
    if (!isOursUnanswered() || _onBus.ticket != ticket) {
        _onBus = OnBus();
        _onBus.ticket = ticket;
    }
    _onBus.stage = Stage::Open;
    _onBus.byteAgain = false;
    _onBus.echo = placed;
    if (!counted)
        noteForeignFrame(bytes);
    _dependencies.ourFrame(ticket, bytes, _waiters.count(ticket) > 0);
    if (_dependencies.disturbed(ticket)) {
        // Whatever comes back is not the answer asked for.
        ours(ticket).suspect = true;
        doubtUnconfirmed(frame);
        return;
    }
    if (counted)
        takeAnswer(record); // the record after the echo
    else if (isForwardFrame(record))
        pass(record); // not a one-byte echo: it would be taken for the answer
}

bool VandrelDaliLedger::placedOwn(const Unconfirmed& frame) const
{
    // The records since (or an echo taken in its place) place the echo taken after its request could reach
    // the box. Not for a frame that changes the gear where the frames before it pointed (held beside another
    // master however its echo lies), nor while the record after its bytes again is to show whose echo was
    // whose.
    const Ours& owed = ours(frame.ticket);
    return !frame.echoAgain && !suspected(owed) && !changesGearAtSelection(owed.frame)
        && placedAfterRequest(_account->placedNow(frame.echo), owed);
}

VandrelDaliLedger::Placed VandrelDaliLedger::madeBefore(const Unconfirmed& frame) const
{
    // The echo taken, as MayCome::madeBefore; unplaced while its bytes again are to show whose echo was
    // whose, or where nothing bounds when a copy was made.
    if ((frame.toDue && frame.copyMadeBy == Clock::time_point()) || frame.echoAgain || suspected(ours(frame.ticket)))
        return Placed();
    return frame.echo;
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::handPlaced(UnconfirmedList::iterator frame)
{
    // No copy made before our request: an identical awaited frame need not wait for an own echo of this one.
    Ours& owed = ours(frame->ticket);
    owed.mayPredate = false;
    echoTakenWasOwn(owed.ticket);
    return handUnconfirmed(frame);
}

void VandrelDaliLedger::echoTakenWasOwn(Ticket ticket)
{
    // None of its own echo is still to come: an identical frame waiting for it may go out.
    echoCameWhere([ticket](const MayCome& m) { return m.ticket == ticket && m.echoTaken; });
    _room.notify_all();
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::handUnconfirmed(UnconfirmedList::iterator frame)
{
    // What was held back reaches the waiter as it came (the answer, or the passes that say nobody answered);
    // unless the echo taken is placed before our request could have ended: a copy's, whether ours came
    // unknown.
    const auto waiter = _waiters.find(frame->ticket);
    if (frame->echo.placed() && madeBeforeItCouldEnd(frame->echo, ours(frame->ticket))) {
        doubt(frame->ticket);
    } else if (waiter != _waiters.end()) {
        if (frame->answer) {
            waiter->second->checkPacket(frame->answer.get());
        } else {
            for (const Clock::time_point began : frame->passes)
                waiter->second->passCompleted(began);
        }
    }
    return _unconfirmed.erase(frame);
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::doubtUnconfirmed(
    UnconfirmedList::iterator frame)
{
    const Ticket ticket = frame->ticket;
    const auto next = _unconfirmed.erase(frame);
    doubt(ticket);
    return next;
}

void VandrelDaliLedger::doubtUnconfirmed()
{
    if (_unconfirmed.empty())
        return;
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("DALI: the echo taken for a frame may have been a copy made before it went out");
    const UnconfirmedList doubted = std::move(_unconfirmed);
    _unconfirmed.clear();
    for (const Unconfirmed& frame : doubted)
        doubt(frame.ticket);
}

bool VandrelDaliLedger::giveUpAhead(const QByteArray& bytes)
{
    // A loss came right before a later owed frame's echo (`bytes`): the frames ahead were on the bus before
    // it, their records lost, or it is a copy. Waiting teaches nothing: they are given up (their senders know
    // of the doubt), their bytes blocked while their own echo may come; not one gone out after the poll that
    // showed the loss, nor one whose echo could not have been made before the record that showed it (its echo
    // is still to come, this is a copy). Whether the echo's frame is oldest now.
    bool gaveUp = false;
    while (!_owed.empty() && mayBeAmongLost(oldest(), _lossFrom, _lossBefore) && oldest().frame != bytes) {
        const Ticket ahead = _owed.front();
        _owed.pop_front();
        giveUp(ours(ahead));
        echoMayCome(ahead, false);
        gaveUp = true;
    }
    if (gaveUp) {
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: frames sent ahead of a later frame's echo were lost with the records");
        _room.notify_all();
    }
    return gaveUp && !_owed.empty() && oldest().frame == bytes;
}

void VandrelDaliLedger::earlierRecordTaken(Ticket ticket, quint64 from)
{
    for (const Ticket later : _owed) {
        if (later > ticket && reportable(ours(later), from))
            ++ours(later).earlierRecordsAfter;
    }
}

void VandrelDaliLedger::takeOldest(const Placed& placed, quint64 from, bool mayNotBeOwn)
{
    Ours& owed = oldest();
    // So soon after our traffic that no other master's frame came between: what it depends on is as ours left
    // it.
    const bool nothingBetween = soonAfterOurTraffic(owed.frame.size(), placed);
    const bool readForUs = readsForUs(owed);
    if (placedAfterRequest(placed, owed))
        owed.mayPredate = false;
    // The echo taken may have been an identical frame made after our request, its own still to come: the box
    // keeps no settling time after it before our next frame (see echoByTime).
    _lastTaken = owed.frame;
    _lastTakenTicket = owed.ticket;
    _lastTakenAt = Clock::now();
    earlierRecordTaken(owed.ticket, from);
    // The box keeps our frames' order: an earlier frame's own echo came before this one, if at all. Where
    // that one's may have been a copy so may this, unless placed after its request: then hand on what waits.
    const bool placedOwn = !owed.mayPredate && !suspected(owed) && !mayNotBeOwn;
    // Only an echo shown to be its own bounds where our next frame can end.
    _lastTakenEcho = placedOwn ? placed : Placed();
    echoCameWhere([this, &owed, placedOwn](const MayCome& m) {
        return m.ticket < owed.ticket && !suspected(ours(m.ticket))
            && (!ours(m.ticket).mayPredate || placedOwn);
    });
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
        frame = placedOwn && frame->ticket < owed.ticket ? handUnconfirmed(frame) : std::next(frame);
    _onBus = OnBus {Stage::Open, owed.ticket, Ours(), false, placed, false, readForUs};
    const bool dependentAwaited = dependsOnFramesBefore(owed.frame) && _waiters.count(owed.ticket) > 0;
    _ownMayFollow = dependentAwaited ? owed.frame : QByteArray();
    _dependencies.ourFrame(owed.ticket, owed.frame, _waiters.count(owed.ticket) > 0);
    // An echo that may not be its own moved the gear's memory pointer as another master's frame would.
    if (suspected(owed))
        noteForeignFrame(owed.frame);
    // Its own echo may have been lost: this one may be a later frame's.
    if (suspected(owed))
        suspectOwed(owed.frame, from, owed.ticket);
    if (--owed.echoesLeft <= 0) {
        // The echo taken may have been a copy made before our request reached the box, or not its own at all:
        // its own may still come, not to be taken for a later frame of its bytes (handed this one's answer).
        if (mayBeAnswered(owed.frame) && (owed.mayPredate || suspected(owed) || mayNotBeOwn)) {
            echoMayCome(owed.ticket, true);
            if (!suspected(owed) && !mayNotBeOwn)
                _echoMayCome.back().madeBefore = placed;
        }
        // Its answer then waits for the records to show the echo ours (see Unconfirmed); so does that of a
        // frame that changes the gear where the frames before it pointed (toDue: a copy in the quiet before
        // ours made that change there, ours at another place), unless nothingBetween or this echo began once
        // ours was due. A read or query right after what it depends on does not wait (readsForUs).
        const bool toDue = changesGearAtSelection(owed.frame) && !nothingBetween
            && !ownEchoWasDue(owed, owed.frame.size(), placed);
        if (((owed.mayPredate && !readForUs) || toDue) && !suspected(owed)
            && _waiters.count(owed.ticket) > 0) {
            _unconfirmed.emplace_back();
            _unconfirmed.back().ticket = owed.ticket;
            _unconfirmed.back().echo = placed;
            _unconfirmed.back().toDue = toDue;
            // Had it been a copy ahead of ours, it began before the box would put ours on the bus (once our
            // request came and the bus was quiet after the record before, none lost since), up to a slow
            // frame.
            if (toDue && !_lossJustBefore) {
                const Clock::time_point before = _lastOnBus.placed()
                    ? _account->placedNow(_lastOnBus).latest + quietBefore(owed, _lastOnBusForward)
                    : owed.wentOut;
                _unconfirmed.back().copyMadeBy = std::max(owed.wentOut, before) + BoxReacts
                    + onTheWire(owed.frame.size()) * (100 + WireTolerance) / 100;
            }
        }
        // Our frame (or a copy of it that came once it could), last on the bus.
        _takenOurs = _onBus.own = !owed.mayPredate && !suspected(owed) && !mayNotBeOwn;
        _owed.pop_front();
    }
    _room.notify_all();
}

void VandrelDaliLedger::oweAgain()
{
    // Counted as the other master's frame it was (beside ours, if it reads memory).
    noteForeignFrame(onBus().frame);
    if (suspected(onBus())) {
        // Its records may have been lost. Owed again, it would take the next record of its bytes, perhaps a
        // later frame's, and be shown not ours again for as long as the query is asked. Unless overdue or
        // passed over (no record gated), its echo may yet come after that of a frame owed now.
        const Ours& lost = ours(_onBus.ticket);
        _onBus = OnBus();
        const bool mayCome
            = !overdue(lost, _lastDrainedPassBegan) && !passedOverByAFreeBus(lost, _lastDrainedPassBegan);
        if (!_gated.empty() || mayCome) {
            for (const Ticket ticket : _owed)
                suspectOnce(ours(ticket));
            echoMayCome(lost.ticket, false);
        }
        return;
    }
    Ours& owed = ours(_onBus.ticket);
    // Its echo is still to come, after the copy's the box reported: what it takes then is looked at anew.
    ++owed.earlierRecordsAfter;
    if (const auto held = unconfirmed(owed.ticket); held != _unconfirmed.end())
        _unconfirmed.erase(held);
    if (!_owed.empty() && _owed.front() == owed.ticket) {
        ++owed.echoesLeft;
    } else {
        owed.echoesLeft = 1;
        _owed.push_front(owed.ticket);
    }
    _onBus = OnBus();
}

void VandrelDaliLedger::pass(const proto::RawPacket& record)
{
    // Nothing more reaches a sender told its exchange is in doubt.
    if (_onBus.ticket == 0 || suspected(onBus()) || _doubted.count(_onBus.ticket) > 0)
        return;
    const auto waiter = _waiters.find(_onBus.ticket);
    if (waiter != _waiters.end())
        waiter->second->checkPacket(&record);
}

void VandrelDaliLedger::forgetFrames()
{
    // Drops the frames no list names: only a frame on the bus is owed again, and only an unconfirmed one put
    // on the bus again, so none is named again.
    std::set<Ticket> named(_owed.begin(), _owed.end());
    for (const MayCome& m : _echoMayCome)
        named.insert(m.ticket);
    for (const Unconfirmed& u : _unconfirmed)
        named.insert(u.ticket);
    named.insert(_onBus.ticket);
    named.insert(_lastTakenTicket);
    for (auto frame = _ours.begin(); frame != _ours.end();) {
        if (named.count(frame->first) > 0) {
            ++frame;
            continue;
        }
        if (_scene)
            _scene->letGo(frame->first);
        frame = _ours.erase(frame);
    }
}

void VandrelDaliLedger::suspect(Ours& owed)
{
    owed.suspect = true;
    doubt(owed.ticket);
}

bool VandrelDaliLedger::suspectOnce(Ours& owed)
{
    if (suspected(owed))
        return false;
    suspect(owed);
    return true;
}

void VandrelDaliLedger::suspectOwed(const QByteArray& bytes, quint64 from, Ticket except)
{
    for (const Ticket ticket : _owed) {
        if (ticket != except && ours(ticket).frame == bytes && reportable(ours(ticket), from))
            suspectOnce(ours(ticket));
    }
}

void VandrelDaliLedger::doubt(Ticket ticket)
{
    const auto waiter = _waiters.find(ticket);
    if (waiter == _waiters.end())
        return;
    _doubted.insert(ticket);
    waiter->second->endFeed(core::ITF_ERR_PACKET_NOT_ANSWER);
}

void VandrelDaliLedger::hold(const proto::RawPacket& record, const Placed& placed, quint64 from)
{
    if (int(_held.size()) >= MaxHeld) {
        dropHeld(from);
        return;
    }
    Held held;
    held.record.reset(record.clone());
    held.placed = placed;
    held.recordsFrom = from;
    _held.push_back(std::move(held));
    ++_holds;
}

void VandrelDaliLedger::dropHeld(quint64 from)
{
    // Whose the held records were is past knowing: every frame of ours behind the oldest that may have made
    // one is in doubt, and the oldest (were its records lost, the held ones were ours, its echo a copy's).
    int doubted = suspectHeldOwners(from);
    if (!_owed.empty() && _owed.front() == _heldBehind)
        doubted += suspectOnce(oldest());
    const quint64 dropped = _held.size() + 1;
    _droppedHeld += dropped;
    _held.clear();
    _heldBehind = 0;
    _dependencies.unseenFrames();
    const int onBus = forgetFrameOnBus(); // its answer may have been among them
    doubtUnconfirmed();
    // Once a MaxHeld records, not once a record.
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DALI: more than %1 records held behind a frame the box has not reported; "
                                      "%2 dropped (%3 since start), %4 frames in doubt")
               .arg(MaxHeld)
               .arg(dropped)
               .arg(_droppedHeld)
               .arg(doubted + onBus);
}

int VandrelDaliLedger::suspectHeldOwners(quint64 from)
{
    for (const Held& held : _held)
        from = std::max(from, held.recordsFrom);
    int doubted = 0;
    for (auto ticket = std::next(_owed.begin()); ticket != _owed.end(); ++ticket) {
        if (reportable(ours(*ticket), from))
            doubted += suspectOnce(ours(*ticket));
    }
    return doubted;
}

void VandrelDaliLedger::settleHeldForeign()
{
    std::deque<Held> held;
    held.swap(_held);
    _heldBehind = 0;
    for (const Held& h : held) {
        if (h.record)
            account(*h.record, h.placed, h.recordsFrom, Replay::Foreign);
        else
            recordsLost(h.recordsFrom, h.placed);
    }
}

void VandrelDaliLedger::settleIfOldestGone()
{
    if (_heldBehind == 0 || (!_owed.empty() && _owed.front() == _heldBehind))
        return;
    // Taken again in order (some may be held anew, a hold with its own place). The box keeps our order: where
    // the frame and ours up to the echo's own surely could not all have gone out by the time the echo was
    // made (roomBehind), the echo came before them: another master's, and so is what followed it up to the
    // next forward frame. Where its place allows both, the frames of its bytes are in doubt.
    const std::optional<HeldBehind> where = _heldBehindWhere;
    std::deque<Held> pending;
    pending.swap(_held);
    _heldBehind = 0;
    // Nor, where nothing was lost of that frame when the hold began, can its echo lie anywhere but in a loss
    // among them (or it never came): what came before the first such loss came before all later ours.
    const bool lossAmong
        = std::any_of(pending.begin(), pending.end(), [](const Held& h) { return !h.record; });
    bool beforeItsLoss = where && lossAmong;
    // Where nothing placed that frame (its records may have been lost, it may never have gone out), a loss
    // among them, or one at the end of the box's records that only a later record will show, may have been
    // its echo or not: what came before it came before every later frame of ours, or was theirs. Past
    // knowing: those frames are in doubt; with no loss among them, only the queries (a copy's answer would
    // be handed on), not frames nothing answers.
    if (!where) {
        quint64 upTo = 0;
        for (auto h = pending.begin(); h != pending.end() && h->record; ++h)
            upTo = std::max(upTo, h->recordsFrom);
        for (const Ticket ticket : _owed) {
            Ours& later = ours(ticket);
            if (reportable(later, upTo)
                && (lossAmong || (later.frame.size() > 1 && mayBeAnswered(later.frame))))
                suspectOnce(later);
        }
    }
    bool first = true;
    bool ahead = false;
    for (const Held& h : pending) {
        beforeItsLoss = beforeItsLoss && h.record;
        if (h.record && isForwardFrame(*h.record)) {
            const ByTime room = first && where ? roomBehind(*where, h.placed) : ByTime::MayBeOurs;
            ahead = room == ByTime::NotOurs;
            if (room == ByTime::Undecided)
                suspectOwed(bytesOf(*h.record), h.recordsFrom);
            first = false;
        }
        ahead = (ahead || beforeItsLoss) && h.record;
        if (ahead)
            account(*h.record, h.placed, h.recordsFrom, Replay::Ahead);
        else if (h.record)
            offer(*h.record, h.placed, h.recordsFrom);
        else
            lostHere(h.recordsFrom, h.placed);
    }
}

VandrelDaliLedger::ByTime VandrelDaliLedger::roomBehind(const HeldBehind& where, const Placed& echo) const
{
    if (!echo.placed())
        return ByTime::Undecided;
    const Placed now = _account->placedNow(echo);
    const Clock::time_point room = where.mayArrive + where.wires;
    const std::optional<VandrelLineAccount::Apart> apart
        = where.lastBefore.placed() ? std::optional(_account->apart(where.lastBefore, echo)) : std::nullopt;
    if (now.latest < room || (apart && apart->most < where.wires))
        return ByTime::NotOurs;
    return now.earliest >= room && (!apart || apart->least >= where.wires) ? ByTime::MayBeOurs
                                                                           : ByTime::Undecided;
}

void VandrelDaliLedger::passCompleted(Clock::time_point began)
{
    const auto locker = lockTakingReply();
    _lastDrainedPassBegan = std::max(_lastDrainedPassBegan, began);
    forgetFrames();
    if (const VandrelRecordGaps::Count shift = _gaps.passCompleted(began)) {
        for (Held& gated : _gated)
            gated.count += shift;
        if (_topCount >= 0)
            _topCount += shift;
    }
    releaseGated();
    if (_scene)
        _scene->passCompleted(began);
    // A frame's records may be among the gated records or the indices still to come (shown by a DMX record as
    // well): no verdict yet. A told DMX frame's own record still to come is neither.
    if (!_gated.empty() || _gaps.openForOthers())
        return;
    // Nothing is held, and this pass began a frame's time after the last DALI record was made.
    const bool quiet = _heldBehind == 0 && began >= lastDaliRecordMade() + _frameTime;
    // Our closing frame with nothing after its echo (not its byte again), this pass begun after its closing
    // record was due, or long after its time (a late monitor reports all at once): the echo taken was a copy.
    if (_heldBehind == 0 && isOursUnanswered() && onBus().closesExchange && !_onBus.byteAgain
        && (quiet || overdue(onBus(), began)))
        oweAgain();
    // Our unconfirmed closing frame's bytes again with nothing after: a copy nobody answered, or ours with
    // its record lost (a loss shows only with the next record). The echo taken stands if placed after the
    // request; else doubt.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
        frame = quiet && std::exchange(frame->echoAgain, false)
                && !placedAfterRequest(_account->placedNow(frame->echo), ours(frame->ticket))
            ? doubtUnconfirmed(frame)
            : std::next(frame);
    // Another master's frame with nothing after it: its answer window was over before this pass began.
    if (quiet && _onBus.stage == Stage::Open && _onBus.ticket == 0)
        _onBus.stage = Stage::Closed;
    giveUpUnreported(began);
    _room.notify_all();
    if (_heldBehind != 0)
        return; // a waiter's records may be among the held ones: no verdict yet
    settleUnconfirmed(began, true);
    for (const auto& waiter : _waiters) {
        // Quiet passes say nobody answered only once the box showed the frame on the bus (a box that times
        // the answer says so with a record) and the echo taken was its own.
        const bool echoOwed = std::any_of(_owed.begin(), _owed.end(),
            [this, &waiter](Ticket o) { return o == waiter.first && !ours(o).closesExchange; });
        if (const auto held = unconfirmed(waiter.first); held != _unconfirmed.end())
            held->passes.push_back(began);
        else if (!echoOwed)
            waiter.second->passCompleted(began);
    }
}

void VandrelDaliLedger::settleUnconfirmed(Clock::time_point madeBy, bool byPass)
{
    // Not while a record that may be a waiter's own is held back or may yet come.
    if (!_gated.empty() || _heldBehind != 0 || _gaps.openForOthers())
        return;
    // Our own echo, had the one taken been a copy, was made by then and reported ahead of what the box made
    // after. A record made after that shows it never came (a loss before that record would have shown); a
    // pass alone does not: the box may have lost our echo as its newest record, which shows only with the
    // next. Where another master's traffic came after the echo taken (he was about: it may be his copy), an
    // echo that may predate the request waits a frame's time for such a record, then is past telling from a
    // copy: in doubt. (A read at our selection reads the place ours would have whenever its echo was made:
    // see readsForUs.)
    const auto readsAtSelection = [](const QByteArray& frame) {
        return dependsOnFramesBefore(frame) && !changesGearAtSelection(frame);
    };
    const auto due = [this](const UnconfirmedList::iterator& frame, Clock::time_point by) {
        const Ours& owed = ours(frame->ticket);
        return ownEchoWasDueBy(owed, by, madeBefore(*frame), frame->copyMadeBy)
            || ownEchoNotComing(owed, owed.wentOut, by);
    };
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();) {
        if (placedOwn(*frame))
            frame = handPlaced(frame);
        else if (!byPass || !ours(frame->ticket).mayPredate || !_lastForeign.placed.placed()
            || readsAtSelection(ours(frame->ticket).frame))
            frame = due(frame, madeBy) ? handUnconfirmed(frame) : std::next(frame);
        else
            frame = due(frame, madeBy - _frameTime) ? doubtUnconfirmed(frame) : std::next(frame);
    }
}

void VandrelDaliLedger::giveUpUnreported(Clock::time_point began)
{
    // A frame overdue would have been reported (the margin covers a record the reassembler still holds).
    // While the box is silent since it lost one of ours, the oldest owed is not waited for a box queue's
    // seconds (it goes out behind a few foreign frames at most): a loss nothing showed costs the bounded wait
    // once, not per exchange. Nor is one whose echo may never come, once the bus was free for it.
    const Ticket oldestOwed = _owed.empty() ? 0 : _owed.front();
    const bool silent = _account->silentSinceLoss();
    bool whileSilent = false;
    std::set<Ticket> notComing;
    const auto lost = [this, began, oldest = oldestOwed, silent, &whileSilent, &notComing](const Ours& o) {
        if (!reportable(o, _recordsFrom))
            return false;
        if (overdue(o, began))
            return true;
        if (o.ticket == oldest && (passedOverByAFreeBus(o, began) || secondCopyPassedOver(o, began))) {
            notComing.insert(o.ticket);
            return true;
        }
        const bool silently
            = silent && o.ticket == oldest && overdue(o, began, _frameTime * ForeignFramesAhead);
        whileSilent = whileSilent || silently;
        return silently;
    };
    echoCameWhere([this, began](const MayCome& o) {
        const Ours& frame = ours(o.ticket);
        return (o.echoTaken && ownEchoWasDueBy(frame, began, suspected(frame) ? Placed() : o.madeBefore))
            || ownEchoNotComing(frame, o.since, began);
    });
    // Nor is the own echo of the frame whose echo was taken last: it stands ahead of no later frame.
    if (_lastTakenTicket != 0 && ownEchoNotComing(ours(_lastTakenTicket), _lastTakenAt, began)) {
        _lastTaken.clear();
        _lastTakenTicket = 0;
    }
    if (giveUpBusyBus(began))
        return;
    GivenUp givenUp = giveUpWhere(lost);
    if (!notComing.empty()) {
        // Their echo is not coming: no record the box reports is missing for them.
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: %1 frames sent are not coming (the bus was free for them since)")
                   .arg(notComing.size());
        givenUp.frames -= notComing.size();
    }
    if (givenUp.frames > 0) {
        // A record reported after the frame went out shows the box reporting: silent only if none came.
        _account->lostUnreported(givenUp.recordsBefore);
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: %1 frames sent were never reported%2")
                   .arg(givenUp.frames)
                   .arg(whileSilent ? QStringLiteral(" (the box reported nothing since it lost one before)")
                                    : QString());
    }
}

VandrelDaliLedger::GivenUp VandrelDaliLedger::giveUpWhere(const std::function<bool(const Ours&)>& lost)
{
    GivenUp givenUp;
    const auto giveUpLost = [this, &givenUp](const Ours& owed) {
        giveUp(owed);
        ++givenUp.frames;
        givenUp.recordsBefore = std::max(givenUp.recordsBefore, owed.recordsBefore + owed.earlierRecordsAfter);
    };
    // While records are held, the frames behind the oldest may have their echoes among them: only the oldest
    // is given up, and then the held records are taken again.
    while (_heldBehind != 0 && !_owed.empty() && lost(oldest())) {
        giveUpLost(oldest());
        _owed.pop_front();
        settleIfOldestGone();
    }
    if (_heldBehind == 0) {
        std::deque<Ticket> kept;
        for (const Ticket ticket : _owed) {
            if (lost(ours(ticket)))
                giveUpLost(ours(ticket));
            else
                kept.push_back(ticket);
        }
        _owed.swap(kept);
    }
    return givenUp;
}

void VandrelDaliLedger::giveUp(const Ours& owed, int status)
{
    if (_scene)
        _scene->givenUp(owed.ticket);
    const auto waiter = _waiters.find(owed.ticket);
    if (waiter != _waiters.end())
        waiter->second->endFeed(status);
}

bool VandrelDaliLedger::giveUpBusyBus(Clock::time_point began)
{
    if (_owed.empty() || !reportable(oldest(), _recordsFrom) || !overdue(oldest(), began) || oldest().busWasFree || oldest().mayNotCome
        || suspected(oldest()) || oldest().echoesLeft < oldest().copies || _lastDaliRecordAt <= oldest().wentOut
        || busWasFreeFor(oldest(), oldest().wentOut, began))
        return false;
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "DALI: the bus was never free for our frames (another master kept it "
                                      "busy); %1 frames sent are given up")
               .arg(_owed.size());
    for (const Ticket ticket : _owed)
        giveUp(ours(ticket), core::ITF_ERR_BUSY);
    _owed.clear();
    settleHeldForeign();
    return true;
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
    _topPlaced = Placed();
    // A box polled again may count its records anew.
    dropGated();
    if (status != 0) {
        // A box polled again is opened anew and what it still holds goes into the packet log alone: owed
        // frames kept would take the next identical ones' records. What went by unseen may be memory traffic.
        _held.clear();
        _heldBehind = 0;
        if (_scene)
            _scene->feedEnded();
        if (!_owed.empty())
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("DALI: the feed ended with %1 frames sent not reported").arg(_owed.size());
        _owed.clear();
        _echoMayCome.clear();
        _lastTaken.clear();
        _lastTakenTicket = 0;
        _onBus = OnBus();
        _unconfirmed.clear();
        _ours.clear();
        _recordSinceFeedBegan = false;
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
