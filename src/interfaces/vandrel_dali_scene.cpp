#include "interfaces/vandrel_dali_scene.h"

#include "protocol/raw_packet.h"

#include <algorithm>
#include <limits>

namespace tarvesk::itf {

using Judge = VandrelDaliJudge;

VandrelDaliScene::VandrelDaliScene(std::shared_ptr<VandrelLineAccount> account)
    : _account(std::move(account))
{ }

void VandrelDaliScene::sending(Ticket ticket, const Judge::Frame& frame)
{
    if (_frames.size() >= MaxFrames)
        _frames.pop_front();
    _frames.push_back(Ours {ticket, frame, 0});
}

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

void VandrelDaliScene::letGo(Ticket ticket)
{
    for (Ours& ours : _frames) {
        if (ours.ticket == ticket && ours.letGoAt == 0)
            ours.letGoAt = _base + _records.size() + 1;
    }
}

void VandrelDaliScene::record(const proto::RawPacket& packet, const Placed& placed, quint64 from)
{
    if (_records.size() >= MaxRecords) {
        _records.pop_front();
        _packets.pop_front();
        ++_base;
    }
    Judge::Record record;
    const int size = packet.getDataSize();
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
}

void VandrelDaliScene::lost(quint64 from)
{
    Judge::Record marker;
    marker.kind = Judge::Kind::Lost;
    marker.from = from;
    _records.push_back(std::move(marker));
    _packets.emplace_back();
}

void VandrelDaliScene::feedEnded()
{
    // A box opened anew reports nothing of what it had: every frame is done, in doubt.
    for (const Ours& ours : _frames) {
        if (ours.frame.awaited)
            _settled[ours.ticket] = Verdict {true, Judge::Verdict::InDoubt, nullptr, "the feed ended"};
    }
    _frames.clear();
    lost(std::numeric_limits<quint64>::max());
}

void VandrelDaliScene::passCompleted(Clock::time_point began)
{
    _passBegan = std::max(_passBegan, began);
    _recordsByPass = _base + _records.size();
}

VandrelDaliScene::Verdict VandrelDaliScene::judge(Ticket ticket, bool indicesOpen)
{
    const auto settled = _settled.find(ticket);
    if (settled != _settled.end()) {
        const Verdict verdict = settled->second;
        _settled.erase(settled);
        return verdict;
    }
    // The box puts our frames on the bus in the order their requests went out.
    std::vector<const Ours*> order;
    for (const Ours& ours : _frames)
        order.push_back(&ours);
    std::stable_sort(order.begin(), order.end(), [](const Ours* a, const Ours* b) {
        const quint64 ta = a->frame.transfer == 0 ? ~quint64(0) : a->frame.transfer;
        const quint64 tb = b->frame.transfer == 0 ? ~quint64(0) : b->frame.transfer;
        return ta < tb;
    });
    Judge::Scene scene;
    for (const Ours* ours : order) {
        scene.frames.push_back(ours->frame);
        if (ours->letGoAt != 0)
            scene.frames.back().letGoAt = ours->letGoAt - 1 < _base ? 0 : size_t(ours->letGoAt - 1 - _base);
    }
    scene.records.assign(_records.begin(), _records.end());
    for (Judge::Record& record : scene.records)
        record.placed = _account->placedNow(record.placed);
    scene.drainedPassBegan = _passBegan;
    scene.recordsByPass = _recordsByPass < _base ? 0 : size_t(_recordsByPass - _base);
    scene.indicesOpen = indicesOpen;
    const std::shared_ptr<VandrelLineAccount> account = _account;
    scene.apart = [account](const Placed& earlier, const Placed& later) { return account->apart(earlier, later); };
    const Judge::Judgement judged = Judge::judge(scene);

    auto verdictOf = [&](size_t f) {
        const Judge::Judged& j = judged.frames[f];
        Verdict verdict {true, j.verdict, nullptr, j.why};
        if (j.answer != Judge::Never)
            verdict.answer = _packets[j.answer];
        return verdict;
    };
    Verdict asked;
    for (size_t f = 0; f < order.size(); ++f) {
        if (order[f]->ticket == ticket)
            asked = verdictOf(f);
    }
    // Let go of what is settled; keep the verdicts of the frames let go until asked.
    std::vector<Ticket> goneFrames;
    for (size_t f = 0; f < judged.framesSettled; ++f) {
        if (order[f]->ticket != ticket && order[f]->frame.awaited) {
            _settled[order[f]->ticket] = verdictOf(f);
            if (_settled.size() > MaxFrames)
                _settled.erase(_settled.begin());
        }
        goneFrames.push_back(order[f]->ticket);
    }
    for (const Ticket gone : goneFrames)
        refused(gone);
    for (size_t r = 0; r < judged.recordsSettled; ++r) {
        _records.pop_front();
        _packets.pop_front();
        ++_base;
    }
    return asked;
}

} // namespace tarvesk::itf
