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

// An echo is a forward frame as the box put it on the bus: two bytes or more,
// neither garbled nor the box's note of a missing answer.
bool isForwardFrame(const proto::RawPacket& record)
{
    return record.getDataSize() >= 2 && !record.isFrameError() && !record.isTimeoutEvent();
}

// Bytes as the box recorded them, neither garbled nor a note of a missing answer.
bool isPlainFrame(const proto::RawPacket& record)
{
    return record.getDataSize() >= 1 && !record.isFrameError() && !record.isTimeoutEvent();
}

// Only a frame whose request went out before the poll that reported a record
// (the poll of transfer `from`) can have made it.
template <typename Ours> bool reportable(const Ours& owed, quint64 from)
{
    return owed.transfer != 0 && owed.transfer < from;
}

QByteArray bytesOf(const proto::RawPacket& record)
{
    return QByteArray(reinterpret_cast<const char*>(record.getData()), record.getDataSize());
}

using Dali = proto::DaliCommandTable;

// Whether a backward frame can answer the frame: a query, or a frame the
// command table does not know (three bytes, a device type's own command).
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

void VandrelDaliLedger::shareAccount(std::shared_ptr<VandrelLineAccount> account)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _account = std::move(account);
    _gaps.shareAccount(_account);
}

bool VandrelDaliLedger::twinOwed(const QByteArray& frame) const
{
    const auto same = [this, &frame](Ticket o) { return ours(o).frame == frame; };
    // An unconfirmed frame's own echo may still come too: its records, or the
    // held ones that may be among them (no pass reaches it while records are
    // held), have not shown the echo it took to be its own.
    return std::any_of(_owed.begin(), _owed.end(), same)
        || std::any_of(
            _echoMayCome.begin(), _echoMayCome.end(), [&same](const MayCome& m) { return same(m.ticket); })
        || std::any_of(_unconfirmed.begin(), _unconfirmed.end(),
            [&same](const Unconfirmed& u) { return same(u.ticket); });
}

int VandrelDaliLedger::waitToSend(
    std::unique_lock<std::mutex>& locker, const QByteArray& frame, bool awaited, bool needsRoom, const RoomWait& room)
{
    // An awaited frame goes out only once no earlier frame of ours with its
    // bytes is owed, nor may still show its echo: so a frame whose records
    // were lost, or whose echo taken was another master's copy, puts no later
    // frame's answer in question (its records could be either's).
    const auto blocked = [&] { return (needsRoom && !hasRoom()) || (awaited && twinOwed(frame)); };
    // While the box's polls are out nothing it reports can settle what a
    // frame would wait for, nor bring its records: it is not sent.
    if (const int out = pollOutage())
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
    // A frame still owed is given up LostAfter past its time on the bus,
    // at the first pass that drained the box after that.
    const auto backstop = start + std::max(room.guard, room.backstop);
    const auto roomGuard = start + room.guard;
    const auto twinGuard = std::min(roomGuard + LostAfter + _frameTime * 2, backstop);
    for (;;) {
        // A feed that ended while we waited frees the room, but nothing
        // sent now would be reported.
        const bool full = needsRoom && !hasRoom();
        // One failed poll settles nothing, and the box keeps the records
        // this frame waits for: it waits on. Polls that keep failing (an
        // outage, as the monitor counts it) end the wait with their status
        // rather than have the sender sit the outage out.
        if (const int out = _endStatus == 0 ? pollOutage() : 0) {
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("DALI: the polls failed while %1 waited to go out; not sent").arg(bytes());
            return out;
        }
        if (!blocked() && _endStatus == 0)
            return core::ITF_OK;
        const auto guard = full ? roomGuard : twinGuard;
        const auto now = Clock::now();
        // Reported records that wait behind indices which may yet come (a DMX
        // frame still on the line, say) may be the earlier frame's: it is not
        // lost, and its wait ends with theirs (the indices are settled by
        // their own due times), or at the backstop.
        const bool twinMayBeGated = !full && !_gated.empty();
        if (_endStatus != 0 || now >= backstop
            || (now >= guard && !twinMayBeGated && _lastDrainedPassBegan >= start)) {
            const QString why = full
                ? QStringLiteral(GLOG_PREFIX "DALI: %1 frames sent are not reported yet; %2 not sent")
                      .arg(MaxOwed)
                      .arg(bytes())
                : QStringLiteral(GLOG_PREFIX "DALI: an earlier %1 is still not reported; not sent").arg(bytes());
            qCWarning(service::loggerGlog()).noquote() << why;
            return _endStatus != 0 ? _endStatus : core::ITF_ERR_BUSY;
        }
        Clock::waitUntil(_room, locker, now < guard ? guard : std::max(guard, backstop));
    }
}

int VandrelDaliLedger::awaitNoTwin(const QByteArray& frame, const RoomWait& room)
{
    std::unique_lock<std::mutex> locker(_mutex);
    takeReply();
    return waitToSend(locker, frame, true, false, room);
}

VandrelDaliLedger::Ticket VandrelDaliLedger::sending(const QByteArray& frame, int copies,
    proto::PacketMutex* waiter, const RoomWait& room, bool closesExchange, int* notSent, Clock::duration settling)
{
    std::unique_lock<std::mutex> locker(_mutex);
    takeReply();
    if (notSent)
        *notSent = core::ITF_OK;
    const int status = copies > 0 ? waitToSend(locker, frame, waiter != nullptr, true, room) : pollOutage();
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
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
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
}

void VandrelDaliLedger::recordsFrom(quint64 transfer)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _recordsFrom = transfer;
}

void VandrelDaliLedger::refused(Ticket ticket)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _waiters.erase(ticket);
    _dependencies.release(ticket);
    _owed.erase(
        std::remove_if(_owed.begin(), _owed.end(), [ticket](Ticket o) { return o == ticket; }), _owed.end());
    settleIfOldestGone();
    forgetFrames();
    _room.notify_all();
}

void VandrelDaliLedger::unsure(Ticket ticket)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    // Marked as a frame whose records may have been lost, without telling its
    // sender (it failed already): an echo taken for it puts the records held
    // behind it, and later frames of its bytes, in doubt (see offer, takeOldest).
    if (std::find(_owed.begin(), _owed.end(), ticket) != _owed.end()) {
        Ours& owed = ours(ticket);
        owed.suspect = true;
        owed.mayNotCome = true;
    }
}

void VandrelDaliLedger::release(Ticket ticket)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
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
    if (status != core::ITF_ERR_TIMEOUT || (_heldBehind == 0 && _gated.empty()))
        return false;
    return _heldBehind != ticket && std::find(_owed.begin(), _owed.end(), ticket) != _owed.end();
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
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _replyOpen = true;
}

void VandrelDaliLedger::replyEnded()
{
    std::lock_guard<std::mutex> locker(_mutex);
    _replyOpen = false;
    takeReply();
}

void VandrelDaliLedger::takeReply()
{
    if (_inReply.empty())
        return;
    // All of them came with the poll that _recordsFrom names: a new poll
    // takes them before it is named.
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
    _topCount = std::max(_topCount, count);
    _topBeforeFeed = -1;
    if (dali && _gated.empty() && !_gaps.openBelow(count)) {
        if (_gaps.takeLostBelow(count))
            lostHere(_recordsFrom);
        offer(record, placed, _recordsFrom);
        _recordSinceFeedBegan = true;
        return true;
    }
    // The box reports its records in the order it made them: a DMX record
    // made after our own echo was due settles an echo taken unconfirmed as
    // a DALI record would (a monitor that polls through DMX output may
    // drain no pass for seconds).
    if (!dali && placed.placed() && _gated.empty() && _heldBehind == 0 && !_unconfirmed.empty()
        && !_gaps.openForOthers())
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
            lostHere(next.recordsFrom);
        const Held released = std::move(next);
        _gated.pop_front();
        offer(*released.record, released.placed, released.recordsFrom);
    }
    // Nothing waits: what was lost came before any DALI record still to come.
    if (_gaps.takeLostBelow(std::numeric_limits<VandrelRecordGaps::Count>::max()))
        lostHere(_recordsFrom);
}

void VandrelDaliLedger::lostHere(quint64 from)
{
    // Behind held records the loss keeps its place in bus order: what it does
    // to the memory pointers and to the frame on the bus comes after them.
    if (_heldBehind == 0) {
        recordsLost(from);
        return;
    }
    if (int(_held.size()) >= MaxHeld) {
        dropHeld(from);
        return;
    }
    // Whatever else it did, the loss may have taken the echo of the frame
    // they are held behind: an echo of its bytes that comes then may be a
    // copy, and the held records ours.
    if (!_owed.empty() && _owed.front() == _heldBehind && reportable(oldest(), from)
        && !suspected(oldest())) {
        oldest().mayNotCome = true;
        suspect(oldest());
    }
    Held marker;
    marker.recordsFrom = from;
    _held.push_back(std::move(marker));
}

void VandrelDaliLedger::recordsLost(quint64 from)
{
    // Whose they were is past knowing: the answer of our frame on the bus, the
    // echo of a frame still owed (a later one of the same bytes would take
    // its records), another master's frame that moved a memory pointer or
    // used up our ENABLE DEVICE TYPE.
    _dependencies.unseenFrames();
    int doubted = forgetFrameOnBus();
    doubted += int(_unconfirmed.size());
    doubtUnconfirmed(); // the echo that would show it a copy's may have been lost
    for (const Ticket ticket : _owed) {
        Ours& owed = ours(ticket);
        if (!reportable(owed, from))
            continue;
        owed.mayNotCome = true;
        if (!suspected(owed)) {
            suspect(owed);
            ++doubted;
        }
    }
    _lossFrom = _lossJustBefore ? std::max(_lossFrom, from) : from;
    _lossJustBefore = true;
    _answerAfterLoss = false;
    logLoss(doubted);
}

void VandrelDaliLedger::logLoss(int doubted)
{
    // One line per loss, but at most one per LossLogInterval: a box that keeps
    // losing records (a monitor far behind beside DMX output) would fill the
    // log with them. The line after a quiet spell counts those it stands for.
    ++_lossesUnlogged;
    _doubtedUnlogged += doubted;
    const auto now = Clock::now();
    if (_lossLogged && now - _lossLoggedAt < LossLogInterval)
        return;
    // The index byte is the whole box's: a loss concerns the buses the box
    // carried traffic on (DMX alone on a box with no DALI traffic).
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
        // The echo it took may have been another master's identical frame,
        // which only the records that went unseen could have shown: its own
        // may still come, and must not be taken for a later frame of its bytes.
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

VandrelDaliLedger::Clock::time_point VandrelDaliLedger::lastDaliRecordMade() const
{
    // The box made it before it came, and no later than its place says.
    if (!_lastDali.placed())
        return _lastDaliRecordAt;
    return std::min(_lastDaliRecordAt, _account->placedNow(_lastDali).latest);
}

bool VandrelDaliLedger::busWasFreeFor(const Ours& frame, Clock::time_point since, Clock::time_point began) const
{
    const int copies = frame.copies;
    // After a forward frame the exchange on the bus may have kept the bus for
    // its answer window as well: one frame's time more.
    return began >= std::max(since, lastDaliRecordMade()) + frame.settling
            + _frameTime * (copies + (_lastDaliRecordClosed ? 0 : 1));
}

bool VandrelDaliLedger::ownEchoNotComing(
    const Ours& frame, Clock::time_point since, Clock::time_point began) const
{
    // The box puts a frame of ours on the bus once the bus is free: had the
    // echo taken been another master's copy, ours would have followed that
    // copy's exchange (and any other traffic, each recorded) within its own
    // time on the bus. (Not a count of another master's frames: those too
    // may have come before our request, and the echoes of our frames given
    // up unseen look like another master's.) After a stall the records come
    // all at once, and only a pass long after its time on the bus shows it.
    return overdue(frame, began) || busWasFreeFor(frame, since, began);
}

VandrelDaliLedger::Clock::time_point VandrelDaliLedger::endsNoSooner(const Ours& frame)
{
    // The box had our request no sooner than mayArrive, and our frame's echo
    // is made as it ends on the wire: an echo of its bytes made before then
    // is another master's copy. (Bit timing on a DALI bus may run up to 10 %
    // fast, and the records' rounding is within that.)
    return frame.mayArrive + onTheWire(frame.frame.size()) * 9 / 10;
}

bool VandrelDaliLedger::madeBeforeItCouldEnd(const Placed& echo, const Ours& frame) const
{
    return _account->placedNow(echo).latest < endsNoSooner(frame);
}

bool VandrelDaliLedger::pastAnswerWindow(const proto::RawPacket& record, const Placed& placed) const
{
    // A backward frame begins within 12.9 ms of the forward frame's end and
    // keeps the bus 9.2 ms; a tick either way for each time field. Right after
    // the echo, a time field that ran over its 16 bits says at least that long.
    const double fieldMs = std::chrono::duration<double, std::milli>(VandrelRecordClock::Tick).count();
    if (_onBus.stage == Stage::Open && record.getTimeSinceLast() >= VandrelRecordClock::MaxTicks * fieldMs)
        return true;
    if (!placed.placed() || !_onBus.echo.placed())
        return false;
    return _account->apart(_onBus.echo, placed).least > AnswerWindow;
}

bool VandrelDaliLedger::placedAfterRequest(const Placed& echo, const Ours& frame)
{
    return echo.placed() && echo.earliest >= frame.mayArrive;
}

VandrelDaliLedger::Clock::duration VandrelDaliLedger::onTheWire(int bytes)
{
    // 1200 bit/s bi-phase, a half bit (Te) of 416.7 us: a start bit, 8 bits
    // a byte, then a stop condition of 4 Te.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(qint64(2 + 16 * std::max(1, bytes) + 4) * 1000000000 / 2400));
}

namespace {

// The longest quiet time a box keeps before a frame whose settling time it
// was not told (the longest a DALI sender keeps for its lowest priority).
constexpr std::chrono::milliseconds LongestSettling {25};

} // namespace

VandrelDaliLedger::ByTime VandrelDaliLedger::echoByTime(const Ours& frame, const Placed& placed) const
{
    if (!placed.placed())
        return ByTime::MayBeOurs;
    // Ended before ours could have: another master's.
    if (placed.latest < endsNoSooner(frame))
        return ByTime::NotOurs;
    // Each record is made as its frame ends; ours, had this been its echo,
    // began a frame's time before. A frame that depends on the frames before
    // it began no sooner than our frame ahead of it ended: an identical echo
    // sooner than that came between them (not a frame sent twice: the box
    // may record both copies at once).
    const Clock::duration wire = onTheWire(frame.frame.size());
    if (_lastTakenEcho.placed() && frame.echoesLeft == frame.copies && VandrelDaliDependencies::dependsOnFramesBefore(frame.frame)
        && _account->apart(_lastTakenEcho, placed).most < wire * 9 / 10)
        return ByTime::NotOurs;
    // The box keeps the bus quiet for the settling time before ours goes
    // out: an echo that began sooner after another master's traffic is his.
    if (frame.settling <= Clock::duration::zero() || !_lastForeign.placed())
        return ByTime::MayBeOurs;
    const Clock::duration tick = VandrelRecordClock::Tick;
    // Too soon after it: another master's, unless that traffic may have been
    // the echo of one of our frames ahead of this one (its own echo taken
    // already, by a copy), after which the box keeps no settling time.
    // (A one-byte frame of ours reads as the answer of the frame before it.)
    const auto ahead = [&frame](const QByteArray& bytes) {
        return !bytes.isEmpty() && std::find(frame.ahead.begin(), frame.ahead.end(), bytes) != frame.ahead.end();
    };
    const bool mayHaveBeenOurs = ahead(_lastForeignFrame) || ahead(_lastForeignBytes);
    const ByTime tooSoon = mayHaveBeenOurs || _lastForeignMayBeOurs ? ByTime::Undecided : ByTime::NotOurs;
    const VandrelLineAccount::Apart apart = _account->apart(_lastForeign, placed);
    if (apart.most - wire + tick < frame.settling)
        return tooSoon;
    // Not on one chain (records lost between them, say): each where its own
    // bounds place it, which may leave it past telling.
    return apart.chained || apart.least - wire + tick >= frame.settling ? ByTime::MayBeOurs : ByTime::Undecided;
}

VandrelDaliLedger::Clock::duration VandrelDaliLedger::quietBefore(const Ours& frame) const
{
    return (frame.settling > Clock::duration::zero() ? frame.settling : Clock::duration(LongestSettling))
        + (_lastOnBusForward ? AnswerKeepsTheBus : Clock::duration::zero());
}

bool VandrelDaliLedger::ownEchoWasDue(const Ours& frame, int bytes, const Placed& placed) const
{
    // The record being taken began after our request came and after the bus
    // had been quiet for ours to go out: ours, had it not gone out before,
    // would have begun first.
    if (!placed.placed() || !_lastOnBus.placed())
        return false;
    const Clock::duration quiet = quietBefore(frame) + BoxReacts;
    const Clock::time_point began = placed.earliest - onTheWire(bytes);
    if (began <= frame.wentOut + BoxReacts)
        return false;
    return _account->apart(_lastOnBus, placed).least - onTheWire(bytes) > quiet;
}

bool VandrelDaliLedger::soonAfterOurTraffic(int bytes, const Placed& placed) const
{
    // Its latest start (a frame up to 10 % fast) against the end of the
    // frame before it; a placement that cannot show it later shows nothing.
    if (!_lastOnBusOurs || !_lastOnBus.placed() || !placed.placed())
        return false;
    const VandrelLineAccount::Apart apart = _account->apart(_lastOnBus, placed);
    return apart.least > Clock::duration::zero() && apart.most - onTheWire(bytes) * 9 / 10 < OtherMasterQuiet;
}

bool VandrelDaliLedger::ownEchoWasDueBy(
    const Ours& frame, Clock::time_point began, const Placed& madeBefore, Clock::time_point madeBy) const
{
    // Ours would have been on the bus, and reported to a pass that began
    // then, once its request came and the bus was quiet for it after the
    // last frame the box reported.
    const Clock::duration quiet = quietBefore(frame);
    Clock::time_point from = frame.wentOut;
    if (_lastOnBus.placed()) {
        Clock::time_point last = _account->placedNow(_lastOnBus).latest;
        // Ours is still to come only where that echo was made by `madeBy`
        // (before its request could reach the box, unless told otherwise):
        // then the last record, at its distance from that echo on the box's
        // clock, was made by then as well (a monitor that ran late reads both
        // long after, and its read bounds them far more loosely).
        if (madeBefore.placed())
            last = std::min(last,
                (madeBy == Clock::time_point() ? frame.mayArrive : madeBy)
                    + _account->apart(madeBefore, _lastOnBus).most);
        from = std::max(from, last + quiet);
    }
    return began > from + BoxReacts + onTheWire(frame.frame.size()) * frame.copies;
}

bool VandrelDaliLedger::silentlyOverdue(const Ours& frame, Clock::time_point began) const
{
    return began > frame.drainedBefore
        && frame.wentOut + frame.settling + _frameTime * (frame.copies + ForeignFramesAhead) <= began;
}

bool VandrelDaliLedger::passedOverByAFreeBus(const Ours& frame, Clock::time_point began) const
{
    // Records held behind it show the echo of a later frame of ours while
    // its own had not come: that echo was a copy, or its own was lost; with
    // the bus free since, it was lost, and the held records are ours.
    return (frame.mayNotCome || frame.ticket == _heldBehind) && began > frame.drainedBefore
        && busWasFreeFor(frame, frame.wentOut, began);
}

bool VandrelDaliLedger::secondCopyPassedOver(const Ours& frame, Clock::time_point began) const
{
    return frame.echoesLeft < frame.copies && _waiters.count(frame.ticket) == 0 && began > frame.drainedBefore
        && ownEchoWasDueBy(frame, began);
}

bool VandrelDaliLedger::overdue(const Ours& frame, Clock::time_point began) const
{
    // A pass that began no later than the last one drained before the frame
    // went out began before it: it tells nothing of the frame. The box keeps
    // the bus quiet for the frame's settling time before it puts it there.
    return began > frame.drainedBefore
        && frame.wentOut + frame.settling + _frameTime * frame.copies + LostAfter <= began;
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
        // Our oldest frame came on the bus after them: they were another
        // master's. Unless the records of our oldest frame may have been lost:
        // then this echo may be a later identical frame's, and the held records
        // ours; whose they are is past knowing.
        // (Or it never reached the bus, and this echo is a copy.) Nor is any
        // of them then an answer of our frame on the bus: they may be the
        // records of our later frames.
        if (suspected(oldest())) {
            suspectHeldOwners(from);
            if (isOursUnanswered()) {
                ours(_onBus.ticket).suspect = true;
                doubt(_onBus.ticket);
            }
        } else if (record.getDataSize() == 1 && !oldest().closesExchange && !_held.empty()
            && _held.back().record && isForwardFrame(*_held.back().record)
            && mayBeAnswered(bytesOf(*_held.back().record))) {
            // One byte right after a held echo of a query may as well be
            // that query's answer (nothing after our one-byte frame's echo
            // would show it ours): the held echo may be a later frame's of
            // ours, which cannot tell its records from a copy's.
            suspectHeldOwners(from);
        }
        settleHeldForeign();
    }
    // A record that is no echo, with no forward frame known on the bus: the
    // box made its forward frame and did not report it. Right after records
    // went unseen it may be the answer of a frame among them (and the loss
    // the index showed may have been read short: a slot it took for the
    // empty answer slot of a DMX frame nobody was told of, say); later on,
    // the echo was lost where the index could not show it: a loss like any
    // other. Either way the unseen frame may have been our oldest owed one,
    // and the echo of its bytes that comes next another master's copy. (The
    // first record of a feed may close an exchange begun before it.)
    if (_onBus.stage == Stage::Unknown && classify(record, bytesOf(record), placed, from, Replay::Live) == Event::Stray) {
        if (_lossJustBefore && !_answerAfterLoss) {
            if (!_owed.empty() && reportable(oldest(), from) && !suspected(oldest()))
                suspect(oldest());
        } else if (_recordSinceFeedBegan) {
            recordsLost(from);
        }
    }
    const bool lossBefore = _lossJustBefore;
    account(record, placed, from, Replay::Live);
    // One record that is no echo, right after the loss and nobody's (nothing
    // known on the bus), may be the answer of a frame whose echo was lost:
    // the loss still lies right before the next echo, which shows whose.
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

// The ownership rule: what one record is, given the frame on the bus (the one
// whose echo came last, ours or another master's, and its stage) and the
// oldest owed frame (the first of ours still owed an echo; counted only once
// its request went out before the poll that reported the record). The first
// row that fits decides:
//
//   record                    when                                          event
//   any record                ours on the bus Open, unanswered, the echo it
//                               took now placed before its request          NotOurs
//   echo (2 bytes or more)    ours on the bus Open, closing, other bytes    NotOurs
//                             the oldest owed frame's bytes                 OldestsEcho
//                               made before it could have been: ForeignEcho;
//                               where that cannot be told:                  UndecidedEcho
//                             ours on the bus unanswered and suspect, a
//                               later owed frame's bytes (live records)     LaterEcho
//                             ours on the bus unanswered, sent once, same   Twin
//                             a later owed frame's bytes (live records)     LaterEcho
//                             otherwise                                     ForeignEcho
//   one byte                  the oldest owed frame's byte, and ours on the
//                               bus not unanswered and closing (or its
//                               byte came again already, or it is in
//                               doubt)                                      ShortEcho, or DoubtfulEcho
//                                                                             when ours is unanswered
//                             a later owed frame's byte (live records)      LaterEcho
//   not a time-out event      ours on the bus unanswered, a one-byte frame: ByteAgain;
//                               Open, closing, other bytes                  NotOurs
//   anything else             on the bus: another master's frame, or ours
//                               unanswered where it may be answered         Answer
//                             otherwise                                     Stray
//
// And what each event does (account()):
//
//   NotOurs       the echo taken was another master's identical frame (the
//                 box follows each of our closing frame's echoes with a
//                 record, or the box's clock shows it made before ours):
//                 ours is owed again (see oweAgain for one in doubt); the
//                 record is then looked at anew
//   OldestsEcho   ours on the bus, Open; passed on to its sender
//   UndecidedEcho the same, not passed on: ours is in doubt
//   ShortEcho     the same, not passed on (it would be taken for the answer)
//   DoubtfulEcho  the same, and ours that was on the bus is in doubt
//   Twin          another master's frame; unless closing, ours is Twinned,
//                 and behind a suspect oldest owed frame a later owed frame
//                 of these bytes is in doubt (the echo may be its own)
//   LaterEcho     the records from here on are held (offer, settle*)
//   ForeignEcho   another master's frame on the bus, Open; nobody's
//   ByteAgain     ours on the bus is in doubt; on a closing box the next byte
//                 of the oldest owed frame may be that frame's echo
//   Answer        Closed; passed on to our sender, but a Twinned frame's
//                 answer is nobody's and the frame is in doubt
//   Stray         nobody's; in live records after a frame of ours it may
//                 be the answer of the oldest owed frame after its echo was
//                 lost: that frame becomes suspect (after another master's
//                 frame, or none known, it is left to that traffic)
//
// A suspect frame's sender is told it is in doubt and nothing more reaches
// it; an echo it takes may be a later owed frame's of the same bytes, which
// becomes suspect too.
VandrelDaliLedger::Event VandrelDaliLedger::classify(
    const proto::RawPacket& record, const QByteArray& bytes, const Placed& placed, quint64 from, Replay replay) const
{
    const Ours& onBus = this->onBus();
    const bool oursUnanswered = isOursUnanswered();
    // The records since narrowed where the echo it took lies: made before its
    // request left us, it was a copy. (An echo taken unconfirmed is looked
    // at again when its own may have come: see retakeOrDoubt.)
    if (oursUnanswered && _onBus.stage == Stage::Open && _onBus.echo.placed()
        && madeBeforeItCouldEnd(_onBus.echo, onBus)
        && std::none_of(_unconfirmed.begin(), _unconfirmed.end(),
            [this](const Unconfirmed& u) { return u.ticket == _onBus.ticket; }))
        return Event::NotOurs;
    if (isForwardFrame(record)) {
        if (oursUnanswered && _onBus.stage == Stage::Open && onBus.closesExchange && bytes != onBus.frame)
            return Event::NotOurs;
        if (replay == Replay::Ahead)
            return Event::ForeignEcho;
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
        // The echo taken for a frame whose own records may have been lost may
        // have been a later identical frame's: this one may be the next such
        // frame's, after the frames between them, not a copy of the first.
        if (oursUnanswered && suspected(onBus) && replay == Replay::Live && isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;
        // Not when it began after ours would have: then it is a copy made after ours.
        if (oursUnanswered && onBus.copies == 1 && bytes == onBus.frame && !ownEchoWasDue(onBus, bytes.size(), placed))
            return Event::Twin;
        return replay == Replay::Live && isLaterOnesEcho(bytes, from) ? Event::LaterEcho : Event::ForeignEcho;
    }
    if (isPlainFrame(record) && record.getDataSize() == 1) {
        // Ours on the bus, closing, is followed by its answer or time-out
        // event: the byte is that, unless its byte came again already (which
        // may have been that answer), or the echo it took may have been a
        // copy's (it is in doubt), which nothing of ours follows.
        // After another master's frame on the bus that nothing followed and
        // that may be answered, the byte may be the gear's answer to it: on a
        // box that closes our frame, what follows shows whose (our echo is
        // followed by its record at once), on others nothing does.
        if (replay != Replay::Ahead && isOldestsEcho(bytes, from)
            && !(oursUnanswered && onBus.closesExchange && !_onBus.byteAgain && !suspected(onBus))) {
            if (oursUnanswered)
                return Event::DoubtfulEcho;
            const bool foreignOpen = _onBus.stage == Stage::Open && onBus.ticket == 0 && mayBeAnswered(onBus.frame);
            return foreignOpen && !oldest().closesExchange ? Event::ForeignsAnswerOrEcho : Event::ShortEcho;
        }
        // A later one-byte frame's echo, or an answer (of the frame on the
        // bus, its byte again after ours): which shows once the older owed
        // frames' fate is known. Taken for our one-byte frame's byte again at
        // once, it would leave the later frame without its echo.
        if (replay == Replay::Live && isLaterOnesEcho(bytes, from))
            return Event::LaterEcho;
    }
    // Nothing answers a backward frame: a record after our one-byte frame is
    // its byte again, or another master's frame (or a collision with one).
    // On a box that closes ours, another record right after the echo taken
    // shows that echo was a copy.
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

void VandrelDaliLedger::account(const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay)
{
    const bool onTheBus = !record.isTimeoutEvent();
    if (onTheBus) {
        // A frame that began after our unconfirmed frame's own echo would
        // have: the echo taken was its own (ours is the first of its bytes
        // the box put on the bus once it could), and no echo of its bytes
        // from here on is.
        // (Not a record of its bytes: that may be its own echo, see confirmByEcho.)
        const QByteArray bytes = bytesOf(record);
        for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
            frame = ours(frame->ticket).frame != bytes && ownEchoWasDue(ours(frame->ticket), record.getDataSize(), placed)
                ? handUnconfirmed(frame)
                : std::next(frame);
    }
    // The bus was quiet long enough for our oldest frame before this record
    // (or nothing shows it was not): the box could have put ours there.
    if (onTheBus && !_owed.empty() && reportable(oldest(), from)
        && (!_lastOnBus.placed() || ownEchoWasDue(oldest(), record.getDataSize(), placed)))
        oldest().busWasFree = true;
    const quint64 holds = _holds;
    _takenOurs = false;
    takeEvent(record, placed, from, replay);
    // The record just placed narrows the records before it on the box's clock.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
        frame = placedOwn(*frame) ? handPlaced(frame) : std::next(frame);
    // A record held is taken in its place among the others once they are
    // settled: until then the bus's last record is the one before it.
    if (onTheBus && _holds == holds) {
        _lastOnBus = placed;
        _lastOnBusForward = isForwardFrame(record);
        _lastOnBusOurs = _takenOurs;
        if (_onBus.stage == Stage::Unknown) {
            // Nobody's known (records were lost before it, say): it may have
            // been another master's traffic, after which the box keeps the
            // settling time, or ours, after which it keeps none.
            _lastForeign = placed;
            _lastForeignMayBeOurs = true;
            _lastForeignFrame.clear();
            _lastForeignBytes.clear();
        } else if (_onBus.ticket == 0) {
            _lastForeign = placed;
            _lastForeignMayBeOurs = false;
            _lastForeignBytes = bytesOf(record);
            // An answer is of the forward frame before it: whose that frame
            // may have been, its exchange may have been.
            if (isForwardFrame(record))
                _lastForeignFrame = bytesOf(record);
        }
    }
}

void VandrelDaliLedger::takeEvent(const proto::RawPacket& record, const Placed& placed, quint64 from, Replay replay)
{
    const QByteArray bytes = bytesOf(record);
    Event event = classify(record, bytes, placed, from, replay);
    if (event == Event::NotOurs) {
        oweAgain();
        event = classify(record, bytes, placed, from, replay);
    }
    if (!_unconfirmed.empty() && confirmByEcho(record, bytes, placed, event))
        return;
    switch (event) {
    case Event::NotOurs:
        break; // not again: our frame is no longer on the bus
    case Event::DoubtfulEcho:
        // Or the answer of our frame before it, with the same byte: whose it
        // is cannot be told.
        doubt(_onBus.ticket);
        takeOldest(placed, from);
        break;
    case Event::ShortEcho:
        takeOldest(placed, from);
        break;
    case Event::ForeignsAnswerOrEcho:
        // Taken for its echo (whose it is cannot be told), in doubt: its own
        // echo may still come.
        suspect(oldest());
        takeOldest(placed, from, true);
        break;
    case Event::OldestsEcho:
        takeOldest(placed, from);
        pass(record);
        break;
    case Event::UndecidedEcho:
        // Ours or a copy: the frame is in doubt, its answer nobody's.
        suspect(oldest());
        takeOldest(placed, from, true);
        break;
    case Event::Twin:
        takeTwin(bytes, from, replay);
        break;
    case Event::LaterEcho:
        if (_lossJustBefore && giveUpAhead(bytes)) {
            takeEvent(record, placed, from, replay);
            break;
        }
        _heldBehind = _owed.front();
        _heldBehindWhere.reset();
        if (!suspected(oldest()) && !oldest().mayNotCome) {
            HeldBehind where {oldest().mayArrive, _lastOnBus, {}};
            for (const Ticket t : _owed) {
                where.wires += onTheWire(ours(t).frame.size()) * 9 / 10;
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
        break;
    case Event::ByteAgain:
        // Its answer, or its echo after another master's answer was taken for the echo.
        doubt(_onBus.ticket);
        // On a closing box this may have been its answer, so the next record
        // may be the next frame's echo (see classify).
        _onBus.byteAgain = true;
        break;
    case Event::Answer:
        if (_onBus.ticket != 0)
            earlierRecordTaken(_onBus.ticket, from);
        takeAnswer(record);
        break;
    case Event::Late:
        // Another master's traffic, or an answer to a frame the box lost:
        // not ours, whose window passed without an answer. A box with
        // time-out events would have said so; where its event did not come,
        // the record past the window says it.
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
        // After a frame of ours (no query, or answered already), in live
        // records: the answer of the oldest owed frame, its echo lost?
        if (replay == Replay::Live && _onBus.ticket != 0 && !_owed.empty() && reportable(oldest(), from))
            suspect(oldest());
        break;
    }
}

void VandrelDaliLedger::takeTwin(const QByteArray& bytes, quint64 from, Replay replay)
{
    // One of the two is another master's identical frame, made on the bus
    // before ours or after it. Ours would have been followed by its answer
    // or time-out event at once on a closing box: the first was the other's.
    noteForeignFrame(bytes);
    if (onBus().closesExchange)
        return;
    _onBus.stage = Stage::Twinned;
    // Behind our oldest owed frame that the box may never have put on the bus
    // (or whose records were lost), this echo may be a later owed frame's
    // own, and the answer after it too: that frame is in doubt, not left
    // owed to be given up as unreported.
    if (replay != Replay::Live || !isLaterOnesEcho(bytes, from) || !suspected(oldest()))
        return;
    for (const Ticket ticket : _owed) {
        Ours& later = ours(ticket);
        if (later.ticket != _owed.front() && reportable(later, from) && later.frame == bytes
            && !suspected(later))
            suspect(later);
    }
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
    // Our timed request's time-out event, right after the echo taken: the box
    // records one only after our own frame's echo (after a copy's echo comes
    // its answer, or our echo), so that echo was ours.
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
    // The record after an unconfirmed closing frame's bytes again: on a box
    // that closes our exchanges, our echo is followed at once by our frame's
    // answer or time-out event, so a record other than a forward frame shows
    // those bytes were ours (one byte is that answer too, never the echo of
    // a one-byte frame of ours that went out later). A forward frame after
    // them: they were a copy's.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end(); ++frame) {
        if (std::exchange(frame->echoAgain, false) && !isForwardFrame(record)) {
            return retakeOrDoubt(frame, record, placed, true);
        }
    }
    // Its bytes again, after other records: the echo taken was a copy made
    // before our request reached the box, and this one ours (or another copy
    // on the bus while ours was out, which nothing tells from ours). Not
    // right after the echo taken (an answer after two identical echoes may
    // be either's: see Twin), nor where a frame of ours owed takes it, nor
    // for a frame sent twice: whose echoes are whose cannot be told then.
    // (No two unconfirmed frames have the same bytes: an awaited frame goes
    // out only once an earlier one of its bytes can show no echo of its own.)
    const auto same = std::find_if(_unconfirmed.begin(), _unconfirmed.end(),
        [this, &bytes](const Unconfirmed& u) { return ours(u.ticket).frame == bytes; });
    if (same == _unconfirmed.end())
        return false;
    const Ours& frame = ours(same->ticket);
    if (frame.copies == 1 && frame.frame.size() == 1 && bytes.size() == 1 && isPlainFrame(record)
        && event != Event::ByteAgain && event != Event::DoubtfulEcho) {
        // Our one-byte frame's byte after other records: its echo, unless
        // another master's frame is on the bus that it may answer. On a box
        // that closes our exchanges, the record right after it shows whose;
        // on others, whose it is cannot be told. Right after the echo of a
        // query of ours it is that query's answer: the box puts our frames on
        // the bus in the order given, so the one-byte frame's own echo came
        // before it.
        const bool onBusMayAnswer = _onBus.stage == Stage::Open && mayBeAnswered(onBus().frame);
        if (onBusMayAnswer && _onBus.ticket != 0 && _onBus.ticket > frame.ticket)
            return false;
        const bool mayAnswer = _onBus.ticket == 0 && onBusMayAnswer;
        if (!mayAnswer) {
            return retakeOrDoubt(same, record, placed, false);
        }
        if (frame.closesExchange) {
            same->echoAgain = true;
            return false;
        }
        const Ticket ticket = frame.ticket;
        _unconfirmed.erase(same);
        doubt(ticket);
        return false;
    }
    if (event == Event::ForeignEcho && frame.copies == 1 && isForwardFrame(record)) {
        // On a box that closes our exchanges, ours is followed by its record
        // at once: a copy's echo may be followed by nothing.
        if (frame.closesExchange) {
            same->echoAgain = true;
            return false;
        }
        return retakeOrDoubt(same, record, placed, false);
    }
    // Right after the echo taken, nothing between: one of the two was a copy.
    if (event == Event::Twin)
        return retakeOrDoubt(same, record, placed, false);
    // Taken by a later frame of ours of its bytes: whose echo each was cannot
    // be told. (Our one-byte frame's byte again after its
    // echo is looked at as any record after it: see ByteAgain.)
    if (isForwardFrame(record) || event == Event::OldestsEcho || event == Event::ShortEcho) {
        const Ticket ticket = frame.ticket;
        _unconfirmed.erase(same);
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("DALI: the echo taken for a frame may have been a copy made before it went out");
        doubt(ticket);
    }
    return false;
}

bool VandrelDaliLedger::retakeOrDoubt(
    UnconfirmedList::iterator frame, const proto::RawPacket& record, const Placed& placed, bool counted)
{
    // Its reply is the answer to the first echo of its bytes that surely
    // began once its request could reach the box, ours or a copy. An echo
    // taken that did stands, and this one is another master's. One that may
    // have begun before is passed over for this one, which came later: once
    // ours was due, the last of them is ours or came after ours. But an
    // identical frame beside ours moved what a frame that depends on the
    // frames before it depends on: whatever came back is not its answer.
    const Ticket ticket = frame->ticket;
    const Ours& owed = ours(ticket);
    if (VandrelDaliDependencies::dependsOnFramesBefore(owed.frame)) {
        _unconfirmed.erase(frame);
        if (_waiters.count(ticket) > 0)
            _dependencies.disturb(ticket);
        doubt(ticket);
        return false;
    }
    // Taken where it surely began after that moment, or this one began after
    // ours would have been on the bus: the one taken stands.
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
    // The echo taken, and what followed it, were another master's: in bus
    // order its identical frame came first and ours now (so a memory frame's
    // copy moved the gear's pointer before ours, and a device type's copy
    // used up our ENABLE DEVICE TYPE).
    const Ticket ticket = frame->ticket;
    const QByteArray bytes = ours(ticket).frame;
    _lastTakenEcho = Placed(); // which of the two was its own is not known
    qCDebug(service::loggerGlog()).noquote()
        << QStringLiteral("DALI: %1 came again; the echo taken before was a copy made before our request")
               .arg(QString::fromLatin1(bytes.toHex(' ')));
    frame->answer.reset();
    frame->passes.clear();
    // What is asked of the echo from now on is asked of this one.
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
        // Whatever comes back is not the answer asked for: nothing more
        // reaches its waiter.
        _unconfirmed.erase(frame);
        ours(ticket).suspect = true;
        doubt(ticket);
        return;
    }
    if (counted)
        takeAnswer(record); // the record after the echo
    else if (isForwardFrame(record))
        pass(record); // not a one-byte echo: it would be taken for the answer
}

bool VandrelDaliLedger::placedOwn(const Unconfirmed& frame) const
{
    // (Not a frame that depends on the frames before it: that one is held
    // beside another master however its echo lies; nor while the record
    // after its bytes again is to show whose echo was whose.)
    const Ours& owed = ours(frame.ticket);
    return !frame.echoAgain && !suspected(owed) && !VandrelDaliDependencies::dependsOnFramesBefore(owed.frame)
        && placedAfterRequest(_account->placedNow(frame.echo), owed);
}

VandrelDaliLedger::Placed VandrelDaliLedger::madeBefore(const Unconfirmed& frame) const
{
    // Not while its bytes again are to show whose echo was whose; nor where
    // nothing bounds when a copy ahead of ours was made.
    if ((frame.toDue && frame.copyMadeBy == Clock::time_point()) || frame.echoAgain || suspected(ours(frame.ticket)))
        return Placed();
    return frame.echo;
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::handPlaced(UnconfirmedList::iterator frame)
{
    // As if it had been placed so when it was taken: no copy made before our
    // request, and the one identical frame awaited next need not wait for
    // an own echo of this one.
    Ours& owed = ours(frame->ticket);
    owed.mayPredate = false;
    echoTakenWasOwn(owed.ticket);
    return handUnconfirmed(frame);
}

void VandrelDaliLedger::echoTakenWasOwn(Ticket ticket)
{
    // No echo of its own is to come after it: an identical frame waiting
    // for one may go out.
    _echoMayCome.erase(std::remove_if(_echoMayCome.begin(), _echoMayCome.end(),
                           [ticket](const MayCome& m) { return m.ticket == ticket && m.echoTaken; }),
        _echoMayCome.end());
    _room.notify_all();
}

VandrelDaliLedger::UnconfirmedList::iterator VandrelDaliLedger::handUnconfirmed(UnconfirmedList::iterator frame)
{
    // What the records held back reaches the waiter as it came: the answer,
    // or the passes that say nobody answered. Unless the records since
    // placed the echo taken before our request could have ended: a copy's,
    // and so was what followed it; whether ours came is past telling.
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
    // Records were lost right before this echo of a later frame of ours: the
    // frames ahead of it were on the bus before it, so their records were
    // among the lost ones, or this echo is another master's copy. Either way
    // nothing more is to be learnt by waiting for them: they are given up at
    // once (their senders were told they are in doubt), and while their own
    // echo may yet come no identical awaited frame goes out. Not so a frame
    // that went out after the poll that showed the loss (the box had made
    // the lost records by then, before the feed was opened anew, say): its
    // echo is still to come, and this one is another master's copy.
    bool gaveUp = false;
    while (!_owed.empty() && reportable(oldest(), _lossFrom) && oldest().frame != bytes) {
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
    // Begun so soon after our own traffic that no other master's frame came
    // between: what our frame depends on is as our frames before it left it.
    const bool nothingBetween = soonAfterOurTraffic(owed.frame.size(), placed);
    // Placed after its request could reach the box, the echo is no copy made before it.
    if (placedAfterRequest(placed, owed))
        owed.mayPredate = false;
    // The echo taken may have been another master's identical frame (one
    // made after our request and before ours is where ours would be): its
    // own may still come, after other traffic, and the box keeps no settling
    // time after it before our next frame (see echoByTime).
    _lastTaken = owed.frame;
    earlierRecordTaken(owed.ticket, from);
    // The box puts our frames on the bus in the order they went out: an
    // earlier frame's own echo comes before this one's, if at all. (Where
    // the echo taken for the earlier one may have been a copy made before
    // its request, this one may be a copy made then too; unless it is placed
    // after its own request: then the echo the earlier one took was its own,
    // and what was held back for it is handed on.)
    const bool placedOwn = !owed.mayPredate && !suspected(owed) && !mayNotBeOwn;
    // Only an echo shown to be its own bounds where our next frame can end.
    _lastTakenEcho = placedOwn ? placed : Placed();
    _echoMayCome.erase(std::remove_if(_echoMayCome.begin(), _echoMayCome.end(),
                           [this, &owed, placedOwn](const MayCome& m) {
                               return m.ticket < owed.ticket && !suspected(ours(m.ticket))
                                   && (!ours(m.ticket).mayPredate || placedOwn);
                           }),
        _echoMayCome.end());
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();)
        frame = placedOwn && frame->ticket < owed.ticket ? handUnconfirmed(frame) : std::next(frame);
    _onBus.stage = Stage::Open;
    _onBus.ticket = owed.ticket;
    _onBus.foreign = Ours();
    _onBus.byteAgain = false;
    _onBus.own = false;
    _onBus.echo = placed;
    _dependencies.ourFrame(owed.ticket, owed.frame, _waiters.count(owed.ticket) > 0);
    // An echo that may not be its own (another master's copy, say) moved the
    // gear's memory pointer as another master's frame would, whatever our
    // frames selected before it.
    if (suspected(owed))
        noteForeignFrame(owed.frame);
    if (suspected(owed)) {
        // Its own echo may have been lost: this one may be a later frame's.
        for (const Ticket ticket : _owed) {
            Ours& later = ours(ticket);
            if (later.ticket != owed.ticket && reportable(later, from) && later.frame == owed.frame)
                suspect(later);
        }
    }
    if (--owed.echoesLeft <= 0) {
        // The echo taken may have been another master's identical frame made
        // before our request reached the box (nothing places it after), or
        // not its own at all: its own may still come, and must not be taken
        // for a later frame of its bytes (which would be handed this one's
        // answer).
        if (mayBeAnswered(owed.frame) && (owed.mayPredate || suspected(owed) || mayNotBeOwn)) {
            echoMayCome(owed.ticket, true);
            if (!suspected(owed) && !mayNotBeOwn)
                _echoMayCome.back().madeBefore = placed;
        }
        // An awaited frame's answer then waits for the records to show the
        // echo ours (see Unconfirmed). So does that of a frame that depends
        // on the frames before it, where another master's identical frame may
        // have come in the quiet time before ours (moving what ours depends
        // on), its echo read as ours: unless this echo began too soon after
        // our traffic for any, or once ours was due.
        const bool toDue = VandrelDaliDependencies::dependsOnFramesBefore(owed.frame) && !nothingBetween
            && !ownEchoWasDue(owed, owed.frame.size(), placed);
        if ((owed.mayPredate || toDue) && !suspected(owed) && _waiters.count(owed.ticket) > 0) {
            _unconfirmed.emplace_back();
            _unconfirmed.back().ticket = owed.ticket;
            _unconfirmed.back().echo = placed;
            _unconfirmed.back().toDue = toDue;
            // Had it been another master's copy ahead of ours, it began before
            // the box would have put ours on the bus: once our request came
            // and the bus was quiet for it after the record before (no record
            // lost between them), a frame up to 10 % slow.
            if (toDue && !_lossJustBefore) {
                const Clock::time_point before
                    = _lastOnBus.placed() ? _account->placedNow(_lastOnBus).latest + quietBefore(owed) : owed.wentOut;
                _unconfirmed.back().copyMadeBy = std::max(owed.wentOut, before) + BoxReacts
                    + onTheWire(owed.frame.size()) * 11 / 10;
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
        // Its own records may have been lost. Owed again, it would take the
        // next record with its bytes, which a later frame's may have (our
        // one-byte frame's and a later query's answer), and be shown not ours
        // again, for as long as the query is asked. Its sender knows it is in
        // doubt. Unless a drained pass began after its time on the bus, or
        // (its records shown lost) after the bus was free for it (with no
        // record gated behind an open index), its echo may yet come, after
        // the echo of a frame of ours owed now.
        const Ours& lost = ours(_onBus.ticket);
        _onBus = OnBus();
        const bool mayCome
            = !overdue(lost, _lastDrainedPassBegan) && !passedOverByAFreeBus(lost, _lastDrainedPassBegan);
        if (!_gated.empty() || mayCome) {
            for (const Ticket ticket : _owed) {
                Ours& later = ours(ticket);
                if (!suspected(later))
                    suspect(later);
            }
            echoMayCome(lost.ticket, false);
        }
        return;
    }
    Ours& owed = ours(_onBus.ticket);
    // Its echo is still to come: what it takes then is looked at anew. The
    // copy's echo the box reported came on the bus before it.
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
    // A frame no list names (owed, on the bus, whose echo may come,
    // unconfirmed) is named by none again: only a frame on the bus is owed
    // again, only an unconfirmed one is put on the bus again.
    std::set<Ticket> named(_owed.begin(), _owed.end());
    for (const MayCome& m : _echoMayCome)
        named.insert(m.ticket);
    for (const Unconfirmed& u : _unconfirmed)
        named.insert(u.ticket);
    named.insert(_onBus.ticket);
    for (auto frame = _ours.begin(); frame != _ours.end();)
        frame = named.count(frame->first) > 0 ? std::next(frame) : _ours.erase(frame);
}

void VandrelDaliLedger::suspect(Ours& owed)
{
    owed.suspect = true;
    doubt(owed.ticket);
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
    // Which frame the held records were is past knowing within the bound: every
    // frame of ours behind the oldest that may have made one of them is in
    // doubt, and none of them is given to anybody. So is the oldest: had its
    // records been lost, the held ones were ours, and the next echo of its
    // bytes would be another master's copy, whose answer is not its own.
    int doubted = suspectHeldOwners(from);
    if (!_owed.empty() && _owed.front() == _heldBehind && !suspected(oldest())) {
        suspect(oldest());
        ++doubted;
    }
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
        Ours& owed = ours(*ticket);
        if (reportable(owed, from) && !suspected(owed)) {
            suspect(owed);
            ++doubted;
        }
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
            recordsLost(h.recordsFrom);
    }
}

void VandrelDaliLedger::settleIfOldestGone()
{
    if (_heldBehind == 0 || (!_owed.empty() && _owed.front() == _heldBehind))
        return;
    // Taken again in order; they may be held again, behind the next oldest frame.
    // The box keeps our frames' order: where the frame they were held behind
    // and ours up to the echo's own could not all have gone out, after its
    // request and after the record before the echo, by the time the echo was
    // made, the echo came before them: another master's, and so is what
    // followed it up to the next forward frame.
    // (Where they were held: taking them again may hold some of them anew,
    // behind the next oldest frame, and that hold's place is another.)
    const std::optional<HeldBehind> where = _heldBehindWhere;
    std::deque<Held> pending;
    pending.swap(_held);
    _heldBehind = 0;
    // Nor, where nothing had been lost of that frame when they began to be
    // held, can its echo lie anywhere but in a loss among them (or it never
    // came): what came before the first such loss came before it, and so
    // before every later frame of ours.
    bool beforeItsLoss = where && std::any_of(pending.begin(), pending.end(), [](const Held& h) { return !h.record; });
    bool first = true;
    bool ahead = false;
    for (const Held& h : pending) {
        beforeItsLoss = beforeItsLoss && h.record;
        if (h.record && isForwardFrame(*h.record)) {
            ahead = first && where && !roomBehind(*where, h.placed);
            first = false;
        }
        ahead = (ahead || beforeItsLoss) && h.record;
        if (ahead)
            account(*h.record, h.placed, h.recordsFrom, Replay::Ahead);
        else if (h.record)
            offer(*h.record, h.placed, h.recordsFrom);
        else
            lostHere(h.recordsFrom);
    }
}

bool VandrelDaliLedger::roomBehind(const HeldBehind& where, const Placed& echo) const
{
    if (!echo.placed())
        return false;
    if (_account->placedNow(echo).earliest < where.mayArrive + where.wires)
        return false;
    return !where.lastBefore.placed() || _account->apart(where.lastBefore, echo).least >= where.wires;
}

void VandrelDaliLedger::passCompleted(Clock::time_point began)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _lastDrainedPassBegan = std::max(_lastDrainedPassBegan, began);
    forgetFrames();
    if (const VandrelRecordGaps::Count shift = _gaps.passCompleted(began)) {
        for (Held& gated : _gated)
            gated.count += shift;
        if (_topCount >= 0)
            _topCount += shift;
    }
    releaseGated();
    // A frame's echo or answer may be among the gated records or the indices
    // still to come (shown by a DMX record as well): none given up, no verdict
    // yet. A told DMX frame's own record still to come is neither.
    if (!_gated.empty() || _gaps.openForOthers())
        return;
    // Our closing frame on the bus with nothing after its echo, and this pass
    // began after its closing record would have come: the box records that
    // right after each echo of ours, so the echo taken was another master's
    // identical frame (as when the next record is another echo). So too when
    // the echo came with this very pass, but the frame's time on the bus was
    // over long before it began: its own closing record had been made by then
    // (a monitor that ran late reports the echo and what follows together).
    // (Not once its byte came again: a record followed its echo.)
    if (_heldBehind == 0 && isOursUnanswered() && onBus().closesExchange && !_onBus.byteAgain
        && (began >= lastDaliRecordMade() + _frameTime || overdue(onBus(), began)))
        oweAgain();
    // Our unconfirmed closing frame's bytes again with nothing after them: a
    // copy nobody answered, or ours, its closing record lost (the box shows
    // a loss only with its next record). The echo taken stands where it
    // surely began once the request could reach the box; else whose answer
    // is ours cannot be told.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();) {
        if (!frame->echoAgain || _heldBehind != 0 || began < lastDaliRecordMade() + _frameTime) {
            ++frame;
            continue;
        }
        frame->echoAgain = false;
        if (placedAfterRequest(_account->placedNow(frame->echo), ours(frame->ticket))) {
            ++frame;
            continue;
        }
        const Ticket ticket = frame->ticket;
        frame = _unconfirmed.erase(frame);
        doubt(ticket);
    }
    // Another master's frame with nothing after it: its answer window was
    // over before this pass began, so a record after it is no answer of it.
    if (_heldBehind == 0 && _onBus.stage == Stage::Open && _onBus.ticket == 0
        && began >= lastDaliRecordMade() + _frameTime)
        _onBus.stage = Stage::Closed;
    giveUpUnreported(began);
    _room.notify_all();
    if (_heldBehind != 0)
        return; // a waiter's records may be among the held ones: no verdict yet
    settleUnconfirmed(began);
    for (const auto& waiter : _waiters) {
        // Quiet passes say nobody answered a frame only once the box showed it
        // on the bus (a box that times the answer says so with a record), and
        // that the echo taken was its own.
        const bool echoOwed = std::any_of(_owed.begin(), _owed.end(),
            [this, &waiter](Ticket o) { return o == waiter.first && !ours(o).closesExchange; });
        if (const auto held = unconfirmed(waiter.first); held != _unconfirmed.end())
            held->passes.push_back(began);
        else if (!echoOwed)
            waiter.second->passCompleted(began);
    }
}

void VandrelDaliLedger::settleUnconfirmed(Clock::time_point madeBy)
{
    // Our own echo, had the one taken been a copy, would have been made by
    // then, and so reported ahead of whatever the box made after it.
    for (auto frame = _unconfirmed.begin(); frame != _unconfirmed.end();) {
        if (placedOwn(*frame))
            frame = handPlaced(frame);
        else if (ownEchoWasDueBy(ours(frame->ticket), madeBy, madeBefore(*frame), frame->copyMadeBy)
            || ownEchoNotComing(ours(frame->ticket), ours(frame->ticket).wentOut, madeBy))
            frame = handUnconfirmed(frame);
        else
            ++frame;
    }
}

void VandrelDaliLedger::giveUpUnreported(Clock::time_point began)
{
    // A frame whose time on the bus was over well before this pass began would
    // have been reported by now: its records were lost and will not come any
    // more. (The margin covers a record the reassembler still holds.)
    // While the box reports nothing since it lost a frame of ours (it keeps
    // losing every record), our oldest owed frame is not waited for the
    // seconds a queue in the box could take: none of ours is ahead of it, and
    // the box puts it on the bus behind at most a few of another master's
    // frames. So a loss nothing showed costs the bounded wait once, not once
    // per exchange.
    // Nor is our oldest frame whose echo may never come (records were lost
    // since it went out, or the box may not have taken it) waited for once
    // the bus was free for it and its echo did not come: it is not coming.
    const Ticket oldestOwed = _owed.empty() ? 0 : _owed.front();
    const bool silent = _account->silentSinceLoss();
    bool whileSilent = false;
    std::set<Ticket> notComing;
    const auto lost = [this, began, oldest = oldestOwed, silent, &whileSilent, &notComing](const Ours& o) {
        if (o.transfer == 0 || o.transfer >= _recordsFrom)
            return false;
        if (overdue(o, began))
            return true;
        if (o.ticket == oldest && (passedOverByAFreeBus(o, began) || secondCopyPassedOver(o, began))) {
            notComing.insert(o.ticket);
            return true;
        }
        const bool silently = silent && o.ticket == oldest && silentlyOverdue(o, began);
        whileSilent = whileSilent || silently;
        return silently;
    };
    _echoMayCome.erase(
        std::remove_if(_echoMayCome.begin(), _echoMayCome.end(),
            [this, began](const MayCome& o) {
                return (o.echoTaken && ownEchoWasDueBy(ours(o.ticket), began, suspected(ours(o.ticket)) ? Placed() : o.madeBefore))
                    || ownEchoNotComing(ours(o.ticket), o.since, began);
            }),
        _echoMayCome.end());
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
        // A record the box reported after the frame went out (in the very pass
        // that gives it up, say) shows it reporting: it is silent only if none came.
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
    // While records are held, the frames behind the oldest may have their
    // echoes among them: only the oldest can be given up, and then the held
    // records are taken again.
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
    // Its echo never came: whether it was on the bus and answered is unknown.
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
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _dmxTraffic = true;
    _gaps.dmxFrameGoesOut(timing);
}

void VandrelDaliLedger::dmxFrameGiven(quint8 index, bool whole)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _gaps.dmxFrameGiven(index, whole); // gives it on the account's line unless given already
    releaseGated(); // what was skipped while its chain went out is its, or lost
}

void VandrelDaliLedger::dmxFrameUntold()
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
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
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    // Each waiter judges whether the poll may have taken its records.
    for (const auto& waiter : _waiters)
        waiter.second->pollFailed(poll);
    _room.notify_all(); // senders waiting to go out look whether the polls are out
}

void VandrelDaliLedger::feedEnded(int status)
{
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    _endStatus = status;
    if (_topCount >= 0)
        _topBeforeFeed = int(_topCount & 0xFF);
    _topCount = -1;
    // A box polled again may count its records anew.
    dropGated();
    if (status != 0) {
        // Nobody waits for them any more. The records of the frames still
        // owed will not reach us either: a box polled again is opened anew,
        // and what it still holds goes into the packet log alone. Kept owed,
        // those frames would take the records of the next identical ones.
        // What went by unseen may have been another master's memory traffic.
        _held.clear();
        _heldBehind = 0;
        if (!_owed.empty())
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("DALI: the feed ended with %1 frames sent not reported").arg(_owed.size());
        _owed.clear();
        _echoMayCome.clear();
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
    // The count goes on from the newest record the box held when the feed
    // began: a record of ours lost right after it shows as a skipped index.
    std::lock_guard<std::mutex> locker(_mutex);
    takeReply();
    // A DMX record is made once the line carried its frame, after records
    // numbered later: those the feed before reported, a few above it, are
    // where the count stands (not lost because this feed never sees them).
    if (dmx && _topBeforeFeed >= 0) {
        const int above = quint8(_topBeforeFeed - index);
        if (above > 0 && above < VandrelRecordGaps::Behind)
            _gaps.see(quint8(_topBeforeFeed), VandrelRecordGaps::Kind::Other);
    }
    _topBeforeFeed = -1;
    _gaps.see(index, dmx ? VandrelRecordGaps::Kind::Dmx : VandrelRecordGaps::Kind::Other);
}

} // namespace tarvesk::itf
