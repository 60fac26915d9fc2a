#pragma once

#include "interfaces/vandrel_dali_judge.h"
#include "interfaces/vandrel_line_account.h"

#include <QByteArray>

#include <deque>
#include <memory>
#include <vector>

namespace tarvesk::proto {
class RawPacket;
}

namespace tarvesk::itf {

// What the judge (VandrelDaliJudge) decides from: our frames as they were sent and went out, and the DALI
// records in the box's order with the places the box lost records, since the last point the judge settled.
// Frames and records before that point are let go once judged. Bounded: beyond MaxFrames frames or MaxRecords
// records unsettled, every frame kept is in doubt and all is let go (the box lost track of nothing, we did).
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
    void mayNotCome(Ticket ticket);
    // A DALI record in the box's order, reported with the poll of `from`.
    void record(const proto::RawPacket& record, const Placed& placed, quint64 from);
    // The box lost records here.
    void lost(quint64 from);
    // A record of another bus, placed `placed`, reported after every DALI record given.
    void otherRecord(const Placed& placed) { _otherAfter = placed; }
    // The box is opened anew: nothing kept is reported any more.
    void clear();
    void passCompleted(Clock::time_point began);

    struct FrameOutcome
    {
        Ticket ticket = 0;
        VandrelDaliJudge::Judged judged;
        std::shared_ptr<const proto::RawPacket> echo;   // the record taken as its echo
        std::shared_ptr<const proto::RawPacket> answer; // the record handed (Reply, or a time-out event)
        bool settled = false; // let go: nothing later changes its verdict
    };
    struct RecordOutcome
    {
        quint64 number = 0; // in the order of all records the scene was given
        VandrelDaliJudge::Kind kind = VandrelDaliJudge::Kind::Echo;
        QByteArray bytes;
        Ticket owner = 0; // the frame whose echo it is (0: not ours)
        bool answer = false; // see VandrelDaliJudge::Judgement::answers
    };
    struct Outcome
    {
        std::vector<FrameOutcome> frames;   // every frame kept, in the order they went out
        std::vector<RecordOutcome> records; // every record kept
        quint64 recordsSettled = 0;         // records numbered below this are let go after this call
    };
    // Judges the scene as it stands (`indicesOpen`: records may yet come behind an index) and lets go of what
    // the judge settled. Frames dropped by the bound come first, in doubt.
    Outcome judge(bool indicesOpen);
    // Our frame `ticket` took no echo, and the bus was free for it since its request came (see
    // VandrelDaliJudge::busWasFree).
    bool busWasFree(Ticket ticket, bool indicesOpen) const;
    // The box showed a loss of records since the frame went out.
    bool lossSince(Ticket ticket) const { return since(ticket, false); }
    // Its records may be among those reported since it went out: a loss, or an echo of its bytes.
    bool mayHoldItsRecords(Ticket ticket) const { return since(ticket, true); }
    // How many DALI records reported with a poll after the frame went out are our earlier frames' (their
    // echoes and what came right after them): no sign of the box reporting since this one.
    quint64 earlierRecordsAfter(Ticket ticket, bool indicesOpen) const;

private:
    struct Ours
    {
        Ticket ticket = 0;
        VandrelDaliJudge::Frame frame;
    };
    VandrelDaliJudge::Scene build(bool indicesOpen, std::vector<const Ours*>& order) const;
    void overflow();
    bool since(Ticket ticket, bool orItsEcho) const;

    std::shared_ptr<VandrelLineAccount> _account;
    std::deque<Ours> _frames;
    std::deque<VandrelDaliJudge::Record> _records;
    std::deque<std::shared_ptr<const proto::RawPacket>> _packets; // the records themselves, beside them
    quint64 _base = 0; // records let go before the first kept
    Clock::time_point _passBegan;
    quint64 _recordsByPass = 0;
    std::vector<FrameOutcome> _dropped; // by the bound, till judged
    Placed _otherAfter;
    bool _foreignSince = true; // see VandrelDaliJudge::Scene::foreignBefore (nothing known yet)
};

} // namespace tarvesk::itf
