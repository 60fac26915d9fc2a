#pragma once

#include "core/itf_error.h"
#include "interfaces/vandrel_line_account.h"
#include "interfaces/vandrel_record_gaps.h"
#include "protocol/raw_packet.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace tarvesk::test {

// The box's one account of its records, built before the reader that reads it.
struct BoxAccount
{
    std::shared_ptr<itf::VandrelLineAccount> lineAccount = std::make_shared<itf::VandrelLineAccount>();
};

// A reader of a Vandrel box's records (the DMX record index, the DALI
// ledger) built without a box, driven the way the box drives the readers it
// attaches: the account is the box's first record sink, so every record,
// pass, poll failure, feed end and DMX frame event reaches it before the
// reader, which only reads it. Called through the reader's own interface
// too, the events still reach the account first.
template <typename Reader> class FedReader : public BoxAccount, public Reader
{
public:
    using Clock = itf::IVandrelRecordSink::Clock;

    template <typename... Args>
    explicit FedReader(Args&&... args)
        : Reader(std::forward<Args>(args)...)
    {
        Reader::shareAccount(lineAccount);
    }

    bool takeRecord(const proto::RawPacket& record) override
    {
        lineAccount->takeRecord(record);
        return Reader::takeRecord(record);
    }
    void recordsFrom(quint64 transfer) override
    {
        lineAccount->recordsFrom(transfer);
        Reader::recordsFrom(transfer);
    }
    void passCompleted(Clock::time_point began) override
    {
        lineAccount->passCompleted(began);
        Reader::passCompleted(began);
    }
    void primingDrained(Clock::time_point began) override
    {
        lineAccount->primingDrained(began);
        Reader::primingDrained(began);
    }
    void pollFailed(const proto::FailedPoll& poll) override
    {
        lineAccount->pollFailed(poll);
        Reader::pollFailed(poll);
    }
    void feedEnded(int status) override
    {
        lineAccount->feedEnded(status);
        Reader::feedEnded(status);
    }
    void primedThrough(quint8 index, bool dmx) override
    {
        lineAccount->primedThrough(index, dmx);
        Reader::primedThrough(index, dmx);
    }
    void dmxFrameGoesOut(const itf::VandrelDmxLine::Timing& timing) override
    {
        lineAccount->dmxFrameGoesOut(timing);
        Reader::dmxFrameGoesOut(timing);
    }
    void dmxFrameGiven(quint8 index, bool whole) override
    {
        lineAccount->dmxFrameGiven(index, whole);
        Reader::dmxFrameGiven(index, whole);
    }
    void dmxFrameUntold() override
    {
        lineAccount->dmxFrameUntold();
        Reader::dmxFrameUntold();
    }
};

// The DALI ledger's record gaps built alone: their driver stands in for the
// ledger, which the box has fed the account before, at the time the test
// gives (the account gives a DMX frame its line time at its chain's end or
// its failed first report, as its dmxFrameGiven and dmxFrameUntold do).
// Driven through this type only: the gaps' own calls are not virtual.
template <> class FedReader<itf::VandrelRecordGaps> : public BoxAccount, public itf::VandrelRecordGaps
{
public:
    using Gaps = itf::VandrelRecordGaps;

    FedReader()
        : Gaps(lineAccount)
    { }

    // The record read at `now`, stamped as the box stamps it: made then, its
    // time field the time since the record seen before was made.
    Count see(quint8 index, Kind kind, Clock::time_point now = Clock::now())
    {
        return seeMadeAt(index, kind, now, now);
    }
    // The same, made at `made` (read late: a monitor that stalled).
    Count seeMadeAt(quint8 index, Kind kind, Clock::time_point made, Clock::time_point now)
    {
        proto::RawPacket record;
        record.setPacketType(kind == Kind::Dmx ? proto::PACKET_TYPE_DMX : proto::PACKET_TYPE_DALI);
        record.setIndex(index);
        if (_madeAt)
            record.setTimeSinceLast(std::chrono::duration<double, std::milli>(made - *_madeAt).count());
        _madeAt = made;
        lineAccount->takeRecord(record, now);
        return Gaps::see(index, kind, now);
    }
    Count passCompleted(Clock::time_point began)
    {
        lineAccount->passCompleted(began);
        return Gaps::passCompleted(began);
    }
    // The gaps take no word of it: the box keeps its records.
    void pollFailed(int status = core::ITF_ERR_IO) { lineAccount->pollFailed(proto::FailedPoll {status, 0, false}); }
    // The ledger restarts its gaps at every end of its feed.
    void restart(int status = core::ITF_ERR_NO_DEVICE)
    {
        lineAccount->feedEnded(status);
        Gaps::restart();
    }
    void dmxFrameGoesOut(const itf::VandrelDmxLine::Timing& timing, Clock::time_point now = Clock::now())
    {
        lineAccount->dmxFrameGoesOut(timing);
        Gaps::dmxFrameGoesOut(timing, now);
    }
    void dmxFrameGiven(quint8 index, bool whole, Clock::time_point now = Clock::now())
    {
        lineAccount->giveGoingOut(now);
        Gaps::dmxFrameGiven(index, whole, now);
    }
    void dmxFrameUntold(Clock::time_point now = Clock::now())
    {
        lineAccount->giveGoingOut(now);
        Gaps::dmxFrameUntold(now);
    }

private:
    std::optional<Clock::time_point> _madeAt;
};

} // namespace tarvesk::test
