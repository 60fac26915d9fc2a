#include "interfaces/vandrel_line_account.h"

#include "core/itf_error.h"
#include "fed_reader.h"
#include "interfaces/vandrel_dali_ledger.h"
#include "interfaces/vandrel_record_index.h"
#include "protocol/packet_mutex.h"
#include "protocol/raw_packet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace tarvesk;
using itf::VandrelLineAccount;

namespace {

using Count = VandrelLineAccount::Count;

struct ReadingCase
{
    const char* name;
    Count highest;  // the highest count read so far
    int byte;       // the index byte reported now
    Count expected; // worked out by hand: a late record at most 32 back, else ahead
};

void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineAccountReading : public ::testing::TestWithParam<ReadingCase>
{
};

// The one window every reader of the box's records reads a byte with.
TEST_P(LineAccountReading, AByteIsReadNearTheHighestCount)
{
    const ReadingCase& c = GetParam();
    EXPECT_EQ(VandrelLineAccount::nearHighest(quint8(c.byte), c.highest), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Window, LineAccountReading,
    ::testing::Values(ReadingCase {"the_highest_again", 300, 44, 300}, // 300 = 256 + 44
        ReadingCase {"the_next", 300, 45, 301},
        ReadingCase {"exactly_32_back_is_late", 300, 12, 268},          // 268 = 256 + 12
        ReadingCase {"33_back_is_a_wrap_ahead", 300, 11, 523},          // 523 = 512 + 11
        ReadingCase {"a_run_of_200_lost", 300, 245, 501},               // 501 = 256 + 245
        ReadingCase {"late_across_the_wrap", 260, 250, 250},
        ReadingCase {"before_anything_far_ahead", 0, 223, 223},
        ReadingCase {"before_anything_a_little_back", 0, 240, -16}),    // 240 - 256
    [](const auto& info) { return std::string(info.param.name); });

// What happens to the box, in order: "record" one is reported; "lost" a frame
// of ours went unreported past its bounded wait, nothing reported since;
// "wait" a wait begins; "lost since wait" its frame went unreported; "ended"
// the feed ended; "polling again" polling restarted.
struct SilenceCase
{
    const char* name;
    std::vector<std::string> events;
    bool silent;
};

void PrintTo(const SilenceCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineAccountSilence : public ::testing::TestWithParam<SilenceCase>
{
};

TEST_P(LineAccountSilence, TheBoxIsSilentFromALossUntilItReportsARecord)
{
    VandrelLineAccount account;
    quint64 waitBegan = 0;
    for (const std::string& event : GetParam().events) {
        if (event == "record")
            account.takeRecord(proto::RawPacket());
        else if (event == "lost")
            account.lostUnreported();
        else if (event == "wait")
            waitBegan = account.recordsReported();
        else if (event == "lost since wait")
            account.lostUnreported(waitBegan);
        else if (event == "ended")
            account.feedEnded(-3);
        else if (event == "polling again")
            account.feedEnded(0);
        else
            FAIL() << "no such event: " << event;
    }
    EXPECT_EQ(account.silentSinceLoss(), GetParam().silent);
}

INSTANTIATE_TEST_SUITE_P(Events, LineAccountSilence,
    ::testing::Values(SilenceCase {"nothing_lost", {"record"}, false},
        SilenceCase {"lost", {"record", "lost"}, true},
        SilenceCase {"lost_then_a_record", {"lost", "record"}, false},
        SilenceCase {"lost_in_a_wait_without_a_record", {"record", "wait", "lost since wait"}, true},
        // A record came while the frame was awaited: the box was reporting.
        SilenceCase {"lost_in_a_wait_with_a_record", {"wait", "record", "lost since wait"}, false},
        // A record after another reader's loss is not undone by a wait that saw it.
        SilenceCase {"a_wait_that_saw_a_record_leaves_a_later_loss", {"wait", "record", "lost", "lost since wait"},
            true},
        SilenceCase {"restarted_polling_keeps_it", {"lost", "polling again"}, true},
        SilenceCase {"an_ended_feed_ends_it", {"lost", "ended", "polling again"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The silence is one fact for the box: a DMX frame's loss shortens the DALI
// side's wait for its oldest owed frame (given up a few frames' time after
// it, not 3 s), and a DALI frame given up unreported shortens the DMX waits.
TEST(LineAccountShared, ALossOnOneSideIsTheOtherSidesSilenceToo)
{
    using namespace std::chrono_literals;
    const QByteArray query("\x01\xA0", 2); // QUERY ACTUAL LEVEL
    for (const bool dmxLoss : {false, true}) {
        // Shared as the box's interfaces share it, and fed first.
        test::FedReader<itf::VandrelDaliLedger> ledger(60ms);
        itf::VandrelRecordIndex index(ledger.lineAccount);
        if (dmxLoss) {
            proto::PacketMutex waiter(0, false);
            index.beginAwait(&waiter);
            index.awaitedFrameUnreported();
            index.endAwait();
        }
        proto::PacketMutex sender(0, false);
        ledger.goesOut(ledger.sending(query, 1, &sender), 1);
        ledger.recordsFrom(2);
        // Past the frame's time and three of another master's (240 ms), well short of 3 s.
        ledger.passCompleted(itf::VandrelDaliLedger::Clock::now() + 500ms);
        EXPECT_EQ(ledger.owedCount(), dmxLoss ? 0u : 1u) << (dmxLoss ? "after a DMX loss" : "no loss");
    }
    // A DALI frame given up unreported leaves the box silent, unless the box
    // reported a record after it went out (a DMX frame's, in the very pass
    // that gives it up): the box reports what it records, so the next wait
    // is not cut short.
    for (const bool recordAfter : {false, true}) {
        test::FedReader<itf::VandrelDaliLedger> ledger(60ms);
        proto::PacketMutex sender(0, false);
        ledger.goesOut(ledger.sending(query, 1, &sender), 1);
        ledger.recordsFrom(2);
        if (recordAfter) {
            proto::RawPacket dmx;
            dmx.setPacketType(proto::PACKET_TYPE_DMX);
            ledger.takeRecord(dmx);
        }
        ledger.passCompleted(itf::VandrelDaliLedger::Clock::now() + itf::VandrelDaliLedger::LostAfter + 1s);
        EXPECT_EQ(ledger.owedCount(), 0u);
        EXPECT_EQ(ledger.lineAccount->silentSinceLoss(), !recordAfter)
            << (recordAfter ? "a record after the frame went out" : "no record since it went out");
    }
}

// The next record's time field counts from the record the box stamped before
// it: after a reply that came short or stream bytes dropped (either took
// records the box stamped), it is placed by its own bounds, on no chain with
// the record before. A poll that failed otherwise took nothing.
TEST(LineAccountClock, ARecordAfterABrokenStreamFollowsNothing)
{
    const struct
    {
        const char* name;
        void (*event)(VandrelLineAccount&);
        bool follows;
    } cases[] = {
        {"nothing between", [](VandrelLineAccount&) {}, true},
        {"a failed poll", [](VandrelLineAccount& a) { a.pollFailed(proto::FailedPoll {core::ITF_ERR_IO, 0, false}); }, true},
        {"a reply cut short", [](VandrelLineAccount& a) { a.pollFailed(proto::FailedPoll {core::ITF_ERR_PACKET_LENGTH, 0, false}); }, false},
        {"stream bytes dropped", [](VandrelLineAccount& a) { a.streamBroken(); }, false},
    };
    for (const auto& c : cases) {
        VandrelLineAccount account;
        account.passCompleted(VandrelLineAccount::Clock::now());
        proto::RawPacket record;
        record.setPacketType(proto::PACKET_TYPE_DALI);
        record.setIndex(1);
        account.takeRecord(record);
        const VandrelLineAccount::Placed first = account.lastPlaced();
        c.event(account);
        record.setIndex(2); // made at once after it (read a moment later)
        account.takeRecord(record);
        EXPECT_EQ(account.apart(first, account.lastPlaced()).chained, c.follows) << c.name;
    }
}

} // namespace

namespace {

// The box's DMX line, fed once: a frame going out is given its line time at
// the first word of it (the record index reading its index, its chain's end,
// its first report failing), and every later word reads the same due times.
// The next frame goes on the line once the first is off it. A box polled
// again after its feed ended follows no frame given before.
TEST(LineAccountDmxLine, EachFrameIsGivenItsLineTimeOnce)
{
    using namespace std::chrono_literals;
    using Clock = VandrelLineAccount::Clock;
    VandrelLineAccount account;
    const Clock::time_point t0 = Clock::now();
    account.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
    const VandrelLineAccount::Given first = account.giveGoingOut(t0);
    const VandrelLineAccount::Given again = account.giveGoingOut(t0 + 50ms);
    EXPECT_EQ(again.frame, first.frame);
    EXPECT_EQ(again.due.lineOver, t0 + 200ms);
    EXPECT_EQ(again.due.recorded, t0 + 200ms + itf::VandrelDmxLine::RecordMargin);
    account.dmxFrameGiven(0, true, t0); // the chain's end: given already
    account.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(100ms));
    const VandrelLineAccount::Given second = account.giveGoingOut(t0 + 10ms);
    EXPECT_EQ(second.frame, first.frame + 1);
    EXPECT_EQ(second.due.onLine, t0 + 200ms) << "after the first frame";
    EXPECT_EQ(account.lineFreeAt(), t0 + 300ms);
    // The first frame's own record at 20 ms: the second is on the line from then.
    account.ownRecorded(first.frame, t0 + 20ms);
    EXPECT_EQ(account.dueOf(second.frame)->lineOver, t0 + 120ms);
    account.feedEnded(core::ITF_ERR_NO_DEVICE);
    account.feedEnded(0);
    EXPECT_FALSE(account.dueOf(second.frame).has_value());
}

// A frame's chain of reports whose last one reached the box 300 ms after its
// index was read (a host too busy to send it on): the box puts no frame on
// its line before it holds all of it, so its line time, its records' due time
// and the next frame's time on the line count from the chain's end. Counted
// from the first report, a pass begun meanwhile would show its record lost.
TEST(LineAccountDmxLine, AFrameIsOnTheLineOnlyOnceItsWholeChainCame)
{
    using namespace std::chrono_literals;
    using Clock = VandrelLineAccount::Clock;
    VandrelLineAccount account;
    const Clock::time_point t0 = Clock::now();
    itf::VandrelDmxLine::Timing timing(200ms);
    timing.answer = 50ms;
    account.dmxFrameGoesOut(timing);
    const VandrelLineAccount::Given first = account.giveGoingOut(t0);
    EXPECT_EQ(first.due.lineOver, t0 + 200ms);
    account.dmxFrameGiven(0, true, t0 + 300ms);
    const itf::VandrelDmxLine::Due due = *account.dueOf(first.frame);
    EXPECT_EQ(due.onLine, t0 + 300ms);
    EXPECT_EQ(due.lineOver, t0 + 500ms);
    EXPECT_EQ(due.recorded, t0 + 550ms + itf::VandrelDmxLine::RecordMargin);
    EXPECT_EQ(account.lineFreeAt(), t0 + 550ms);
    account.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(100ms));
    EXPECT_EQ(account.giveGoingOut(t0 + 310ms).due.onLine, t0 + 550ms) << "after the first frame";
    // A chain that broke off says nothing of when the box took it.
    account.dmxFrameGiven(2, false, t0 + 900ms);
    EXPECT_EQ(account.dueOf(first.frame + 1)->lineOver, t0 + 650ms);
}

} // namespace

namespace {

// Frames ahead whose records the box reports late (its polls failed for
// seconds meanwhile, say): their records show the line free of them long
// ago, but a frame given since is on the line no sooner than the box held
// all of it. Counted from the estimates of the frames between, its records
// would be due before it was even given, and the first pass after it would
// count them lost.
struct LateAheadCase
{
    const char* name;
    bool answerRecord;  // the first frame's answer comes (else its own record)
    int givenMs;        // the third frame is given then
    int wholeMs;        // and its chain ends then (-1: given whole)
    int onLineMs;       // when it is on the line at the latest, worked out by hand
};

void PrintTo(const LateAheadCase& c, std::ostream* os)
{
    *os << c.name;
}

class LineAccountLateAhead : public ::testing::TestWithParam<LateAheadCase>
{
};

TEST_P(LineAccountLateAhead, AFrameIsOnTheLineNoSoonerThanTheBoxHeldIt)
{
    using namespace std::chrono_literals;
    using Clock = VandrelLineAccount::Clock;
    const LateAheadCase& c = GetParam();
    VandrelLineAccount account;
    const Clock::time_point t0 = Clock::now();
    itf::VandrelDmxLine::Timing awaited(200ms);
    awaited.answer = 36ms;
    // Two awaited frames at once: the second is on the line from 236 ms, its
    // records due by 497 ms.
    account.dmxFrameGoesOut(awaited);
    const VandrelLineAccount::Given first = account.giveGoingOut(t0);
    account.dmxFrameGoesOut(awaited);
    const VandrelLineAccount::Given second = account.giveGoingOut(t0 + 5ms);
    EXPECT_EQ(second.due.onLine, t0 + 236ms);
    itf::VandrelDmxLine::Timing third(100ms);
    account.dmxFrameGoesOut(third);
    const VandrelLineAccount::Given given = account.giveGoingOut(t0 + std::chrono::milliseconds(c.givenMs));
    if (c.wholeMs >= 0)
        account.dmxFrameGiven(0, true, t0 + std::chrono::milliseconds(c.wholeMs));
    // The first frame's record comes only now.
    const Clock::time_point late = t0 + std::chrono::milliseconds(std::max(c.givenMs, c.wholeMs) + 10);
    if (c.answerRecord)
        account.answerRecorded(first.frame, late);
    else
        account.ownRecorded(first.frame, late);
    const itf::VandrelDmxLine::Due due = *account.dueOf(given.frame);
    EXPECT_EQ(due.onLine, t0 + std::chrono::milliseconds(c.onLineMs));
    EXPECT_EQ(due.recorded, due.onLine + 100ms + itf::VandrelDmxLine::RecordMargin);
    // The frame between keeps its estimate: the record says nothing against it.
    EXPECT_EQ(account.dueOf(second.frame)->onLine, t0 + 236ms);
}

INSTANTIATE_TEST_SUITE_P(Records, LineAccountLateAhead,
    ::testing::Values(
        // Given 3 s on: on the line then, not at 472 ms (after the second frame's estimate).
        LateAheadCase {"own_record_3_s_after", false, 3000, -1, 3000},
        LateAheadCase {"answer_3_s_after", true, 3000, -1, 3000},
        // Its chain's end, 3 s on, is when the box held it.
        LateAheadCase {"chain_ended_3_s_after", false, 100, 3000, 3000},
        // Given while the second frame was still to be carried: after it, as estimated.
        LateAheadCase {"given_before_the_line_was_free", false, 300, -1, 472}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
