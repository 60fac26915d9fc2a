#include "interfaces/vandrel_dali_ledger.h"

#include "core/itf_error.h"
#include "fed_reader.h"
#include "log_capture.h"
#include "step_clock.h"
#include "protocol/bus_clock.h"
#include "protocol/dali/dali_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvesk;
using itf::VandrelDaliLedger;
// A ledger built alone, its account fed first as the box feeds it.
using FedLedger = test::FedReader<VandrelDaliLedger>;

namespace {

// Frames as the box puts them on the bus; backward frames are one byte.
const QByteArray kRead("\x01\xC5", 2);       // READ MEMORY LOCATION (short address 0)
const QByteArray kActual("\x01\xA0", 2);     // QUERY ACTUAL LEVEL
const QByteArray kPresent("\x01\x91", 2);    // QUERY CONTROL GEAR PRESENT
const QByteArray kDapc("\x00\x80", 2);       // DAPC 128
const QByteArray kInitialise("\xA5\x00", 2); // INITIALISE, sent twice
const QByteArray kOther("\x9F\x05", 2);      // another master's frame
const QByteArray kTimeout("?");              // the box's time-out event
const QByteArray kOneByte("\x5A");           // a one-byte frame: its echo looks like an answer
const QByteArray kDtr1Zero("\xC3\x00", 2);  // DTR1 0
const QByteArray kDtr0Zero("\xA3\x00", 2);  // DTR0 0
const QByteArray kWrite("\xC7\x99", 2);     // WRITE MEMORY LOCATION 0x99

struct Sent
{
    QByteArray frame;
    bool awaited;
    int copies = 1;
    bool closes = false; // the box records an answer or time-out event after each echo
    // Sent once that many of the row's records were fed (in send order).
    size_t after = 0;
    // The transfer's write never reached the box: the transport tells of no
    // going out, and the sender says the box did not take it.
    bool writeFailed = false;
    // The request reached the box (the transport told of its going out), but
    // the transfer failed then: the sender fails and stops waiting, and the
    // box may have put the frame on the bus or not.
    bool failedAfterHook = false;
    // The settling time the box keeps before it (0: not told).
    int settlingMs = 0;
};

// What the sender of an awaited frame that the ledger did not let go out receives.
const QByteArray kNotSent("not sent");

struct LedgerCase
{
    const char* name;
    std::vector<Sent> sent;
    std::vector<QByteArray> records; // in bus order
    // What each awaited frame's sender receives, in the order they were sent.
    std::vector<std::vector<QByteArray>> received;
    int owedAfter;
    // After the records, a monitor pass drains the box well after every
    // frame's time on the bus: frames still unreported were lost.
    bool thenLatePass = false;
    // Whether each awaited frame ends in doubt (not checked when empty).
    std::vector<bool> doubted = {};
};

void PrintTo(const LedgerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Records in bus order, runs of them joined.
std::vector<QByteArray> busOrder(std::initializer_list<std::vector<QByteArray>> runs)
{
    std::vector<QByteArray> joined;
    for (const auto& run : runs)
        joined.insert(joined.end(), run.begin(), run.end());
    return joined;
}

// The box's next record index: it numbers its records one after the other
// (a ledger reads a skipped index as records the box lost).
quint8 nextIndex = 0;

// At 1200 bit/s, a half bit (Te) of 416.7 us: a frame is a start bit (2 Te),
// 8 bits a byte (16 Te) and a stop condition of 4 Te.
std::chrono::microseconds onTheWire(int bytes)
{
    return std::chrono::microseconds(((2 + 16 * bytes + 4) * 1000000 + 2399) / 2400);
}

// The bus's clock while a test runs on it: each frame keeps the bus for its
// time on the wire, and its record is made as it ends, so the clock moves on
// by that time before each record is made (record()).
// A bus whose bit timing runs fast or slow keeps each frame that much less
// or more (in percent of its nominal time; DALI allows 10 % either way).
test::StepClock* busClock = nullptr;
int wirePercent = 100;
struct BusTime : test::StepClock
{
    BusTime() { busClock = this; wirePercent = 100; }
    ~BusTime() override { busClock = nullptr; wirePercent = 100; }
};

proto::DaliPacket record(const QByteArray& bytes)
{
    if (busClock && bytes != kTimeout)
        busClock->advance(onTheWire(bytes.size()) * wirePercent / 100);
    proto::DaliPacket packet;
    packet.setIndex(nextIndex++);
    if (bytes == kTimeout)
        packet.setFlags(proto::PACKET_FLAG_TIMEOUT_EVENT);
    else
        packet.append(bytes);
    return packet;
}

// Records in bus order, as the box reports them. Besides DALI frames: "-" the
// box lost a record; "dmx" our DMX sender's frame takes two indices (its own
// record's and its answer's) while the line carries it, and the sender tells
// the ledger so; "dmx?" the same, told only at "dmx!" (its chain still goes
// out); "DMX" the own record of the next such frame comes, after those
// numbered later; "DMX+" the next one's answer; "dmx~" a DMX frame whose first
// report failed (untold) and that the box took all the same; "DMX lost" the
// box lost the own record of the next such frame; "late" a late
// pass (Feeder::late); "pass" a pass that drained the box a little later than any
// frame's own echo could still come, long before a lost frame is given up;
// "soon" one that began right after the last record; "primed" the box held a
// record when the feed began (drained into the packet log, nobody takes it);
// "primed DMX+" the next DMX frame's answer was the newest record it held;
// "reopen" the box is opened anew (the feed ends and begins again); "fail" a
// poll fails; "stall" the host runs nothing for longer than a lost frame is
// waited for (the test's clock moved on), and the monitor reports on afterwards; "hold"
// the host runs nothing for 100 ms (a monitor a little late); "+80" a pass
// that drained the box began 80 ms from now; "t+30" 30 ms pass on the bus
// ("t+12.4": 12.4 ms); "fast", "slow" the frames from here on run 10 % fast
// or slow on the wire;
// "ago+30" the next record was made 30 ms before it is read; "reply" ...
// "replied" the records between came in one reply.
// Each frame keeps the bus for its time on the wire (see BusTime). Each
// record's time field says how long after the one before it the box made it,
// on the test's clock (0 where the clock did not move: a field that tells
// nothing).
// The box's account hears each of these first (FedLedger).
struct Feeder
{
    void operator()(FedLedger& ledger, const QByteArray& bytes)
    {
        const auto dmxRecord = [this, &ledger](quint8 index) {
            proto::RawPacket dmx;
            dmx.setPacketType(proto::PACKET_TYPE_DMX);
            dmx.setIndex(index);
            EXPECT_FALSE(ledger.takeRecord(dmx));
        };
        if (bytes == "-") {
            ++nextIndex;
        } else if (bytes == "dmx" || bytes == "dmx?") {
            ledger.dmxFrameGoesOut(std::chrono::milliseconds(1));
            dmxFrames.push_back(nextIndex);
            nextIndex += 2;
            if (bytes == "dmx")
                ledger.dmxFrameGiven(dmxFrames.back(), true);
        } else if (bytes == "dmx~") {
            ledger.dmxFrameGoesOut(std::chrono::milliseconds(1));
            dmxFrames.push_back(nextIndex);
            nextIndex += 2;
            ledger.dmxFrameUntold();
        } else if (bytes == "reply") {
            inReply = true;
            ledger.replyBegins();
        } else if (bytes == "replied") {
            inReply = false;
            ledger.replyEnded();
        } else if (bytes == "reopen") {
            ledger.feedEnded(core::ITF_ERR_NO_DEVICE);
            ledger.feedEnded(0);
        } else if (bytes == "primed") {
            ledger.primedThrough(nextIndex++, false);
        } else if (bytes == "primed DMX+") {
            ledger.primedThrough(quint8(dmxFrames.at(answerNext++) + 1), true);
        } else if (bytes == "soon") {
            monitorLate = false;
            ledger.passCompleted(VandrelDaliLedger::Clock::now());
        } else if (bytes == "pass") {
            monitorLate = false;
            ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::milliseconds(500));
        } else if (bytes == "dmx!") {
            ledger.dmxFrameGiven(dmxFrames.back(), true);
        } else if (bytes == "DMX") {
            dmxRecord(dmxFrames.at(ownNext++));
        } else if (bytes == "DMX lost") {
            ++ownNext;
        } else if (bytes == "DMX+") {
            dmxRecord(quint8(dmxFrames.at(answerNext++) + 1));
        } else if (bytes == "late") {
            late(ledger);
        } else if (bytes == "fail") {
            ledger.pollFailed(proto::FailedPoll {-7, 0, false});
        } else if (bytes == "stall") {
            monitorLate = true;
            stall(VandrelDaliLedger::LostAfter + std::chrono::seconds(1));
        } else if (bytes == "hold") {
            monitorLate = true;
            stall(std::chrono::milliseconds(100));
        } else if (bytes.startsWith('+')) {
            monitorLate = false;
            ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::milliseconds(bytes.mid(1).toInt()));
        } else if (bytes.startsWith("t+")) {
            stall(std::chrono::microseconds(qint64(bytes.mid(2).toDouble() * 1000)));
        } else if (bytes == "fast" || bytes == "slow") {
            wirePercent = bytes == "fast" ? 90 : 110;
        } else if (bytes.startsWith("ago+")) {
            madeAgo = std::chrono::milliseconds(bytes.mid(4).toInt());
        } else {
            auto reported = record(bytes);
            const auto now = VandrelDaliLedger::Clock::now() - madeAgo;
            // A monitor on time drained the box a poll before each record was made.
            if (!monitorLate && madeAgo == std::chrono::milliseconds(0))
                ledger.lineAccount->primingDrained(now - std::chrono::milliseconds(1));
            madeAgo = {};
            reported.setTimeSinceLast(std::chrono::duration<double, std::milli>(now - lastMade).count());
            lastMade = now;
            EXPECT_TRUE(ledger.takeRecord(reported));
        }
    }
    // A monitor pass that drained the box well after every frame's time on the
    // bus (and after any skipped index's): frames still unreported were lost.
    void late(FedLedger& ledger)
    {
        ledger.passCompleted(VandrelDaliLedger::Clock::now() + VandrelDaliLedger::LostAfter + std::chrono::seconds(1));
    }
    void stall(std::chrono::microseconds by)
    {
        ASSERT_NE(clock, nullptr) << "a stall needs the test's clock";
        clock->advance(by);
    }
    test::StepClock* clock = nullptr; // the bus clock while the records are fed
    VandrelDaliLedger::Clock::time_point lastMade = VandrelDaliLedger::Clock::now();
    std::chrono::milliseconds madeAgo {0};
    // The host ran nothing for a while (a stall or a hold): no pass drained
    // the box meanwhile, until the next one.
    bool monitorLate = false;
    bool inReply = false; // between "reply" and "replied": one poll's records
    std::vector<quint8> dmxFrames;
    size_t ownNext = 0;
    size_t answerNext = 0;
};

void feed(FedLedger& ledger, const std::vector<QByteArray>& records)
{
    Feeder feeder;
    feeder.clock = busClock; // "t+N" moves the bus's clock, where the test runs on one
    for (const QByteArray& bytes : records)
        feeder(ledger, bytes);
}

std::vector<QByteArray> drain(proto::PacketMutex& mutex)
{
    std::vector<QByteArray> taken;
    while (!mutex.waitForReplyIndex(0)) {
        const proto::RawPacket* p = mutex.getPacket();
        taken.push_back(p->isTimeoutEvent()
                ? kTimeout
                : QByteArray(reinterpret_cast<const char*>(p->getData()), p->getDataSize()));
    }
    return taken;
}

class DaliLedger : public ::testing::TestWithParam<LedgerCase>
{
};

TEST_P(DaliLedger, EveryRecordReachesTheExchangeOfItsOwnFrame)
{
    const LedgerCase& c = GetParam();
    BusTime clock;
    Feeder feeder;
    feeder.clock = &clock;
    FedLedger ledger(std::chrono::milliseconds(60));
    quint64 transfer = 0;
    std::vector<std::unique_ptr<proto::PacketMutex>> waiters;
    std::vector<VandrelDaliLedger::Ticket> tickets; // of the awaited frames
    size_t nextSent = 0;
    // The frames due once `fed` records were fed go out, then a poll reports on.
    const auto sendDue = [&](size_t fed) {
        for (; nextSent < c.sent.size() && c.sent[nextSent].after <= fed; ++nextSent) {
            const Sent& sent = c.sent[nextSent];
            proto::PacketMutex* waiter = nullptr;
            if (sent.awaited) {
                waiters.push_back(std::make_unique<proto::PacketMutex>(0, false));
                waiter = waiters.back().get();
            }
            const auto ticket = ledger.sending(sent.frame, sent.copies, waiter, VandrelDaliLedger::RoomWait(),
                sent.closes, nullptr, std::chrono::milliseconds(sent.settlingMs));
            if (sent.awaited)
                tickets.push_back(ticket);
            if (sent.writeFailed)
                ledger.refused(ticket);
            else if (ticket != 0)
                ledger.goesOut(ticket, ++transfer);
            if (sent.failedAfterHook && ticket != 0) {
                ledger.unsure(ticket);
                ledger.release(ticket);
            }
        }
        if (!feeder.inReply)
            ledger.recordsFrom(++transfer);
    };
    for (size_t fed = 0; fed < c.records.size(); ++fed) {
        sendDue(fed);
        feeder(ledger, c.records[fed]);
    }
    sendDue(c.records.size());
    if (c.thenLatePass)
        feeder.late(ledger);
    ASSERT_EQ(waiters.size(), c.received.size());
    for (size_t i = 0; i < waiters.size(); ++i) {
        const auto received = tickets[i] == 0 ? std::vector<QByteArray> {kNotSent} : drain(*waiters[i]);
        EXPECT_EQ(received, c.received[i]) << "awaited frame " << i;
    }
    EXPECT_EQ(ledger.owedCount(), c.owedAfter);
    if (!c.doubted.empty()) {
        ASSERT_EQ(c.doubted.size(), tickets.size());
        for (size_t i = 0; i < tickets.size(); ++i)
            EXPECT_EQ(ledger.inDoubt(tickets[i]), c.doubted[i]) << "awaited frame " << i;
    }
}

// Our DAPC's echo lost, our query's records held behind it, another master's
// `burst` frames, its copy of our query answered 0x4D; then the query asked
// again before and after a late pass.
LedgerCase heldCapBurst(const char* name, size_t burst)
{
    return LedgerCase {name,
        {{kDapc, false}, {kActual, true}, {kActual, true, 1, false, burst + 5},
            {kActual, true, 1, false, burst + 7}},
        busOrder({{"t+16", kActual, "\x21"}, std::vector<QByteArray>(burst, kOther),
            {kActual, "\x4D", "late", "pass", kActual, "\x21"}}),
        {{}, {kNotSent}, {kActual, "\x21"}}, 0, false, {true, false, false}};
}

INSTANTIATE_TEST_SUITE_P(BusOrder, DaliLedger,
    ::testing::Values(
        // READ MEMORY LOCATION moves DTR0 on: the same frame twice, the first not awaited.
        // An awaited frame goes out only once no identical frame is owed (here
        // the unawaited one's echo came first).
        // (and once its own echo could no longer come, had the one taken been a copy).
        // (The second read's echo began right after our first read's answer,
        // too soon for another master's frame to have come between: it is
        // handed its answer at once.)
        LedgerCase {"unawaited_then_awaited_same_frame", {{kRead, false}, {kRead, true, 1, false, 3}},
            {kRead, "\x03", "pass", kRead, "\x04"}, {{kRead, "\x04"}}, 0},
        // Begun 10 ms after it: another master's identical read may have come
        // first (its echo read as ours), nothing else between: it read the
        // location ours would have, and its answer is handed on at once.
        LedgerCase {"read_begun_long_after_our_traffic_answered_at_once",
            {{kRead, false}, {kRead, true, 1, false, 3}}, {kRead, "\x03", "pass", "t+10", kRead, "\x04"},
            {{kRead, "\x04"}}, 0},
        LedgerCase {"read_begun_long_after_our_traffic_then_a_pass", {{kRead, false}, {kRead, true, 1, false, 3}},
            {kRead, "\x03", "pass", "t+10", kRead, "\x04", "pass"}, {{kRead, "\x04"}}, 0},
        // Or a DMX record the box made after ours was due: the box reports
        // its records in the order it made them, so no pass need drain it.
        LedgerCase {"read_begun_long_after_our_traffic_then_a_later_dmx_record",
            {{kRead, false}, {kRead, true, 1, false, 3}},
            {kRead, "\x03", "pass", "t+10", kRead, "\x04", "dmx", "t+100", "DMX"}, {{kRead, "\x04"}}, 0},
        LedgerCase {"read_begun_long_after_our_traffic_then_a_dmx_record_made_at_once",
            {{kRead, false}, {kRead, true, 1, false, 3}},
            {kRead, "\x03", "pass", "t+10", kRead, "\x04", "dmx", "DMX"}, {{kRead, "\x04"}}, 0},
        // A write so begun: another master's identical write may have come
        // first, written the location ours selected, and ours the next. Its
        // answer waits for a pass, or a DMX record the box made after ours
        // was due (it reports its records in the order it made them), that
        // shows ours would have come by then; a DMX record made at once shows
        // nothing.
        LedgerCase {"write_begun_long_after_our_traffic_waits",
            {{kWrite, false}, {kWrite, true, 1, false, 3}},
            {kWrite, "\x99", "pass", "t+10", kWrite, "\x99"}, {{}}, 0, false, {false}},
        LedgerCase {"write_begun_long_after_our_traffic_then_a_pass",
            {{kWrite, false}, {kWrite, true, 1, false, 3}},
            {kWrite, "\x99", "pass", "t+10", kWrite, "\x99", "pass"}, {{kWrite, "\x99"}}, 0},
        LedgerCase {"write_begun_long_after_our_traffic_then_a_later_dmx_record",
            {{kWrite, false}, {kWrite, true, 1, false, 3}},
            {kWrite, "\x99", "pass", "t+10", kWrite, "\x99", "dmx", "t+100", "DMX"}, {{kWrite, "\x99"}}, 0},
        LedgerCase {"write_begun_long_after_our_traffic_then_a_dmx_record_made_at_once",
            {{kWrite, false}, {kWrite, true, 1, false, 3}},
            {kWrite, "\x99", "pass", "t+10", kWrite, "\x99", "dmx", "DMX"}, {{}}, 0, false, {false}},
        // Begun once ours was due (the request in, the bus quiet its longest
        // settling time since another master's frame): that echo was ours.
        LedgerCase {"read_echo_begun_once_ours_was_due", {{kRead, true, 1, false, 1}},
            {kOther, "t+60", kRead, "\x04"}, {{kRead, "\x04"}}, 0},
        LedgerCase {"read_echo_begun_in_the_settling_time", {{kRead, true, 1, false, 1}},
            {kOther, "t+20", kRead, "\x04"}, {{kRead, "\x04"}}, 0},
        // A write's answer waits until ours was due.
        LedgerCase {"write_echo_begun_once_ours_was_due", {{kWrite, true, 1, false, 1}},
            {kOther, "t+60", kWrite, "\x99"}, {{kWrite, "\x99"}}, 0},
        LedgerCase {"write_echo_begun_in_the_settling_time", {{kWrite, true, 1, false, 1}},
            {kOther, "t+20", kWrite, "\x99"}, {{}}, 0, false, {false}},
        LedgerCase {"unawaited_query_dapc_then_query",
            {{kActual, false}, {kDapc, false}, {kActual, true, 1, false, 4}},
            {kActual, "\x10", kDapc, "soon", kActual, "\x80"}, {{kActual, "\x80"}}, 0},
        LedgerCase {"awaited_frame_waits_for_an_identical_owed_one", {{kRead, false}, {kRead, true}},
            {kRead, "\x03"}, {{kNotSent}}, 0},
        // The records of the awaited frame have not come yet: nothing is taken for them.
        LedgerCase {"answer_of_the_unawaited_frame_only", {{kRead, false}, {kRead, true, 1, false, 3}},
            {kRead, "\x03", "pass"}, {{}}, 1},
        LedgerCase {"another_master_before_the_echo", {{kActual, true}}, {kOther, "\x11", kActual, "\x42"},
            {{kActual, "\x42"}}, 0},
        // Another master's clean frame right after our echo: nobody answered (an answer would have kept him off the
        // bus, or met his frame, and the box would report no clean frame of his).
        LedgerCase {
            "another_master_after_the_echo", {{kActual, true}}, {kActual, kOther, "\x42"}, {{kActual, kTimeout}}, 0, false, {false}},
        LedgerCase {"time_out_event", {{kActual, true}}, {kActual, kTimeout}, {{kActual, kTimeout}}, 0},
        // The bus's bit timing runs up to 10 % fast or slow. Our query, its
        // settling time told, goes on the bus that long after another
        // master's answer: its echo is ours however fast or slow it ran (not
        // "too soon after his traffic", left owed and given up).
        LedgerCase {"echo_a_settling_time_after_another_masters_answer_on_a_fast_bus",
            {{kActual, true, 1, false, 2, false, false, 15}},
            {kOther, "\x11", "fast", "t+15", kActual, "\x42", "pass"},
            {{kActual, "\x42"}}, 0, false, {false}},
        LedgerCase {"echo_a_settling_time_after_another_masters_answer_on_a_slow_bus",
            {{kActual, true, 1, false, 2, false, false, 15}},
            {kOther, "\x11", "slow", "t+15", kActual, "\x42", "pass"},
            {{kActual, "\x42"}}, 0, false, {false}},
        // A backward frame begun 12.4 ms after our echo, the latest a gear
        // starts one, is the answer however slow or fast it ran; one begun
        // later, run slow, ends past the window: nobody's.
        LedgerCase {"slow_answer_at_the_window_edge", {{kActual, true}},
            {kActual, "slow", "t+12.4", "\x42", "pass"},
            {{kActual, "\x42"}}, 0, false, {false}},
        LedgerCase {"fast_answer_at_the_window_edge", {{kActual, true}},
            {kActual, "fast", "t+12.4", "\x42", "pass"},
            {{kActual, "\x42"}}, 0, false, {false}},
        LedgerCase {"slow_answer_past_the_window_edge", {{kActual, true}},
            {kActual, "slow", "t+13.5", "\x42", "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        // Our query's echo taken long ago (the bus free for a second since):
        // its own echo, had that one been a copy, can no longer come, so it
        // stands ahead of no later frame. Another master asks the same query,
        // and right after his answer (sooner than the settling time ours
        // carries) sends a copy of our next frame: his, and ours comes that
        // settling time after his answer, not in doubt.
        LedgerCase {"an_echo_taken_long_ago_stands_ahead_of_no_later_frame",
            {{kActual, true}, {kPresent, true, 1, false, 4, false, false, 15}},
            {kActual, "\x10", "t+1000", "soon", kActual, "\x10", "t+3", kPresent, "\xFF", "t+15", kPresent,
                "\xFF", "pass"},
            {{kActual, "\x10"}, {kPresent, "\xFF"}}, 0, false, {false, false}},
        // The same query asked again right after its answer. Its request went
        // out right after a pass drained the box: a copy reported after it was
        // on the bus while it was out, which nothing tells from ours (README),
        // so it goes out at once, also beside another master. After a stall
        // where nothing places the echo after our request (the first record
        // of a feed opened anew), the echo taken may have been a copy made
        // before it (ours still to come): it waits (here, with no room to
        // wait, it is not sent), unless our timed request's time-out event
        // right after that echo showed it ours.
        LedgerCase {"same_query_again_at_once_on_a_calm_bus", {{kActual, true}, {kActual, true, 1, false, 3}},
            {kActual, "\x10", "soon", kActual, "\x20"}, {{kActual, "\x10"}, {kActual, "\x20"}}, 0},
        LedgerCase {"same_query_again_at_once_after_another_master",
            {{kActual, true}, {kActual, true, 1, false, 4}}, {kOther, kActual, "\x10", "soon", kActual, "\x20"},
            {{kActual, "\x10"}, {kActual, "\x20"}}, 0},
        // After a stall on a box opened anew nothing places the echo after the request: in doubt.
        LedgerCase {"same_query_again_at_once_after_a_stall",
            {{kActual, true, 1, false, 3}, {kActual, true, 1, false, 5}},
            {kOther, "reopen", "stall", kActual, "\x10", "pass", kActual, "\x20"}, {{}, {kNotSent}}, 0, false, {true, false}},
        LedgerCase {"same_query_again_after_its_time_out_event_beside_another_master",
            {{kActual, true, 1, true}, {kActual, true, 1, true, 3}}, {kOther, kActual, kTimeout, kActual, kTimeout},
            {{kActual, kTimeout}, {kActual, kTimeout}}, 0},
        LedgerCase {"sent_twice", {{kInitialise, true, 2}, {kActual, true}},
            {kInitialise, kInitialise, "t+22", kActual, "\x42"}, {{kInitialise, kTimeout}, {kActual, "\x42"}}, 0},
        // Sent twice, one echo came (the other shown neither by an echo nor by a loss), then a pass long after the
        // bus was free for the second copy: our query's records may lie ahead of an echo of ours still to come. They
        // wait (the frame given up later is in doubt: its bytes came).
        LedgerCase {"sent_twice_one_echo_then_the_bus_free_then_a_copy_after_our_query",
            {{kInitialise, false, 2}, {kActual, true, 1, false, 2}},
            {kInitialise, "pass", kActual, "\x42", kInitialise, "pass"}, {{}}, 1, false, {false}},
        // A frame the box never reported, no loss shown: its records may have been lost as the box's newest, and the
        // later frame's echo a copy ahead of it: in doubt once it is given up.
        LedgerCase {
            "lost_echo", {{kDapc, false}, {kActual, true}}, {"t+16", kActual, "\x42"}, {{}}, 0, true, {true}},
        // A bit-bang pattern: the box records no echo of its bytes.
        LedgerCase {"bit_bang_pattern_owes_nothing", {{kDapc, false, 0}, {kActual, true}}, {kActual, "\x42"},
            {{kActual, "\x42"}}, 0},
        LedgerCase {"two_lost_echoes", {{kDapc, false}, {kActual, false}, {kRead, true}}, {"t+32", kRead, "\x04"},
            {{}}, 0, true, {true}},
        // A frame sent twice whose two echoes the box stamped at once: both its
        // own (the one before them was not ours), then the query's.
        LedgerCase {"frame_sent_twice_both_echoes_stamped_at_once", {{kInitialise, false, 2}, {kActual, true}},
            {kInitialise, "ago+16", kInitialise, kActual, "\x42"}, {{kActual, "\x42"}}, 0},
        // The same, but the echo came before our first frame could have gone
        // out and ours up to the read after it: another master's copy, ahead of
        // ours. Its answer never reaches our read.
        LedgerCase {"copy_of_a_later_frame_before_the_frames_ahead_could_end_all_unreported",
            {{kDapc, false}, {kActual, false}, {kRead, true}}, {"ago+15", kRead, "\x04"}, {{}}, 0, true},
        // Another master's copy of a later frame before the earlier one reached
        // the bus: it makes us forget neither, and each gets its own answer
        // (a memory read's once ours was due: another master is about).
        LedgerCase {"copy_of_a_later_frame_ahead", {{kActual, true}, {kRead, true}},
            {kRead, "\x11", kActual, "\x10", kRead, "\x04", "pass"}, {{kActual, "\x10"}, {kRead, "\x04"}}, 0},
        LedgerCase {"unanswered_copy_of_a_later_frame_ahead", {{kActual, false}, {kRead, true}},
            {kRead, kActual, "\x10", kRead, "\x04", "pass"}, {{kRead, "\x04"}}, 0},
        LedgerCase {"copy_of_a_later_frame_ahead_and_our_echoes_to_come", {{kActual, false}, {kRead, true}},
            {kRead, "\x11"}, {{}}, 2},
        // Another master's identical frame: after our answer it is not ours; just
        // ahead of ours, on a box that follows each of our echoes by a record,
        // the echo with nothing after it was the other master's.
        LedgerCase {"identical_frame_after_the_answer", {{kActual, true}}, {kActual, "\x42", kActual, "\x43"},
            {{kActual, "\x42"}}, 0},
        LedgerCase {"identical_frame_ahead_on_a_box_closing_exchanges", {{kActual, true, 1, true}},
            {kActual, kActual, kTimeout}, {{kActual, kTimeout}}, 0},
        // The first query's copy (made after its request, nothing after it) is passed over on a box that closes our
        // exchanges: our own echo that follows is the first query's, and the gear's answer after it is in its window.
        // The same query asked meanwhile is not sent while the first is owed.
        LedgerCase {"query_asked_again_after_a_copy_took_it_on_a_box_closing_exchanges",
            {{kActual, true, 1, true}, {kActual, true, 1, true, 1}},
            {kActual, "t+10", kActual, "\x10", "t+10", kActual, "\x20"}, {{kActual, "\x10"}, {kNotSent}}, 0, false, {false, false}},
        // Our bytes twice, nothing after them yet: whose each is, and the answer, wait.
        LedgerCase {"identical_frames_without_answer", {{kActual, true}}, {kActual, kActual}, {{}}, 0, false, {false}},
        LedgerCase {"two_awaited", {{kActual, true}, {kRead, true}}, {kActual, "\x42", kRead, kTimeout},
            {{kActual, "\x42"}, {kRead, kTimeout}}, 0},
        // A one-byte frame's echo right after our query's: it may be the query's answer (in doubt), and it holds up
        // none of the frames after it.
        LedgerCase {"one_byte_frame_after_an_unanswered_query", {{kActual, true}, {kOneByte, false}},
            {kActual, kOneByte}, {{}}, 0, false, {true}},
        LedgerCase {
            "awaited_one_byte_frame", {{kOneByte, true, 1, true}}, {kOneByte, kTimeout}, {{kTimeout}}, 0},
        LedgerCase {"one_byte_frame_ahead", {{kOneByte, false}, {kActual, true}}, {kOneByte, kActual, "\x42"},
            {{kActual, "\x42"}}, 0},
        // Equal bytes: on a box closing exchanges the query's answer comes
        // first; another master's answer taken for the echo never reaches us.
        LedgerCase {"one_byte_frame_after_a_closed_query_answered_alike",
            {{kActual, true, 1, true}, {kOneByte, false}}, {kActual, kOneByte, kOneByte},
            {{kActual, kOneByte}}, 0},
        // On a box that closes our one-byte frame, the byte its time-out event follows is ours: no answer.
        LedgerCase {"one_byte_frame_after_another_masters_answer_alike", {{kOneByte, true, 1, true}},
            {kOther, kOneByte, kOneByte, kTimeout}, {{kTimeout}}, 0, false, {false}},
        // Nothing answers a one-byte frame: another master's byte right after
        // our one-byte frame's echo is never its reply, on either box.
        LedgerCase {"awaited_one_byte_frame_then_another_masters_byte", {{kOneByte, true}}, {kOneByte, "\x12"},
            {{}}, 0, false, {true}},
        // On a box that closes ours, that byte shows the echo a copy's: our
        // own echo and time-out event come after it.
        LedgerCase {"closing_one_byte_frame_then_another_masters_byte", {{kOneByte, true, 1, true}},
            {kOneByte, "\x12", kOneByte, kTimeout}, {{kTimeout}}, 0, false, {false}},
        // Our DAPC's echo lost, our query's records held behind it, then more
        // records of another master than are ever held, its copy of our query
        // and its answer: the query is in doubt, and the copy's answer is nobody's.
        LedgerCase {"more_records_held_than_the_cap", {{kDapc, false}, {kActual, true}},
            busOrder({{"t+16", kActual, "\x21"}, std::vector<QByteArray>(1100, kOther), {kActual, "\x4D"}}), {{}}, 0,
            true, {true}},
        // Our query's echo never came before our DAPC's (the box keeps our order: that DAPC was a copy), then many
        // frames of another master, then our query's bytes: the first echo of them after its moment, its answer the
        // reply.
        LedgerCase {"oldest_frame_lost_before_more_records_held_than_the_cap", {{kActual, true}, {kDapc, false}},
            busOrder({{"t+16", kDapc}, std::vector<QByteArray>(1100, kOther), {kActual, "\x4D"}}), {{kActual, "\x4D"}}, 0, true, {false}},
        // The same with bursts that fill the cap right at the copy's echo, or
        // one record before it; the query asked again is not sent while the
        // first is owed, and is answered once it was given up.
        heldCapBurst("hold_cap_reached_at_the_copy", 1022),
        heldCapBurst("hold_cap_reached_before_the_copy", 1023),
        // DTR1 and DTR0, then two READ MEMORY LOCATION: a byte after our DTR0 (no record lost: another master's
        // backward frame), then the first READ's echo, which reads location 0. The second READ is not sent while the
        // first is owed.
        LedgerCase {"answer_while_the_oldest_frame_owes_its_echo",
            {{kDtr1Zero, false}, {kDtr0Zero, false}, {kRead, true}, {kRead, true, 1, false, 3}},
            {kDtr1Zero, kDtr0Zero, "\x05", kRead, "\x06"}, {{kRead, "\x06"}, {kNotSent}}, 0, false, {false, false}},
        // On a box that records an answer or time-out event after each of our
        // echoes: another master's identical frame, then its next frame. The
        // first echo was not ours: ours and its time-out event are.
        LedgerCase {"closing_echo_followed_by_another_frame", {{kActual, true, 1, true}},
            {kActual, kOther, kActual, kTimeout}, {{kActual, kTimeout}}, 0, false, {false}},
        // Our one-byte frame and a query to an empty address, another master's
        // copies of both ahead of ours: our one-byte echo is no answer to the query.
        LedgerCase {"copies_of_a_one_byte_frame_and_a_query_ahead",
            {{kOneByte, true, 1, true}, {kActual, true, 1, true}},
            {kOneByte, kActual, kOneByte, kTimeout, kActual, kTimeout}, {{kTimeout}, {kActual, kTimeout}}, 0,
            false, {false, false}},
        // Records the box lost, shown by the indices of those after them (each
        // row starts after a record the ledger counts on). Our
        // query's answer lost (a box without time-out events says nothing
        // more): what follows is another master's, and "no answer" would be false.
        LedgerCase {"lost_answer_shown_by_the_next_index", {{kActual, true}}, {kActual, "-", kOther, "\x11"},
            {{}}, 0, true, {true}},
        // Both records of our first read lost: the second read goes out once
        // the first is given up, and its echo shows the loss (it may have
        // been among the lost records): in doubt, and its byte (of the next
        // location) is never the first one's. The third is answered.
        LedgerCase {"lost_frame_then_an_identical_one",
            {{kRead, true}, {kRead, true, 1, false, 4}, {kRead, true, 1, false, 7}},
            {kOther, "-", "-", "late", kRead, "\x04", "late", kRead, "\x05", "pass"}, {{}, {}, {kRead, "\x05"}}, 0,
            false, {false, true, false}},
        // The box lost both records of our unawaited query, then the same
        // query is asked again and again: not sent while the lost one is owed;
        // once it is given up, the first asking shows the loss (in doubt) and
        // the next is answered.
        LedgerCase {"lost_query_asked_again",
            {{kDapc, false}, {kActual, false}, {kActual, true, 1, false, 3}, {kActual, true, 1, false, 4},
                {kActual, true, 1, false, 7}},
            {kDapc, "-", "-", "late", kActual, "\x10", "late", kActual, "\x10"},
            {{kNotSent}, {}, {kActual, "\x10"}}, 0, false, {false, true, false}},
        // Only its echo lost: its answer shows the loss, and is nobody's.
        LedgerCase {"lost_echo_of_a_query_asked_again",
            {{kDapc, false}, {kActual, false}, {kActual, true, 1, false, 3}, {kActual, true, 1, false, 4}},
            {kDapc, "-", "\x10", "late", kActual, "\x10"}, {{kNotSent}, {kActual, "\x10"}}, 0, false,
            {false, false}},
        // A frame whose write never reached the box owes nothing: another
        // master's identical frame later is not taken for it, and our closing
        // query's records stay its own (its time-out event, not 0x81).
        LedgerCase {"write_that_failed_owes_nothing",
            {{QByteArray("\x03\xA0", 2), false, 1, false, 0, true}, {kActual, true, 1, true}},
            {kActual, kTimeout, QByteArray("\x03\xA0", 2), "\x10", QByteArray("\x00\x81", 2), kActual,
                "\x81"},
            {{kActual, kTimeout}}, 0, false, {false}},
        // A DMX frame's records come after those numbered later: the DALI
        // records wait for them, and its empty answer slot is no loss.
        LedgerCase {"dmx_frame_recorded_after_later_records", {{kActual, true}},
            {kOther, "dmx", kActual, "\x11", "DMX", kOther, "\x12"}, {{kActual, "\x11"}}, 0, false, {false}},
        // Its record never came: lost, as any other.
        LedgerCase {"dmx_frame_lost", {{kActual, true}}, {kOther, "dmx", kActual, "\x11"}, {{}}, 0, true, {true}},
        // The DMX frame's own record lost, its answer the first record
        // reported, then our first query's echo lost: the index after the
        // DMX answer is no answer slot but a loss, and neither query takes
        // the second one's answer.
        LedgerCase {"dmx_frame_lost_before_its_answer_then_our_echo",
            {{kActual, true}, {kActual, false}}, {"dmx", "DMX+", "-", "\x10", kActual, "\x20"}, {{}}, 0, true,
            {true}},
        // Our query's answer has the byte of a later one-byte frame of ours, behind our DAPC whose echo never comes:
        // the box keeps our order, so the byte is no echo of the one-byte frame (which follows the DAPC). It is the
        // answer, whatever comes after.
        LedgerCase {"answer_held_then_dropped", {{kActual, true}, {kDapc, false}, {kOneByte, false}},
            busOrder({{kActual, "\x5A"}, std::vector<QByteArray>(1100, kOther), {"late"}}), {{kActual, kOneByte}}, 0, false, {false}},
        // Another master's copy of our query came first, then a record was lost (our own echo, perhaps): in doubt.
        // The same query asked after that takes the next echo of its bytes (0x11), and asked again, its own.
        LedgerCase {"copy_taken_for_ours_then_a_loss",
            {{kActual, true}, {kActual, true, 1, false, 3}, {kActual, true, 1, false, 6}},
            {kActual, "-", kOther, kActual, "\x11", "late", kActual, "\x22"},
            {{}, {kActual, "\x11"}, {kActual, "\x22"}}, 0, false, {true, false, false}},
        // On a box with time-out events, the echo of our one-byte frame lost, its time-out event recorded; the next
        // echo, a later query's, follows a frame of ours passed over for lost: in doubt. Asked again after a late
        // pass, the query is answered with the byte. The lost frame is not owed again, or it would take every later
        // answer with its byte.
        LedgerCase {"one_byte_echo_lost_then_queries_answered_with_its_byte",
            {{kDapc, false}, {kOneByte, true, 1, true}, {kActual, true, 1, true, 3},
                {kActual, true, 1, true, 6}, {kActual, true, 1, true, 9}},
            {kDapc, "-", kTimeout, kActual, "\x5A", "late", kActual, "\x5A", "late", kActual, "\x5A"},
            {{}, {}, {kActual, kOneByte}, {kActual, kOneByte}}, 0, false, {true, true, false, false}},
        // The same, but the byte taken for the echo was another master's, and
        // the query's echo came from its copy too: our one-byte frame's own
        // echo may still come, and would look like the query's answer.
        LedgerCase {"one_byte_echo_taken_from_a_copy_then_a_copy_of_the_query",
            {{kOneByte, true, 1, true}, {kActual, true, 1, true, 3}},
            {kOther, "-", "\x5A", kActual, "\x5A", kTimeout, kActual, "\x11"}, {{}, {}}, 0, false, {true, true}},
        // The echo of our one-byte frame lost before its time-out event, then
        // another master's copy of it taken for the lost echo. The same frame
        // sent again once that one is past coming: its echo right after the
        // copy's (or that frame's answer) is its own, and so is its time-out
        // event, never "the box stopped reporting".
        LedgerCase {"one_byte_echo_lost_then_a_copy_then_the_same_frame",
            {{kDapc, false}, {kOneByte, true, 1, true}, {kOneByte, true, 1, true, 5}},
            {kDapc, "-", kTimeout, kOneByte, "pass", kOneByte, kTimeout}, {{}, {kTimeout}}, 0, false,
            {true, false}},
        // Polls failed before the first record; our query goes out after
        // them, and a DMX record is the first: a failed poll takes nothing
        // (the box keeps its records), so nothing shows a loss.
        LedgerCase {"failed_polls_before_the_first_record_show_no_loss", {{kActual, true, 1, false, 2}},
            {"fail", "fail", "dmx", "DMX", kActual, "\x11"}, {{kActual, "\x11"}}, 0, false, {false}},
        LedgerCase {"lost_answer_shown_by_a_dmx_record", {{kPresent, true}}, {kPresent, "-", "dmx", "DMX"},
            {{}}, 0, false, {true}},
        // Back-to-back DMX frames recorded after the DALI records numbered
        // after them (long breaks), nothing lost: nothing in doubt.
        LedgerCase {"dmx_frames_recorded_late_beside_queries", {{kActual, true}, {kPresent, true}},
            {"dmx", "dmx", kActual, "\x11", "DMX", kPresent, "DMX", kTimeout},
            {{kActual, "\x11"}, {kPresent, kTimeout}}, 0, false, {false, false}},
        // A DMX record of a frame whose index the sender has not told yet:
        // the gap is its own or lost, settled once told.
        LedgerCase {"dmx_frame_told_after_its_record", {{kActual, true}},
            {kActual, "dmx?", "DMX", "\x11", "dmx!"}, {{kActual, "\x11"}}, 0, false, {false}},
        LedgerCase {"lost_answer_shown_by_the_record_of_a_dmx_frame_not_told_yet", {{kPresent, true}},
            {kPresent, "-", "dmx?", "DMX", "dmx!"}, {{}}, 0, false, {true}},
        // As dmx_frame_lost_before_its_answer_then_our_echo, the DMX frame
        // untold (its first report failed) and its answer the first record
        // reported: read alone, it may be its own record, whose answer slot
        // stays empty, or its answer with the index after it our lost echo.
        // Another master's copy of our query and its answer are never taken
        // for ours.
        // A DMX frame whose first report failed, taken by the box, then our
        // query: its echo comes, its answer is lost, and a later index shows
        // the loss, before or after the DMX frame's own records come. The
        // lost index may be our answer: the query is in doubt, never "no
        // answer".
        LedgerCase {"untold_dmx_frame_then_our_answer_lost_shown_before_its_records", {{kActual, true}},
            {kOther, "dmx~", kActual, "-", kOther, "DMX"}, {{}}, 0, true, {true}},
        LedgerCase {"untold_dmx_frame_first_then_our_answer_lost_shown_before_its_records", {{kActual, true}},
            {"dmx~", kActual, "-", kOther, "DMX", "DMX+"}, {{}}, 0, true, {true}},
        LedgerCase {"untold_dmx_frame_then_our_answer_lost_shown_after_its_records", {{kActual, true}},
            {"dmx~", kActual, "-", "DMX", "DMX+", kOther}, {{}}, 0, true, {true}},
        LedgerCase {"untold_dmx_frames_answer_reported_first_then_our_echo_lost", {{kActual, true}},
            {"dmx~", "DMX+", "-", "\x10", kActual, "\x20"}, {{}}, 0, true, {true}},
        // Our DAPC and a query lost (the loss shown), a later DAPC's echo
        // taken for the first (whose own may have been lost); after a stall,
        // another DAPC and our query go out, their echoes come, then another
        // master's copy of that DAPC. The second DAPC echo may be the newest
        // DAPC's, not a copy of the first: our query's records are never
        // settled as another master's (which would end its wait as if the box
        // had stopped reporting); they are its own, or in doubt.
        LedgerCase {"echo_after_one_taken_for_a_frame_whose_records_were_lost_may_be_a_later_frames",
            {{kDapc, false, 1, false, 1}, {kPresent, false, 1, false, 1}, {kDapc, false, 1, false, 1},
                {kDapc, false, 1, false, 6}, {kActual, true, 1, false, 6}},
            {kOther, "-", "-", kOther, kDapc, "stall", kDapc, kActual, "\x10", "pass", kDapc}, {{}}, 0, false, {true}},
        // Our query went out, a loss shows, and its echo is taken (it may be
        // a copy: its own may have been lost); nothing answers it. Then a DAPC
        // whose transfer failed once the request reached the box (the box may
        // never have taken it), the same query unawaited, and another query.
        // The query's bytes again are the later frame's echo, not a twin of
        // the first: the records wait behind the DAPC. A drained pass shows
        // the DAPC is not coming, but it may have gone out after them, its
        // echo lost where no record shows it yet: they may have been copies
        // made before it, and the last query is in doubt too.
        LedgerCase {"echo_after_one_a_suspect_frame_took_waits_behind_an_older_owed_frame",
            {{kActual, true, 1, false, 1}, {kDapc, false, 1, false, 3, false, true}, {kActual, false, 1, false, 3},
                {kPresent, true, 1, false, 3}},
            {kOther, "-", kActual, kActual, "\x21", kPresent, "\x30", "pass"}, {{}, {}}, 0, false, {true, true}},
        // Another master's copy of our query that began before our request reached the box and ended after it: the
        // first echo of its bytes that ended after the moment, so its 0x20 is the reply (the gear answered those
        // bytes). The same query asked again at once gets its own 0x11.
        LedgerCase {"copy_ended_before_ours_could_then_the_same_query_again",
            {{kActual, true, 1, false, 1}, {kActual, true, 1, false, 6}},
            {kOther, "ago+5", kActual, "\x20", kActual, "\x10", "pass", kActual, "\x11"},
            {{kActual, "\x20"}, {kActual, "\x11"}}, 0, false, {false, false}},
        // Our DAPC's echo right after records were lost: our query ahead of it went into the loss (in doubt). The
        // same query asked again takes the next echo of its bytes (0x10), and again its own (0x11).
        LedgerCase {"query_given_up_at_a_copy_of_a_later_frame_then_another_masters_frames",
            {{kActual, true}, {kDapc, false}, {kActual, true, 1, false, 7}, {kActual, true, 1, false, 11}},
            {kOther, "-", kDapc, kOther, kOther, kOther, "soon", kActual, "\x10", kDapc, "pass", kActual, "\x11"},
            {{}, {kActual, "\x10"}, {kActual, "\x11"}}, 0, false, {true, false, false}},
        // Right after the records the box held when the feed began, our
        // query's echo lost, then another master's copy answered: the loss
        // shows, and the copy's answer is not the query's.
        LedgerCase {"echo_lost_right_after_the_records_held_when_the_feed_began", {{kActual, true}},
            {"primed", "-", kActual, "\x10"}, {{}}, 0, true, {true}},
        // A loss that only a DMX record showed, then the box opened anew
        // (holding records or none): our query, then another master's copy
        // of our DAPC ahead of both. The loss lies before the new feed, not
        // right before the copy: the query is not given up, and its own
        // records are its.
        LedgerCase {"loss_before_the_box_opened_anew_then_a_copy_of_a_later_frame",
            {{kActual, true, 1, false, 6}, {kDapc, false, 1, false, 6}},
            {kOther, "-", "dmx", "DMX", "reopen", "primed", kDapc, kActual, "\x10", kDapc},
            {{kActual, "\x10"}}, 0, false, {false}},
        LedgerCase {"loss_before_the_box_opened_anew_empty_then_a_copy_of_a_later_frame",
            {{kActual, true, 1, false, 5}, {kDapc, false, 1, false, 5}},
            {kOther, "-", "dmx", "DMX", "reopen", kDapc, kActual, "\x10", kDapc}, {{kActual, "\x10"}}, 0,
            false, {false}},
        // Both records of our query lost, then our DAPC's echo shows the loss:
        // the query is given up at once (in doubt), and asked again it waits
        // only until the lost one's echo could no longer come.
        LedgerCase {"lost_query_shown_by_a_later_echo_asked_again",
            {{kActual, true}, {kDapc, false}, {kActual, true, 1, false, 5}},
            {kOther, "-", "-", kDapc, "pass", kActual, "\x11"}, {{}, {kActual, "\x11"}}, 0, false,
            {true, false}},
        // Only the echo of our unawaited query lost, its answer recorded, then our DAPC's echo: the query went into
        // the loss. The next awaited read comes after a frame of ours passed over for lost: in doubt.
        LedgerCase {"lost_echo_of_an_unawaited_query_its_answer_then_a_later_echo",
            {{kDapc, false}, {kActual, false, 1, false, 1}, {kDapc, false, 1, false, 1}, {kRead, true, 1, false, 6}},
            {kDapc, "-", "t+16", "\x10", kDapc, "soon", kRead, "\x04", "pass"}, {{}}, 0, false, {true}},
        // On a box with time-out events, the echo of our one-byte query lost
        // (its time-out event shows it), then another master's copy taken
        // for that echo, and nothing after it: had it been ours, its time-out
        // event would have followed at once. Asked again, the query's echo is
        // its own, not the first one's answer.
        LedgerCase {"closing_one_byte_query_lost_then_a_copy_taken_for_its_echo",
            {{kOneByte, true, 1, true}, {kOneByte, true, 1, true, 5}},
            {kOther, "-", kTimeout, kOneByte, "pass", kOneByte, kTimeout}, {{}, {kTimeout}}, 0, false,
            {true, false}},
        // Our unawaited one-byte frame on the bus, nothing after it; our INITIALISE never reported (no loss shown:
        // its records may have been lost as the box's newest); then the same byte, awaited, goes out on a box that
        // closes it. Its byte again and a time-out event come: ours, or behind an INITIALISE lost unseen: in doubt.
        LedgerCase {"one_byte_echo_of_a_later_frame_after_the_same_byte_on_the_bus",
            {{kOneByte, false}, {kInitialise, false, 2}, {kOneByte, true, 1, true, 2}},
            {kOneByte, "pass", "t+34", kOneByte, kTimeout, "late"}, {{}}, 0, false, {true}},
        // Our one-byte query on a box that closes it: nothing answers a one-byte frame, so its byte again right after
        // its echo shows that echo a copy's; the byte its time-out event follows is ours (no answer). The same query
        // asked meanwhile is not sent while the first is owed.
        LedgerCase {"closing_one_byte_query_its_byte_again_then_the_same_query",
            {{kOneByte, true, 1, true}, {kOneByte, true, 1, true, 3}},
            {kOneByte, kOneByte, "pass", kOneByte, kTimeout}, {{kTimeout}, {kNotSent}}, 0, false, {false, false}},
        LedgerCase {"closing_one_byte_query_lost_then_a_copy_reported_after_a_stall",
            {{kOneByte, true, 1, true}, {kOneByte, true, 1, true, 6}},
            {"stall", kOther, "-", kTimeout, kOneByte, "soon", kOneByte, kTimeout}, {{}, {kNotSent}}, 0, false, {true, false}},
        // Records lost (shown by a DMX record, no DALI record after them);
        // our query and our INITIALISE go out only then, and another master's
        // copy of the INITIALISE is the next DALI record. The query made none
        // of the lost records: it is not given up, and its echo and answer
        // are its own. Alike when the box was opened anew between (the loss
        // was the old feed's), and when it was not.
        LedgerCase {"copy_of_a_later_frame_first_after_a_loss_and_a_reopen",
            {{kActual, true, 1, false, 6}, {kInitialise, false, 2, false, 6}},
            {kOther, "-", "dmx", "DMX", "reopen", "primed", kInitialise, kActual, "\x10", kInitialise,
                kInitialise},
            {{kActual, "\x10"}}, 0, false, {false}},
        // Our query whose request reached the box but whose transfer failed
        // then, and which the box never put on the bus; our next query on the
        // bus at once, its echo and answer 0x32. Another master then sends a
        // copy of the first query, a level change, and a copy of the second
        // query answered 0xdc: the second query's records may be its own (the
        // first never went out) or the copies' (the first did, after them),
        // so it is in doubt (asked again), never handed 0xdc; without the
        // copy of it, not given up as unreported either.
        LedgerCase {"query_failed_after_going_out_never_sent_then_copies_of_it_and_the_next",
            {{kActual, true, 1, false, 0, false, true}, {kPresent, true}},
            {kPresent, "\x32", kActual, "\x10", kDapc, kPresent, "\xdc"}, {{}, {}}, 0, false, {false, true}},
        LedgerCase {"query_failed_after_going_out_never_sent_then_a_copy_of_it",
            {{kActual, true, 1, false, 0, false, true}, {kPresent, true}},
            {kPresent, "\x32", kActual, "\x10", kDapc}, {{}, {}}, 0, false, {false, true}},
        // Our query on the bus unanswered (the gear missed it), behind it our DAPC whose transfer failed after its
        // request reached the box (and which the box never took), then the same query again at once. An identical
        // echo right after the first query's: nothing answered the first. The second is not sent while the first is
        // owed.
        LedgerCase {"same_query_again_behind_an_untaken_request_its_echo_after_the_first",
            {{kActual, true}, {kDapc, false, 1, false, 0, false, true}, {kActual, true, 1, false, 1}},
            {kActual, kActual, "\x75"}, {{kActual, kTimeout}, {kNotSent}}, 0, true, {false, false}},
        LedgerCase {"same_query_again_behind_an_untaken_request_its_echo_unanswered",
            {{kActual, true}, {kDapc, false, 1, false, 0, false, true}, {kActual, true, 1, false, 1}},
            {kActual, kActual}, {{kActual, kTimeout}, {kNotSent}}, 0, true, {false, false}},
        // The same after a pass that began a frame's time after the first query's echo: the box would have put the
        // DAPC on the bus by then, had it taken it. No record shows it never went (no loss, no echo of it): the same
        // query asked again after it is in doubt.
        LedgerCase {"same_query_again_after_an_untaken_request_shown_never_on_the_bus",
            {{kActual, true}, {kDapc, false, 1, false, 0, false, true}, {kActual, true, 1, false, 4}},
            {kDapc, kOther, kActual, "pass", kActual, "\x75"}, {{kActual, kTimeout}, {}}, 0, true, {false, true}},
        // Had the DAPC gone out as usual: the first query's echo (ours or a
        // copy) came after its request, and nothing answered it; the second
        // query's records come after the DAPC's.
        LedgerCase {"same_query_again_behind_a_taken_request_a_copy_after_the_first",
            {{kActual, true}, {kDapc, false}, {kActual, true, 1, false, 4}},
            {kDapc, kOther, kActual, "pass", kActual, "\x75", kDapc, kActual, "\x76"}, {{kActual, kTimeout}, {kActual, "\x76"}}, 0, false, {false, false}},
        // The same while our earlier query is on the bus unanswered (the gear missed it): the byte after its echo may
        // be our later one-byte frame's echo (the frame between may never have gone out), never surely the query's
        // answer: in doubt.
        LedgerCase {"query_failed_after_going_out_never_sent_beside_a_query_on_the_bus",
            {{kActual, true}, {kPresent, true, 1, false, 1, false, true}, {kOneByte, true, 1, false, 1}},
            {kActual, kOneByte, kPresent, kDapc, kOneByte}, {{}, {}, {}}, 0, false, {true, false, true}},
        // The box keeps losing every record: our query given up unreported at
        // a late pass, the next query (the oldest owed) is given up at the
        // next drained pass after its time on the bus, not seconds later; the
        // one behind it is not. Once the box reports a record again, the
        // bounded wait holds again.
        LedgerCase {"box_losing_every_record_gives_up_the_next_query_at_once",
            {{kActual, true}, {kPresent, true, 1, false, 2}, {kRead, true, 1, false, 2}}, {"late", "stall", "pass"},
            {{}, {}, {}}, 1, false, {false, false, false}},
        // Not at a pass that began sooner than three of another master's
        // frames and ours could have taken the bus: the box may have put
        // those ahead of it.
        LedgerCase {"box_losing_every_record_lets_another_masters_frames_go_ahead_of_the_next_query",
            {{kActual, true}, {kPresent, true, 1, false, 2}}, {"late", "stall", "+150"}, {{}, {}}, 1, false,
            {false, false}},
        // The records that came after our query went out were those of our
        // frames before it (an earlier query's echo and answer; the query's
        // own echo that a quiet box without its time-out event shows to be a
        // copy's): they were on the bus before it, and the box lost all
        // since, so the next query costs no second bounded wait.
        LedgerCase {"box_losing_every_record_after_the_records_of_an_earlier_frame",
            {{kActual, true, 1, false, 1}, {kPresent, true, 1, false, 1}, {kRead, true, 1, false, 5}},
            {"soon", kActual, "\x10", "late", "stall", "pass"}, {{kActual, "\x10"}, {}, {}}, 0, false,
            {false, false, false}},
        // On a box that closes exchanges, the echo with nothing after it is in doubt, not given up: the next query is
        // waited for on its own.
        LedgerCase {"box_losing_every_record_after_a_closing_querys_echo",
            {{kActual, true, 1, true, 1}, {kPresent, true, 1, true, 4}}, {"soon", kActual, "late", "stall", "pass"},
            {{}, {}}, 1, false, {true, false}},
        LedgerCase {"box_reporting_again_after_losing_every_record",
            {{kActual, true}, {kPresent, true, 1, false, 3}}, {"late", "stall", kOther, "pass"}, {{}, {}}, 1, false,
            {false, false}},
        // Nobody copies it, but nothing shows that: once it is given up, the
        // next query's records may have been another master's, made before it
        // went out (its records lost where no record shows it yet). In doubt.
        LedgerCase {"query_failed_after_going_out_never_sent_then_the_next",
            {{kActual, true, 1, false, 0, false, true}, {kPresent, true}}, {kPresent, "\x32"}, {{}, {}}, 0, true,
            {false, true}},
        // The box did take it: its records come first, and the next query's are its own.
        LedgerCase {"query_failed_after_going_out_sent_all_the_same_then_the_next",
            {{kActual, true, 1, false, 0, false, true}, {kPresent, true}}, {kActual, "\x10", kPresent, "\x32"},
            {{}, {kPresent, "\x32"}}, 0, false, {false, false}},
        LedgerCase {"copy_of_a_later_frame_first_after_a_loss_in_the_same_feed",
            {{kActual, true, 1, false, 4}, {kInitialise, false, 2, false, 4}},
            {kOther, "-", "dmx", "DMX", kInitialise, kActual, "\x10", kInitialise, kInitialise},
            {{kActual, "\x10"}}, 0, false, {false}},
        // A pass drains the box, then the host stalls and our query goes out
        // during the stall. The pass after it reports another master's copy
        // of our query answered 0xac, made 2 s before it was read, then our
        // own echo answered 0x0c: the box's clock (the records since that
        // frame of another master) places the copy before our request, so it
        // is another master's at once; ours is answered 0x0c on both box
        // kinds, never 0xac. (Where nothing places the copy, see
        // copy_as_the_first_frame_of_another_master_....)
        LedgerCase {"copy_made_before_a_request_sent_during_a_stall",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kActual, "\xac", kActual, "\x0c", "pass"},
            {{kActual, "\x0c"}}, 0, false, {false}},
        LedgerCase {"copy_made_before_a_timed_request_sent_during_a_stall",
            {{kActual, true, 1, true, 3}},
            {kOther, "soon", "stall", "ago+2000", kActual, "\xac", "soon", kActual, "\x0c", "pass"}, {{kActual, "\x0c"}},
            0, false, {false}},
        // Our echo and answer, the first records since the box was opened
        // anew, read together late: their bounds reach back before our
        // request. The next record, read at once, places the echo
        // after the request on the box's clock: its answer is handed on then,
        // with no later pass waited for.
        LedgerCase {"echo_placed_after_the_request_by_a_later_record",
            {{kActual, true, 1, false, 3}},
            {"reopen", "soon", "t+40", "hold", "reply", "ago+12", kActual, "ago+2", "\x0c", "replied", "soon", kOther},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // Other frames of another master between the copy and ours (they too
        // came before our request, or while ours waited for the bus): ours is
        // still the last echo of its bytes, never the copy's 0xfc; so too
        // where the gear missed the copy (no answer after it), and where the
        // copy is the first frame of another master the box ever showed.
        LedgerCase {"copy_made_before_a_request_sent_during_a_stall_then_other_frames",
            {{kActual, true, 1, false, 3}},
            {kOther, "soon", "stall", "ago+2000", kActual, "\xfc", kDapc, kOther, "\x11", kOther, kActual, "\x36", "pass"},
            {{kActual, "\x36"}}, 0, false, {false}},
        // The same, but the bytes again come right after another master's frame, sooner than the settling time our
        // request carried: a copy made after our request, or before it: after a stall nothing places it. In doubt.
        LedgerCase {"copy_made_before_a_request_sent_during_a_stall_then_another_too_soon_after_other_traffic",
            {{kActual, true, 1, false, 2, false, false, 15}},
            {"soon", "stall", "ago+2000", kActual, "\xac", kOther, kActual, "\x0c", "pass"},
            {{}}, 0, false, {true}},
        // On a box that closes our exchanges, our timed query's bytes, made
        // 80 ms before a late monitor read them, with nothing after them by a
        // pass that began then: the box's clock shows the closing record
        // would have come, so they were another master's copy, however late
        // they reached us; ours is the next echo, closed by its time-out event.
        LedgerCase {"closing_query_echo_with_nothing_after_it_for_a_frame_time_on_the_box_clock",
            {{kActual, true, 1, true, 2}}, {kOther, "soon", "hold", "ago+80", kActual, "soon", kActual, kTimeout, "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        LedgerCase {"copy_missed_by_the_gear_made_before_a_request_sent_during_a_stall",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kActual, kOther, kActual, "\x72", "pass"},
            {{kActual, "\x72"}}, 0, false, {false}},
        LedgerCase {"copy_as_the_first_frame_of_another_master_made_before_a_request_sent_during_a_stall",
            {{kActual, true, 1, false, 2}}, {"soon", "stall", "ago+2000", kActual, "\x20", kActual, "\x10", "pass"},
            {{}}, 0, false, {true}},
        // The same where the request went out 100 ms after the last drained
        // pass (a monitor a little late) and the copy was made 60 ms before
        // it was read.
        LedgerCase {"copy_made_before_a_request_sent_a_little_after_a_drained_pass",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "hold", "ago+60", kActual, "\xac", kOther, kActual, "\x0c", "pass"},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // After a monitor held back 100 ms, one reply brings a copy made
        // after the last drained pass and before our request (the first
        // record since the box was opened anew: no earlier one places it), its answer, our echo and answer, and two frames
        // of another master made as the reply was read. Alone, the copy's
        // read places it anywhere up to then; the last records of its reply
        // place it before our request, so it is another master's at once,
        // and ours is answered 0x10.
        LedgerCase {"copy_made_before_our_request_placed_by_the_rest_of_its_reply",
            {{kActual, true, 1, false, 3}},
            {"reopen", "soon", "t+40", "hold", "reply", "ago+130", kActual, "ago+117", "\x20", "ago+95", kActual, "ago+90", "\x10",
                kOther, kOther, "replied", "pass"},
            {{kActual, "\x10"}}, 0, false, {false}},
        // The copy missed by the gear, another master's frame, and a pass 40
        // ms after it: ours, still to come, is the next echo of its bytes.
        LedgerCase {"copy_missed_by_the_gear_then_a_pass_before_ours_was_due",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kActual, kOther, "+40", kActual, "\x72", "pass"},
            {{kActual, "\x72"}}, 0, false, {false}},
        // A pass that began once ours was due after that frame (the bus quiet
        // for the longest settling time a box keeps, and its time on the
        // wire): the echo taken was ours (the gear missed it), and the echo
        // of its bytes after that pass is a copy made after ours.
        LedgerCase {"our_echo_missed_by_the_gear_then_a_pass_once_ours_was_due_then_a_copy",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", kActual, kOther, "+80", kActual, "\x72", "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        // On the box's clock, after a stall (no pass drained the box since
        // long before our request): ours answered 0x64, then another master's
        // frame 80 ms later and its copy of our query, answered 0x65 (it had
        // stepped the level up). The frame 80 ms after our exchange began
        // after ours would have gone out: the echo taken was ours, and the
        // copy after it is not, on either box.
        LedgerCase {"copy_made_after_ours_after_a_stall",
            {{kActual, true, 1, false, 4}},
            {"soon", kOther, "soon", "stall", kActual, "t+10", "\x64", "t+80", kOther, "t+20", kActual, "t+10",
                "\x65", "pass"},
            {{kActual, "\x64"}}, 0, false, {false}},
        LedgerCase {"copy_made_after_our_timed_query_after_a_stall",
            {{kActual, true, 1, true, 4}},
            {"soon", kOther, "soon", "stall", kActual, "t+10", "\x64", "t+80", kOther, "t+20", kActual, "t+10",
                "\x65", "pass"},
            {{kActual, "\x64"}}, 0, false, {false}},
        // The same, the copy unanswered on a box without time-out events: no
        // "no answer" from the copy's silence.
        LedgerCase {"unanswered_copy_made_after_ours_after_a_stall",
            {{kActual, true, 1, false, 4}},
            {"soon", kOther, "soon", "stall", kActual, "t+10", "\xff", "t+80", kDapc, "t+20", kActual, "pass"},
            {{kActual, "\xff"}}, 0, false, {false}},
        // A monitor 100 ms late reads our query's echo and answer, made right after our request: their reads place
        // the echo anywhere from the last drained pass, 2 ms before the request. Nothing places it after the request
        // yet: the answer waits for a record or a pass that does.
        LedgerCase {"echo_read_late_shown_after_the_request_by_ours_due_had_it_been_a_copy",
            {{kActual, true, 1, false, 2}},
            {"soon", "t+2", "hold", "ago+100", kActual, "ago+100", "\x10", "soon"},
            {{}}, 0, false, {false}},
        // The same query asked meanwhile is not sent while the first is owed.
        LedgerCase {"echo_read_late_shown_after_the_request_then_the_same_query_again",
            {{kActual, true, 1, false, 2}, {kActual, true, 1, false, 8}},
            {"soon", "t+2", "hold", "ago+100", kActual, "ago+100", "\x10", "soon", "t+2", kActual, "\x11", "soon"},
            {{kActual, "\x10"}, {kNotSent}}, 0, false, {false, false}},
        // The same for a memory read after another master's frame: had the
        // echo been his copy ahead of ours, it began before the box would have
        // put ours on the bus (our request in, the bus quiet for it), and ours
        // came a settling time after its answer on the box's clock. His
        // identical frame 105 ms after our answer came long after that: the
        // echo was ours, and its answer stands.
        LedgerCase {"memory_read_echo_read_late_beside_another_master_then_its_identical_frame",
            {{kRead, true, 1, false, 4}},
            {kOther, "soon", "reopen", "t+2", "hold", "ago+100", kRead, "ago+100", "\x04", "soon", "t+5", kRead, "\x05", "pass"},
            {{kRead, "\x04"}}, 0, false, {false}},
        // His identical frame right after our answer, both read late: which
        // of the two came first nothing shows, but nothing that moves the
        // gear's pointer came before the first: it read the location ours
        // would have, and its answer is the reply.
        LedgerCase {"memory_read_echo_read_late_then_an_identical_frame_right_after_its_answer",
            {{kRead, true, 1, false, 4}},
            {kOther, "soon", "reopen", "t+2", "hold", "ago+100", kRead, "ago+100", "\x04", "ago+100", kRead, "ago+100",
                "\x05", "soon", "pass"},
            {{kRead, "\x04"}}, 0, false, {false}},
        // After a stall, our query answered, then another master's command
        // nobody answers, 60 ms later: it began after ours would have, so the
        // answer is handed on at the next pass (not once a pass finds the
        // bus free of that master, which keeps it busy every 100 ms).
        LedgerCase {"answer_after_a_stall_handed_on_once_a_later_frame_shows_ours_was_due",
            {{kActual, true, 1, false, 4}},
            {"soon", kOther, "soon", "stall", kActual, "t+10", "\x42", "t+60", kOther, "soon"},
            {{kActual, "\x42"}}, 0, false, {false}},
        // The box keeps the bus quiet for our settling time (300 ms) after
        // another master's frame: its copy of our query 100 ms after that
        // frame is not ours, nor its answer; ours ends 300 ms and its time on
        // the wire after the copy's answer.
        // Another master's copy of our query made right after our request
        // reached the box, ahead of ours, missed by the gear; ours 50 ms
        // after it (its answer window and our settling time after it),
        // answered. The copy is the first echo of our bytes after our
        // request: nothing answered it, and that is the reply (never 0x33).
        LedgerCase {"unanswered_copy_just_ahead_of_ours_then_ours_answered",
            {{kActual, true, 1, false, 1}},
            {"soon", kActual, "t+50", kActual, "t+10", "\x33", "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        // Our query sent 100 ms after the last drained pass: its echo may be a copy made before our request (nothing
        // places it after: the first record of a feed opened anew). Its bytes again 20 ms after the answer: if the
        // first ended after the moment its answer is the reply, else the second's. Nothing tells: in doubt.
        LedgerCase {"our_bytes_again_before_ours_was_due_after_an_echo_that_may_be_a_copy",
            {{kActual, true, 1, false, 4}},
            {kOther, "soon", "reopen", "hold", kActual, "t+10", "\x0c", "t+20", kActual, "t+10", "\x0d", "pass"},
            {{}}, 0, false, {true}},
        // The same echo that may be a copy, answered 0x0c; our next frame's
        // echo right after the answer, placed after its own request (a pass
        // drained the box just before): the box put our query on the bus
        // ahead of it, so the echo taken was the query's own, and the answer
        // is handed on now, not only once a pass finds the bus free for the
        // query's own echo (which our frames behind it may not leave for
        // seconds, and on a box without time-out events that holds back
        // "no answer" too).
        LedgerCase {"answer_after_an_echo_that_may_be_a_copy_handed_on_by_our_next_frames_own_echo",
            {{kActual, true, 1, false, 4}, {kDapc, false, 1, false, 4}},
            {kOther, "soon", "reopen", "hold", kActual, "t+10", "\x0c", "soon", "t+5", kDapc},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // After a monitor held back, another master's copy of our query made 24 ms before our request went out, read
        // after it, its answer placing it before ours could have ended; another master's frame follows and the box
        // loses our own records. The query waits, and once given up is in doubt (its bytes came), never a value.
        LedgerCase {"copy_placed_before_our_request_by_its_answer_our_records_lost",
            {{kActual, true, 1, false, 4}},
            {kOther, "soon", "reopen", "hold", "ago+40", kActual, "ago+30", "\x20", kOther, "-", "-", "pass"},
            {{}}, 1, false, {false}},
        // A pass drains the box opened anew, our query goes out 2 s later, and a monitor
        // 100 ms late reads another master's copy of it made right after
        // that pass (answered 0x20, or missed by the gear), then a frame of
        // his; the box lost our own echo and answer as its newest records.
        // Nothing places the copy before our request, and nothing after it
        // shows the loss: a pass long after ours was due tells ours from the
        // copy no better. In doubt, never 0x20 nor "no answer".
        LedgerCase {"copy_long_before_our_request_then_another_masters_frame_our_records_lost_last",
            {{kActual, true, 1, false, 4}},
            {kOther, "soon", "reopen", "t+2000", "hold", "ago+2090", kActual, "ago+2080", "\x20", "ago+2050", kOther,
                "pass"},
            {{}}, 0, false, {true}},
        LedgerCase {"unanswered_copy_long_before_our_request_then_another_masters_frame_our_records_lost_last",
            {{kActual, true, 1, false, 4}},
            {kOther, "soon", "reopen", "t+2000", "hold", "ago+2090", kActual, "ago+2050", kOther, "pass"}, {{}}, 0, false, {true}},
        // On a box that closes our exchanges, opened anew, a pass drained it
        // 50 ms before our timed query went out; a monitor 100 ms late then
        // reads another master's copies made 45 ms and 4 ms before our
        // request (answered 0x20 and 0x21, the second answer 12 ms after the
        // request), then our echo and its time-out event. Our bytes again and
        // then a backward frame prove nothing (a copy's answer follows its
        // echo too): the copy's answer lies after the request, its echo
        // before. Ours is the echo closed by the time-out event: no answer.
        LedgerCase {"copies_before_a_timed_request_then_ours_closed_by_its_time_out_event",
            {{kActual, true, 1, true, 3}},
            {"reopen", "soon", "t+50", "hold", "ago+161", kActual, "ago+160", "\x20", "ago+145", kActual, "ago+138",
                "\x21", "ago+126", kActual, "ago+104", kTimeout, "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        LedgerCase {"copies_15_ms_before_a_timed_request_then_ours_closed_by_its_time_out_event",
            {{kActual, true, 1, true, 3}},
            {"reopen", "soon", "t+50", "hold", "ago+161", kActual, "ago+160", "\x20", "ago+156", kActual, "ago+145",
                "\x21", "ago+126", kActual, "ago+104", kTimeout, "pass"},
            {{kActual, kTimeout}}, 0, false, {false}},
        // Our DAPC, a command and a query queued; another master's copy of
        // the query comes between the DAPC and the command (before our
        // command went out: the level it reads may be one before ours), and
        // the box loses our command's echo as its newest record. A pass
        // 175 ms later shows nothing more: never the copy's 0x20; so too
        // where the box lost our DAPC's echo, the copy held behind it.
        LedgerCase {"copy_before_our_earlier_frame_whose_echo_the_box_lost_last",
            {{kDapc, false}, {QByteArray("\x0d\xa3", 2), false}, {QByteArray("\x03\xa0", 2), true}},
            {kDapc, QByteArray("\x03\xa0", 2), "\x20", "t+175", "soon", "late"}, {{}}, 0},
        LedgerCase {"copy_before_our_earlier_frame_whose_echo_the_box_lost_last_after_a_loss",
            {{kDapc, false}, {QByteArray("\x0d\xa3", 2), false}, {QByteArray("\x03\xa0", 2), true}},
            {"-", QByteArray("\x03\xa0", 2), "\x20", "+175", "t+175", "late"}, {{}}, 0},
        // Another master's copy of our query made 30 ms before our request
        // went out, reported after it: not ours, nor its answer.
        LedgerCase {"copy_made_before_our_request_reported_after_it",
            {{kActual, true, 1, false, 3}},
            {"soon", kOther, "t+100", "ago+30", kActual, "ago+28", "\x20", "t+20", kActual, "t+10", "\x10", "pass"},
            {{kActual, "\x10"}}, 0, false, {false}},
        // The box keeps the bus quiet for our settling time (300 ms) after another master's frame: his copy of our
        // query 100 ms after that frame ended after our moment: the first echo of its bytes after it, so its 0x20 is
        // the reply (the gear answered those bytes), not our own echo's 0x10.
        LedgerCase {"copy_made_during_our_settling_time",
            {{kActual, true, 1, false, 2, false, false, 300}},
            {"soon", kOther, "t+100", kActual, "t+10", "\x20", "t+316", kActual, "t+10", "\x10", "pass"},
            {{kActual, "\x20"}}, 0, false, {false}},
        // The same with the box opened anew between that frame and the copy.
        LedgerCase {"copy_made_during_our_settling_time_after_the_box_was_opened_anew",
            {{kActual, true, 1, false, 4, false, false, 300}},
            {"soon", kOther, "reopen", "soon", "t+100", kActual, "t+10", "\x20", "t+316", kActual, "t+10", "\x10", "pass"},
            {{kActual, "\x20"}}, 0, false, {false}},
        // The same where the box lost that frame's echo and reported only its answer, before our request.
        LedgerCase {"copy_made_during_our_settling_time_after_a_frame_whose_echo_was_lost",
            {{kActual, true, 1, false, 3, false, false, 300}},
            {"soon", "-", "\x0e", "soon", "t+100", kActual, "t+10", "\x20", "pass", "t+316", kActual, "t+10", "\x10", "pass"},
            {{kActual, "\x20"}}, 0, false, {false}},
        // Our INITIALISE sent twice: another master's identical frame right after its first copy, and that master's
        // own frame after it. Our query goes out; the box puts our second copy on the bus and our query right behind
        // it. Our query's echo came after both copies of ours and after its request: its answer is the reply.
        LedgerCase {"our_frame_sent_twice_its_own_second_copy_after_another_masters_then_our_query",
            {{kInitialise, false, 2, false, 0}, {kActual, true, 1, false, 4, false, false, 15}},
            {"soon", kInitialise, kInitialise, kOther, kInitialise, kActual, "\x10", "pass"}, {{kActual, "\x10"}}, 0, false, {false}},
        // A loss shown after our DAPC and INITIALISE (sent twice) went out, before their echoes; then the first
        // copy's echo. Another master's frames go ahead of the second copy, the first a copy of our query sent since:
        // it came before our second copy, so it is not our query's echo. The query's own records come behind the
        // second copy: 0x20.
        LedgerCase {"sent_twice_another_masters_frames_ahead_of_its_second_copy",
            {{kDapc, false, 1, false, 1}, {kInitialise, false, 2, false, 1}, {kActual, true, 1, false, 3}},
            {kOther, "-", kOther, "t+10", kDapc, kInitialise, "t+10", kActual, "\x10", "t+10", kOther, "t+10",
                kPresent, "t+15", "soon", kInitialise, kActual, "\x20", "pass"},
            {{kActual, "\x20"}}, 0, false, {false}},
        // Our INITIALISE sent twice, one echo of it (the other lost unshown),
        // then our query's records right behind it: too soon for a second
        // copy and the query after the one taken, but not after a second
        // copy. The second never comes: the echo taken may have been it, the
        // query's records its own. In doubt, never "not coming".
        LedgerCase {"sent_twice_one_echo_lost_unshown_our_query_right_behind",
            {{kInitialise, false, 2}, {kActual, true}}, {kInitialise, kActual, "\x10", "late"}, {{}}, 0, false,
            {true}},
        // Our DAPC's transfer failed after it reached the box: it may be on
        // the bus or not. Another master's copy of our query comes, then a
        // loss (perhaps our DAPC's echo), then our query's own records; the
        // bus is free long after. Whether the copy came before our DAPC went
        // out is past knowing: the query is in doubt, never the copy's 0x23.
        LedgerCase {"copy_of_our_query_then_a_loss_that_may_be_our_unsure_frames_echo",
            {{kDapc, false, 1, false, 0, false, true}, {kActual, true}},
            {"t+5", kActual, "\x23", "-", kActual, "\x24", "pass"}, {{}}, 0, false, {true}},
        // The same, the loss at the end of the box's records: a pass long
        // after shows no echo of our DAPC, and no record yet shows the loss.
        // Our DAPC given up, the copy may still have come before it went out
        // (its echo lost unseen): in doubt, never the copy's 0x23.
        LedgerCase {"copy_of_our_query_then_our_unsure_frames_echo_lost_unseen_at_the_end",
            {{kDapc, false, 1, false, 0, false, true}, {kActual, true}},
            {"t+5", kActual, "\x23", "late"}, {{}}, 0, false, {true}},
        // Another master's frame and its answer, then our one-byte frame and
        // right behind it our query, whose settling time is told: after our
        // own frame the box keeps none, so the query's echo sooner than that
        // after his answer is still ours.
        LedgerCase {"query_right_behind_our_one_byte_frame_soon_after_another_masters_answer",
            {{kOneByte, false}, {kActual, true, 1, false, 0, false, false, 15}},
            {kOther, "\x10", kOneByte, kActual, "\x20", "pass"}, {{kActual, "\x20"}}, 0},
        // Another master's identical frame made as our DAPC's request came, then his next frame, then our DAPC and
        // our query right behind it: the query's echo came after both DAPC echoes and its request: 0x10.
        LedgerCase {"our_frame_its_own_echo_after_a_copy_took_it_then_our_query",
            {{kDapc, false}, {kActual, true, 1, false, 2, false, false, 15}},
            {"soon", kDapc, kOther, kDapc, kActual, "\x10", "pass"}, {{kActual, "\x10"}}, 0, false, {false}},
        // On a box that closes our exchanges, our one-byte query's records
        // lost, another master's identical byte taken for its echo (in
        // doubt); our next frame of that byte follows. That byte is no
        // answer of the query in doubt (what follows a copy's echo shows
        // nothing of it): it may be the next frame's echo, never left owed.
        LedgerCase {"one_byte_echo_after_one_a_copy_took_in_doubt",
            {{kOneByte, true, 1, true, 1}, {kOneByte, false, 1, false, 5}},
            {"soon", kOther, "-", "-", kOneByte, kOneByte, "pass"}, {{}}, 0, false, {true}},
        // The same on a box that closes our exchanges: three of another
        // master's frames after the copy, and the copy as the first frame of
        // another master ever heard.
        LedgerCase {"copy_made_before_a_timed_request_sent_during_a_stall_then_other_frames",
            {{kActual, true, 1, true, 3}},
            {kOther, "soon", "stall", "ago+2000", kActual, "\xfc", kDapc, kTimeout, kOther, kPresent, "\x11", kActual, "\x36",
                "pass"},
            {{kActual, "\x36"}}, 0, false, {false}},
        LedgerCase {"copy_as_the_first_frame_of_another_master_made_before_a_timed_request_sent_during_a_stall",
            {{kActual, true, 1, true, 2}}, {"soon", "stall", "ago+2000", kActual, "ago+1985", "\x20", kActual, "\x10", "pass"},
            {{}}, 0, false, {true}},
        // The copy missed by the gear, then another master's query answered:
        // that answer is no "no answer" of ours, nor ours.
        LedgerCase {"copy_missed_by_the_gear_then_another_masters_answered_query",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kActual, kPresent, "\xff", kActual, "\x72", "pass"},
            {{kActual, "\x72"}}, 0, false, {false}},
        // Our timed query sent during a stall: its echo may be a copy's, but
        // the time-out event right after it is recorded only after our own
        // echo. It is handed on at once, and the same query asked again goes
        // out at once (no drained pass between them); its answer waits for a
        // pass like the first one's would have.
        LedgerCase {"timed_query_sent_during_a_stall_its_time_out_event_then_the_same_query",
            {{kActual, true, 1, true, 3}, {kActual, true, 1, true, 5}},
            {kOther, "soon", "stall", kActual, kTimeout, kActual, "\x21", "pass"},
            {{kActual, kTimeout}, {kActual, "\x21"}},
            0, false, {false, false}},
        // An awaited command sent during a stall, its echo, then another master's clean frame: nobody answered.
        LedgerCase {"awaited_command_sent_during_a_stall_then_another_masters_frame",
            {{kDapc, true, 1, false, 3}}, {kOther, "soon", "stall", kDapc, kOther, "soon", "pass"}, {{kDapc, kTimeout}}, 0, false, {false}},
        // Our one-byte frame: its byte again after the copy's exchange is our
        // echo. Nothing answers a one-byte frame, so a byte after it is
        // another master's: on a box that does not close ours it is in doubt;
        // on one that does, its time-out event is its reply.
        LedgerCase {"one_byte_copy_made_before_a_request_sent_during_a_stall",
            {{kOneByte, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kOneByte, "\x29", kOneByte, "\x33", "pass"},
            {{}}, 0, false, {true}},
        LedgerCase {"one_byte_copy_made_before_a_timed_request_sent_during_a_stall",
            {{kOneByte, true, 1, true, 3}}, {kOther, "soon", "stall", "ago+2000", kOneByte, "\x29", kOneByte, kTimeout, "pass"},
            {{kTimeout}}, 0, false, {false}},
        // Its byte right after another master's query: that query's answer or our echo. Nothing answers a one-byte
        // frame: either way ours has no answer, never the copy's 0x29.
        LedgerCase {"one_byte_copy_then_our_byte_after_another_masters_query",
            {{kOneByte, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kOneByte, "\x29", kPresent, kOneByte, "pass"},
            {{kTimeout}}, 0, false, {false}},
        LedgerCase {"one_byte_copy_then_our_timed_byte_after_another_masters_query",
            {{kOneByte, true, 1, true, 3}},
            {kOther, "soon", "stall", "ago+2000", kOneByte, "\x29", kPresent, kOneByte, kTimeout, "pass"}, {{kTimeout}}, 0, false,
            {false}},
        // Our one-byte frame sent during a stall, then a query of ours whose
        // answer is that byte: the box put ours on the bus in order, so the
        // byte right after the query's echo is its answer, not the one-byte
        // frame's echo again.
        LedgerCase {"one_byte_frame_sent_during_a_stall_then_our_query_answered_with_its_byte",
            {{kOneByte, true, 1, false, 3}, {kDapc, false, 1, false, 3}, {kRead, true, 1, false, 3}},
            {kOther, "soon", "stall", kOneByte, kDapc, kRead, kOneByte, "pass"}, {{kTimeout}, {kRead, kOneByte}}, 0, false, {false, false}},
        LedgerCase {"one_byte_copy_missed_by_the_gear_made_before_a_request_sent_during_a_stall",
            {{kOneByte, true, 1, false, 3}}, {kOther, "soon", "stall", "ago+2000", kOneByte, kOther, kOneByte, "\x33", "pass"},
            {{}}, 0, false, {true}},
        // Our answer is handed on at a pass long after our frame's time on
        // the bus though the records came just now (the monitor stalled
        // again): ours would have been on the bus by then.
        LedgerCase {"answer_to_a_request_sent_during_a_stall_reported_after_another",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", "stall", kActual, "\x0c", "soon"},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // On a box that closes our exchanges: our echo and answer 0x47 (after
        // a copy, say), then a copy of ours the gear missed, with another
        // frame right after it: it was no echo of ours (ours is followed by its
        // record at once), and 0x47 stands.
        LedgerCase {"closing_answer_to_a_request_sent_during_a_stall_then_a_missed_copy",
            {{kActual, true, 1, true, 3}}, {kOther, "soon", "stall", kActual, "\x47", kActual, kOther, "pass"},
            {{kActual, "\x47"}}, 0, false, {false}},
        // The same box: a copy made before our timed query, answered 0xac,
        // then our echo answered 0x5a, the byte of a one-byte frame of ours
        // sent meanwhile, whose echo and time-out event follow. The record
        // right after our bytes again is our answer, not that frame's echo.
        LedgerCase {"copy_made_before_a_timed_request_then_an_answer_with_a_later_one_byte_frames_byte",
            {{kActual, true, 1, true, 3}, {kOneByte, true, 1, true, 6}},
            {kOther, "soon", "stall", "ago+2000", kActual, "\xac", "soon", kActual, kOneByte, kOneByte, kTimeout, "pass"},
            {{kActual, kOneByte}, {kTimeout}}, 0, false, {false, false}},
        // Our timed query after a stall on a box opened anew, another master's frames about: nothing places its
        // echoes after its moment: in doubt. The same query asked again meanwhile does not go out (its records would
        // be taken for the first one's).
        LedgerCase {"the_same_query_again_while_an_answer_after_a_copy_waits_behind_held_records",
            {{kActual, true, 1, true, 4}, {kDapc, false, 1, false, 9, false, true}, {kDtr0Zero, false, 1, false, 9},
                {kActual, true, 1, true, 9}},
            {kOther, "soon", "reopen", "stall", kActual, kOther, kActual, "\x68", "stall", kDtr0Zero, "soon",
                "late"},
            {{}, {kNotSent}}, 0, false, {true, false}},
        // Our DALI records numbered after a DMX frame still on the line came
        // before the box was opened anew; that frame's records, made once
        // the line carried it, are the ones the box held: the count goes on
        // from ours, and the next query's records show no loss.
        LedgerCase {"reopened_after_records_numbered_above_a_dmx_frame_the_box_then_held",
            {{kActual, false, 1, false, 1}, {kPresent, true, 1, false, 6}},
            {kOther, "dmx", kActual, "\x10", "reopen", "primed DMX+", kPresent, "\x32", "pass"},
            {{kPresent, "\x32"}}, 0, false, {false}},
        // A copy of our READ MEMORY LOCATION made before the request, nothing
        // that moves the gear's pointer before it: it read the location ours
        // would have, and its answer is the reply (ours read the next).
        LedgerCase {"copy_of_a_memory_read_made_before_a_request_sent_during_a_stall",
            {{kRead, true, 1, false, 4}},
            {kOther, "soon", "reopen", "stall", kRead, "\x11", kOther, kRead, "\x22", "pass"},
            {{kRead, "\x11"}}, 0, false, {false}},
        // A record lost after the copy's answer may have been our own echo.
        LedgerCase {"copy_made_before_a_request_sent_during_a_stall_then_a_loss",
            {{kActual, true, 1, false, 4}}, {kOther, "soon", "reopen", "stall", kActual, "\xac", "-", "\x0c", "pass"},
            {{}}, 0, false, {true}},
        // The same with no copy: our answer is handed on at the first pass
        // that began a frame's time after it.
        LedgerCase {"answer_to_a_request_sent_during_a_stall_then_a_pass",
            {{kActual, true, 1, false, 3}}, {kOther, "soon", "stall", kActual, "\x0c", "pass"},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // Not at the echo of a later frame of ours: it may be another
        // master's copy of that frame (here it is), with ours still to come.
        LedgerCase {"answer_to_a_request_sent_during_a_stall_then_a_later_frames_copy",
            {{kActual, true, 1, false, 3}, {kDapc, false, 1, false, 3}},
            {kOther, "soon", "stall", "ago+2000", kActual, "\x23", kDapc, kActual, "\x0c", kDapc, "pass"},
            {{kActual, "\x0c"}}, 0, false, {false}},
        // Right after a pass drained the box, the answer is handed on at once.
        LedgerCase {"answer_to_a_request_right_after_a_drained_pass",
            {{kActual, true, 1, false, 2}}, {kOther, "soon", kActual, "\x0c"}, {{kActual, "\x0c"}}, 0, false,
            {false}},
        // Our query's transfer failed after its request reached the box, and
        // the box never took it; our next query's echo and answer come at
        // once. Once a pass began a frame's time after them with no echo of
        // the first, the box had put the first on the bus had it taken it:
        // nothing waits for it (not until the pass that gives a frame up for
        // want of its records, seconds later). Had it taken it, the records
        // were another master's copy made before it (its records and ours lost
        // where no record shows it yet): the next query is in doubt.
        LedgerCase {"query_failed_after_going_out_never_sent_then_the_next_and_a_pass",
            {{kActual, true, 1, false, 0, false, true}, {kPresent, true}}, {kPresent, "\x32", "pass"}, {{}, {}}, 0,
            false, {false, true}},
        // Our query's echo lost, its answer reported next (the index shows the
        // loss): in doubt. The same query asked again goes out once a pass
        // began a frame's time after that answer (the bus was free for the
        // lost frame, whose echo did not come), not seconds later.
        LedgerCase {"echo_lost_and_its_answer_shows_it_then_the_same_query_again",
            {{kActual, true, 1, false, 1}, {kActual, true, 1, false, 4}}, {kOther, "-", "\x10", "pass", kActual, "\x11"},
            {{}, {kActual, "\x11"}}, 0, false, {true, false}},
        // Not at a pass that began right after that answer: the lost frame
        // may still be on its way to the bus.
        // Our query's echo came, its answer slot was lost, and a DMX record
        // numbered after it was reported before the passes that would close
        // the window: in doubt (the loss), never "no answer"; so too when
        // the DMX frame's own record is still to come and its indices were
        // given after the slot (the next DALI record shows the loss).
        LedgerCase {"answer_slot_lost_shown_by_a_dmx_record", {{kActual, true, 1, false, 1}},
            {kOther, kActual, "-", "dmx", "DMX", "pass", "late"}, {{}}, 0, false, {true}},
        LedgerCase {"answer_slot_lost_shown_by_a_record_after_a_dmx_frame_on_the_line",
            {{kActual, true, 1, false, 1}}, {kOther, kActual, "-", "dmx", kOther, "pass", "DMX", "late"},
            {{}}, 0, false, {true}},
        LedgerCase {"echo_lost_and_its_answer_shows_it_then_a_pass_at_once",
            {{kActual, true, 1, false, 1}, {kActual, true, 1, false, 4}}, {kOther, "-", "\x10", "soon"},
            {{}, {kNotSent}}, 1, false, {false, false}},
        // After a box opened anew, two DMX frames nobody was told of and a pass: the index after them read as an
        // empty answer slot, the byte after it another master's backward frame. Our query's echo and its answer come
        // after them: 0x68.
        LedgerCase {"answer_without_an_echo_after_untold_dmx_frames",
            {{kActual, true, 1, false, 7}},
            {"reopen", "primed", "dmx~", "dmx~", "DMX+", "DMX+", "pass", "-", "\x68", kActual, "\x68", "late"}, {{kActual, "\x68"}}, 0, false, {false}},
        // Two untold DMX frames after a box opened anew, the first one's own
        // record lost: DMX records come at the second and third of their four
        // indices, the fourth never, then our query's echo and answer. Both
        // frames taken, the fourth is the second frame's empty answer slot;
        // the second frame never taken (a first report that failed may not
        // have reached the box), the first frame's records are the two that
        // came and the fourth index is a record lost right before our echo,
        // perhaps our own echo with another master's copy after it. Nothing
        // the box reports tells the two apart: in doubt, never a value.
        LedgerCase {"untold_dmx_frames_the_index_before_our_echo_a_slot_or_a_loss",
            {{kActual, true, 1, false, 8}},
            {"reopen", "primed", "dmx~", "dmx~", "DMX lost", "DMX+", "DMX", "pass", kActual, "\x11", "late"}, {{}},
            0, false, {true}},
        // A byte after a loss, another byte, then our query's echo: both bytes came before our echo, and our query's
        // answer is its own 0x68.
        LedgerCase {"second_answer_without_an_echo_after_a_loss", {{kActual, true, 1, false, 3}},
            {kOther, "-", "\x11", "\x68", kActual, "\x68", "late"}, {{kActual, "\x68"}}, 0, false, {false}},
        LedgerCase {"answer_at_a_feeds_first_record_closes_an_earlier_exchange", {{kActual, true}},
            {"\x68", kActual, "\x42", "late"}, {{kActual, "\x42"}}, 0, false, {false}},
        // On a box that closes our exchanges, our query's records lost (a
        // loss right before the next record), then a copy of it taken for its
        // echo and nothing after: the copy's, not ours. A pass begun once the
        // bus was free for our query shows its echo is not coming: our
        // one-byte query sent meanwhile takes its own echo and time-out event,
        // out of doubt (an echo of the first still to come would have taken
        // its byte's place).
        LedgerCase {"lost_query_a_copy_taken_for_it_then_the_bus_free_leaves_the_next_clear",
            {{kActual, true, 1, true, 1}, {kOneByte, true, 1, true, 3}},
            {kOther, "-", kActual, "pass", kOneByte, kTimeout, "late"}, {{}, {kTimeout}}, 0, false,
            {true, false}},
        // Records held behind our DAPC (another master's copy of our query
        // came first), then a loss (it may have been the DAPC's echo), then
        // our second query goes out and its echo and answer 0x7f are held
        // too, then a copy of the DAPC and one of the second query answered
        // 0x07. The DAPC's echo may have been lost and the held records ours:
        // nobody takes them as another master's, and the second query is in
        // doubt, never handed 0x07.
        LedgerCase {"loss_while_records_are_held_then_a_copy_of_the_frame_held_behind",
            {{kDapc, false}, {kPresent, true}, {kActual, true, 1, false, 4}},
            {kPresent, "\x11", "-", kOther, kActual, "\x7f", kDapc, kActual, "\x07", "late"}, {{}, {}}, 0, false,
            {true, true}},
        // The same with no loss the index showed: our DAPC's echo never came (its records may have been lost as the
        // box's newest), so the echoes after it may be copies ahead of it: both queries are in doubt, never 0x07.
        LedgerCase {"echo_lost_unshown_while_records_are_held_then_a_copy_of_the_frame_held_behind",
            {{kDapc, false}, {kPresent, true}, {kActual, true, 1, false, 5}},
            {"t+16", kPresent, "\x11", "+2000", kOther, kActual, "\x7f", kDapc, kActual, "\x07", "late"},
            {{}, {}}, 0, false, {true, true}},
        // The same, the monitor late over our query's echo: where the echo lies
        // allows both its own and one made before our DAPC could have gone
        // out. It is not read as another master's (the query would wait for an
        // echo that came, and end "the box stopped reporting"): in doubt.
        LedgerCase {"echo_lost_unshown_then_our_query_read_late_is_in_doubt", {{kDapc, false}, {kPresent, true}},
            {"hold", kPresent, "\x11", "late"}, {{}}, 0, false, {true}},
        // Records lost, shown by our DMX frame's record, which the box made
        // before our DAPC went out (read by the poll after it): the DAPC's
        // records are not among the lost ones. Our query then; another
        // master's copy of it, right after the loss and before our DAPC's
        // echo, began before the DAPC went out: the DAPC is not given up for
        // it, and the query never takes the copy's 0x20 (before: it did). The
        // copy is held behind the DAPC, and its place cannot show whose it
        // was: in doubt.
        LedgerCase {"loss_shown_by_a_record_made_before_our_frames_went_out_takes_none_of_theirs",
            {{kDapc, false, 1, false, 5}, {kActual, true, 1, false, 6}},
            {kOther, "\x11", "-", "dmx", "t+40", "DMX", kActual, "\x20", kDapc, kActual, "\x30", "late"},
            {{}}, 0, false, {true}},
        // On a box without time-out events, our one-byte frame; another
        // master's query made before it went out, answered with our frame's
        // byte, reported after; another master's one-byte frame; then our
        // echo. The byte after the other master's query may be its answer:
        // our frame is in doubt, never handed that one-byte frame as its answer.
        LedgerCase {"one_byte_frame_after_another_masters_query_answered_alike",
            {{kOneByte, true}}, {kActual, kOneByte, "\x29", kOneByte, "late"}, {{}}, 0, false, {true}},
        // Our one-byte frame, then our query: an echo of the query's bytes
        // held behind the one-byte frame, then the one-byte frame's byte. That
        // byte may as well be the held query's answer: the query, whose echo
        // that may have been, is in doubt, never left to be given up as
        // unreported.
        LedgerCase {"one_byte_frame_ahead_its_byte_after_a_held_echo_of_our_query",
            {{kOneByte, false}, {kActual, true}}, {"t+10", kActual, kOneByte, "late"}, {{}}, 0, false, {true}},
        // Not once a pass began past the answer window of that query.
        LedgerCase {"one_byte_frame_after_another_masters_query_its_window_over",
            {{kOneByte, true, 1, false, 2}}, {kActual, "pass", kOneByte, "late"}, {{kTimeout}}, 0, false, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DaliLedgerSender, RecordsOfAReleasedOrRefusedFrameReachNobody)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    proto::PacketMutex givenUp(0, false);
    const auto ticket = ledger.sending(kRead, 1, &givenUp);
    ledger.goesOut(ticket, 1);
    ledger.release(ticket); // the sender gave up before its echo came
    ledger.recordsFrom(2);
    ledger.takeRecord(record(kRead));
    ledger.takeRecord(record("\x03"));
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::milliseconds(500));
    proto::PacketMutex refused(0, false);
    ledger.refused(ledger.sending(kRead, 1, &refused));
    proto::PacketMutex next(0, false);
    ledger.goesOut(ledger.sending(kRead, 1, &next), 3);
    ledger.recordsFrom(4);
    for (const QByteArray& bytes : {kRead, QByteArray("\x04")})
        ledger.takeRecord(record(bytes));
    // Nothing before it shows no other master's read came first: its answer
    // reaches it once our own echo would have come.
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::milliseconds(500));
    EXPECT_TRUE(drain(givenUp).empty());
    EXPECT_TRUE(drain(refused).empty());
    EXPECT_EQ(drain(next), (std::vector<QByteArray> {kRead, "\x04"}));
}

// A box that keeps losing records (some 40 losses a second beside DMX output)
// gets one log line for the first loss, then at most one a second; a loss
// that put nothing in doubt does not say "0 frames in doubt".
TEST(DaliLedgerSender, LossesInQuickSuccessionAreOneLogLine)
{
    BusTime clock; // the 40 records come within the second, however slow the host
    test::LogCapture log;
    FedLedger ledger;
    for (int i = 0; i < 40; ++i) {
        if (i > 0)
            ++nextIndex; // the box lost a record before this one
        ledger.takeRecord(record(kOther));
    }
    EXPECT_EQ(log.count("the box lost records"), 1);
    EXPECT_EQ(log.count("frames in doubt"), 0);
}

// The index byte is the whole box's: the loss line names the buses the box
// carried traffic on, DMX alone on a box that carried no DALI frame.
TEST(DaliLedgerSender, ALossIsLoggedForTheBusesTheBoxCarried)
{
    // DMX output: a told frame nobody answers (two indices, its own record).
    const auto dmxRecord = [](FedLedger& ledger) {
        ledger.dmxFrameGoesOut(std::chrono::milliseconds(1));
        ledger.dmxFrameGiven(nextIndex, true);
        proto::RawPacket dmx;
        dmx.setPacketType(proto::PACKET_TYPE_DMX);
        dmx.setIndex(nextIndex);
        nextIndex += 2;
        ledger.takeRecord(dmx);
    };
    const struct
    {
        const char* name;
        bool dali;
        bool dmx;
        const char* line;
    } rows[] = {{"dmx_alone", false, true, "DMX: the box lost records"},
        {"dali_alone", true, false, "DALI: the box lost records"},
        {"both", true, true, "DALI and DMX: the box lost records"}};
    for (const auto& row : rows) {
        test::LogCapture log;
        FedLedger ledger;
        for (int i = 0; i < 3; ++i) {
            if (row.dali)
                ledger.takeRecord(record(kOther));
            if (row.dmx)
                dmxRecord(ledger);
        }
        ++nextIndex; // the box lost a record before the next one
        row.dmx ? dmxRecord(ledger) : void(ledger.takeRecord(record(kOther)));
        EXPECT_EQ(log.count(row.line), 1) << row.name << ": " << log.messages().join('\n').toStdString();
        EXPECT_EQ(log.count("the box lost records"), 1) << row.name;
        EXPECT_EQ(log.count("DALI"), row.dali ? 1 : 0) << row.name;
    }
}

TEST(DaliLedgerSender, OtherRecordTypesAreNotTaken)
{
    FedLedger ledger;
    proto::RawPacket dmx;
    dmx.setPacketType(proto::PACKET_TYPE_DMX);
    EXPECT_FALSE(ledger.takeRecord(dmx));
}

// A record that a poll reported before our request went out is another
// master's, even with our frame's bytes; the records after it are ours.
// What the records show of our frames, on the box's clock: a byte made past
// the answer window after our echo is no answer of it; another master who
// never leaves the bus quiet for our frames gets them all given up busy (never
// its copy's answer taken for ours); a long settling time is waited for.
TEST(DaliLedgerSender, TheBoxsClockBoundsTheAnswerTheBusAndTheSettlingTime)
{
    // A one-byte frame 40 ms after our echo: the window (22 ms) passed, and
    // nobody answered (a time-out event stands in for it). So too where the
    // monitor is late and our DMX frame's records, reported out of their
    // numbering, lie between (the two records on chains of their own, each
    // placed only within the late pass; a pass that drained the box as the
    // request went out places our echo after it): the time fields still say
    // how long after the echo the byte came.
    for (const std::vector<QByteArray>& records :
        {std::vector<QByteArray> {kActual, "t+40", "\x55", "pass"},
            std::vector<QByteArray> {
                "soon", "hold", "dmx", kActual, "DMX", "DMX+", "t+40", "\x55", "hold", "pass"}}) {
        BusTime clock;
        Feeder feeder;
        feeder.clock = &clock;
        FedLedger ledger;
        proto::PacketMutex waiter(0, false);
        const auto ticket = ledger.sending(kActual, 1, &waiter);
        ledger.goesOut(ticket, 1);
        ledger.recordsFrom(2);
        for (const QByteArray& r : records)
            feeder(ledger, r);
        EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kActual, kTimeout})) << records.size();
        EXPECT_FALSE(ledger.inDoubt(ticket)) << records.size();
    }
    // Our INITIALISE (sent twice) and a COMPARE behind it; another master's
    // COMPAREs, answered, back to back on the bus for 5 s: ours never went
    // out. Every frame is given up busy, and none of its answers is ours:
    // also where his first COMPARE is the first record the ledger ever sees
    // (nothing shows the bus quiet before it).
    for (const bool masterFirst : {true, false}) {
        BusTime clock;
        Feeder feeder;
        feeder.clock = &clock;
        FedLedger ledger;
        const QByteArray compare("\xA9\x00", 2);
        if (masterFirst)
            feeder(ledger, compare); // the master was on the bus already
        ledger.goesOut(ledger.sending(kInitialise, 2, nullptr), 1);
        proto::PacketMutex waiter(0, false);
        const auto ticket = ledger.sending(compare, 1, &waiter);
        ledger.goesOut(ticket, 2);
        ledger.recordsFrom(3);
        for (int i = 0; i < 200; ++i) {
            feeder(ledger, compare);
            feeder(ledger, "\xFF");
            if (i % 10 == 9)
                feeder(ledger, "soon");
        }
        EXPECT_TRUE(drain(waiter).empty()) << masterFirst;
        EXPECT_EQ(waiter.feedEndStatus(), core::ITF_ERR_BUSY) << masterFirst;
        EXPECT_EQ(ledger.owedCount(), 0) << masterFirst;
    }
    {
        // A settling time of 5 s: the frame goes on the bus 5 s after another
        // master's frame, and is still waited for (never given up as lost).
        BusTime clock;
        Feeder feeder;
        feeder.clock = &clock;
        FedLedger ledger;
        proto::PacketMutex waiter(0, false);
        const auto ticket = ledger.sending(kActual, 1, &waiter, VandrelDaliLedger::RoomWait(), false, nullptr,
            std::chrono::milliseconds(5000));
        ledger.goesOut(ticket, 1);
        ledger.recordsFrom(2);
        for (const QByteArray& r : {kOther, QByteArray("t+4000"), QByteArray("soon"), QByteArray("t+1000"), kActual,
                 QByteArray("\x21"), QByteArray("pass")})
            feeder(ledger, r);
        EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kActual, "\x21"}));
        EXPECT_EQ(waiter.feedEndStatus(), 0);
    }
}

TEST(DaliLedgerSender, RecordsReportedBeforeTheRequestWentOutAreNotOurs)
{
    BusTime clock; // each frame its time on the wire
    FedLedger ledger;
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kActual, 1, &waiter);
    // A poll that drained the box while our request waited for the transfer mutex.
    const auto pollBegan = VandrelDaliLedger::Clock::now();
    ledger.recordsFrom(1);
    ledger.takeRecord(record(kActual));
    ledger.takeRecord(record("\x11"));
    ledger.passCompleted(pollBegan);
    ledger.goesOut(ticket, 2);
    ledger.recordsFrom(3);
    feed(ledger, {kOther, "\x12", kActual, "\x42"}); // stamped as the box makes them
    EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kActual, "\x42"}));
    EXPECT_EQ(ledger.owedCount(), 0);
}

// Two echoes of our read with nothing between them on a box that records
// nothing for a missing answer, then an answer: whose it is cannot be told
// (and the gear's pointer moved twice), so the sender never gets it and
// learns its read is in doubt.
TEST(DaliLedgerSender, AnAnswerAfterTwoIdenticalEchoesIsInDoubt)
{
    BusTime clock; // each frame its time on the wire
    FedLedger ledger;
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kRead, 1, &waiter);
    ledger.goesOut(ticket, 1);
    ledger.recordsFrom(2);
    for (const QByteArray& bytes : {kRead, kRead, QByteArray("\x03")})
        ledger.takeRecord(record(bytes));
    const std::vector<QByteArray> handed = drain(waiter);
    EXPECT_EQ(std::count(handed.begin(), handed.end(), QByteArray("\x03")), 0);
    EXPECT_TRUE(ledger.inDoubt(ticket));
    EXPECT_NE(waiter.feedEndStatus(), 0);
    ledger.release(ticket);
    EXPECT_FALSE(ledger.inDoubt(ticket));
}

// A copy of our query ahead of our earlier frame's echo, answered, then our
// earlier frame's records: the waiter hears nothing (neither the copy's answer
// nor "no answer") until its own echo came after them; then, nobody answering
// it in the window, "no answer" (a box without time-out events).
TEST(DaliLedgerSender, NothingReachesTheWaiterBeforeItsEchoAfterOurEarlierFrames)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    ledger.goesOut(ledger.sending(kActual, 1, nullptr), 1);
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kRead, 1, &waiter);
    ledger.goesOut(ticket, 2);
    ledger.recordsFrom(3);
    ledger.takeRecord(record(kRead)); // another master's copy of our second frame
    ledger.takeRecord(record("\x11"));
    ledger.passCompleted(VandrelDaliLedger::Clock::now());
    EXPECT_TRUE(drain(waiter).empty());
    ledger.takeRecord(record(kActual));
    ledger.takeRecord(record("\x10"));
    ledger.passCompleted(VandrelDaliLedger::Clock::now());
    EXPECT_TRUE(drain(waiter).empty());
    ledger.takeRecord(record(kRead));
    // A pass that began after the answer window.
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kRead, kTimeout}));
    EXPECT_FALSE(ledger.inDoubt(ticket));
}

// Our query sent during a monitor stall: the echo of its bytes may be another
// master's copy made before the request reached the box, with our own still
// to come (the gear missed the copy: nothing after it). Whose it is waits on
// later records: the waiter hears nothing, and a wait that times out meanwhile
// ends in doubt (asked again: the box did report what may be its records),
// not as a box that stopped reporting; a wait that ended otherwise is no
// doubt. Once ours was due with no record showing where (the box may have
// lost ours as its newest record), the query is in doubt, never "no answer".
TEST(DaliLedgerSender, AWaitThatTimesOutWhileItsRecordsAreHeldEndsInDoubt)
{
    using Clock = VandrelDaliLedger::Clock;
    BusTime clock;
    FedLedger ledger;
    ledger.recordsFrom(1);
    ledger.takeRecord(record(kOther));
    ledger.passCompleted(Clock::now());
    clock.advance(std::chrono::seconds(1)); // a monitor stall
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kActual, 1, &waiter);
    ledger.goesOut(ticket, 2);
    EXPECT_FALSE(ledger.endsInDoubt(ticket, core::ITF_ERR_TIMEOUT)); // nothing held yet
    ledger.recordsFrom(3);
    ledger.takeRecord(record(kActual));
    ledger.passCompleted(Clock::now());
    EXPECT_TRUE(drain(waiter).empty());
    EXPECT_FALSE(ledger.inDoubt(ticket));
    EXPECT_FALSE(ledger.endsInDoubt(ticket, core::ITF_OK));
    EXPECT_FALSE(ledger.endsInDoubt(ticket, core::ITF_ERR_IO));
    EXPECT_TRUE(ledger.endsInDoubt(ticket, core::ITF_ERR_TIMEOUT));
    ledger.passCompleted(Clock::now() + std::chrono::milliseconds(500));
    EXPECT_TRUE(drain(waiter).empty());
    EXPECT_TRUE(ledger.inDoubt(ticket));
    EXPECT_NE(waiter.feedEndStatus(), 0);
}

// A timed query queued behind our DAPC: its echo comes late (the bus was
// busy), and a pass drains the box an answer window after the request went
// out but before the box made the time-out event. The answer window counts
// from the echo, not from the request: the echo stays ours, and the time-out
// event after that pass reaches the sender as its "no answer".
TEST(DaliLedgerSender, ATimedQuerysAnswerWindowCountsFromItsEcho)
{
    using Clock = VandrelDaliLedger::Clock;
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    ledger.goesOut(ledger.sending(kDapc, 1, nullptr), 1);
    proto::PacketMutex waiter(0, false);
    const auto query = ledger.sending(kActual, 1, &waiter, VandrelDaliLedger::RoomWait(), true);
    ledger.goesOut(query, 2);
    const auto requested = Clock::now();
    ledger.recordsFrom(3);
    Feeder feeder;
    feeder.clock = &clock;
    for (const QByteArray& r : {QByteArray("t+40"), kDapc, kActual})
        feeder(ledger, r);
    ledger.passCompleted(requested + std::chrono::milliseconds(60));
    EXPECT_TRUE(drain(waiter).empty());
    feeder(ledger, kTimeout);
    EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kActual, kTimeout}));
    EXPECT_FALSE(ledger.inDoubt(query));
    EXPECT_EQ(ledger.owedCount(), 0);
}

// On a box with time-out events, a pass that drained the box after our
// query's echo but before the time-out event was due (an answer window after
// the echo) leaves the echo ours: the event still reaches the sender.
TEST(DaliLedgerSender, APassBeforeTheClosingRecordIsDueLeavesTheEchoOurs)
{
    using Clock = VandrelDaliLedger::Clock;
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger(std::chrono::seconds(10)); // a frame time no busy host outlasts
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kActual, 1, &waiter, VandrelDaliLedger::RoomWait(), true);
    ledger.goesOut(ticket, 1);
    ledger.recordsFrom(2);
    ledger.takeRecord(record(kActual));
    ledger.passCompleted(Clock::now());
    ledger.takeRecord(record(kTimeout));
    EXPECT_EQ(drain(waiter), (std::vector<QByteArray> {kActual, kTimeout}));
    EXPECT_FALSE(ledger.inDoubt(ticket));
    EXPECT_EQ(ledger.owedCount(), 0);
}

// An index that may yet come, shown by a DMX record (of a frame whose index
// the sender has not told yet), holds the verdict of the frame on the bus:
// the missing record may be its answer. Once it is known lost, the frame is in doubt.
TEST(DaliLedgerSender, AGapShownByADmxRecordHoldsTheVerdict)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    proto::PacketMutex waiter(0, false);
    const auto ticket = ledger.sending(kPresent, 1, &waiter);
    ledger.goesOut(ticket, 1);
    ledger.recordsFrom(2);
    nextIndex = 40;
    ledger.lineAccount->primingDrained(VandrelDaliLedger::Clock::now()); // the box drained as it went out
    ledger.takeRecord(record(kPresent));
    ledger.dmxFrameGoesOut(std::chrono::milliseconds(1));
    proto::RawPacket dmx; // given 42, reported before the sender knew it: 41 may be its
    dmx.setPacketType(proto::PACKET_TYPE_DMX);
    dmx.setIndex(42);
    ledger.takeRecord(dmx);
    // A pass long past the answer window: no "no answer" while 41 may come.
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::seconds(1));
    EXPECT_TRUE(drain(waiter).empty());
    EXPECT_FALSE(ledger.inDoubt(ticket));
    ledger.dmxFrameGiven(42, true);
    EXPECT_TRUE(drain(waiter).empty());
    EXPECT_TRUE(ledger.inDoubt(ticket));
}

// An index that may yet come may hold the echo of our owed frame, or the
// answer of our frame on the bus: a wait that times out meanwhile ends in
// doubt (asked again), never on the time-out.
TEST(DaliLedgerSender, AWaitThatTimesOutWhileAnIndexIsOpenEndsInDoubt)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    proto::PacketMutex present(0, false);
    const auto onBus = ledger.sending(kPresent, 1, &present);
    ledger.goesOut(onBus, 1);
    proto::PacketMutex actual(0, false);
    const auto owed = ledger.sending(kActual, 1, &actual);
    ledger.goesOut(owed, 2);
    ledger.recordsFrom(3);
    nextIndex = 40;
    ledger.lineAccount->primingDrained(VandrelDaliLedger::Clock::now()); // the box drained as they went out
    ledger.takeRecord(record(kPresent));
    EXPECT_FALSE(ledger.endsInDoubt(onBus, core::ITF_ERR_TIMEOUT)); // nothing open yet
    EXPECT_FALSE(ledger.endsInDoubt(owed, core::ITF_ERR_TIMEOUT));
    ledger.dmxFrameGoesOut(std::chrono::milliseconds(1));
    proto::RawPacket dmx; // given 42, reported before the sender knew it: 41 may be an answer or an echo
    dmx.setPacketType(proto::PACKET_TYPE_DMX);
    dmx.setIndex(42);
    ledger.takeRecord(dmx);
    EXPECT_TRUE(ledger.endsInDoubt(onBus, core::ITF_ERR_TIMEOUT));
    EXPECT_TRUE(ledger.endsInDoubt(owed, core::ITF_ERR_TIMEOUT));
    EXPECT_FALSE(ledger.endsInDoubt(onBus, core::ITF_OK));
    EXPECT_FALSE(ledger.inDoubt(owed));
}

// A full ledger forgets nothing: the next sender is refused without a wait,
// or waits until an echo makes room.
TEST(DaliLedgerSender, AFullLedgerMakesTheSenderWaitForRoom)
{
    FedLedger ledger;
    const auto firstSent = VandrelDaliLedger::Clock::now();
    for (int i = 0; i < VandrelDaliLedger::MaxOwed; ++i)
        ledger.goesOut(ledger.sending(i == 0 ? kActual : kDapc, 1, nullptr), quint64(i + 1));
    EXPECT_EQ(ledger.sending(kActual, 1, nullptr), 0u);
    EXPECT_EQ(ledger.owedCount(), VandrelDaliLedger::MaxOwed);

    VandrelDaliLedger::Ticket waited = 0;
    proto::PacketMutex late(0, false);
    std::thread sender([&] {
        waited = ledger.sending(kActual, 1, &late, {std::chrono::seconds(60), std::chrono::seconds(60)});
    });
    ledger.recordsFrom(1000);
    // (The sender thread waits on the real clock: the first frame's echo is
    // made once its time on the wire is over.)
    while (VandrelDaliLedger::Clock::now() < firstSent + onTheWire(kActual.size()))
        std::this_thread::yield();
    ledger.takeRecord(record(kActual)); // the oldest frame's echo: room for one
    // and a pass past the time its own echo could still come, had that one been a copy
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::milliseconds(500));
    sender.join();
    EXPECT_NE(waited, 0u);
    EXPECT_EQ(ledger.owedCount(), VandrelDaliLedger::MaxOwed);
    // The first frame's answer is still its own, not the new query's.
    ledger.goesOut(waited, 1001);
    ledger.takeRecord(record("\x0A"));
    EXPECT_TRUE(drain(late).empty());
}

// A frame is given up on only once a pass that began after its time on the
// bus drained the box without its echo; polling that ended frees a waiting sender.
TEST(DaliLedgerSender, OnlyAFrameTheBoxCannotReportAnyMoreIsGivenUp)
{
    FedLedger ledger(std::chrono::milliseconds(60));
    {
        // Bus times as the test sets them: the passes count from the frame
        // going out, however long the host took to read the clock after it.
        BusTime clock;
        ledger.goesOut(ledger.sending(kDapc, 2, nullptr), 1);
        const auto out = VandrelDaliLedger::Clock::now();
        ledger.recordsFrom(2);
        const auto lost = out + VandrelDaliLedger::LostAfter;
        ledger.passCompleted(lost + std::chrono::milliseconds(100)); // within two copies' time beyond
        EXPECT_EQ(ledger.owedCount(), 1);
        ledger.passCompleted(lost + std::chrono::milliseconds(200));
        EXPECT_EQ(ledger.owedCount(), 0);
    }

    for (int i = 0; i < VandrelDaliLedger::MaxOwed; ++i)
        ledger.sending(kDapc, 1, nullptr); // none went out yet
    VandrelDaliLedger::Ticket late = 0;
    std::thread sender([&] {
        late = ledger.sending(kDapc, 1, nullptr, {std::chrono::seconds(60), std::chrono::seconds(60)});
    });
    ledger.feedEnded(-3);
    sender.join(); // at once, not after its 60 s: waiting for room ends with the feed
    // The ended feed reports nothing more, and a box polled again is opened
    // anew, its old records drained into the packet log alone: none of these
    // frames would get its own records any more. (A sender that came after
    // the end found room, and was told of the end as it registered.)
    EXPECT_EQ(ledger.owedCount(), late == 0 ? 0 : 1);
}

// Records unsettled behind a frame whose echo was lost, more of them than
// are ever kept unjudged (they came in one poll's reply): another master's
// DTR0 among those let go still counts for our READ MEMORY LOCATION after
// them, never read as the location we selected.
TEST(DaliLedgerSender, MemoryTrafficAmongRecordsLetGoUnjudgedDisturbsTheRead)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    FedLedger ledger;
    quint64 transfer = 0;
    for (const QByteArray& frame : {kDtr1Zero, kDtr0Zero, kDapc, kActual})
        ledger.goesOut(ledger.sending(frame, 1, nullptr), ++transfer); // the DAPC's echo will be lost
    ledger.recordsFrom(++transfer);
    ledger.replyBegins();
    for (const QByteArray& bytes : busOrder({{kDtr1Zero, kDtr0Zero, kActual, "\x21", QByteArray("\xA3\x09", 2)},
             std::vector<QByteArray>(itf::VandrelDaliScene::MaxRecords, kOther)}))
        ledger.takeRecord(record(bytes));
    ledger.replyEnded();
    ledger.passCompleted(
        VandrelDaliLedger::Clock::now() + VandrelDaliLedger::LostAfter + std::chrono::seconds(1));
    proto::PacketMutex waiter(0, false);
    const auto read = ledger.sending(kRead, 1, &waiter);
    ledger.goesOut(read, ++transfer);
    ledger.recordsFrom(++transfer);
    ledger.takeRecord(record(kRead));
    ledger.takeRecord(record("\x07"));
    EXPECT_TRUE(ledger.disturbed(read));
}

// Our DTR1 1 whose request reached the box but whose transfer failed (the box
// never took it), then our DTR1 0, whose echo is held behind it, then another
// master's DTR1 1, taken for the first one's echo (it may be a copy): the
// gear's bank is 1 whatever we selected, and our READ MEMORY LOCATION after
// our DTR0 is disturbed, never read as bank 0's byte.
TEST(DaliLedgerSender, AnEchoTakenByAFrameThatMayNotHaveReachedTheBusMovesTheMemoryPointer)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    const QByteArray dtr1One("\xC3\x01", 2);
    FedLedger ledger;
    quint64 transfer = 0;
    const auto unsure = ledger.sending(dtr1One, 1, nullptr);
    ledger.goesOut(unsure, ++transfer);
    ledger.unsure(unsure);
    ledger.goesOut(ledger.sending(kDtr1Zero, 1, nullptr), ++transfer);
    ledger.recordsFrom(++transfer);
    ledger.takeRecord(record(kDtr1Zero));
    ledger.takeRecord(record(dtr1One));
    proto::PacketMutex waiter(0, false);
    ledger.goesOut(ledger.sending(kDtr0Zero, 1, nullptr), ++transfer);
    const auto read = ledger.sending(kRead, 1, &waiter);
    ledger.goesOut(read, ++transfer);
    ledger.recordsFrom(++transfer);
    for (const QByteArray& bytes : {kDtr0Zero, kRead, QByteArray("\x07")})
        ledger.takeRecord(record(bytes));
    // Our DTR1 0 is given up (its echo was taken for another master's), and
    // the records held behind it are ours.
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + VandrelDaliLedger::LostAfter + std::chrono::seconds(1));
    EXPECT_TRUE(ledger.disturbed(read));
}

// A failed poll reaches the waiting senders, each of which judges whether
// it may have taken its records (see PacketMutex::pollFailed): here one whose
// reply was lost after the frame went out.
TEST(DaliLedgerSender, TheMonitorsWordReachesTheWaitingSender)
{
    FedLedger ledger;
    proto::PacketMutex waiter(0, false);
    ledger.goesOut(ledger.sending(kActual, 1, &waiter), 1);
    waiter.goesOut(1);
    ledger.pollFailed(proto::FailedPoll {-7, 2, false});
    EXPECT_EQ(waiter.feedEndStatus(), -7);
    // A sender that comes after the monitor stopped for good learns it at once.
    ledger.feedEnded(-3);
    proto::PacketMutex later(0, false);
    ledger.sending(kActual, 1, &later);
    EXPECT_EQ(later.feedEndStatus(), -3);
}

// A monitor poll that fails, at its offset from the start; `outage`: the
// monitor counts the polls out from it on (until a pass drains the box).
struct ScriptedFailure
{
    std::chrono::milliseconds at;
    bool outage = false;
};

// Stands in for the bus clock while a sender waits: each wait moves the
// clock on to its deadline, or to the next monitor pass that drains the box
// or poll that fails (at its offset from the start), which runs meanwhile.
// It stands in for the monitor's word on an outage too (askOutage).
class PassingClock : public proto::BusClock::Source
{
public:
    using time_point = proto::BusClock::time_point;

    PassingClock(FedLedger& ledger, std::vector<std::chrono::milliseconds> passes,
        std::vector<ScriptedFailure> failedPolls = {}, bool outAtStart = false)
        : _ledger(ledger)
        , _passes(std::move(passes))
        , _failedPolls(std::move(failedPolls))
        , _start(proto::BusClock::now())
        , _now(_start)
        , _outage(outAtStart ? core::ITF_ERR_IO : 0)
    {
        proto::BusClock::setSource(this);
        _ledger.askOutage([this] { return _outage.load(); });
    }
    ~PassingClock() override { proto::BusClock::setSource(nullptr); }

    time_point now() override { return _now; }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>& lock, time_point deadline) override
    {
        const time_point pass = _next < _passes.size() ? _start + _passes[_next] : time_point::max();
        const time_point failure
            = _nextFailure < _failedPolls.size() ? _start + _failedPolls[_nextFailure].at : time_point::max();
        if (std::min(pass, failure) > deadline) {
            _now = std::max(_now, deadline);
            return;
        }
        lock.unlock();
        if (failure < pass) {
            _now = failure;
            const bool outage = _failedPolls[_nextFailure++].outage;
            if (outage)
                _outage = core::ITF_ERR_IO; // set before the word goes out, as the monitor does
            _ledger.pollFailed(proto::FailedPoll {core::ITF_ERR_IO, 0, outage});
        } else {
            _now = pass;
            ++_next;
            _outage = 0;
            _ledger.passCompleted(_now);
        }
        lock.lock();
    }
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(_now - _start);
    }

private:
    FedLedger& _ledger;
    const std::vector<std::chrono::milliseconds> _passes;
    const std::vector<ScriptedFailure> _failedPolls;
    const time_point _start;
    time_point _now;
    std::atomic<int> _outage;
    size_t _next = 0;
    size_t _nextFailure = 0;
};

struct TwinWaitCase
{
    const char* name;
    int dmxLineMs;     // a DMX frame given before the earlier query's records (0: none)
    bool twinReported; // the earlier query's echo and answer came
    std::vector<std::chrono::milliseconds> passes;
    bool sent;         // the identical query goes out
    std::vector<ScriptedFailure> failedPolls = {};
    // What the sender learns when it is not sent, and when its wait ends (-1: not checked).
    int notSent = core::ITF_ERR_BUSY;
    int endsAtMs = -1;
    // Unawaited frames sent after the earlier query (filling the ledger),
    // and the bytes of the query that waits.
    int fillers = 0;
    QByteArray later = kActual;
    bool outAtStart = false; // the polls are out before the query is asked
};

void PrintTo(const TwinWaitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DaliLedgerTwinWait : public ::testing::TestWithParam<TwinWaitCase>
{
};

// The same query asked while an earlier one is still owed waits for it. Its
// records reported behind a DMX frame's index, which may still come while
// the line may carry that frame, show it was not lost: the wait goes on until
// that index is settled, past the guard for a frame never reported (which
// still ends the wait at the guard, not at the backstop). One failed poll
// does not end the wait (for the twin, or for room): the box keeps its
// records. Polls that are out (the monitor's word) end it at once with their
// status, and a query asked while they are out is not sent at all.
TEST_P(DaliLedgerTwinWait, TheSameQueryWaitsForTheEarlierOnesRecords)
{
    const TwinWaitCase& c = GetParam();
    FedLedger ledger;
    PassingClock clock(ledger, c.passes, c.failedPolls, c.outAtStart);
    nextIndex = 10;
    ledger.recordsFrom(1);
    EXPECT_TRUE(ledger.takeRecord(record(kOther)));
    proto::PacketMutex earlier(0, false);
    ledger.goesOut(ledger.sending(kActual, 1, &earlier), 2);
    for (int i = 0; i < c.fillers; ++i)
        ledger.goesOut(ledger.sending(kDapc, 1, nullptr), quint64(3 + i));
    ledger.recordsFrom(quint64(3 + c.fillers));
    if (c.dmxLineMs > 0) {
        ledger.dmxFrameGoesOut(std::chrono::milliseconds(c.dmxLineMs));
        ledger.dmxFrameGiven(nextIndex, true);
        nextIndex += 2;
    }
    if (c.twinReported) {
        ledger.takeRecord(record(kActual));
        ledger.takeRecord(record("\x21"));
    }
    const VandrelDaliLedger::RoomWait room {std::chrono::milliseconds(60), std::chrono::seconds(30)};
    proto::PacketMutex later(0, false);
    int notSent = core::ITF_OK;
    const auto ticket = ledger.sending(c.later, 1, &later, room, false, &notSent);
    EXPECT_EQ(ticket != 0, c.sent);
    EXPECT_EQ(notSent, c.sent ? core::ITF_OK : c.notSent);
    EXPECT_LT(clock.elapsed(), room.backstop);
    if (c.endsAtMs >= 0) {
        EXPECT_EQ(clock.elapsed().count(), c.endsAtMs);
    }
}

INSTANTIATE_TEST_SUITE_P(BusOrder, DaliLedgerTwinWait,
    ::testing::Values(
        TwinWaitCase {"reported_behind_a_dmx_frame_on_the_line_past_the_guard", 8000, true,
            {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(9), std::chrono::seconds(10)},
            true},
        TwinWaitCase {"reported_behind_a_dmx_frame_on_the_line_within_the_guard", 500, true,
            {std::chrono::seconds(1), std::chrono::seconds(2)}, true},
        // Never reported: not sent once the room's wait is over (and a drained pass shows it), the
        // earlier frame named as the reason, not a busy interface, and not "no reply" either (a search
        // reads that as no gear there).
        TwinWaitCase {"never_reported", 0, false,
            {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(9)}, false, {},
            core::ITF_ERR_TIMEOUT, 1000},
        TwinWaitCase {"never_reported_beside_a_dmx_frame_on_the_line", 8000, false,
            {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(9)}, false, {},
            VandrelDaliLedger::TwinNotReported},
        // One poll fails, the next ones work: the wait goes on as if it had
        // not failed (ending at the guard for a frame never reported).
        TwinWaitCase {"one_failed_poll_while_the_twin_is_owed", 0, false,
            {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(9)}, false,
            {{std::chrono::milliseconds(310)}}, VandrelDaliLedger::TwinNotReported, 1000},
        TwinWaitCase {"reported_after_one_failed_poll", 8000, true,
            {std::chrono::seconds(1), std::chrono::seconds(4), std::chrono::seconds(9), std::chrono::seconds(10)},
            true, {{std::chrono::milliseconds(310)}}},
        // Polls fail and are out from the fourth failure on (the monitor's
        // word), working again 18 s on: the wait ends with their status then.
        TwinWaitCase {"polls_out_while_the_twin_is_owed", 0, false, {std::chrono::seconds(18)}, false,
            {{std::chrono::milliseconds(310)}, {std::chrono::milliseconds(320)}, {std::chrono::milliseconds(340)},
                {std::chrono::milliseconds(410), true}, {std::chrono::milliseconds(730), true}},
            core::ITF_ERR_IO, 410},
        TwinWaitCase {"polls_out_while_the_ledger_is_full", 0, false, {std::chrono::seconds(18)}, false,
            {{std::chrono::milliseconds(310)}, {std::chrono::milliseconds(410), true}}, core::ITF_ERR_IO, 410,
            VandrelDaliLedger::MaxOwed - 1, kPresent},
        // Asked while the polls are out: not sent, at once, twin or not.
        TwinWaitCase {"asked_while_the_polls_are_out", 0, true, {std::chrono::seconds(1)}, false, {},
            core::ITF_ERR_IO, 0, 0, kActual, true},
        TwinWaitCase {"asked_while_the_polls_are_out_no_twin", 0, false, {std::chrono::seconds(1)}, false, {},
            core::ITF_ERR_IO, 0, 0, kPresent, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another master's frames between ours and what our awaited frame depends
// on. Memory: those that can change what the gear's pointer selects disturb a
// memory-location frame after our selection, others do not; under our latch
// of an energy bank, any memory write disturbs a read (it may have released
// the latch). A device type's query: any frame between our ENABLE DEVICE TYPE
// and it used the enabling up. Unless a case says otherwise our frames are
// DTR1 1, DTR0 3, then READ MEMORY LOCATION of short address 0, awaited.
const QByteArray kDtr1("\xC3\x01", 2);
const QByteArray kDtr0("\xA3\x03", 2);
const QByteArray kEnable("\xC1\x06", 2);     // ENABLE DEVICE TYPE 6
const QByteArray kLedQuery("\x01\xF1", 2);   // QUERY FEATURES (device type 6), short address 0
const QByteArray kEnergyBank("\xC3\xCA", 2); // DTR1 202
const QByteArray kLockByte("\xA3\x02", 2);   // DTR0 2
const QByteArray kLatch("\xC7\xAA", 2);      // WRITE MEMORY LOCATION 0xAA
const QByteArray kRelease("\xC7\xFF", 2);    // WRITE MEMORY LOCATION 0xFF
const QByteArray kEnergy("\xA3\x05", 2);     // DTR0 5
const QByteArray kListStart("\x01\x99", 2);  // QUERY DEVICE TYPE, short address 0
const QByteArray kListNext("\x01\xA7", 2);   // QUERY NEXT DEVICE TYPE, short address 0
const std::vector<QByteArray> kLatchedRead {kEnergyBank, kLockByte, kLatch, kEnergyBank, kEnergy, kRead};

struct DisturbanceCase
{
    const char* name;
    std::vector<QByteArray> records; // in bus order; "D1", "D0", "R" are ours
    bool closes;                     // the box records an answer or time-out event after each echo
    bool disturbed;
    std::vector<QByteArray> ours = {kDtr1, kDtr0, kRead}; // in send order; the last one awaited
    bool inDoubt = false; // the records cannot show its reply (-21 as well)
};

class DaliLedgerDisturbance : public ::testing::TestWithParam<DisturbanceCase>
{
};

TEST_P(DaliLedgerDisturbance, ForeignTrafficBetweenOurFrameAndWhatItDependsOn)
{
    BusTime clock; // bus times as the test sets them, however slow the host
    const DisturbanceCase& c = GetParam();
    FedLedger ledger;
    proto::PacketMutex waiter(0, false);
    quint64 transfer = 0;
    VandrelDaliLedger::Ticket awaited = 0;
    for (size_t i = 0; i < c.ours.size(); ++i) {
        const bool last = i + 1 == c.ours.size();
        const auto ticket = ledger.sending(
            c.ours[i], 1, last ? &waiter : nullptr, VandrelDaliLedger::RoomWait(), last && c.closes);
        ledger.goesOut(ticket, ++transfer);
        awaited = ticket;
    }
    ledger.recordsFrom(++transfer);
    std::vector<QByteArray> records;
    for (const QByteArray& bytes : c.records)
        records.push_back(bytes == "D1" ? kDtr1 : bytes == "D0" ? kDtr0 : bytes == "R" ? kRead : bytes);
    feed(ledger, records);
    // A pass that shows skipped indices lost (and no frame of ours).
    ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(ledger.disturbed(awaited), c.disturbed);
    EXPECT_EQ(ledger.inDoubt(awaited), c.inDoubt);
    ledger.release(awaited);
    EXPECT_FALSE(ledger.disturbed(awaited));
}

std::vector<QByteArray> operator+(std::vector<QByteArray> a, const std::vector<QByteArray>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(BusOrder, DaliLedgerDisturbance,
    ::testing::Values(DisturbanceCase {"quiet", {"D1", "D0", "R", "\x07"}, false, false},
        DisturbanceCase {
            "dtr0_after_ours", {"D1", "D0", QByteArray("\xA3\x09", 2), "R", "\x07"}, false, true},
        DisturbanceCase {
            "dtr0_before_ours", {"D1", QByteArray("\xA3\x09", 2), "D0", "R", "\x07"}, false, false},
        DisturbanceCase {
            "dtr1_after_ours", {"D1", QByteArray("\xC3\x05", 2), "D0", "R", "\x07"}, false, true},
        DisturbanceCase {
            "dtr1_before_ours", {QByteArray("\xC3\x05", 2), "D1", "D0", "R", "\x07"}, false, false},
        DisturbanceCase {"write_memory_location",
            {"D1", "D0", QByteArray("\xC7\x00", 2), "\x00", "R", "\x07"}, false, true},
        DisturbanceCase {"level_stored_in_dtr0_by_our_gear",
            {"D1", "D0", QByteArray("\x01\x21", 2), "R", "\x07"}, false, true},
        DisturbanceCase {
            "read_by_a_group", {"D1", "D0", QByteArray("\x81\xC5", 2), "\x11", "R", "\x07"}, false, true},
        DisturbanceCase {
            "read_by_all", {"D1", "D0", QByteArray("\xFF\xC5", 2), "\x11", "R", "\x07"}, false, true},
        // A record the box lost may have been another master's DTR0 (or our read's echo: in doubt as well;
        // the sender starts over from the selection all the same).
        DisturbanceCase {"record_lost_between_selection_and_read", {"D1", "D0", "-", "R", "\x07"}, false, true,
            {kDtr1, kDtr0, kRead}, true},
        DisturbanceCase {"read_by_another_gear", {"D1", "D0", QByteArray("\x03\xC5", 2), "\x11", "R", "\x07"},
            false, false},
        DisturbanceCase {"level_query_by_our_gear",
            {"D1", "D0", QByteArray("\x01\xA0", 2), "\x11", "R", "\x07"}, false, false},
        // Our READ and another master's identical one, one right after the
        // other: the gear's pointer moved on twice, whichever came first. A
        // box that closes our exchanges shows which echo was ours (the copy
        // came between our selection and ours); else the answer may be the
        // copy's, read at the next location: in doubt, and the other one's a
        // frame between what ours depends on and ours all the same.
        DisturbanceCase {
            "identical_read_beside_ours_closing_box", {"D1", "D0", "R", "R", "\x07"}, true, true},
        DisturbanceCase {"identical_read_beside_ours", {"D1", "D0", "R", "R", "\x07"}, false, true,
            {kDtr1, kDtr0, kRead}, true},
        DisturbanceCase {
            "identical_read_after_our_answer", {"D1", "D0", "R", "\x07", "R", "\x08"}, false, false},
        // Another master's READ that ended right as our DTR0 did (made 0.8 ms
        // after it, on one chain): ours could not have ended so soon after our
        // DTR0, so that READ came between them, nothing else between: it read
        // the location ours would have, and its answer is the reply.
        DisturbanceCase {"identical_read_as_our_dtr0_ended", {"D1", "D0", "ago+15", "R", "\x11", "R", "\x07"},
            false, false},
        // Copies of our later frames ahead of our selection are held until our
        // first frame shows them foreign, then counted before it.
        DisturbanceCase {
            "copy_of_our_read_ahead_of_the_selection", {"R", "\x11", "D1", "D0", "R", "\x07"}, true, false},
        DisturbanceCase {
            "copy_of_our_dtr0_ahead_of_the_selection", {"D0", "D1", "D0", "R", "\x07"}, false, false},
        // Under our latch of bank 202: another master's DTR0 2 and WRITE
        // MEMORY LOCATION 0xFF (its release) before we select the value's
        // location; without a memory write, or once we released it, a read
        // is not disturbed.
        DisturbanceCase {
            "latch_quiet", kLatchedRead + std::vector<QByteArray> {"\x07"}, false, false, kLatchedRead},
        DisturbanceCase {"latch_released_by_another_master",
            std::vector<QByteArray> {kEnergyBank, kLockByte, kLatch, "\xAA", kLockByte, kRelease, "\xFF",
                kEnergyBank, kEnergy, kRead, "\x07"},
            false, true, kLatchedRead},
        DisturbanceCase {"dtr0_only_under_the_latch",
            std::vector<QByteArray> {kEnergyBank, kLockByte, kLatch, "\xAA", QByteArray("\xA3\x09", 2),
                kEnergyBank, kEnergy, kRead, "\x07"},
            false, false, kLatchedRead},
        DisturbanceCase {"memory_write_after_our_release",
            std::vector<QByteArray> {kEnergyBank, kLockByte, kRelease, "\xFF", kLockByte,
                QByteArray("\xC7\x00", 2), "\x00", kEnergyBank, kEnergy, kRead, "\x07"},
            false, false, {kEnergyBank, kLockByte, kRelease, kEnergyBank, kEnergy, kRead}},
        // ENABLE DEVICE TYPE 6, then a query of device type 6: another
        // master's frame between them takes the enabling.
        DisturbanceCase {
            "device_type_query_quiet", {kEnable, kLedQuery, "\x07"}, true, false, {kEnable, kLedQuery}},
        DisturbanceCase {"frame_between_enabling_and_query", {kEnable, kOther, kLedQuery, kTimeout}, true,
            true, {kEnable, kLedQuery}},
        // Another master's one-byte frame between them, which no frame of ours
        // can own, takes the enabling as any other frame would.
        DisturbanceCase {"byte_between_enabling_and_query", {kEnable, "t+25", "\x11", kLedQuery, "\x07"}, false,
            true, {kEnable, kLedQuery}},
        DisturbanceCase {"byte_between_enabling_and_query_closing_box",
            {kEnable, "t+25", "\x11", kLedQuery, kTimeout}, true, true, {kEnable, kLedQuery}},
        // Another master's exact copy of our query 10 ms after our enabling
        // (long enough for him to start), answered, then ours, unanswered:
        // the copy used the enabling as ours would have, nothing between, and
        // its answer is the reply. Right after our enabling no other master
        // may start: that echo is ours.
        DisturbanceCase {"copy_of_our_query_after_our_enabling",
            {kEnable, "t+10", kLedQuery, "\x02", kLedQuery, kTimeout}, true, false, {kEnable, kLedQuery}},
        DisturbanceCase {"our_query_right_after_our_enabling", {kEnable, kLedQuery, "\x02"}, true, false,
            {kEnable, kLedQuery}},
        DisturbanceCase {"frame_before_enabling", {kOther, kEnable, kLedQuery, "\x07"}, false, false,
            {kEnable, kLedQuery}},
        // Another master's exact copy of our ENABLE DEVICE TYPE enabled the
        // gear for the same type right before our query; another type's
        // enabling did not.
        DisturbanceCase {"copy_of_our_enabling_before_the_query", {kEnable, kEnable, kLedQuery, kTimeout},
            true, false, {kEnable, kLedQuery}},
        DisturbanceCase {"copy_of_our_enabling_after_another_frame",
            {kEnable, kOther, kEnable, kLedQuery, kTimeout}, true, false, {kEnable, kLedQuery}},
        DisturbanceCase {"frame_after_a_copy_of_our_enabling",
            {kEnable, kEnable, kOther, kLedQuery, kTimeout}, true, true, {kEnable, kLedQuery}},
        DisturbanceCase {"enabling_of_another_device_type",
            {kEnable, QByteArray("\xC1\x08", 2), kLedQuery, kTimeout}, true, true, {kEnable, kLedQuery}},
        DisturbanceCase {
            "device_type_query_without_enabling", {kOther, kLedQuery, kTimeout}, true, false, {kLedQuery}},
        // The box lost our enabling's record: what came between it and the
        // query cannot show (the query may have waited for room meanwhile),
        // nor whether our enabling's echo is still to come after it.
        DisturbanceCase {"record_of_our_enabling_lost", {kOther, "-", kLedQuery, kTimeout}, true, true,
            {kEnable, kLedQuery}, true},
        // QUERY DEVICE TYPE, then QUERY NEXT DEVICE TYPE: another master's
        // step of the list for our gear, a group or all between them moved
        // the gear's place in its list; for another gear, or before our QUERY
        // DEVICE TYPE, it did not.
        DisturbanceCase {"device_type_list_quiet", {kListStart, "\x06", kListNext, "\x08"}, false, false,
            {kListStart, kListNext}},
        DisturbanceCase {"device_type_list_stepped_for_all",
            {kListStart, "\x06", QByteArray("\xFF\xA7", 2), "\x08", kListNext, "\x09"}, false, true,
            {kListStart, kListNext}},
        DisturbanceCase {"device_type_list_stepped_for_another_gear",
            {kListStart, "\x06", QByteArray("\x03\xA7", 2), "\x08", kListNext, "\x08"}, false, false,
            {kListStart, kListNext}},
        DisturbanceCase {"device_type_list_stepped_before_ours",
            {QByteArray("\xFF\xA7", 2), "\x08", kListStart, "\x06", kListNext, "\x08"}, false, false,
            {kListStart, kListNext}},
        DisturbanceCase {"record_lost_in_the_device_type_list", {kListStart, "\x06", "-", kListNext, "\x08"},
            false, true, {kListStart, kListNext}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another master's copy of our frame right after what it depends on (our
// DTR1 and DTR0, our QUERY DEVICE TYPE), nothing between, 10 ms after our
// traffic (long enough for him to start). A read or query: the copy read what
// ours would have, and its answer is the reply; our own echo after it moved
// the gear's pointer (memory location, place in the device type list) again,
// so our next such frame without a new selection is disturbed, and one after
// a new selection is not. A write: the copy wrote the place selected, ours the
// next one: disturbed, never done. "S" stands for our selection's echoes, "F"
// for the frame's.
struct CopyAfterSelectionCase
{
    const char* name;
    std::vector<QByteArray> selection;
    QByteArray frame; // awaited
    bool closes;
    std::vector<QByteArray> records;
    std::optional<std::vector<QByteArray>> received; // what the frame's sender receives (unset: not checked)
    bool noValue; // disturbed or in doubt
    // Then the frame again (after the selection again, where `reselect`), and its records (empty: not sent).
    bool reselect = false;
    std::vector<QByteArray> next = {};
    bool nextDisturbed = false;
};

void PrintTo(const CopyAfterSelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class DaliLedgerCopyAfterSelection : public ::testing::TestWithParam<CopyAfterSelectionCase>
{
};

TEST_P(DaliLedgerCopyAfterSelection, ACopyReadsForUsAndMovesThePointerOnce)
{
    BusTime clock;
    const CopyAfterSelectionCase& c = GetParam();
    FedLedger ledger;
    quint64 transfer = 0;
    const auto exchange = [&](bool select, const std::vector<QByteArray>& records,
                              proto::PacketMutex& waiter) {
        for (const QByteArray& frame : select ? c.selection : std::vector<QByteArray> {})
            ledger.goesOut(ledger.sending(frame, 1, nullptr), ++transfer);
        const auto ticket = ledger.sending(c.frame, 1, &waiter, VandrelDaliLedger::RoomWait(), c.closes);
        EXPECT_NE(ticket, 0u);
        ledger.goesOut(ticket, ++transfer);
        ledger.recordsFrom(++transfer);
        std::vector<QByteArray> bytes;
        for (const QByteArray& record : records) {
            if (record == "S")
                bytes.insert(bytes.end(), c.selection.begin(), c.selection.end());
            else
                bytes.push_back(record == "F" ? c.frame : record);
        }
        feed(ledger, bytes);
        ledger.passCompleted(VandrelDaliLedger::Clock::now() + std::chrono::seconds(1));
        return ticket;
    };
    proto::PacketMutex first(0, false);
    const auto ticket = exchange(true, c.records, first);
    if (c.received) {
        EXPECT_EQ(drain(first), *c.received);
    }
    EXPECT_EQ(ledger.disturbed(ticket) || ledger.inDoubt(ticket), c.noValue);
    ledger.release(ticket);
    if (c.next.empty())
        return;
    proto::PacketMutex second(0, false);
    const auto again = exchange(c.reselect, c.next, second);
    EXPECT_EQ(ledger.disturbed(again), c.nextDisturbed);
    ledger.release(again);
}

INSTANTIATE_TEST_SUITE_P(BusOrder, DaliLedgerCopyAfterSelection,
    ::testing::Values(
        CopyAfterSelectionCase {"read", {kDtr1, kDtr0}, kRead, false,
            {"S", "t+10", "F", "\x11", "F", "\x22"}, {{kRead, "\x11"}}, false, false, {"F", "\x33"}, true},
        CopyAfterSelectionCase {"read_closing_box", {kDtr1, kDtr0}, kRead, true,
            {"S", "t+10", "F", "\x11", "F", "\x22"}, {{kRead, "\x11"}}, false, false, {"F", "\x33"}, true},
        CopyAfterSelectionCase {"read_then_selected_afresh", {kDtr1, kDtr0}, kRead, false,
            {"S", "t+10", "F", "\x11", "F", "\x22"}, {{kRead, "\x11"}}, false, true, {"S", "F", "\x11"},
            false},
        // The copy's answer lost: the answer left may be our echo's, which
        // read the place after the one asked.
        CopyAfterSelectionCase {"read_copy_answer_lost", {kDtr1, kDtr0}, kRead, false,
            {"S", "t+10", "F", "-", "F", "\x22"}, std::nullopt, true},
        CopyAfterSelectionCase {"next_device_type", {kListStart}, kListNext, false,
            {"S", "\x06", "t+10", "F", "\x08", "F", "\xFE"}, {{kListNext, "\x08"}}, false, false,
            {"F", "\x0A"}, true},
        CopyAfterSelectionCase {"next_device_type_closing_box", {kListStart}, kListNext, true,
            {"S", "\x06", "t+10", "F", "\x08", "F", "\xFE"}, {{kListNext, "\x08"}}, false, true,
            {"S", "\x06", "F", "\x08"}, false},
        // Our write alone is done once ours was due; after a copy, never.
        CopyAfterSelectionCase {"write_alone", {kDtr1, kDtr0}, kWrite, false, {"S", "t+10", "F", "\x99"},
            {{kWrite, "\x99"}}, false},
        CopyAfterSelectionCase {"write", {kDtr1, kDtr0}, kWrite, false,
            {"S", "t+10", "F", "\x99", "F", "\x99"}, std::nullopt, true},
        CopyAfterSelectionCase {"write_closing_box", {kDtr1, kDtr0}, kWrite, true,
            {"S", "t+10", "F", "\x99", "F", "\x99"}, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
