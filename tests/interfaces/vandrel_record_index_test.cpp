#include "interfaces/vandrel_record_index.h"

#include "interfaces/vandrel_answer_wait.h"

#include "core/itf_error.h"
#include "fed_reader.h"
#include "step_clock.h"
#include "log_capture.h"

#include "protocol/dali/dali_packet.h"
#include "protocol/dmx/dmx_packet.h"
#include "protocol/packet_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

using namespace tarvesk;
using itf::VandrelRecordIndex;
// An index built alone, its account fed first as the box feeds it.
using FedIndex = test::FedReader<VandrelRecordIndex>;
using test::StepClock;

namespace {

// A record as the monitor completes it: the box's index byte of `count`; the
// payload says which count it really was, so a test can tell an older frame's
// answer from the awaited one.
std::unique_ptr<proto::RawPacket> record(VandrelRecordIndex::Count count, bool dmx = true)
{
    const unsigned char payload[2] = {quint8(count >> 8), quint8(count & 0xFF)};
    std::unique_ptr<proto::RawPacket> packet;
    if (dmx)
        packet = std::make_unique<proto::DmxPacket>(payload, 2);
    else
        packet = std::make_unique<proto::DaliPacket>(payload, 2);
    packet->setIndex(int(count & 0xFF));
    return packet;
}

// The records the monitor reports for the counts first..last, in order; DMX
// frames take two counts (frame and answer), DALI records one.
void report(FedIndex& index, VandrelRecordIndex::Count first, VandrelRecordIndex::Count last, bool dmx = true)
{
    for (VandrelRecordIndex::Count c = first; c <= last; ++c)
        index.takeRecord(*record(c, dmx));
}

// Gives `frames` DMX frames in a row from the box's point of view; the count of the last.
VandrelRecordIndex::Count give(FedIndex& index, int frames)
{
    VandrelRecordIndex::Count last = -1;
    for (int i = 0; i < frames; ++i) {
        const VandrelRecordIndex::Count floor = index.floor();
        last = index.given(quint8(floor & 0xFF), floor, true);
    }
    return last;
}

// The box gives a frame with a 200 ms break the count `expected` (as its
// index byte, read from the floor before it went out).
void givenFrame(FedIndex& index, VandrelRecordIndex::Count expected, bool ownPort, bool awaited)
{
    const VandrelRecordIndex::Count floor = index.floor();
    itf::VandrelDmxLine::Timing timing(std::chrono::milliseconds(200));
    timing.ownPort = ownPort;
    index.dmxFrameGoesOut(timing);
    EXPECT_EQ(index.given(quint8(expected & 0xFF), floor, awaited), expected);
}

std::vector<VandrelRecordIndex::Count> taken(proto::PacketMutex& mutex, int skip)
{
    std::vector<VandrelRecordIndex::Count> counts;
    while (!mutex.waitForReplyIndex(0)) {
        if (skip-- > 0)
            continue;
        const proto::RawPacket* p = mutex.getPacket();
        counts.push_back((VandrelRecordIndex::Count(p->getUint8(0)) << 8) | p->getUint8(1));
    }
    return counts;
}

// The index awaits a DMX answer for the sender waiting on `mutex`.
void beginDmxAwait(FedIndex& index, proto::PacketMutex& mutex)
{
    mutex.setInterfaceType(proto::PACKET_TYPE_DMX);
    index.beginAwait(&mutex);
}

// The awaited frame's answer at `answer`, reported already: a drained pass
// hands it on, and the wait ends clean.
void expectAnswerHanded(FedIndex& index, proto::PacketMutex& mutex, VandrelRecordIndex::Count answer)
{
    const int older = index.awaitAnswer(answer);
    mutex.expectIndex(int(answer));
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
    EXPECT_EQ(taken(mutex, older), std::vector<VandrelRecordIndex::Count> {answer});
    EXPECT_EQ(mutex.feedEndStatus(), 0);
    index.endAwait();
}

// What the waiter got: "R" its own answer only, "E" its feed ended (the
// answer could not be told), "M" nothing, "W" anything else.
std::string outcomeOf(const proto::PacketMutex& mutex, const std::vector<VandrelRecordIndex::Count>& answers,
    VandrelRecordIndex::Count answer)
{
    if (answers.empty())
        return mutex.feedEndStatus() != 0 ? "E" : "M";
    return answers == std::vector<VandrelRecordIndex::Count> {answer} ? "R" : "W";
}

struct WrapCase
{
    const char* name;
    // DALI records the box makes between the older frames and the awaited one.
    int daliBetween;
    // Whether the older frames' and the DALI records are reported before the
    // awaited frame's count is known (else during the wait, after it).
    bool olderReportedFirst;
};

// Unawaited frames (each takes two indices), DALI records, then an awaited
// frame whose answer has the first frame's answer's byte (count 1): the waiter
// gets its own answer only, whenever the older one is reported.
TEST(VandrelRecordIndex, TheAwaitedAnswerIsKnownByItsCountPastTheWrap)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    const std::vector<WrapCase> cases = {
        {"127 frames between, older answer reported during the wait", 0, false},
        {"127 frames between, older answer reported before the count was known", 0, true},
        {"77 frames and 100 DALI records between, reported during the wait", 100, false},
        {"77 frames and 100 DALI records between, reported before", 100, true},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        const int frames = (256 - c.daliBetween) / 2;
        EXPECT_EQ(give(index, frames), 2 * frames - 2);
        const VandrelRecordIndex::Count frame = 256; // the box's next index: byte 0 again
        const auto reportOlder = [&] {
            report(index, 0, 2 * frames - 1);
            report(index, 2 * frames, frame - 1, false);
        };
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        if (c.olderReportedFirst)
            reportOlder();
        const VandrelRecordIndex::Count floor = index.floor();
        EXPECT_EQ(index.given(0, floor, true), frame);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        if (!c.olderReportedFirst)
            reportOlder();
        report(index, frame, frame + 1);
        // The answer is handed on once a pass begun after the frame drained the box.
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        const std::vector<VandrelRecordIndex::Count> answers = taken(mutex, older);
        index.endAwait();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], frame + 1);
    }
}

// While nobody waits, and for DALI records, the index takes nothing: the
// monitor's other sinks and its installed mutex see every record as before.
TEST(VandrelRecordIndex, TakesNothingWhileNobodyWaits)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    FedIndex index;
    give(index, 3);
    for (VandrelRecordIndex::Count c = 0; c < 6; ++c)
        EXPECT_FALSE(index.takeRecord(*record(c)));
    proto::PacketMutex mutex(0, false);
    index.beginAwait(&mutex);
    EXPECT_FALSE(index.takeRecord(*record(6, false)));
    EXPECT_TRUE(index.takeRecord(*record(7)));
    index.endAwait();
    EXPECT_FALSE(index.takeRecord(*record(8)));
}

// A box as the index sees it, driven by a bus order given as data: the box
// numbers every record, may lose records as it makes them, and the monitor
// reports them later, in order.
class ScriptedBox
{
public:
    explicit ScriptedBox(VandrelRecordIndex::Count next)
        : _next(next)
    { }

    enum Kind {
        Unawaited,       // n plain DMX frames: two indices each, only the frame's record (nobody answers)
        Untold,          // n plain DMX frames whose first report failed: their index is never told
        Answered,        // n DMX frames not awaited whose answers are recorded: frame and answer
        Unanswered,      // n DMX frames not awaited, the box told to wait for an answer nobody gives
        Dali,            // n DALI records (another master's traffic), one index each
        Lose,            // the next n records the box makes never reach the stream
        Report,          // the monitor reports every record made so far
        Pass,            // a monitor pass that begins now drains the box
        LatePass,        // one that begins once every frame given so far is off the line
        Await,           // an awaited frame and its answer, then n DALI records; all reported, then a pass
        AwaitInTransfer, // an awaited frame; what the box held is reported while its report goes out
        AwaitLaterFirst, // an awaited frame; n DALI records numbered after it are reported while its
                         // report goes out, before the frame's own records
        AwaitOnTheLine,  // an awaited frame still on the line at the first drained pass after it went out
        Begin,           // an awaited frame and its records, then a drained pass while it is on the line;
                         // the wait stays open over the steps after it
        End              // the open wait's outcome
    };
    struct Step
    {
        Kind kind;
        int n = 0;
    };

    // Runs the steps; one letter per awaited frame: R its own answer, M none,
    // E none and the wait failed (the answer could not be told), L none and
    // the wait failed for records the box lost, W another frame's.
    std::string run(FedIndex& index, const std::vector<Step>& steps)
    {
        std::string outcome;
        for (const Step& step : steps) {
            switch (step.kind) {
            case Unawaited:
            case Answered:
            case Unanswered:
                for (int i = 0; i < step.n; ++i) {
                    const VandrelRecordIndex::Count floor = index.floor();
                    index.dmxFrameGoesOut(OnTheLine);
                    index.given(quint8(_next & 0xFF), floor, step.kind != Unawaited);
                    make(_next, true);
                    if (step.kind == Answered)
                        make(_next + 1, true);
                    _next += 2;
                }
                break;
            case Untold:
                for (int i = 0; i < step.n; ++i) {
                    index.dmxFrameGoesOut(OnTheLine);
                    index.dmxFrameUntold();
                    make(_next, true);
                    _next += 2;
                }
                break;
            case Dali:
                for (int i = 0; i < step.n; ++i)
                    make(_next++, false);
                break;
            case Lose:
                _lose += step.n;
                break;
            case Report:
                report(index);
                break;
            case Pass:
                pass(index);
                break;
            case LatePass:
                pass(index, std::chrono::hours(1));
                break;
            case Await:
            case AwaitInTransfer:
                outcome += await(index, step.kind == AwaitInTransfer, step.n);
                break;
            case AwaitLaterFirst:
                outcome += await(index, false, 0, step.n);
                break;
            case AwaitOnTheLine:
                outcome += await(index, false, 0, 0, true);
                break;
            case Begin:
                begin(index, false, 0);
                pass(index);
                break;
            case End:
                outcome += end(index);
                break;
            }
        }
        return outcome;
    }

private:
    void make(VandrelRecordIndex::Count count, bool dmx)
    {
        if (_lose > 0) {
            --_lose;
            return;
        }
        _pending.push_back(record(count, dmx));
    }

    void report(FedIndex& index)
    {
        for (const auto& r : _pending)
            index.takeRecord(*r);
        _pending.clear();
    }

    // Begins after everything so far, whatever the resolution of the clock;
    // a frame's time on the line (OnTheLine) is not over unless `later` says so.
    void pass(FedIndex& index, std::chrono::milliseconds later = std::chrono::milliseconds(1))
    {
        report(index);
        index.passCompleted(VandrelRecordIndex::Clock::now() + later);
    }

    char await(FedIndex& index, bool olderInTransfer, int daliAfter, int laterReportedFirst = 0,
        bool onTheLine = false)
    {
        begin(index, olderInTransfer, daliAfter, laterReportedFirst, onTheLine);
        pass(index);
        return end(index);
    }

    // The awaited frame goes out and the box makes its records; the wait stays open.
    void begin(FedIndex& index, bool olderInTransfer, int daliAfter, int laterReportedFirst = 0,
        bool onTheLine = false)
    {
        _mutex = std::make_unique<proto::PacketMutex>(0, false);
        proto::PacketMutex& mutex = *_mutex;
        beginDmxAwait(index, mutex);
        const VandrelRecordIndex::Count floor = index.floor();
        if (olderInTransfer)
            report(index);
        index.dmxFrameGoesOut(OnTheLine);
        const VandrelRecordIndex::Count frame = _next;
        _next += 2;
        for (int i = 0; i < laterReportedFirst; ++i)
            make(_next++, false);
        if (laterReportedFirst > 0)
            report(index);
        const VandrelRecordIndex::Count count = index.given(quint8(frame & 0xFF), floor, true);
        _older = index.awaitAnswer(count + 1);
        _frame = frame;
        mutex.expectIndex(int((count + 1) & 0xFF));
        // Another master's DALI frames numbered after ours may be recorded before it.
        for (int i = 0; i < daliAfter; ++i)
            make(_next++, false);
        if (onTheLine)
            pass(index);
        make(frame, true);
        make(frame + 1, true);
    }

    char end(FedIndex& index)
    {
        const std::vector<VandrelRecordIndex::Count> answers = taken(*_mutex, _older);
        index.endAwait();
        const int status = _mutex->feedEndStatus();
        _mutex.reset();
        if (answers.empty())
            return status == core::ITF_ERR_TIMEOUT ? 'L' : status != 0 ? 'E' : 'M';
        return answers.size() == 1 && answers[0] == _frame + 1 ? 'R' : 'W';
    }

    // How long each frame may keep the line: longer than a row takes.
    static constexpr std::chrono::seconds OnTheLine {10};
    VandrelRecordIndex::Count _next;
    int _lose = 0;
    std::deque<std::unique_ptr<proto::RawPacket>> _pending;
    // The open wait: its waiter, the records it skips, the awaited frame's count.
    std::unique_ptr<proto::PacketMutex> _mutex;
    int _older = 0;
    VandrelRecordIndex::Count _frame = 0;
};

// Bus orders as data: lost runs of records, older records unreported at the
// first frame, foreign records numbered after a frame reported before it, 256
// and more records unreported when frames go out. No awaited frame is ever
// handed another frame's answer; after a loss the index recovers by the next
// exchange at the latest.
TEST(VandrelRecordIndex, BusOrders)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using B = ScriptedBox;
    struct Case
    {
        const char* name;
        VandrelRecordIndex::Count start; // the box's first index
        std::vector<B::Step> steps;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"127 records lost", 0, {{B::Await}, {B::Lose, 127}, {B::Dali, 127}, {B::Await}, {B::Await}}, "RRR"},
        {"200 records lost, only DMX traffic after, then answers 400 and more frames later", 0,
            {{B::Await}, {B::Lose, 200}, {B::Dali, 200}, {B::Unawaited, 417}, {B::Report}, {B::Await},
                {B::Unawaited, 3}, {B::Await}},
            "RRR"},
        {"200 frames lost (400 indices), reported before the next exchange", 40,
            {{B::Await}, {B::Lose, 200}, {B::Unawaited, 230}, {B::Pass}, {B::Await}, {B::Await}}, "RRR"},
        // The awaited frame is among the newest, followed one by one: its
        // records are placed by their bytes.
        {"200 frames lost (400 indices), no drained pass before the next exchange", 40,
            {{B::Await}, {B::Lose, 200}, {B::Unawaited, 230}, {B::Report}, {B::Await}, {B::Await},
                {B::Await}},
            "RRRR"},
        {"a lost run of 1000 DALI records", 7,
            {{B::Await}, {B::Lose, 1000}, {B::Dali, 1010}, {B::Await}, {B::Await}}, "RRR"},
        {"first frame at 256 (byte 0), older records reported while it goes out", 252,
            {{B::Dali, 4}, {B::AwaitInTransfer}, {B::Await}}, "RR"},
        {"first frame at 255, an older record reported while it goes out", 254,
            {{B::Dali, 1}, {B::AwaitInTransfer}, {B::Await}}, "RR"},
        {"first frame after 200 older records still unreported", 0, {{B::Dali, 200}, {B::Await}, {B::Await}},
            "RR"},
        {"first frame after 223 older records still unreported", 3, {{B::Dali, 223}, {B::Await}, {B::Await}},
            "RR"},
        // Given a wrap short, but the only frame on the line whose records
        // have that byte: its own.
        {"first frame after 300 older records still unreported", 0, {{B::Dali, 300}, {B::Await}, {B::Await}},
            "RR"},
        {"another master's records numbered after the frame but reported before it", 100,
            {{B::Await, 5}, {B::Await, 30}, {B::Await}}, "RRR"},
        {"a run of 100 lost right after the first frame (its own record among them)", 0,
            {{B::Unawaited, 1}, {B::Lose, 100}, {B::Dali, 150}, {B::Report}, {B::Await}, {B::Await}}, "RR"},
        // The awaited frame's own record and its answer lost: once the records
        // show its own record lost (its time on the line over, or a line frame
        // given after it recorded), the wait fails with the loss, never "no
        // answer" (nothing after it shown, the rows leave the wait open: M).
        {"the awaited frame's records lost, its time on the line over", 40,
            {{B::Dali, 5}, {B::Lose, 2}, {B::Begin}, {B::LatePass}, {B::End}, {B::Await}}, "LR"},
        {"the awaited frame's records lost, a line frame given after it recorded", 40,
            {{B::Dali, 5}, {B::Lose, 2}, {B::Begin}, {B::Unawaited, 1}, {B::Pass}, {B::End}, {B::Await}}, "LR"},
        {"the awaited frame's records lost, nothing after them yet", 40,
            {{B::Dali, 5}, {B::Lose, 2}, {B::Begin}, {B::Dali, 3}, {B::Pass}, {B::End}, {B::Await}}, "MR"},
        {"a run of 200 lost from the first (awaited) frame on", 60,
            {{B::Lose, 2}, {B::Await}, {B::Lose, 198}, {B::Dali, 230}, {B::Await}, {B::Await}}, "MRR"},
        {"the first frame at 250, a later DALI record reported before its count is given", 250,
            {{B::AwaitLaterFirst, 1}, {B::Await}}, "RR"},
        {"the first frame at 255, two later DALI records (bytes 1, 2) reported first", 255,
            {{B::AwaitLaterFirst, 2}, {B::Await}}, "RR"},
        {"256 and more DALI records unreported when frames go out: an older frame's answer has the byte", 0,
            {{B::Dali, 300}, {B::Answered, 129}, {B::Await}, {B::Await}}, "ER"},
        {"a run of 201 lost, then a frame still on the line at the first pass after it went out", 0,
            {{B::Await}, {B::Lose, 201}, {B::Dali, 201}, {B::AwaitOnTheLine}, {B::Await}}, "RRR"},
        // The answer would be read short, as an older frame's answer; but the
        // awaited frame, the newest, is followed one by one, and no older
        // frame followed has a record with its answer's byte to come: the
        // answer is placed by its byte.
        {"150 frames' records lost, then a frame whose own record is lost", 0,
            {{B::Await}, {B::Lose, 150}, {B::Unawaited, 150}, {B::Lose, 1}, {B::Await}, {B::Await}}, "RRR"},
        // An older frame's answer reported after the awaited frame went out
        // (the monitor ran far behind), then a long run lost up to the awaited
        // answer: the same reading, and never that older answer.
        {"an older frame's answer a wrap back reported last, everything after it lost", 0,
            {{B::Await}, {B::Answered, 1}, {B::Lose, 254}, {B::Dali, 254}, {B::Lose, 2}, {B::Await}, {B::Await}},
            "RER"},
        {"the same, that older answer reported while the awaited frame's report goes out", 0,
            {{B::Await}, {B::Answered, 1}, {B::Lose, 254}, {B::Dali, 254}, {B::Lose, 2}, {B::AwaitInTransfer},
                {B::Await}},
            "RER"},
        {"the same with the older frames' records reported before the awaited one goes out", 0,
            {{B::Dali, 300}, {B::Answered, 129}, {B::AwaitInTransfer}, {B::Await}}, "ER"},
        // The first frame's window reads the older records right; a drained
        // pass before the frame's own record must not take them for ones
        // numbered after it.
        {"a run of 180 lost up to the first frame, older records reported while it is on the line", 9,
            {{B::Dali, 30}, {B::Lose, 180}, {B::Dali, 180}, {B::AwaitOnTheLine}, {B::Await}}, "RR"},
        // Every record lost from the first frame on, past a drained pass: the
        // first record reported after it is newer than the frames given
        // before that pass, however far the first frame lies behind.
        {"150 frames lost from the first on, a drained pass, then a DALI record", 0,
            {{B::Lose, 150}, {B::Unawaited, 150}, {B::Pass}, {B::Dali, 1}, {B::Await}, {B::Await}}, "RR"},
        // Records 225 older than the first frame read as numbered after it;
        // the second frame, given right after the first one's answer, shows
        // that they were older.
        {"a run of 224 lost up to the first frame, two older records reported before it", 60,
            {{B::Dali, 2}, {B::Lose, 224}, {B::Dali, 224}, {B::Await}, {B::Await}, {B::Await}}, "RRR"},
        // The first record reported right after the first frame, in a pass
        // after a later frame went out: older than that frame, not a wrap on.
        {"first frame, a record after it, 210 lost, a frame given after, then the pass", 0,
            {{B::Unawaited, 1}, {B::Dali, 1}, {B::Lose, 210}, {B::Dali, 210}, {B::AwaitOnTheLine}, {B::Await}},
            "RR"},
        // Records read older than the first frame, every frame's records
        // lost for a while: later frames still get their answers.
        {"older records at the first frame, then frames whose records are lost", 0,
            {{B::Dali, 30}, {B::Lose, 2}, {B::AwaitOnTheLine}, {B::Lose, 150}, {B::Unawaited, 150}, {B::Pass},
                {B::Await}, {B::Await}},
            "MRR"},
        // Not when the first frame's own record came elsewhere (more than a
        // wrap of records was unreported when it went out).
        {"a thousand older records unreported at the first frame, a thousand after it", 1,
            {{B::Dali, 1020}, {B::Unawaited, 1}, {B::Dali, 1020}, {B::Pass}, {B::Await}, {B::Await}}, "RR"},
        // Older records reported only once the frame was given, the run
        // after them lost up to it (longer than Settled), the frame's own
        // record lost: its answer is not read a wrap ahead of it.
        {"older records reported after the frame, a run of 138 lost up to it, its own record lost", 0,
            {{B::Dali, 1}, {B::Report}, {B::Dali, 2}, {B::Lose, 138}, {B::Dali, 138}, {B::Lose, 1},
                {B::AwaitOnTheLine}, {B::Await}},
            "RR"},
        // Nothing reported since the first frame, all its records lost and a
        // wrap of indices made since: once a drained pass began after the
        // frames given so far were off the line, a DMX record is a later
        // frame's, not the first one's (whose byte the awaited answer has).
        {"every record lost from the first frame on, a late pass, then an answer with its byte", 0,
            {{B::Lose, 1}, {B::Unawaited, 1}, {B::Lose, 253}, {B::Dali, 253}, {B::LatePass}, {B::Lose, 1},
                {B::AwaitOnTheLine}, {B::Await}},
            "RR"},
        // The same with as many frames on the line before the awaited one as
        // are followed one by one: the oldest is given up for it, and a first
        // record is still read from the oldest frame whose records may come.
        {"the same, then the frames followed at most on the line, their records lost", 0,
            {{B::Lose, 1}, {B::Unawaited, 1}, {B::Lose, 253}, {B::Dali, 253}, {B::LatePass}, {B::Lose, VandrelRecordIndex::MaxOnLine},
                {B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Await}, {B::Await}},
            "RR"},
        // The same, then a frame followed and one whose first report failed,
        // their records lost: the untold one keeps a record's byte from
        // telling its frame, and the first record is read from the oldest
        // frame whose records may come, not from the first frame.
        {"the same, then a frame followed and one untold, their records lost", 0,
            {{B::Lose, 1}, {B::Unawaited, 1}, {B::Lose, 253}, {B::Dali, 253}, {B::LatePass}, {B::Lose, 2},
                {B::Unawaited, 1}, {B::Untold, 1}, {B::Await}, {B::Await}},
            "RR"},
        // The monitor far behind while more than a wrap is lost: an older
        // frame and the awaited one are both given a wrap short, and the
        // older frame's record is read at the awaited answer's count. The
        // records after it show it out of order, or (every record of the
        // awaited frame lost) the older frame still has a record with that
        // byte to come: the wait fails, never with the older frame's record.
        {"two frames given a wrap short, the older one's own record read at the awaited answer's count", 0,
            {{B::Await}, {B::Lose, 100}, {B::Dali, 300}, {B::Unawaited, 1}, {B::Lose, 253}, {B::Dali, 253},
                {B::Await}, {B::Await}},
            "RER"},
        {"the same, every record of the awaited frame lost", 0,
            {{B::Await}, {B::Lose, 100}, {B::Dali, 300}, {B::Unawaited, 1}, {B::Lose, 255}, {B::Dali, 253},
                {B::Await}, {B::Await}},
            "RER"},
        {"the same with the older frame answered: its answer read at the awaited answer's count", 0,
            {{B::Await}, {B::Lose, 100}, {B::Dali, 300}, {B::Answered, 1}, {B::Lose, 254}, {B::Dali, 254},
                {B::Await}, {B::Await}},
            "RER"},
        {"the same, every record of the awaited frame lost", 0,
            {{B::Await}, {B::Lose, 100}, {B::Dali, 300}, {B::Answered, 1}, {B::Lose, 256}, {B::Dali, 254},
                {B::Await}, {B::Await}},
            "RER"},
        // The same with as many frames given before them as are followed one
        // by one (given up for the newer ones, by byte from then on): the
        // awaited frame's own record read after the older one's shows it.
        {"the same, the older frame beyond those followed: the awaited frame's records come after", 0,
            {{B::Await}, {B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Lose, 100}, {B::Dali, 300},
                {B::Unawaited, 1}, {B::Lose, 253}, {B::Dali, 253}, {B::Await}, {B::Await}},
            "RER"},
        {"the same, every record of the awaited frame lost", 0,
            {{B::Await}, {B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Lose, 100}, {B::Dali, 300},
                {B::Unawaited, 1}, {B::Lose, 255}, {B::Dali, 253}, {B::Await}, {B::Await}},
            "RER"},
        // A run of more than a wrap lost across frames given meanwhile, then
        // records enough to read within Settled of the last of them, a wrap
        // short: they land on counts given to those frames, so they lay after
        // the run, and the awaited frame's own record and answer are its own.
        {"a run past a wrap lost across 90 frames given in it, 125 records after it", 0,
            {{B::Await}, {B::Lose, 180}, {B::Dali, 30}, {B::Unawaited, 90}, {B::Dali, 60}, {B::Dali, 125},
                {B::Pass}, {B::Await}, {B::Await}},
            "RRR"},
        // The same with more records after the run, read up to the last
        // frames' indices (beyond those followed one by one), more than a
        // reading window below the next frame: a wrap on from the record.
        {"the same, 194 records after the run", 0,
            {{B::Await}, {B::Lose, 180}, {B::Dali, 30}, {B::Unawaited, 90}, {B::Dali, 60}, {B::Dali, 194},
                {B::Pass}, {B::Await}, {B::Await}},
            "RRR"},
        // Nothing lost: an answered frame takes its own and its answer's
        // index, and another master's record the one after them; then as
        // many frames as are followed one by one, so that the answered one
        // is followed by byte. That record lies on no count given to a
        // frame, so a pass while a later frame is still on the line does not
        // read it a wrap short.
        {"an answered frame given up for newer ones, a DALI record right after its answer", 0,
            {{B::Answered, 1}, {B::Dali, 1}, {B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::AwaitOnTheLine},
                {B::Await}},
            "RR"},
        // The same with a frame untold since, whose records may have any byte.
        {"the same with an untold frame before the awaited one", 0,
            {{B::Answered, 1}, {B::Dali, 1}, {B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Untold, 1},
                {B::AwaitOnTheLine}, {B::Await}},
            "RR"},
        // The awaited answer's count shown right by a drained pass, its
        // records lost, then more than a wrap of DMX output beside it whose
        // records are lost up to the last few. Those frames are the newest,
        // followed one by one, and their records are placed by their bytes,
        // not read a wrap short: the one a wrap after the answer is never
        // taken for it, and no record of the awaited frame came. Those line
        // frames' records show its own lost: the loss (L), not "no answer".
        {"an awaited frame's records lost, a wrap of frames beside it, lost up to the last 17", 0,
            {{B::Await}, {B::Lose, 113}, {B::Begin}, {B::Dali, 1}, {B::Unawaited, 128}, {B::Pass}, {B::End},
                {B::Await}},
            "RLR"},
        // Frames followed one by one may lie more than a wrap apart, with
        // another master's records between them: an output frame's empty
        // answer slot with the awaited answer's byte is no record to come.
        {"an output frame a wrap before the awaited answer, another master's records between", 0,
            {{B::Unawaited, 1}, {B::Dali, 254}, {B::Await}}, "R"},
        // The awaited frame's records lost and, while it is awaited, a frame
        // given a wrap after it, the records between lost too: that frame's
        // own record, the first one reported, reads as the awaited answer.
        {"an awaited frame's records lost, the first one reported that of a frame given a wrap after", 0,
            {{B::Lose, 257}, {B::Begin}, {B::Dali, 255}, {B::Unawaited, 1}, {B::Pass}, {B::End}}, "E"},
        // Frames beyond those followed one by one, the one a wrap before the
        // awaited answer with its byte: once its record was read at its
        // count, nothing older with that byte is to come.
        {"a frame beyond those followed a wrap before the answer, its record reported", 0,
            {{B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Dali, 1}, {B::Unawaited, 128}, {B::Report},
                {B::Dali, 1}, {B::Await}, {B::Await}},
            "RR"},
        {"the same, that frame's record lost", 0,
            {{B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Dali, 1}, {B::Unawaited, 1}, {B::Lose, 1},
                {B::Unawaited, 127}, {B::Report}, {B::Dali, 1}, {B::Await}, {B::Await}},
            "ER"},
        // Two wraps of them: the oldest with the byte came, but a newer one
        // between it and the answer may still be recorded.
        {"the same two wraps before the answer, the record a wrap before it lost", 0,
            {{B::Unawaited, VandrelRecordIndex::MaxOnLine}, {B::Dali, 1}, {B::Unawaited, 129}, {B::Lose, 1},
                {B::Unawaited, 127}, {B::Report}, {B::Dali, 1}, {B::Await}, {B::Await}},
            "ER"},
        // A frame whose answer slot stayed empty, given before a drained
        // pass began, then given up for newer ones: its slot, with the
        // awaited answer's byte a wrap later, casts no doubt on the answer
        // (as for a frame still followed).
        {"an unanswered frame given before a drained pass, then beyond those followed", 0,
            {{B::Unanswered, 1}, {B::Pass}, {B::Unawaited, 127}, {B::Await}}, "R"},
        {"the same with nothing reported yet and older frames still on the line", 0,
            {{B::Lose, 130}, {B::Unawaited, 10}, {B::Begin}, {B::Dali, 1}, {B::Unawaited, 128}, {B::Pass},
                {B::End}, {B::Await}},
            "LR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        ScriptedBox box(c.start);
        EXPECT_EQ(box.run(index, c.steps), c.expected);
    }
}

// Every DMX record is a frame's still on the line, so its byte tells the
// frame when the count read is off by a wrap; but not while a frame whose
// indices nobody knows (its first report failed) may still be recorded: its
// late answer would be taken for the awaited frame's. The frames: T at 41
// (its records lost), U at 43 (told, untold, or untold and off the line
// before a late pass), 16 DALI records reported, 238 lost, the awaited frame
// at 299 (byte 43, as U's).
TEST(VandrelRecordIndex, AFrameWhoseIndicesAreUnknownKeepsItsBytesFromTellingOtherFrames)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    enum Frame { Told, Untold, UntoldThenLatePass };
    const struct
    {
        const char* name;
        Frame u;
        const char* expected;
    } cases[] = {
        {"U told: the awaited frame's records read a wrap short are its own", Told, "R"},
        {"U untold, its records late: never its answer", Untold, "E"},
        {"U untold, off the line and reported before a late pass", UntoldThenLatePass, "R"},
    };
    const auto goesOut = [](FedIndex& index, quint8 byte, bool told) {
        const Count floor = index.floor();
        index.dmxFrameGoesOut(std::chrono::seconds(10));
        if (told)
            return index.given(byte, floor, true);
        index.dmxFrameUntold();
        return Count(-1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        report(index, 0, 40, false);
        EXPECT_EQ(goesOut(index, 41, true), 41);
        goesOut(index, 43, c.u == Told);
        if (c.u == UntoldThenLatePass) {
            report(index, 43, 44);
            report(index, 45, 60, false);
            index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::hours(1));
        } else {
            report(index, 45, 60, false);
        }
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count frame = goesOut(index, 43, true);
        EXPECT_EQ(frame, 299);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        if (c.u != UntoldThenLatePass)
            report(index, 43, 44); // U's, late
        report(index, 299, 300);
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        const std::vector<Count> answers = taken(mutex, older);
        index.endAwait();
        EXPECT_EQ(outcomeOf(mutex, answers, 300), c.expected);
    }
}

} // namespace

namespace {

// The box records its frames in the order it gave them, a frame's own record
// before its answer: a DMX record that comes after the one read as the
// awaited answer and is not newer shows that one read a wrap off. Here X's
// own record (count 41, a drained pass since X was given) comes after 250
// newer DALI records and reads as the awaited frame's answer (297, the same
// byte); the awaited frame's own record follows it.
TEST(VandrelRecordIndex, ARecordNotNewerAfterTheOneReadAsTheAnswerShowsItReadWrong)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    FedIndex index;
    report(index, 0, 40, false);
    Count floor = index.floor();
    index.dmxFrameGoesOut(std::chrono::seconds(10));
    EXPECT_EQ(index.given(41, floor, false), 41);
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
    report(index, 43, 295, false);
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    floor = index.floor();
    index.dmxFrameGoesOut(std::chrono::seconds(10));
    const Count frame = index.given(40, floor, true);
    ASSERT_EQ(frame, 296);
    const int older = index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    report(index, 41, 41); // X's, late
    report(index, 296, 297);
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
    const std::vector<Count> answers = taken(mutex, older);
    index.endAwait();
    EXPECT_TRUE(answers.empty());
    EXPECT_NE(mutex.feedEndStatus(), 0);
}

} // namespace

namespace {

// The box's own Dorvane controller records its frame as soon as it has
// answered, while line frames given before it may still be on the line: the
// line frames' own records, coming after the awaited answer though older, are
// no sign of a wrong reading (nor is the index byte of an unanswered followed
// frame's answer, which the box never records). Two line frames keep their
// order, and the same record then shows the answer read a wrap off.
TEST(VandrelRecordIndex, EachPortRecordsInItsOwnOrder)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    // Line frames ahead: one, more than the index follows one by one, and 130
    // of which the last 60 are still queued on the line when the box's own
    // controller records its frame; then another master's records.
    // `after`: line frames given after the awaited frame's records came and
    // before the queued ones', enough to push both out of those followed
    // one by one (the awaited frame's port is known all the same).
    const struct
    {
        int ahead;
        int queued;
        int after;
    } lines[] = {{1, 1, 0}, {70, 1, 0}, {130, 60, 0}, {1, 1, 70}};
    for (const auto& [ahead, queued, after] : lines) {
        for (const bool ownPort : {true, false}) {
            // (Beyond the frames followed, only the overtaking that the box's
            // own controller does is asked about.)
            if ((ahead > 1 || after > 0) && !ownPort)
                continue;
            SCOPED_TRACE(testing::Message() << (ownPort ? "awaited frame for the box's own controller"
                                                        : "awaited line frame")
                                            << ", " << ahead << " line frames ahead, " << queued
                                            << " still queued, " << after << " given after");
            FedIndex index;
            report(index, 0, 40, false);
            for (int k = 0; k < ahead; ++k) {
                const Count floor = index.floor();
                index.dmxFrameGoesOut(std::chrono::milliseconds(200)); // DMX output, on the line
                EXPECT_EQ(index.given(quint8((41 + 2 * k) & 0xFF), floor, false), 41 + 2 * k);
            }
            proto::PacketMutex mutex(0, false);
            beginDmxAwait(index, mutex);
            const Count floor = index.floor();
            itf::VandrelDmxLine::Timing timing(std::chrono::milliseconds(1));
            timing.answer = std::chrono::milliseconds(131);
            timing.ownPort = ownPort;
            index.dmxFrameGoesOut(timing);
            const Count frame = index.given(quint8((41 + 2 * ahead) & 0xFF), floor, true);
            ASSERT_EQ(frame, 41 + 2 * ahead);
            const int older = index.awaitAnswer(frame + 1);
            mutex.expectIndex(int((frame + 1) & 0xFF));
            // The line frames ahead but the queued ones carried; then the
            // awaited frame and its answer; then the queued line frames.
            for (int k = 0; k + queued < ahead; ++k)
                report(index, 41 + 2 * k, 41 + 2 * k);
            report(index, frame, frame + 1);
            for (int k = 1; k <= after; ++k) {
                const Count next = index.floor();
                index.dmxFrameGoesOut(std::chrono::milliseconds(200));
                EXPECT_EQ(index.given(quint8(next & 0xFF), next, false), frame + 2 * k);
            }
            for (int k = ahead - queued; k < ahead; ++k)
                report(index, 41 + 2 * k, 41 + 2 * k);
            for (int k = 1; k <= after; ++k)
                report(index, frame + 2 * k, frame + 2 * k);
            report(index, frame + 2 + 2 * after, frame + 6 + 2 * after, false);
            index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
            const std::vector<Count> answers = taken(mutex, older);
            index.endAwait();
            if (ownPort) {
                EXPECT_EQ(answers, std::vector<Count> {frame + 1});
                EXPECT_EQ(mutex.feedEndStatus(), 0);
            } else {
                EXPECT_TRUE(answers.empty());
                EXPECT_NE(mutex.feedEndStatus(), 0);
            }
        }
    }
}

// DMX output with long frames queues on the line, and the box's own
// controller records a frame given after 130 of them while the last 60 are
// still queued; then an awaited line frame and its answer, and another
// master's records. The queued frames' records, older than the one recorded
// ahead of them, are read at their own counts, never a wrap ahead (which
// would put the count reported a wrap past the awaited frame's and fail it).
TEST(VandrelRecordIndex, LineRecordsOvertakenByTheOwnControllersAreNotReadAWrapAhead)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    const int frames = 130;
    const int queued = 60;
    FedIndex index;
    report(index, 0, 40, false);
    for (int k = 0; k < frames; ++k)
        givenFrame(index, 41 + 2 * k, false, false);
    const Count own = 41 + 2 * frames;
    givenFrame(index, own, true, false);
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    const Count frame = own + 2;
    givenFrame(index, frame, false, true);
    const int older = index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    for (int k = 0; k < frames - queued; ++k)
        report(index, 41 + 2 * k, 41 + 2 * k);
    report(index, own, own);
    for (int k = frames - queued; k < frames; ++k)
        report(index, 41 + 2 * k, 41 + 2 * k);
    report(index, frame, frame + 1);
    report(index, frame + 2, frame + 6, false);
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
    EXPECT_EQ(taken(mutex, older), std::vector<Count> {frame + 1});
    EXPECT_EQ(mutex.feedEndStatus(), 0);
    index.endAwait();
}

// A line frame queued with a long break, a line frame whose index is not
// known (its first report failed, so bytes tell no frame), then the box's own
// controller's frames, recorded at once, more than the reading's window of
// them. The queued frame's record comes behind them, while another frame's
// report goes out, or after the records of an own controller's frame whose
// index is not known either: it is that queued frame's, not one a wrap
// ahead, and the frames given after it keep their counts.
TEST(VandrelRecordIndex, AQueuedLineRecordReportedBehindNewerOnesIsNotReadAWrapAhead)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    for (const bool whileGoingOut : {true, false}) {
        SCOPED_TRACE(whileGoingOut ? "while a frame goes out" : "after an untold frame's records");
        FedIndex index;
        report(index, 0, 40, false);
        givenFrame(index, 41, false, false);
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        index.dmxFrameUntold(); // the box numbers it 43 and 44
        for (VandrelRecordIndex::Count own = 45; own <= 103; own += 2) {
            givenFrame(index, own, true, false);
            report(index, own, own);
        }
        itf::VandrelDmxLine::Timing timing(std::chrono::milliseconds(5));
        timing.ownPort = true;
        if (whileGoingOut) {
            const VandrelRecordIndex::Count floor = index.floor();
            index.dmxFrameGoesOut(timing);
            report(index, 41, 41); // the queued frame's
            EXPECT_EQ(index.given(105, floor, false), 105);
        } else {
            index.dmxFrameGoesOut(timing);
            index.dmxFrameUntold(); // the box numbers it 105 and 106, and answers it
            report(index, 105, 106);
            givenFrame(index, 107, true, false);
            report(index, 107, 107);
            report(index, 41, 41); // the queued frame's
        }
        givenFrame(index, 109, true, false);
    }
}

// Line frames queued behind a long break, one of them untold (its first
// report failed), while another master's DALI records are numbered and
// reported, more than the reading's window of them. The untold frame's
// records come late, far behind the highest: they lie between the counts
// given around it, not a wrap ahead, and the awaited answer after them is
// known, and so is the count of a frame given after them. So too when a
// line frame went out untold since the last one given: queued behind the
// awaited one, it is recorded after it, and the late records are not its;
// and when a frame for the box's own controller went out untold since: its
// record comes at once, numbered after every record reported when it went
// out, never a wrap below them.
TEST(VandrelRecordIndex, AnUntoldLineFramesLateRecordsLieBetweenTheFramesGivenAroundIt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    const struct
    {
        const char* name;
        int dali;        // another master's records reported before the late ones
        bool untold;     // the frame between the queued one and the awaited one is untold
        std::vector<Count> expected;
        bool untoldSince = false; // a line frame went out untold before the late records came
        bool sinceOwnPort = false; // that frame is for the box's own controller
    } cases[] = {
        {"untold, 44 newer records ahead of its own", 44, true, {46}},
        {"untold, 200 newer records ahead of its own", 200, true, {46}},
        {"told, 44 newer records ahead of its own", 44, false, {46}},
        {"untold, 44 newer records ahead, a line frame untold since", 44, true, {46}, true},
        {"untold, 44 newer records ahead, an own controller's frame untold since", 44, true, {46}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        report(index, 0, 40, false);
        givenFrame(index, 41, false, false);
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        if (c.untold)
            index.dmxFrameUntold(); // the box numbers it 43 and 44, and answers it
        else
            EXPECT_EQ(index.given(43, 41 + 2, false), 43);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        givenFrame(index, 45, false, true);
        const int older = index.awaitAnswer(46);
        mutex.expectIndex(46);
        report(index, 47, 46 + c.dali, false);
        if (c.untoldSince) {
            itf::VandrelDmxLine::Timing since(std::chrono::milliseconds(200));
            since.ownPort = c.sinceOwnPort;
            index.dmxFrameGoesOut(since);
            index.dmxFrameUntold(); // the box numbers it 47 + dali and 48 + dali
        }
        report(index, 41, 41);
        report(index, 43, c.untold ? 44 : 43);
        // output beside the wait keeps its count
        givenFrame(index, 47 + c.dali + (c.untoldSince ? 2 : 0), false, false);
        report(index, 45, 46);
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        EXPECT_EQ(taken(mutex, older), c.expected);
        EXPECT_EQ(mutex.feedEndStatus(), 0);
        index.endAwait();
    }
}

// The first frames since the box was opened: a line frame, untold or told,
// then the first one given at 112 and the awaited one at 145, the box having
// lost every record up to the awaited answer, which is the first reported
// (after a drained pass that showed nothing).
// With an untold frame older than the first one given, that record may be
// its answer (numbered before 112, a wrap below) or the awaited one: the
// answer cannot be told. With that frame told, it is the answer.
TEST(VandrelRecordIndex, AFirstRecordThatMayBeAnOlderUntoldFramesPutsTheAnswerInDoubt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    for (const bool untold : {true, false}) {
        SCOPED_TRACE(untold ? "untold before the first frame given" : "told");
        FedIndex index;
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        if (untold)
            index.dmxFrameUntold();
        else
            EXPECT_EQ(index.given(110, 0, true), 110);
        givenFrame(index, 112, false, false);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        givenFrame(index, 145, false, true);
        const int older = index.awaitAnswer(146);
        mutex.expectIndex(146);
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1)); // nothing yet
        report(index, 146, 146); // its own record lost
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        const std::vector<VandrelRecordIndex::Count> answers = taken(mutex, older);
        index.endAwait();
        EXPECT_EQ(outcomeOf(mutex, answers, 146), untold ? "E" : "R");
    }
}

// The first frames since the box was opened: a line frame whose index is not
// known (its first report failed) is queued with a long break while the box's
// own controller records the frames given after it at once, more than the
// reading's window of them. Its records come late, far behind the highest:
// they are read as that older frame's, not a wrap ahead, and the awaited
// frame's answer after them is still known, its own record lost.
TEST(VandrelRecordIndex, AnUntoldLineFrameFirstReportsBehindTheOwnControllersFrames)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    for (const int ownFrames : {10, 20}) {
        FedIndex index;
        itf::VandrelDmxLine::Timing untold(std::chrono::milliseconds(200));
        index.dmxFrameGoesOut(untold);
        index.dmxFrameUntold(); // the box numbers it 150 and 151
        for (int k = 0; k < ownFrames; ++k) {
            givenFrame(index, 152 + 2 * k, true, false);
            report(index, 152 + 2 * k, 152 + 2 * k);
        }
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count frame = 152 + 2 * ownFrames;
        givenFrame(index, frame, false, true);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        report(index, 150, 151);
        report(index, frame + 1, frame + 1); // its own record lost
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        EXPECT_EQ(taken(mutex, older), std::vector<Count> {frame + 1}) << ownFrames << " frames ahead";
        EXPECT_EQ(mutex.feedEndStatus(), 0) << ownFrames << " frames ahead";
        index.endAwait();
    }
}

// A frame whose first report failed is numbered by the box between the
// frames given before and after it. Rows: records of an awaited line frame,
// the first since the box was opened, reported first of all (every older
// one lost) once the untold frames that went out before anything was
// given could no longer be recorded; and queued line frames' records
// coming far behind the own controller's, with an untold frame between
// them (its bytes lie between its neighbours', so the line records'
// bytes still tell their frames). The awaited answer is taken ("R"), never
// missed ("M") for a count read a wrap off.
TEST(VandrelRecordIndex, AnUntoldFramesRecordsLieBetweenTheFramesGivenAroundIt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    const auto goesOut = [](FedIndex& index, itf::VandrelDmxLine::Timing timing, bool ownPort, int byte,
                             bool awaited) {
        timing.ownPort = ownPort;
        const Count floor = index.floor();
        index.dmxFrameGoesOut(timing);
        if (byte < 0) {
            index.dmxFrameUntold();
            return Count(-1);
        }
        return index.given(quint8(byte), floor, awaited);
    };
    const auto outcome = [](FedIndex& index, proto::PacketMutex& mutex, Count answer, int older) {
        index.passCompleted(VandrelRecordIndex::Clock::now() + 1ms);
        const std::string got = outcomeOf(mutex, taken(mutex, older), answer);
        index.endAwait();
        return got;
    };
    {
        SCOPED_TRACE("the first frames since the box was opened, an untold one before any was given");
        FedIndex index;
        goesOut(index, 20ms, false, -1, false); // 253, 254
        EXPECT_EQ(goesOut(index, 200ms, true, 255, false), 255);
        goesOut(index, 10s, true, -1, true); // 257, 258: its records may come for a while
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count frame = goesOut(index, 10s, false, 5, true);
        EXPECT_EQ(frame, 261);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        // The first untold frame's records were due: none is to come.
        index.passCompleted(VandrelRecordIndex::Clock::now() + 1s);
        report(index, frame, frame + 1);
        EXPECT_EQ(outcome(index, mutex, frame + 1, older), "R");
    }
    {
        SCOPED_TRACE("queued line frames' records behind the own controller's, an untold frame between");
        FedIndex index;
        report(index, 0, 40, false);
        for (Count own = 41; own < 81; own += 2)
            EXPECT_EQ(goesOut(index, 200ms, false, int(own), false), own);
        goesOut(index, 200ms, false, -1, false); // 81, 82
        for (Count own = 83; own < 123; own += 2) {
            EXPECT_EQ(goesOut(index, 200ms, true, int(own), false), own);
            report(index, own, own);
        }
        // The first queued line frame's record, far below the highest, comes
        // while the next frame's first report goes out (its index not known yet).
        itf::VandrelDmxLine::Timing next(200ms);
        next.ownPort = true;
        const Count floor = index.floor();
        index.dmxFrameGoesOut(next);
        report(index, 41, 41);
        EXPECT_EQ(index.given(123, floor, false), 123);
        report(index, 123, 123);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count frame = goesOut(index, 200ms, false, 125, true);
        EXPECT_EQ(frame, 125);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        for (Count own = 43; own < 83; own += 2)
            report(index, own, own);
        report(index, frame, frame + 1);
        EXPECT_EQ(outcome(index, mutex, frame + 1, older), "R");
    }
}

using AnswerTaken = std::pair<std::vector<VandrelRecordIndex::Count>, int>;

// An awaited frame given `own`; the records from `reportedFrom` up to its
// answer are reported, then a drained pass begins after its time on the line:
// what reached its sender, and how its feed ended.
AnswerTaken awaitedAndReported(FedIndex& index, VandrelRecordIndex::Count own, VandrelRecordIndex::Count reportedFrom)
{
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    givenFrame(index, own, false, true);
    const int older = index.awaitAnswer(own + 1);
    mutex.expectIndex(int((own + 1) & 0xFF));
    report(index, reportedFrom, own + 1);
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::seconds(3));
    AnswerTaken outcome {taken(mutex, older), mutex.feedEndStatus()};
    index.endAwait();
    return outcome;
}

// The same first frames, their records lost: once a drained pass began after
// the untold frame's records were due, none of them is to come, and a frame
// untold later (for the own controller) keeps only its own in doubt. The
// awaited frame's answer, its own record lost, is its answer, not a record
// older than the first frame.
TEST(VandrelRecordIndex, AnUntoldFirstFramesRecordsAreNotAwaitedPastTheirTime)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    FedIndex index;
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
    index.dmxFrameUntold(); // the box numbers it 85 and 86
    for (Count own = 87; own < 87 + 2 * 20; own += 2)
        givenFrame(index, own, true, false); // more than the reading's window above the first
    index.passCompleted(VandrelRecordIndex::Clock::now() + 2s); // nothing came: every record was lost
    itf::VandrelDmxLine::Timing ownPort(200ms);
    ownPort.ownPort = true;
    index.dmxFrameGoesOut(ownPort);
    index.dmxFrameUntold(); // 127 and 128
    // its own record lost
    EXPECT_EQ(awaitedAndReported(index, 129, 130), AnswerTaken({130}, 0));
}

// A frame whose first report failed went out after the first frame left the
// line, before the frames followed now: nothing reported yet, its records are
// the oldest to come, and a first record is read from below it, not a wrap
// above the frames followed (where the awaited answer would be passed over).
TEST(VandrelRecordIndex, AnUntoldFrameOlderThanTheFramesFollowedIsReadBelowThem)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using namespace std::chrono_literals;
    FedIndex index;
    givenFrame(index, 0, false, false);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 2s); // its records were lost
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
    index.dmxFrameUntold(); // the box numbers it 2 and 3
    givenFrame(index, 4, false, false);
    EXPECT_EQ(awaitedAndReported(index, 6, 2), AnswerTaken({7}, 0));
}

// A frame given behind others is carried only once they are: when it can be
// on the line counts their line time, and moves on from a record that shows
// one of them carried (an awaited one keeps the line for its answer window
// after its own record).
TEST(VandrelRecordIndex, AFramesLineTimeFollowsTheFramesAheadOfIt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    FedIndex index;
    report(index, 0, 40, false);
    const auto before = VandrelRecordIndex::Clock::now();
    itf::VandrelDmxLine::Timing awaited(200ms);
    awaited.answer = 100ms;
    Count floor = index.floor();
    index.dmxFrameGoesOut(awaited);
    const Count first = index.given(41, floor, true);
    for (int frame = 0; frame < 2; ++frame) {
        floor = index.floor();
        index.dmxFrameGoesOut(200ms);
        index.given(quint8(floor & 0xFF), floor, false);
    }
    floor = index.floor();
    index.dmxFrameGoesOut(10ms);
    const Count last = index.given(quint8(floor & 0xFF), floor, true);
    // A frame's answer comes only once the line carried the frame itself.
    EXPECT_GE(index.lineOverAt(first), before + 200ms);
    EXPECT_GE(index.lineOverAt(last), before + 300ms + 400ms + 10ms);
    const auto carried = VandrelRecordIndex::Clock::now();
    report(index, first, first); // the first frame carried: its answer window follows
    const auto recorded = VandrelRecordIndex::Clock::now();
    EXPECT_GE(index.lineOverAt(last), carried + 100ms + 400ms + 10ms);
    EXPECT_LE(index.lineOverAt(last), recorded + 100ms + 400ms + 10ms);
}

} // namespace

namespace {

// The box records a line frame once carried, its answer after it: the
// awaited frame's own record restarts the answer window (a box that says
// nothing when nobody answers would otherwise be judged quiet by passes that
// began while the frame was still on the line). Before that record came, no
// quiet pass closes the window at all: only the guard here, and the index
// once the record was due (see Records/UnansweredDmxFrame).
TEST(VandrelRecordIndex, TheAwaitedFramesOwnRecordRestartsTheAnswerWindow)
{
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    for (const bool ownRecord : {false, true}) {
        SCOPED_TRACE(ownRecord ? "its own record came" : "nothing came");
        StepClock clock;
        FedIndex index;
        report(index, 0, 40, false);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count floor = index.floor();
        index.dmxFrameGoesOut(1ms);
        const Count frame = index.given(41, floor, true);
        index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        mutex.armQuietWindow();
        const auto armed = VandrelRecordIndex::Clock::now();
        clock.advance(10ms);
        if (ownRecord)
            report(index, frame, frame); // the window runs to 60 ms now
        mutex.passCompleted(armed + 50ms);
        proto::PacketMutex::WaitRule rule;
        rule.quietPasses = 1;
        rule.window = 50ms;
        rule.guard = rule.backstop = VandrelRecordIndex::Clock::now(); // no waiting here
        EXPECT_EQ(mutex.waitForAnswer(rule),
            ownRecord ? proto::PacketMutex::WAIT_BACKSTOP : proto::PacketMutex::WAIT_GUARD);
        index.endAwait();
    }
}

// The bus clock stood in for while a DMX sender waits: it moves on to the
// monitor's next pass (every 5 ms from the start, bringing the records laid
// out for it, then draining the box), or to the wait's deadline past the last.
class ScriptedPasses : public proto::BusClock::Source
{
public:
    using time_point = proto::BusClock::time_point;
    using Records = std::function<void(std::chrono::milliseconds at)>;

    ScriptedPasses(
        FedIndex& index, proto::PacketMutex& mutex, Records records, std::chrono::milliseconds until)
        : _index(index)
        , _mutex(mutex)
        , _records(std::move(records))
        , _until(until)
        , _start(proto::BusClock::now())
        , _now(_start)
    {
        proto::BusClock::setSource(this);
    }
    ~ScriptedPasses() override { proto::BusClock::setSource(nullptr); }
    ScriptedPasses(const ScriptedPasses&) = delete;
    ScriptedPasses& operator=(const ScriptedPasses&) = delete;

    time_point now() override { return _now; }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>& lock, time_point deadline) override
    {
        const auto next = _start + _next;
        if (_next > _until || next > deadline) {
            _now = std::max(_now, deadline);
            return;
        }
        _now = next;
        _next += std::chrono::milliseconds(5);
        lock.unlock();
        _records(elapsed());
        _index.passCompleted(_now);
        _mutex.passCompleted(_now);
        lock.lock();
    }
    std::chrono::milliseconds elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(_now - _start);
    }

private:
    FedIndex& _index;
    proto::PacketMutex& _mutex;
    const Records _records;
    const std::chrono::milliseconds _until;
    const time_point _start;
    time_point _now;
    std::chrono::milliseconds _next {5};
};

struct UnansweredCase
{
    const char* name;
    bool timeoutEvents;          // the box records a time-out event (none comes here: it stopped reporting)
    int frameAheadRecordedMs;    // the output frame's own record comes then (-1: never)
    int ownRecordedMs;           // the awaited frame's own record comes then (-1: never)
    const char* verdict;         // what the wait ends with, and when (ms from the frames going out)
    bool aheadOwnPort = false;   // the frame ahead is for the box's own Dorvane controller
    bool silent = false;         // an awaited frame before went unreported past the bound, nothing since
    bool recordInEarlierWait = false; // a record came while that earlier frame was awaited
    int burstBefore = 0; // output frames given and recorded before, with no drained pass since
    // The box opened anew: nothing reported yet, a line frame whose first
    // report failed went out first, then one for the own controller (its
    // records lost); the box numbered 40 records meanwhile, all lost, before
    // the frame ahead.
    bool untoldFirst = false;
};

void PrintTo(const UnansweredCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnansweredDmxFrame : public ::testing::TestWithParam<UnansweredCase>
{
};

// The wait over the order `c` lays out: its verdict, and when (ms from the frames going out).
std::string unansweredVerdict(const UnansweredCase& c)
{
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    constexpr int WindowMs = 36;
    // The box feeds its account, then the index, which reads the account.
    FedIndex index;
    const auto reported = [&](Count first, Count last, bool dmx = true) {
        for (Count c = first; c <= last; ++c)
            index.takeRecord(*record(c, dmx));
    };
    Count output = -1; // the frame ahead
    Count frame = -1;  // the awaited frame
    const auto records = [&](std::chrono::milliseconds at) {
        if (at.count() == c.frameAheadRecordedMs)
            reported(output, output);
        if (at.count() == c.ownRecordedMs)
            reported(frame, frame);
    };
    proto::PacketMutex mutex(0, false);
    // Installed before any frame goes out: the line's account reads the
    // scripted clock from the first frame on, so the verdict's milliseconds
    // count from the frames going out however long the host took meanwhile.
    ScriptedPasses passes(index, mutex, records, 4000ms);
    if (c.untoldFirst) {
        index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
        index.dmxFrameUntold();
        itf::VandrelDmxLine::Timing own(200ms);
        own.ownPort = true;
        index.dmxFrameGoesOut(own);
        index.given(2, index.floor(), false);
    } else {
        reported(0, 40, false);
    }
    if (c.silent) {
        // An earlier awaited frame whose wait the guard ended, no record since.
        proto::PacketMutex earlier(0, false);
        index.beginAwait(&earlier);
        if (c.recordInEarlierWait)
            reported(41, 41, false);
        index.awaitedFrameUnreported();
        index.endAwait();
    }
    for (int i = 0; i < c.burstBefore; ++i) {
        // A monitor that polls without draining the box: each frame's own
        // record comes, but no pass lets the frames leave the followed ones.
        const Count floor = index.floor();
        index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
        const Count given = index.given(quint8(floor & 0xFF), floor, false);
        reported(given, given);
    }
    beginDmxAwait(index, mutex);
    Count floor = index.floor();
    itf::VandrelDmxLine::Timing ahead(200ms);
    ahead.ownPort = c.aheadOwnPort;
    index.dmxFrameGoesOut(ahead);
    output = index.given(quint8((floor + (c.untoldFirst ? 40 : 0)) & 0xFF), floor, false);
    floor = index.floor();
    itf::VandrelDmxLine::Timing awaited(200ms);
    awaited.answer = std::chrono::milliseconds(WindowMs);
    index.dmxFrameGoesOut(awaited);
    frame = index.given(quint8(floor & 0xFF), floor, true);
    index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    mutex.armQuietWindow();
    itf::VandrelAnswerWait wait(mutex, c.timeoutEvents, WindowMs, 5, "DMX frame");
    wait.countFrom(index.lineOverAt(frame));
    std::string verdict;
    switch (wait.next()) {
    case itf::VandrelAnswerWait::RECORD:
        verdict = "a record";
        break;
    case itf::VandrelAnswerWait::NO_ANSWER:
        verdict = "no answer";
        break;
    case itf::VandrelAnswerWait::FAILED:
        verdict = "failed " + std::to_string(wait.status());
        break;
    }
    index.endAwait();
    return verdict + " at " + std::to_string(passes.elapsed().count());
}

// An output frame and an awaited frame nobody answers go out together; each
// may keep the line 200 ms (the longest break the box may use), the awaited
// one 36 ms more for its answer window. The line's account puts the awaited
// frame's window at 400 ms, but records overtake that estimate: the
// window counts from the awaited frame's own record (the line carried it
// then), and from the output frame's own record plus the awaited frame's
// line time; never from the estimate and the record together. The guard of a
// box that stopped reporting moves back with it.
TEST_P(UnansweredDmxFrame, TheVerdictCountsFromWhatTheRecordsShow)
{
    EXPECT_EQ(unansweredVerdict(GetParam()), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(Records, UnansweredDmxFrame,
    // The awaited frame's own record never comes: the box made it once the
    // line carried the frame, so by the time its records were due as the
    // line's account has it (400 + 36 + 25 ms, or 225 + 36 + 25 once the
    // frame ahead was recorded), it was lost, and its answer may have been
    // lost with it: the loss (-6), on either box, never "no answer" (a box
    // that says nothing when nobody answered closes its window only on
    // quiet passes after that record), nor a wait for the bound.
    ::testing::Values(UnansweredCase {"quiet_no_record", false, -1, -1, "failed -6 at 465"},
        // 25 + 36 ms: not a window longer by the estimate's lead
        UnansweredCase {"quiet_own_record", false, 25, 25, "no answer at 65"},
        UnansweredCase {"quiet_own_record_alone", false, -1, 25, "no answer at 65"},
        // The output frame's record pulls the estimate back
        UnansweredCase {"quiet_frame_ahead_recorded", false, 25, -1, "failed -6 at 290"},
        // The same beyond the frames followed one by one (a burst before,
        // its records come while no pass drained the box): the line's
        // account still holds the frame ahead, and its record pulls it back.
        UnansweredCase {"quiet_frame_ahead_recorded_unfollowed", false, 25, -1, "failed -6 at 290", false, false,
            false, itf::VandrelRecordIndex::MaxOnLine},
        UnansweredCase {"events_no_record", true, -1, -1, "failed -6 at 465"},
        UnansweredCase {"events_own_record", true, 25, 25, "failed -6 at 3065"},
        UnansweredCase {"events_frame_ahead_recorded", true, 25, -1, "failed -6 at 290"},
        // 200 + 36 + 25 ms: the box's own controller leaves the line to the line frames
        UnansweredCase {"quiet_own_port_frame_ahead", false, -1, -1, "failed -6 at 265", true},
        // The box reports nothing since an earlier frame went unreported past
        // the bound: the first drained pass once the records were due (400 +
        // 36 + 25 ms) ends it, not the bound again.
        UnansweredCase {"events_box_silent_no_record", true, -1, -1, "failed -6 at 465", false, true},
        UnansweredCase {"events_box_silent_then_a_record", true, 25, -1, "failed -6 at 290", false, true},
        UnansweredCase {"events_record_before_the_silence", true, -1, -1, "failed -6 at 465", false, true, true},
        UnansweredCase {"quiet_box_silent", false, -1, -1, "failed -6 at 465", false, true},
        // A frame untold before the first one given may still be recorded
        // (older than the first), but the frame ahead's record, read as its
        // own, pulls the estimate back all the same (200 ms more for the
        // untold frame ahead of it): its verdict is not the estimate's.
        UnansweredCase {"quiet_frame_ahead_recorded_after_an_untold_first_frame", false, 25, -1, "failed -6 at 290",
            false, false, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });


// A box that says nothing when nobody answers leaves the awaited frame's
// answer slot empty then: the slot alone missing is "no answer". Where a
// record above it came and an index between the two never came that no
// frame's record may still fill, the loss may have begun at the slot: the
// answer may have been made and lost.
TEST(VandrelRecordIndex, AnAnswerSlotIsShownLostOnlyWithALossBesideIt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    enum Next { Dali, Line }; // after the awaited frame (count 41): a DALI record, or a line frame given
    const struct
    {
        const char* name;
        std::vector<Next> after;       // what the box numbered after the awaited frame's two indices
        std::vector<int> reported;     // which of those (by position) came; the awaited frame's own always
        bool lost;
        // the line frames' chains reached the box 20 s late (a busy host), and
        // a drained pass began 10 s on, before their line time counted from then
        bool lateChains = false;
    } cases[] = {
        {"nothing above the slot came", {Dali}, {}, false},
        {"the slot alone empty", {Dali, Dali}, {0, 1}, false},
        {"a DALI record after the slot never came, a later one did", {Dali, Dali}, {1}, true},
        {"a line frame after it still on the line, a DALI record after that came", {Line, Dali}, {1}, false},
        {"that line frame's own record never came, a later line frame's did", {Line, Line}, {1}, true},
        {"a line frame after it whose chain came late still on the line at a pass", {Line, Dali}, {1}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        report(index, 0, 40, false);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        givenFrame(index, 41, false, true);
        index.awaitAnswer(42);
        report(index, 41, 41);
        Count next = 43;
        std::vector<Count> counts;
        std::vector<bool> dmx;
        for (const Next n : c.after) {
            counts.push_back(next);
            dmx.push_back(n == Line);
            if (n == Line) {
                givenFrame(index, next, false, false);
                if (c.lateChains) {
                    const auto chainEnd = VandrelRecordIndex::Clock::now() + 20s;
                    index.lineAccount->dmxFrameGiven(quint8(next & 0xFF), true, chainEnd);
                }
                next += 2;
            } else {
                ++next;
            }
        }
        for (const int k : c.reported)
            report(index, counts[size_t(k)], counts[size_t(k)], dmx[size_t(k)]);
        if (c.lateChains)
            index.passCompleted(VandrelRecordIndex::Clock::now() + 10s);
        EXPECT_EQ(index.answerSlotLost(), c.lost);
        index.endAwait();
    }
}

// The box opened anew while its line still carried DMX frames given before
// (output beside, say): it records them once carried, after the priming
// drained it, so their records come in the new feed, older than every frame
// given in it. An awaited frame nobody answers goes out first (24; its
// answer slot 25 stays empty); the earlier frames' records come before its
// own: as the first records, behind another master's records numbered after
// it (an output frame given right after it), or after a record numbered
// before it. They are read below the awaited frame, never a wrap ahead: its
// empty slot shows no loss ("no answer" is right, not -6), and the frame
// given next gets the count past the highest.
TEST(VandrelRecordIndex, FramesTheBoxCarriedWhenOpenedAnewAreOlderThanTheFirstGiven)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    const struct
    {
        const char* name;
        // runs of records (first and last count, DMX) reported before its own
        std::vector<std::tuple<Count, Count, bool>> before;
        Count next; // the count the next frame is given
        bool output = false; // an output frame given 26 right after it, recorded after its own
    } cases[] = {
        {"an earlier frame's record first", {{22, 22, true}}, 26},
        {"two earlier frames' records first", {{20, 20, true}, {22, 22, true}}, 26},
        {"behind more records numbered after the frames given than the reading's window",
            {{28, 72, false}, {22, 22, true}}, 73, true},
        {"after a record numbered before the awaited frame", {{10, 10, false}, {22, 22, true}}, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        givenFrame(index, 24, false, true);
        index.awaitAnswer(25);
        if (c.output)
            givenFrame(index, 26, false, false);
        for (const auto& [first, last, dmx] : c.before)
            report(index, first, last, dmx);
        report(index, 24, 24);
        if (c.output)
            report(index, 26, 26);
        EXPECT_FALSE(index.answerSlotLost());
        index.endAwait();
        givenFrame(index, c.next, false, false);
    }
    {
        // The earlier frame's record comes while the awaited frame's first
        // report goes out (its index not known yet) behind an output frame
        // given first: a line frame queued behind one still to be recorded,
        // so the record is not its.
        SCOPED_TRACE("while the awaited frame goes out behind an output frame");
        FedIndex index;
        givenFrame(index, 24, false, false);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count floor = index.floor();
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        report(index, 22, 22);
        EXPECT_EQ(index.given(26, floor, true), 26);
        index.awaitAnswer(27);
        report(index, 24, 24);
        report(index, 26, 26);
        EXPECT_FALSE(index.answerSlotLost());
        index.endAwait();
        givenFrame(index, 28, false, false);
    }
    {
        // A busy host: the output frame's own record comes while it still
        // goes out (before its count is known), and so do the awaited frame's
        // records after it. The output frame was recorded: the awaited
        // frame queues behind nothing, and its records are its own.
        SCOPED_TRACE("records that come while their frames go out");
        FedIndex index;
        givenFrame(index, 24, false, false);
        report(index, 24, 24);
        Count floor = index.floor();
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        report(index, 26, 26);
        EXPECT_EQ(index.given(26, floor, false), 26);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        floor = index.floor();
        index.dmxFrameGoesOut(std::chrono::milliseconds(200));
        report(index, 28, 29);
        EXPECT_EQ(index.given(28, floor, true), 28);
        expectAnswerHanded(index, mutex, 29);
    }
    {
        // Not so for a frame for the box's own controller going out behind
        // that output frame: the box records it as soon as it answered, ahead
        // of the line. Its records, reported before its index is known, are
        // its own and its answer, never a frame's from before the opening.
        SCOPED_TRACE("the own controller's frame goes out behind an output frame");
        FedIndex index;
        givenFrame(index, 24, false, false);
        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count floor = index.floor();
        itf::VandrelDmxLine::Timing ownPort(std::chrono::milliseconds(5));
        ownPort.ownPort = true;
        index.dmxFrameGoesOut(ownPort);
        report(index, 26, 27);
        EXPECT_EQ(index.given(26, floor, true), 26);
        expectAnswerHanded(index, mutex, 27);
    }
}

// A line frame with a long break queued behind three others, its index
// among those of a lost run: a record numbered well above it shows the run,
// not that the line carried the frame (the box numbers a frame as it takes
// it, and records it once carried). Its own record and answer come late,
// after a drained pass the run's proof would have let the frame leave the
// line by: the answer is handed on, never passed over as another frame's.
TEST(VandrelRecordIndex, ALostRunAcrossAQueuedFrameIsNoSignThatTheLineCarriedIt)
{
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    FedIndex index;
    // The DALI ledger's gaps read the same account, after the index (the box's order).
    itf::VandrelRecordGaps gaps(index.lineAccount);
    const auto reported = [&](Count count, bool dmx) {
        index.takeRecord(*record(count, dmx));
        gaps.see(quint8(count & 0xFF), dmx ? itf::VandrelRecordGaps::Kind::Dmx : itf::VandrelRecordGaps::Kind::Other);
    };
    const auto goesOut = [&](const itf::VandrelDmxLine::Timing& timing, bool awaited) {
        const Count floor = index.floor();
        index.dmxFrameGoesOut(timing);
        gaps.dmxFrameGoesOut(timing);
        const Count given = index.given(quint8(floor & 0xFF), floor, awaited);
        index.dmxFrameGiven(quint8(given & 0xFF), true);
        gaps.dmxFrameGiven(quint8(given & 0xFF), true);
        return given;
    };
    for (Count c = 0; c <= 40; ++c)
        reported(c, false);
    StepClock clock; // the passes below count from the frames going out
    const auto start = VandrelRecordIndex::Clock::now();
    for (int i = 0; i < 3; ++i)
        goesOut(itf::VandrelDmxLine::Timing(200ms), false);
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    itf::VandrelDmxLine::Timing awaited(200ms);
    awaited.answer = 36ms;
    const Count frame = goesOut(awaited, true);
    index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    // A record numbered 60 after it: what lay between was lost (a failed poll took it).
    reported(frame + 60, false);
    const auto pass = [&](std::chrono::milliseconds at) {
        index.passCompleted(start + at);
        gaps.passCompleted(start + at);
    };
    pass(150ms);
    reported(frame, true);
    reported(frame + 1, true);
    pass(200ms);
    EXPECT_EQ(taken(mutex, 0), std::vector<Count> {frame + 1});
    EXPECT_EQ(mutex.feedEndStatus(), 0);
    index.endAwait();
}

// A client sending faster than the line carries: each frame may keep the line
// 200 ms (the longest break), so the box may still hold every frame given in
// the last moments. At MaxQueued of them the next sender waits until a record
// shows the line carried one, or the first one's bound is over; below it, it
// goes at once. The box's own controller's frames do not queue on the line.
TEST(VandrelRecordIndex, ASenderWaitsForRoomWhileTheLineHoldsMaxQueuedFrames)
{
    using namespace std::chrono_literals;
    struct Case
    {
        const char* name;
        int frames;        // given at once, before the sender comes
        bool ownPort;      // for the box's own controller
        int firstRecordMs; // the first frame's own record comes then (-1: never)
        int returnsAtMs;
    };
    // 200 ms on the line and the record margin: the first frame's bound.
    const int boundMs = 200 + int(VandrelRecordIndex::RecordMargin.count());
    const Case cases[] = {
        {"one fewer than the bound", itf::VandrelLineAccount::MaxQueued - 1, false, -1, 0},
        {"the bound, a record", itf::VandrelLineAccount::MaxQueued, false, 30, 30},
        {"the bound, no record", itf::VandrelLineAccount::MaxQueued, false, -1, boundMs},
        {"the bound, own controller's frames", itf::VandrelLineAccount::MaxQueued, true, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The box's account holds the line (the box feeds it); the index
        // recognises the records and says so.
        FedIndex index;
        report(index, 0, 3, false);
        itf::VandrelDmxLine::Timing timing(200ms);
        timing.ownPort = c.ownPort;
        VandrelRecordIndex::Count first = -1;
        proto::PacketMutex mutex(0, false);
        const auto records = [&](std::chrono::milliseconds at) {
            if (at.count() == c.firstRecordMs)
                report(index, first, first);
        };
        // The scripted clock stands still while the frames are given: its
        // milliseconds count from their going out, however busy the host.
        ScriptedPasses passes(index, mutex, records, 4000ms);
        for (int i = 0; i < c.frames; ++i) {
            const VandrelRecordIndex::Count floor = index.floor();
            index.dmxFrameGoesOut(timing);
            const VandrelRecordIndex::Count count = index.given(quint8(floor & 0xFF), floor, false);
            first = first < 0 ? count : first;
        }
        // (A sender that may not wait, while the polls are out, asks first.)
        EXPECT_EQ(index.lineAccount->hasRoomOnLine(), c.returnsAtMs == 0);
        index.lineAccount->waitForRoomOnLine();
        EXPECT_EQ(passes.elapsed().count(), c.returnsAtMs);
    }
}

// The bound ends a wait on a box that reported nothing, and the monitor's next
// drained pass (the frame's records long due) completes before the sender ends
// the wait: that frame has had its verdict, and the pass gives it no second
// one as the silence's (one log line per failure). The next frame awaited
// during that silence still has its verdict from the silence.
TEST(VandrelRecordIndex, AFrameTheBoundGaveUpHasNoSecondVerdictFromTheSilence)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    const test::LogCapture log;
    FedIndex index;
    report(index, 0, 40, false);
    const auto goesOut = [&index](proto::PacketMutex& mutex) {
        beginDmxAwait(index, mutex);
        const Count floor = index.floor();
        itf::VandrelDmxLine::Timing timing(1ms);
        timing.answer = 36ms;
        index.dmxFrameGoesOut(timing);
        index.awaitAnswer(index.given(quint8(floor & 0xFF), floor, true) + 1);
    };
    proto::PacketMutex first(0, false);
    goesOut(first);
    index.awaitedFrameUnreported(); // the bound ended its wait
    index.passCompleted(VandrelRecordIndex::Clock::now() + 4s);
    index.endAwait();
    EXPECT_EQ(log.count("reported nothing since"), 0);
    EXPECT_EQ(first.feedEndStatus(), 0);
    proto::PacketMutex second(0, false);
    goesOut(second);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 8s);
    index.endAwait();
    EXPECT_EQ(log.count("reported nothing since"), 1);
    EXPECT_EQ(second.feedEndStatus(), core::ITF_ERR_TIMEOUT);
}

} // namespace

namespace {

// DMX output while the monitor stalls: 64 frames followed one by one (the box
// waits for no answer after them), a 65th beyond the bound; the first five
// are reported and off the line. The box lost a long run meanwhile, so the
// awaited frame, given at its right count from the frames given, has its own
// record and answer read a wrap short, on the answer slot of an output frame
// and the own count of the next. An output frame makes no answer record, and
// the frame beyond the bound has no record with those bytes: the awaited
// frame is the one frame whose records carry them. When the frame beyond the
// bound awaits an answer with the awaited frame's bytes, nothing tells the two.
TEST(VandrelRecordIndex, ARecordReadAWrapShortIsTheOneFrameThatCanHaveItsByte)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    const struct
    {
        const char* name;
        bool beyondAwaits;    // the 65th frame awaits an answer
        quint8 awaitedByte;   // the awaited frame's own record's index
        const char* expected; // R its own answer, E the wait fails, W another record
    } cases[] = {
        {"the frame beyond the bound has other bytes", false, 111, "R"},
        {"the frame beyond the bound may answer with the awaited frame's byte", true, 228, "E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedIndex index;
        report(index, 0, 99, false);
        // The first five are short, the rest keep the line for long.
        const auto goesOut = [&index](quint8 byte, bool awaited, bool shortFrame = false) {
            const Count floor = index.floor();
            index.dmxFrameGoesOut(shortFrame ? std::chrono::milliseconds(1) : std::chrono::seconds(10));
            return index.given(byte, floor, awaited);
        };
        for (int k = 0; k < VandrelRecordIndex::MaxOnLine; ++k)
            ASSERT_EQ(goesOut(quint8(100 + 2 * k), false, k < 5), 100 + 2 * k);
        ASSERT_EQ(goesOut(228, c.beyondAwaits), 228);
        for (Count own = 100; own <= 108; own += 2)
            report(index, own, own);
        // Past the short frames' records, long before the next frame's line time is up.
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::seconds(1));

        proto::PacketMutex mutex(0, false);
        beginDmxAwait(index, mutex);
        const Count frame = goesOut(c.awaitedByte, true);
        ASSERT_EQ(frame, 256 + c.awaitedByte);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        report(index, frame, frame + 1);
        index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
        const std::vector<Count> answers = taken(mutex, older);
        index.endAwait();
        EXPECT_EQ(outcomeOf(mutex, answers, frame + 1), c.expected);
    }
}

} // namespace

namespace {

// The awaited line frame's own record and answer lost, then a line frame
// given after it recorded: the box records its line frames in order, so
// nothing of the awaited one comes any more. Another master's DALI records
// follow, and a line frame whose first report failed goes out a wrap on: the
// box gives it the awaited answer's byte. Its own record is its own, never
// the awaited answer read a wrap back: the wait ends on the loss, not in
// doubt of a record (nor on it).
TEST(VandrelRecordIndex, AnUntoldFramesRecordIsNoAnswerOfALineFrameTheLinePassed)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    FedIndex index;
    report(index, 0, 9, false);
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    const Count floor = index.floor();
    itf::VandrelDmxLine::Timing timing(200ms);
    timing.answer = 36ms;
    index.dmxFrameGoesOut(timing);
    const Count frame = index.given(10, floor, true);
    ASSERT_EQ(frame, 10);
    const int older = index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    givenFrame(index, 12, false, false);
    report(index, 12, 12);
    report(index, 14, 266, false);
    index.dmxFrameGoesOut(200ms);
    index.dmxFrameUntold(); // the box numbers it 267 (the byte of 11) and 268
    report(index, 267, 267);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 1ms);
    const std::vector<Count> answers = taken(mutex, older);
    index.endAwait();
    EXPECT_EQ(answers, std::vector<Count> {});
    EXPECT_EQ(mutex.feedEndStatus(), core::ITF_ERR_TIMEOUT);
}

} // namespace

namespace {

// Steady DMX output whose frames keep the line far shorter than the longest
// break they are told with, beside reads of the box's own controller. A
// read given while ten output frames were still on the line had its own
// record at once, and its answer (or no answer: a box without time-out
// events says nothing then); the line's account puts it seconds ahead (it
// may have been passed on to the line), but it keeps none of the output
// frames after it, each recorded at once, on the line past the next drained
// pass. So the frames given from then on are followed one by one, also once
// every frame followed has left the line while frames beyond the bound had
// not (their records move no account, so by the line's they stay seconds
// ahead): a later read's answer, with the line frame given before it
// recorded after it, is that read's answer.
TEST(VandrelRecordIndex, AReadOfTheOwnControllerKeepsNoFrameAfterItOnTheLine)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    enum Early { Answered, Unanswered, NoRead };
    for (const Early early : {Answered, Unanswered, NoRead}) {
        SCOPED_TRACE(early == Answered ? "the early read answered"
                : early == Unanswered  ? "the early read unanswered"
                                       : "no early read");
        FedIndex index;
        report(index, 0, 40, false);
        itf::VandrelDmxLine::Timing read(1ms);
        read.answer = 100ms;
        read.ownPort = true;
        const auto goesOut = [&index](const itf::VandrelDmxLine::Timing& timing, bool awaited) {
            const Count floor = index.floor();
            index.dmxFrameGoesOut(timing);
            return index.given(quint8(floor & 0xFF), floor, awaited);
        };
        // Now and then a DALI record between, so that the frames' indices take both parities.
        const auto output = [&](int frames) {
            for (int k = 0; k < frames; ++k) {
                if (k % 5 == 4)
                    report(index, index.floor(), index.floor(), false);
                const Count frame = goesOut(200ms, false); // told with the longest break
                report(index, frame, frame);
            }
        };
        std::vector<Count> queued;
        for (int k = 0; k < 10; ++k)
            queued.push_back(goesOut(200ms, false));
        if (early != NoRead) {
            const Count first = goesOut(read, true);
            report(index, first, early == Answered ? first + 1 : first);
        }
        for (const Count frame : queued)
            report(index, frame, frame);
        output(62);
        index.passCompleted(VandrelRecordIndex::Clock::now() + 100ms);
        // Output on: 200 more frames, the monitor draining between.
        for (int batch = 0; batch < 4; ++batch) {
            output(50);
            index.passCompleted(VandrelRecordIndex::Clock::now() + 100ms);
        }

        proto::PacketMutex mutex(0, false);
        mutex.setInterfaceType(proto::PACKET_TYPE_DMX);
        const Count line = goesOut(200ms, false);
        index.beginAwait(&mutex);
        const Count frame = goesOut(read, true);
        const int older = index.awaitAnswer(frame + 1);
        mutex.expectIndex(int((frame + 1) & 0xFF));
        report(index, frame, frame + 1);
        report(index, line, line); // the line frame, carried after the controller answered
        index.passCompleted(VandrelRecordIndex::Clock::now() + 1ms);
        EXPECT_EQ(taken(mutex, older), std::vector<Count> {frame + 1});
        EXPECT_EQ(mutex.feedEndStatus(), 0);
        index.endAwait();
    }
}

} // namespace

namespace {

// A frame whose first report failed, though the box took it and recorded it
// (its own record and its answer, the two indices before the next frame's),
// then an awaited frame: its own record at +51 ms and its answer at +59 ms,
// both drained. Whatever the ports of the two (the line, the box's own
// Dorvane controller), the answer is the awaited frame's: the untold frame's
// records carry other bytes, and nothing else can have the answer's. Also
// when they are the first frames since the box was opened: the untold one
// is then a DMX frame older than the first frame given.
struct UntoldAheadCase
{
    const char* name;
    bool untoldOwnPort;
    bool awaitedOwnPort;
    bool firstFrames; // nothing was reported before
};

void PrintTo(const UntoldAheadCase& c, std::ostream* os)
{
    *os << c.name;
}

class UntoldFrameAhead : public ::testing::TestWithParam<UntoldAheadCase>
{
};

TEST_P(UntoldFrameAhead, TheNextExchangeTakesItsAnswer)
{
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    const UntoldAheadCase& c = GetParam();
    constexpr int WindowMs = 36;
    FedIndex index;
    if (!c.firstFrames)
        report(index, 0, 73, false);
    const auto timing = [&](bool ownPort) {
        itf::VandrelDmxLine::Timing t(200ms);
        t.answer = std::chrono::milliseconds(WindowMs);
        t.ownPort = ownPort;
        return t;
    };
    const Count frame = 76;
    bool untoldReported = false;
    bool ownReported = false;
    bool answerReported = false;
    const auto records = [&](std::chrono::milliseconds at) {
        if (!untoldReported && at >= 20ms) {
            report(index, 74, 75);
            untoldReported = true;
        }
        if (!ownReported && at >= 51ms) {
            report(index, frame, frame);
            ownReported = true;
        }
        if (!answerReported && at >= 59ms) {
            report(index, frame + 1, frame + 1);
            answerReported = true;
        }
    };
    proto::PacketMutex mutex(0, false);
    // Installed before the frames go out: the milliseconds below count from
    // then, however long the host took before the wait began.
    ScriptedPasses passes(index, mutex, records, 4000ms);
    Count floor = index.floor();
    index.dmxFrameGoesOut(timing(c.untoldOwnPort));
    index.dmxFrameUntold(); // recorded as 74 and 75
    beginDmxAwait(index, mutex);
    floor = index.floor();
    index.dmxFrameGoesOut(timing(c.awaitedOwnPort));
    ASSERT_EQ(index.given(76, floor, true), frame);
    index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    mutex.armQuietWindow();
    itf::VandrelAnswerWait wait(mutex, false, WindowMs, 5, "DMX frame");
    wait.countFrom(index.lineOverAt(frame));
    std::string verdict;
    switch (wait.next()) {
    case itf::VandrelAnswerWait::RECORD:
        verdict = wait.record()->getIndex() == int((frame + 1) & 0xFF) ? "its answer" : "another record";
        break;
    case itf::VandrelAnswerWait::NO_ANSWER:
        verdict = "no answer";
        break;
    case itf::VandrelAnswerWait::FAILED:
        verdict = "failed " + std::to_string(wait.status());
        break;
    }
    index.endAwait();
    EXPECT_EQ(verdict + " at " + std::to_string(passes.elapsed().count()), "its answer at 60");
}

INSTANTIATE_TEST_SUITE_P(Ports, UntoldFrameAhead,
    ::testing::Values(UntoldAheadCase {"own_then_own", true, true, false},
        UntoldAheadCase {"own_then_line", true, false, false}, UntoldAheadCase {"line_then_line", false, false, false},
        UntoldAheadCase {"line_then_own", false, true, false}, UntoldAheadCase {"first_own_then_own", true, true, true},
        UntoldAheadCase {"first_own_then_line", true, false, true},
        UntoldAheadCase {"first_line_then_line", false, false, true},
        UntoldAheadCase {"first_line_then_own", false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The frame ahead's record shows the line free for the awaited frame by 225 ms,
// sooner than estimated; its own record comes later, at 250 ms, within its
// time on the line. On a box that reports the end of an answer window itself
// and stopped reporting, the guard counts from the sooner of the two: the
// box's records showed the frame carried by then, and a guard counted from its
// own record alone gives the verdict 25 ms after the records settled it.
TEST(VandrelRecordIndex, TheFrameAheadsRecordPullsTheGuardBackBeforeTheAwaitedFramesOwn)
{
    const UnansweredCase c {"events_frame_ahead_then_own_record", true, 25, 250, ""};
    EXPECT_EQ(unansweredVerdict(c), "failed -6 at 3265");
}

// A frame whose first report failed went out after the first frame left the
// line: nothing reported yet, its record is the oldest to come and is read
// below the frames followed, not a wrap above them. Read a wrap above, the
// records after the awaited answer (another master's DALI traffic) would read
// a wrap past the awaited frame, and the drained pass would take its answer
// for one that cannot be told from an older frame's.
TEST(VandrelRecordIndex, AnUntoldFramesFirstRecordKeepsTheRecordsAfterTheAnswerInTheirWrap)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    using namespace std::chrono_literals;
    FedIndex index;
    givenFrame(index, 0, false, false);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 2s); // its records were lost
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
    index.dmxFrameUntold(); // the box numbers it 2 and 3; nobody answers it
    proto::PacketMutex mutex(0, false);
    beginDmxAwait(index, mutex);
    const Count frame = 4;
    givenFrame(index, frame, false, true);
    const int older = index.awaitAnswer(frame + 1);
    mutex.expectIndex(int((frame + 1) & 0xFF));
    report(index, 2, 2);
    report(index, frame, frame + 1);
    report(index, frame + 2, frame + 2, false);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 3s);
    const std::vector<Count> answers = taken(mutex, older);
    EXPECT_EQ(answers, std::vector<Count>({frame + 1}));
    EXPECT_EQ(mutex.feedEndStatus(), 0);
    index.endAwait();
}

} // namespace

namespace {

using Count = VandrelRecordIndex::Count;

// An output frame the box gave the index byte of `count`; it keeps the line
// for longer than a row takes, so its records may come all along.
Count longFrame(FedIndex& index, Count count, bool answerExpected)
{
    const Count floor = index.floor();
    index.dmxFrameGoesOut(std::chrono::seconds(10));
    return index.given(quint8(count & 0xFF), floor, answerExpected);
}

void drainedPass(FedIndex& index)
{
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
}

// The one sender that waits for a DMX answer, its frame's count known.
struct AnswerWaiter
{
    proto::PacketMutex mutex {0, false};
    FedIndex& index;

    explicit AnswerWaiter(FedIndex& index)
        : index(index)
    {
        beginDmxAwait(index, mutex);
    }
    void awaits(Count answer)
    {
        index.awaitAnswer(answer);
        mutex.expectIndex(int(answer & 0xFF));
    }
    // "R": it got the record the box numbered `boxAnswer` and nothing else,
    // "E": its feed ended (the answer could not be told), else as outcomeOf.
    std::string outcome(Count boxAnswer)
    {
        const std::vector<Count> answers = taken(mutex, 0);
        index.endAwait();
        return outcomeOf(mutex, answers, boxAnswer);
    }
};

// Records 0..9 reported; output frames given at 10 and at 20, another
// master's records between; then the box loses everything it numbers up to
// 265 and reports its records from 266 on, up to `last`. Read near the last
// one reported (9), those land a wrap short: 266 and 267 on the counts of the
// frame at 10 (its own and its answer slot), 276 and 277 on those of the
// frame at 20, and so on.
void aRunLostAcrossTwoFrames(FedIndex& index, Count last)
{
    report(index, 0, 9, false);
    ASSERT_EQ(longFrame(index, 10, false), 10);
    ASSERT_EQ(longFrame(index, 20, false), 20);
    report(index, 266, last, false);
}

} // namespace

// Records read a wrap short after a long lost run land on the counts of
// frames given before it, but here they read on past the last frame given,
// consistently with the counts the box gives from then on: the drained pass
// after them leaves the count where it is, and that judgement stands. Taken
// up again at the next pass, while the awaited frame is on the line, it
// would move the count a wrap on: a frame given after the awaited one would
// be read a wrap after it, and the awaited answer doubted for it.
TEST(VandrelRecordIndex, ARecordOnAGivenCountCountsOnlyUntilAPassJudgedIt)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    FedIndex index;
    aRunLostAcrossTwoFrames(index, 290); // read as 10..34
    drainedPass(index);
    AnswerWaiter waiter(index);
    const Count frame = longFrame(index, 291, true);
    ASSERT_EQ(frame, 35);
    waiter.awaits(frame + 1);
    drainedPass(index); // the awaited frame still on the line
    EXPECT_EQ(longFrame(index, 293, false), 37);
    report(index, 291, 292);
    EXPECT_EQ(waiter.outcome(292), "R");
}

// Records read a wrap short after a long lost run: the first ones on the
// counts of the frame at 10, the highest on no given count, below the frame
// at 20. Any of them on a given count shows the whole reading short, not
// only the highest: the pass moves the count a wrap on. Left short, the
// awaited frame's records (numbered after them) would be read a wrap low;
// with a frame untold since, whose records may carry any byte, nothing
// places them by their bytes, and the awaited answer would be passed over
// as an older frame's.
TEST(VandrelRecordIndex, AnyRecordOnAGivenCountShowsTheReadingShort)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    FedIndex index;
    aRunLostAcrossTwoFrames(index, 268); // read as 10..12
    drainedPass(index);
    AnswerWaiter waiter(index);
    const Count frame = longFrame(index, 269, true);
    ASSERT_EQ(frame, 269);
    waiter.awaits(frame + 1);
    index.dmxFrameGoesOut(std::chrono::seconds(10));
    index.dmxFrameUntold();
    report(index, 269, 270);
    drainedPass(index);
    EXPECT_EQ(waiter.outcome(270), "R");
}

// A frame after which the box waits for an answer nobody gives, then given
// up for newer ones (followed by its bytes from then on), and another
// master's record right after its empty answer slot: the slot after an
// answer slot is some other record's, not a count given to a frame, so a
// pass while the awaited frame is on the line does not take that record
// for one read a wrap short. Moved a wrap on, the count would put a frame
// given next a wrap after the awaited one, and its answer would be doubted.
TEST(VandrelRecordIndex, TheRecordAfterAnUnfollowedFramesAnswerSlotIsNoneOfItsCounts)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    FedIndex index;
    report(index, 0, 9, false);
    ASSERT_EQ(longFrame(index, 10, true), 10);
    report(index, 10, 10); // nobody answers: 11 stays empty
    report(index, 12, 12, false);
    for (Count own = 13; own < 13 + 2 * (VandrelRecordIndex::MaxOnLine - 1); own += 2) {
        ASSERT_EQ(longFrame(index, own, false), own);
        report(index, own, own);
    }
    AnswerWaiter waiter(index);
    const Count frame = longFrame(index, 13 + 2 * (VandrelRecordIndex::MaxOnLine - 1), true);
    ASSERT_EQ(frame, 139); // one past those followed: the frame at 10 is given up
    waiter.awaits(frame + 1);
    drainedPass(index);
    EXPECT_EQ(longFrame(index, 141, false), 141);
    report(index, 139, 140);
    EXPECT_EQ(waiter.outcome(140), "R");
}

namespace {

// The first frames since the box was opened: a line frame whose first report
// failed, queued with a long break, while the own controller's frames given
// after it, more than the reading's window of them, are recorded at once.
// Then an awaited frame for the own controller. The untold frame's record
// comes late, far behind the highest: it is that older frame's, below the
// first frame given, not one a wrap ahead of the highest. Read ahead, it
// would lift the count so far that the awaited answer after it reads a wrap
// high (no line frame to come there pulls it back): the answer would be
// passed over and the wait fail.
TEST(VandrelRecordIndex, AnUntoldFirstLineFramesLateRecordKeepsTheOwnControllersAnswerKnown)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using Count = VandrelRecordIndex::Count;
    FedIndex index;
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(std::chrono::milliseconds(200)));
    index.dmxFrameUntold(); // the box numbers it 150 and 151
    for (Count own = 152; own < 192; own += 2) {
        givenFrame(index, own, true, false);
        report(index, own, own);
    }
    AnswerWaiter waiter(index);
    givenFrame(index, 192, true, true);
    waiter.awaits(193);
    report(index, 150, 150);
    report(index, 192, 193);
    index.passCompleted(VandrelRecordIndex::Clock::now() + std::chrono::milliseconds(1));
    EXPECT_EQ(waiter.outcome(193), "R");
}

// An output frame given at 200 (the box numbered records meanwhile, not
// reported yet), a frame whose first report failed, then an awaited frame
// given 367 after a long run the box lost: its records are read a wrap short
// (111, 112). The untold frame was numbered between 202 and 366, so it has
// no record with those bytes, and the awaited frame is the one frame that
// can have them: its answer is taken. (Were the untold frame taken to have
// any byte still, they would stay read short: the answer passed over, and
// the wait failed.)
TEST(VandrelRecordIndex, AnUntoldFramesBytesLieBetweenItsNeighboursOnceTheNextIsGiven)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using namespace std::chrono_literals;
    FedIndex index;
    report(index, 0, 99, false);
    givenFrame(index, 100, false, false);
    report(index, 100, 100);
    givenFrame(index, 200, false, false);
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(10s));
    index.dmxFrameUntold();
    AnswerWaiter waiter(index);
    givenFrame(index, 367, false, true);
    waiter.awaits(368);
    report(index, 367, 368); // read a wrap short
    index.passCompleted(VandrelRecordIndex::Clock::now() + 1ms);
    EXPECT_EQ(waiter.outcome(368), "R");
}

// The first frames since the box was opened: a frame whose first report
// failed, then one given at 87, both off the line by a drained pass. The
// awaited frame given 200 while a frame for the own controller goes out
// untold (its records may carry any byte yet): the answer, its own record
// lost, is read from the frames that may still be recorded, not as a record
// of the first untold frame, whose time has passed; it is not put in doubt.
TEST(VandrelRecordIndex, AnUntoldFirstFrameDoubtsNoAnswerPastItsTime)
{
    StepClock clock; // bus times as the test gives them, however slow the host
    using namespace std::chrono_literals;
    FedIndex index;
    index.dmxFrameGoesOut(itf::VandrelDmxLine::Timing(200ms));
    index.dmxFrameUntold(); // the box numbers it 85 and 86
    givenFrame(index, 87, false, false);
    index.passCompleted(VandrelRecordIndex::Clock::now() + 2s); // nothing came: every record was lost
    AnswerWaiter waiter(index);
    givenFrame(index, 200, false, true);
    waiter.awaits(201);
    itf::VandrelDmxLine::Timing ownPort(200ms);
    ownPort.ownPort = true;
    index.dmxFrameGoesOut(ownPort);
    index.dmxFrameUntold();
    report(index, 201, 201); // its own record lost
    index.passCompleted(VandrelRecordIndex::Clock::now() + 3s);
    EXPECT_EQ(waiter.outcome(201), "R");
}

} // namespace
