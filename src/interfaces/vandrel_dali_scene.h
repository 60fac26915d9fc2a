#pragma once

#include "interfaces/vandrel_dali_judge.h"
#include "interfaces/vandrel_line_account.h"

#include <QByteArray>

#include <deque>
#include <map>
#include <memory>

namespace tarvesk::proto {
class RawPacket;
}

namespace tarvesk::itf {

// What the judge (VandrelDaliJudge) decides from: our frames as they were sent and went out, and the DALI
// records in the box's order with the places the box lost records, since the last point the judge settled.
// Frames and records before that point are let go; a settled frame's verdict is kept until it is asked for.
// Bounded: beyond MaxFrames frames or MaxRecords records the oldest go (their frames' verdicts unknown).
//
// Not thread-safe: its owner guards it.
class VandrelDaliScene
{
public:
    using Ticket = quint64;
    using Clock = VandrelDaliJudge::Clock;
    using Placed = VandrelDaliJudge::Placed;

    static constexpr size_t MaxFrames = 1024;
    static constexpr size_t MaxRecords = 16384;

    explicit VandrelDaliScene(std::shared_ptr<VandrelLineAccount> account);
    void shareAccount(std::shared_ptr<VandrelLineAccount> account) { _account = std::move(account); }

    void sending(Ticket ticket, const VandrelDaliJudge::Frame& frame);
    void goesOut(Ticket ticket, quint64 transfer, Clock::time_point mayArrive, Clock::time_point wentOut);
    void refused(Ticket ticket);
    void givenUp(Ticket ticket);
    // The ledger let go of the frame (it expects nothing more of it).
    void letGo(Ticket ticket);
    // A DALI record in the box's order, reported with the poll of `from`.
    void record(const proto::RawPacket& record, const Placed& placed, quint64 from);
    // The box lost records here.
    void lost(quint64 from);
    // The box is opened anew: nothing of ours is reported any more.
    void feedEnded();
    void passCompleted(Clock::time_point began);

    struct Verdict
    {
        bool known = false; // the scene kept the frame
        VandrelDaliJudge::Verdict verdict = VandrelDaliJudge::Verdict::Pending;
        std::shared_ptr<const proto::RawPacket> answer; // the record handed (Reply, or a time-out event)
        const char* why = "";
    };
    // Judges the scene as it stands (`indicesOpen`: records may yet come behind an index) and gives the
    // frame's verdict; lets go of what the judge settled.
    Verdict judge(Ticket ticket, bool indicesOpen);

private:
    struct Ours
    {
        Ticket ticket = 0;
        VandrelDaliJudge::Frame frame;
        quint64 letGoAt = 0; // records counted when let go, plus one (0: not)
    };
    std::shared_ptr<VandrelLineAccount> _account;
    std::deque<Ours> _frames;
    std::deque<VandrelDaliJudge::Record> _records;
    std::deque<std::shared_ptr<const proto::RawPacket>> _packets; // the records themselves, beside them
    quint64 _base = 0; // records let go before the first kept
    Clock::time_point _passBegan;
    quint64 _recordsByPass = 0;
    std::map<Ticket, Verdict> _settled;
};

} // namespace tarvesk::itf
