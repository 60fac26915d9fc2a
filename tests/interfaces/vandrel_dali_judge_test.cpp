#include "interfaces/vandrel_dali_judge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tarvesk::itf;
using Judge = VandrelDaliJudge;
using Kind = Judge::Kind;
using Verdict = Judge::Verdict;
using std::chrono::microseconds;

namespace {

const Judge::Clock::time_point T0 {std::chrono::seconds(1000)};

// A scene on one clock: each record made between `us` and `us + slack` past T0, all reported after every
// frame went out.
struct SceneBuilder
{
    Judge::Scene scene;

    SceneBuilder()
    {
        scene.apart = [](const Judge::Placed& a, const Judge::Placed& b) {
            return Judge::Apart {b.earliest - a.latest, b.latest - a.earliest, false};
        };
    }
    SceneBuilder& ours(const QByteArray& bytes, long momentUs, bool awaited = true)
    {
        Judge::Frame frame;
        frame.bytes = bytes;
        frame.awaited = awaited;
        frame.transfer = scene.frames.size() + 1;
        frame.mayArrive = frame.wentOut = T0 + microseconds(momentUs);
        scene.frames.push_back(frame);
        return *this;
    }
    // The last frame's sender gave it up (its echo never came where the box would have put it).
    SceneBuilder& givenUp()
    {
        scene.frames.back().givenUp = true;
        return *this;
    }
    // The last frame changes the gear where the frames before it pointed (a memory write).
    SceneBuilder& holds()
    {
        scene.frames.back().holds = true;
        return *this;
    }
    SceneBuilder& record(Kind kind, const QByteArray& bytes, long madeUs, long slackUs = 0)
    {
        Judge::Record record;
        record.kind = kind;
        record.bytes = bytes;
        record.from = 100;
        if (kind != Kind::Lost) {
            record.placed.chain = 1;
            record.placed.earliest = T0 + microseconds(madeUs);
            record.placed.latest = T0 + microseconds(madeUs + slackUs);
        }
        scene.records.push_back(record);
        return *this;
    }
    SceneBuilder& echo(const QByteArray& bytes, long madeUs, long slackUs = 0)
    {
        return record(Kind::Echo, bytes, madeUs, slackUs);
    }
    SceneBuilder& answer(char byte, long madeUs) { return record(Kind::Byte, QByteArray(1, byte), madeUs); }
    SceneBuilder& lost() { return record(Kind::Lost, QByteArray(), 0); }
    SceneBuilder& pass(long beganUs)
    {
        scene.drainedPassBegan = T0 + microseconds(beganUs);
        scene.recordsByPass = scene.records.size();
        return *this;
    }
};

const QByteArray Query = QByteArray::fromHex("01a0");
const QByteArray Other = QByteArray::fromHex("01c5");
const QByteArray Command = QByteArray::fromHex("0005");
const QByteArray Dtr0 = QByteArray::fromHex("a30a");
const QByteArray Write = QByteArray::fromHex("c799"); // WRITE MEMORY LOCATION 0x99
constexpr long Frame2 = 16000; // a two-byte forward frame's time on the wire, about

// The record a frame's reply stands on, as "verdict@record" ("pending", "doubt", "none@-").
std::string outcome(const Judge::Judged& judged)
{
    switch (judged.verdict) {
    case Verdict::Pending:
        return "pending";
    case Verdict::InDoubt:
        return "doubt";
    case Verdict::NoAnswer:
        return judged.answer == Judge::Never ? "none@-" : "none@" + std::to_string(judged.answer);
    case Verdict::Reply:
        return "reply@" + std::to_string(judged.answer);
    }
    return "?";
}

} // namespace

// Each row a bus order and what the last frame of ours gets by the rule: the answer to the first echo of
// exactly its bytes that ended after its moment and after the echo our earlier frame took, inside the answer
// window on the box's clock; the rest waits, or is in doubt where records were lost.
TEST(VandrelDaliJudge, TheReplyIsTheAnswerToTheFirstEchoEndedAfterTheMomentAndOurEarlierFrames)
{
    // A slow backward frame begun at the window's last moment: its record lies its slow time later.
    const long edge = std::chrono::duration_cast<microseconds>(Judge::AnswerBeginsBy).count()
        + std::chrono::duration_cast<microseconds>(Judge::onTheWire(1)).count() * 108 / 100;
    const struct
    {
        const char* order;
        SceneBuilder scene;
        std::string expected;
    } rows[] = {
        {"our echo, its answer", SceneBuilder().ours(Query, 0).echo(Query, Frame2).answer(0x10, Frame2 + 20000),
            "reply@1"},
        {"a copy ended before the moment, then ours",
            SceneBuilder().ours(Query, 50000).echo(Query, 30000).answer(0x20, 45000).echo(Query, 80000).answer(
                0x21, 95000),
            "reply@3"},
        {"a copy begun before the moment, ended after it: either is right",
            SceneBuilder().ours(Query, 10000).echo(Query, 12000).answer(0x20, 30000), "reply@1"},
        {"a copy after the moment but before our earlier frame's echo",
            SceneBuilder()
                .ours(Command, 0, false)
                .ours(Query, 0)
                .echo(Query, Frame2)
                .answer(0x20, Frame2 + 20000)
                .echo(Command, 80000)
                .echo(Query, 120000)
                .answer(0x21, 140000),
            "reply@4"},
        // Our unawaited query's echo may have ended before its moment; our DAPC's echo follows it, then our
        // awaited query's: the box keeps our order, so the later echo of the query is never the first one's.
        {"an echo unsure for our unawaited query, our next frame's, then our awaited query's",
            SceneBuilder()
                .ours(Query, 10000, false)
                .ours(Command, 10000, false)
                .ours(Query, 60000)
                .echo(Query, 5000, 20000)
                .answer(0x20, 45000)
                .echo(Command, 62000)
                .echo(Query, 90000)
                .answer(0x21, 105000),
            "reply@4"},
        {"a backward frame past the window", SceneBuilder().ours(Query, 0).echo(Query, Frame2).answer(0x10, Frame2 + 30000),
            "none@-"},
        {"a slow backward frame at the window's edge", SceneBuilder().ours(Query, 0).echo(Query, Frame2).answer(0x10, Frame2 + edge),
            "reply@1"},
        {"records lost after our echo", SceneBuilder().ours(Query, 0).echo(Query, Frame2).lost().answer(0x10, 60000),
            "doubt"},
        {"nothing after our echo, a pass long after", SceneBuilder().ours(Query, 0).echo(Query, Frame2).pass(200000),
            "none@-"},
        {"nothing after our echo, a pass within its window", SceneBuilder().ours(Query, 0).echo(Query, Frame2).pass(Frame2 + 10000),
            "pending"},
        // The box may have lost ours as its newest record, which no index shows yet: asked again.
        {"an echo the clock cannot place after the moment, a pass alone after it",
            SceneBuilder().ours(Query, 10000).echo(Query, 0, 20000).answer(0x20, 30000).pass(500000), "doubt"},
        {"that echo, a pass before ours was due",
            SceneBuilder().ours(Query, 10000).echo(Query, 0, 20000).answer(0x20, 30000).pass(40000), "pending"},
        {"two such echoes, then the bus free for ours: the second is ours or came after it",
            SceneBuilder()
                .ours(Query, 10000)
                .echo(Query, 0, 20000)
                .answer(0x20, 30000)
                .echo(Query, 5000, 40000)
                .answer(0x21, 50000)
                .echo(Other, 400000),
            "reply@3"},
        {"that echo, then one surely after the moment, the bus busy between",
            SceneBuilder().ours(Query, 10000).echo(Query, 0, 20000).answer(0x20, 30000).echo(Query, 50000).answer(
                0x21, 70000),
            "reply@3"},
        {"that echo, then the bus free for ours and another master's frame: it was ours",
            SceneBuilder().ours(Query, 10000).echo(Query, 0, 20000).answer(0x20, 30000).echo(Other, 400000), "reply@1"},
        // Whether the earlier frame's echo was among the lost records or is yet to come, past telling.
        {"our earlier frame's records lost, then our echo",
            SceneBuilder().ours(Other, 0).ours(Query, 0).lost().echo(Query, 80000).answer(0x10, 100000).pass(5000000),
            "doubt"},
        // Its records may have been lost as the box's newest, no index showing it yet.
        {"our earlier frame given up with no loss shown, then our echo",
            SceneBuilder().ours(Other, 0).givenUp().ours(Query, 0).echo(Query, 80000).answer(0x10, 100000), "doubt"},
        // A gear's answer would have kept him off the bus, or met his frame (no clean record of it then).
        {"another master's clean frame begun inside our echo's answer window",
            SceneBuilder().ours(Query, 0).echo(Query, Frame2).echo(Other, Frame2 + 18000), "none@-"},
        {"the next after that", SceneBuilder().ours(Other, 0).ours(Query, 0).ours(Query, 150000).lost()
            .echo(Query, 80000).answer(0x10, 100000).echo(Query, 160000).answer(0x10, 180000).pass(5000000),
            "reply@4"},
    };
    for (const auto& row : rows) {
        const Judge::Judgement judged = Judge::judge(row.scene.scene);
        ASSERT_EQ(judged.frames.size(), row.scene.scene.frames.size()) << row.order;
        EXPECT_EQ(outcome(judged.frames.back()), row.expected) << row.order;
    }
}

// What the judge settled stays so as records come: a verdict given is never taken back, and a scene begun
// after the settled frames and records judges the rest alike.
TEST(VandrelDaliJudge, WhatIsSettledStandsAndTheRestJudgesAlike)
{
    SceneBuilder whole;
    whole.ours(Query, 0).ours(Other, 30000).echo(Query, Frame2).answer(0x10, Frame2 + 15000);
    whole.echo(Other, 60000).answer(0x11, 75000);
    // The second frame went out after the poll that reported the first two records.
    whole.scene.frames[1].transfer = 150;
    whole.scene.records[2].from = whole.scene.records[3].from = 200;
    Judge::Scene first = whole.scene;
    first.records.resize(2);
    const Judge::Judgement early = Judge::judge(first);
    ASSERT_EQ(outcome(early.frames[0]), "reply@1");
    EXPECT_EQ(outcome(early.frames[1]), "pending");
    const Judge::Judgement later = Judge::judge(whole.scene);
    EXPECT_EQ(outcome(later.frames[0]), "reply@1");
    EXPECT_EQ(outcome(later.frames[1]), "reply@3");

    Judge::Scene rest = whole.scene;
    rest.frames.erase(rest.frames.begin(), rest.frames.begin() + long(early.framesSettled));
    rest.records.erase(rest.records.begin(), rest.records.begin() + long(early.recordsSettled));
    const Judge::Judgement resumed = Judge::judge(rest);
    EXPECT_EQ(early.framesSettled, 1u);
    EXPECT_EQ(outcome(resumed.frames.back()), "reply@" + std::to_string(3 - early.recordsSettled));
}

// A write after our selection (DTR0, its echo at Frame2) takes an echo of its bytes only once the records show
// it its own: begun once ours was due (the request in, the bus quiet for the longest settling time since the
// record before, 52 ms after an echo), or no other echo of its bytes up to where ours surely came. An
// identical copy of another master's in the quiet before ours wrote the place selected and ours the next:
// then the copy is not ours (the dependencies tell ours disturbed). The first write echo is record 1.
TEST(VandrelDaliJudge, AWriteTakesAnEchoOnlyOnceTheRecordsShowItItsOwn)
{
    const auto write = [] { return SceneBuilder().ours(Dtr0, 0, false).ours(Write, 0).holds(); };
    const struct
    {
        const char* order;
        SceneBuilder scene;
        std::string expected;
        bool firstEchoOurs;
    } rows[] = {
        {"begun once ours was due", write().echo(Dtr0, Frame2).echo(Write, Frame2 + 60000 + Frame2).answer(
                                        0x99, 105000),
            "reply@2", true},
        {"begun in the quiet before ours was due", write().echo(Dtr0, Frame2).echo(Write, 52000).answer(0x99, 65000),
            "pending", false},
        {"that, then a pass once ours was due and no other echo of its bytes",
            write().echo(Dtr0, Frame2).echo(Write, 52000).answer(0x99, 65000).pass(300000), "reply@2", true},
        {"that, then its bytes again begun once ours was due: the first was a copy",
            write().echo(Dtr0, Frame2).echo(Write, 52000).answer(0x99, 65000).echo(Write, 117000).answer(0x99, 130000),
            "reply@4", false},
    };
    for (const auto& row : rows) {
        const Judge::Judgement judged = Judge::judge(row.scene.scene);
        ASSERT_EQ(judged.frames.size(), 2u) << row.order;
        EXPECT_EQ(outcome(judged.frames.back()), row.expected) << row.order;
        EXPECT_EQ(judged.owners.at(1) == 1, row.firstEchoOurs) << row.order;
    }
}

// Our awaited one-byte frame and our next one right behind it (nothing answers a one-byte frame, a backward
// frame on the bus): the second byte is the next frame's echo, and the first exchange ends with no answer
// rather than waiting for a record that never comes.
TEST(VandrelDaliJudge, OurOneByteFramesBackToBackEachEnd)
{
    const QByteArray oneByte = QByteArray::fromHex("5a");
    SceneBuilder scene = SceneBuilder().ours(oneByte, 0).ours(oneByte, 0, false);
    scene.record(Kind::Byte, oneByte, 9000).record(Kind::Byte, oneByte, 60000);
    const Judge::Judgement judged = Judge::judge(scene.scene);
    ASSERT_EQ(judged.frames.size(), 2u);
    EXPECT_EQ(outcome(judged.frames.front()), "none@-");
    EXPECT_EQ(judged.owners, (std::vector<size_t> {0, 1}));
}
