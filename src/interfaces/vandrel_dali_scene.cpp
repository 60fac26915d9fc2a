/*
 * Collects our DALI frames and the box's records until the judge can tell which belongs to which,
 * and reports the verdicts by ticket. Frames enter when sent and are amended by ticket; records
 * and loss markers queue beside a parallel queue of packets, so one index serves both. Judging
 * works on a snapshot from build(), and the judge's answers are indices into that snapshot.
 * judge() then lets go of what is settled, while the const queries leave the queues alone. A
 * running base turns queue positions into record numbers that stay good across removals.
 */
#include "interfaces/vandrel_dali_scene.h"

#include "protocol/raw_packet.h"

#include <algorithm>

namespace tarvesk::itf {

using Judge = VandrelDaliJudge;

VandrelDaliScene::VandrelDaliScene(std::shared_ptr<VandrelLineAccount> account)
    : _account(std::move(account))
{ }

void VandrelDaliScene::sending(Ticket ticket, const Judge::Frame& frame)
{
    if (_frames.size() >= MaxFrames)
        overflow();
    _frames.push_back(Ours {ticket, frame});
}

// A ticket no longer kept, such as one dropped by the bound, changes nothing here. The frame also
// keeps its place in the queue, as build() does the ordering by transfer.
void VandrelDaliScene::goesOut(Ticket ticket, quint64 transfer, Clock::time_point mayArrive, Clock::time_point wentOut)
{
    for (Ours& ours : _frames) {
        if (ours.ticket == ticket) {
            ours.frame.transfer = transfer;
            ours.frame.mayArrive = mayArrive;
            ours.frame.wentOut = wentOut;
        }
    }
}

// Takes the frame out without an outcome. judge() uses it too, for frames it has just reported as
// settled.
void VandrelDaliScene::refused(Ticket ticket)
{
    _frames.erase(std::remove_if(_frames.begin(), _frames.end(), [ticket](const Ours& o) { return o.ticket == ticket; }),
        _frames.end());
}

void VandrelDaliScene::givenUp(Ticket ticket)
{
    for (Ours& ours : _frames) {
        if (ours.ticket == ticket)
            ours.frame.givenUp = true;
    }
}

void VandrelDaliScene::mayNotCome(Ticket ticket)
{
    for (Ours& ours : _frames) {
        if (ours.ticket == ticket)
            ours.frame.mayNotCome = true;
    }
}

void VandrelDaliScene::record(const proto::RawPacket& packet, const Placed& placed, quint64 from)
{
    if (_records.size() >= MaxRecords)
        overflow();
    Judge::Record record;
    const int size = packet.getDataSize();
    // The time-out test comes first, so an event without data is a time-out and not a frame error.
    record.kind = packet.isTimeoutEvent() ? Judge::Kind::TimeOut
        : packet.isFrameError() || size == 0 ? Judge::Kind::FrameError
        : size == 1                           ? Judge::Kind::Byte
                                              : Judge::Kind::Echo;
    record.bytes = QByteArray(reinterpret_cast<const char*>(packet.getData()), size);
    record.placed = placed;
    record.from = from;
    const double fieldMs = std::chrono::duration<double, std::milli>(VandrelRecordClock::Tick).count();
    record.fieldRanOver = packet.getTimeSinceLast() >= VandrelRecordClock::MaxTicks * fieldMs;
    _records.push_back(std::move(record));
    _packets.emplace_back(packet.clone());
    // The other bus's placement holds only behind the last DALI record, so a new record voids it.
    _otherAfter = Placed();
}

void VandrelDaliScene::lost(quint64 from)
{
    if (_records.size() >= MaxRecords)
        overflow();
    Judge::Record marker;
    marker.kind = Judge::Kind::Lost;
    marker.from = from;
    _records.push_back(std::move(marker));
    // A loss has no packet; the empty entry keeps both queues in step for lookups by record index.
    _packets.emplace_back();
}

// Runs before the new entry is added, so that entry becomes the first one kept afterwards. The
// doubtful outcomes wait in _dropped for the next judge().
void VandrelDaliScene::overflow()
{
    // More unsettled than a bus carries while a frame waits for its verdict: whose each was is past
    // telling.
    for (const Ours& ours : _frames) {
        FrameOutcome doubt;
        doubt.ticket = ours.ticket;
        doubt.judged.verdict = Judge::Verdict::InDoubt;
        doubt.judged.why = "too many records unsettled";
        doubt.settled = true;
        _dropped.push_back(std::move(doubt));
    }
    _frames.clear();
    // Numbering goes on over the cut: with a base of 0 and 16384 records dropped, the next record
    // is number 16384.
    _base += _records.size();
    _records.clear();
    _packets.clear();
    _foreignSince = true; // what went before is not known
}

// Unlike overflow(), this leaves no outcomes: frames kept and doubtful ones still waiting vanish
// without a verdict.
void VandrelDaliScene::clear()
{
    _frames.clear();
    _dropped.clear();
    _base += _records.size();
    _records.clear();
    _packets.clear();
    _foreignSince = true; // what went before is not known
}

void VandrelDaliScene::passCompleted(Clock::time_point began)
{
    _passBegan = std::max(_passBegan, began);
    // An absolute number, because records may be let go before the next build().
    _recordsByPass = _base + _records.size();
}

Judge::Scene VandrelDaliScene::build(bool indicesOpen, std::vector<const Ours*>& order) const
{
    // The box puts our frames on the bus in the order their requests went out.
    for (const Ours& ours : _frames)
        order.push_back(&ours);
    // A frame without a transfer has not gone out yet and sorts last; the stable sort keeps such
    // frames in sending order. Transfers 7, 0, 5 become 5, 7, 0.
    std::stable_sort(order.begin(), order.end(), [](const Ours* a, const Ours* b) {
        const quint64 ta = a->frame.transfer == 0 ? ~quint64(0) : a->frame.transfer;
        const quint64 tb = b->frame.transfer == 0 ? ~quint64(0) : b->frame.transfer;
        return ta < tb;
    });
    Judge::Scene scene;
    for (const Ours* ours : order)
        scene.frames.push_back(ours->frame);
    scene.records.assign(_records.begin(), _records.end());
    // Placements are brought up to date on the snapshot's copies; the stored records keep the
    // placement they came with.
    for (Judge::Record& record : scene.records)
        record.placed = _account->placedNow(record.placed);
    scene.drainedPassBegan = _passBegan;
    // Turns the absolute number into a count within the snapshot. With 14 records by the pass and
    // a base of 13 it is 1; once the base has moved past 14 it is 0.
    scene.recordsByPass = _recordsByPass < _base ? 0 : size_t(_recordsByPass - _base);
    scene.indicesOpen = indicesOpen;
    scene.foreignBefore = _foreignSince;
    scene.otherAfter = _otherAfter.placed() ? _account->placedNow(_otherAfter) : Placed();
    // The function holds its own share of the account, so it does not depend on this object or on
    // a later shareAccount().
    const std::shared_ptr<VandrelLineAccount> account = _account;
    scene.apart = [account](const Placed& earlier, const Placed& later) { return account->apart(earlier, later); };
    return scene;
}

VandrelDaliScene::Outcome VandrelDaliScene::judge(bool indicesOpen)
{
    Outcome outcome;
    outcome.frames.swap(_dropped);
    std::vector<const Ours*> order;
    const Judge::Scene scene = build(indicesOpen, order);
    const Judge::Judgement judged = Judge::judge(scene);
    for (size_t f = 0; f < order.size(); ++f) {
        FrameOutcome frame;
        frame.ticket = order[f]->ticket;
        frame.judged = judged.frames[f];
        frame.settled = f < judged.framesSettled;
        if (frame.judged.echo != Judge::Never)
            frame.echo = _packets[frame.judged.echo];
        if (frame.judged.answer != Judge::Never)
            frame.answer = _packets[frame.judged.answer];
        outcome.frames.push_back(std::move(frame));
    }
    for (size_t r = 0; r < _records.size(); ++r) {
        const size_t owner = judged.owners[r];
        outcome.records.push_back(RecordOutcome {
            _base + r, _records[r].kind, _records[r].bytes, owner == Judge::Never ? 0 : order[owner]->ticket,
            judged.answers[r]});
    }
    outcome.recordsSettled = _base + judged.recordsSettled;
    // Let go of what is settled.
    std::vector<Ticket> settled;
    // The tickets are copied first: order points into _frames, and erasing there moves or destroys
    // what it points to.
    for (size_t f = 0; f < judged.framesSettled; ++f)
        settled.push_back(order[f]->ticket);
    for (const Ticket ticket : settled)
        refused(ticket);
    for (size_t r = 0; r < judged.recordsSettled; ++r) {
        // The front is record r of the snapshot, since each round pops one. The last echo or loss
        // let go decides what the next scene starts from; bytes, time-outs and frame errors leave
        // it as it was.
        if (_records.front().kind == Judge::Kind::Echo)
            _foreignSince = judged.owners[r] == Judge::Never;
        else if (_records.front().kind == Judge::Kind::Lost)
            _foreignSince = true;
        _records.pop_front();
        _packets.pop_front();
        ++_base;
    }
    return outcome;
}

bool VandrelDaliScene::busWasFree(Ticket ticket, bool indicesOpen) const
{
    std::vector<const Ours*> order;
    const Judge::Scene scene = build(indicesOpen, order);
    // The position in order is also the frame's index in the scene, which is what the judge asks
    // for. An unknown ticket gives false.
    for (size_t f = 0; f < order.size(); ++f) {
        if (order[f]->ticket == ticket)
            return Judge::busWasFree(scene, f);
    }
    return false;
}

quint64 VandrelDaliScene::earlierRecordsAfter(Ticket ticket, bool indicesOpen) const
{
    std::vector<const Ours*> order;
    const Judge::Scene scene = build(indicesOpen, order);
    const auto found
        = std::find_if(order.begin(), order.end(), [ticket](const Ours* o) { return o->ticket == ticket; });
    if (found == order.end() || (*found)->frame.transfer == 0)
        return 0;
    // Every record reported after it went out is still kept: no cut settles records a frame still owed may
    // have made.
    const size_t f = size_t(found - order.begin());
    const quint64 transfer = (*found)->frame.transfer;
    const Judge::Judgement judged = Judge::judge(scene);
    quint64 count = 0;
    for (size_t i = 0; i < scene.records.size(); ++i) {
        const size_t owner = judged.owners[i];
        // Owners are positions in transfer order, so only those below f are earlier frames of
        // ours.
        if (owner == Judge::Never || owner >= f)
            continue;
        count += scene.records[i].from > transfer ? 1 : 0;
        const size_t next = i + 1;
        // The record right behind an earlier echo counts with it if nobody owns it. For a frame
        // with transfer 20, an earlier echo from 18 and its following byte from 21 give a count of
        // 1.
        if (next < scene.records.size() && scene.records[next].kind != Judge::Kind::Echo
            && scene.records[next].kind != Judge::Kind::Lost && judged.owners[next] == Judge::Never)
            count += scene.records[next].from > transfer ? 1 : 0;
    }
    return count;
}

bool VandrelDaliScene::since(Ticket ticket, bool orItsEcho) const
{
    for (const Ours& ours : _frames) {
        if (ours.ticket != ticket)
            continue;
        // A frame that has not gone out has nothing since it. The comparison is strict: a record
        // whose `from` equals the transfer does not count.
        return ours.frame.transfer != 0 && std::any_of(_records.begin(), _records.end(), [&](const Judge::Record& r) {
            return (r.kind == Judge::Kind::Lost || (orItsEcho && Judge::echoOf(r, ours.frame.bytes)))
                && ours.frame.transfer < r.from;
        });
    }
    return false;
}

} // namespace tarvesk::itf
