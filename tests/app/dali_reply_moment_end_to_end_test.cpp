#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <set>
#include <string>
#include <utility>

using qmtest::ServiceProcess;

namespace {

// What a client sees of a DALI query's reply beside another master, on both
// kinds of box (firmware 21 reports time-out events, firmware 15 does not):
// the reply is the gear's answer to the first frame of exactly the query's
// bytes on the bus after the request could reach the box and after every
// earlier frame of ours went out, ours or another master's identical copy;
// never a value from before that moment, and never an error where the box's
// records settle the reply.
class DaliReplyMoment : public ::testing::Test
{
protected:
    static QJsonObject gear(int shortAddress)
    {
        return {{"model", "dali_gear"}, {"short_address", shortAddress}};
    }
    static QJsonObject late(int ms) { return {{"one_in", 1}, {"min_ms", ms}, {"max_ms", ms}}; }
    static QJsonArray frames(std::initializer_list<std::pair<int, int>> list)
    {
        QJsonArray out;
        for (const auto& [first, second] : list)
            out.append(QJsonArray {first, second});
        return out;
    }

    // Both boxes with the same bus and the same further keys ("monitor_hold_back", "drop_records").
    void start(const QJsonArray& dali, const QJsonObject& keys = {})
    {
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(qmtest::twoBoxBench(dali, keys)).toJson()))
            << service.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dali");
        ASSERT_EQ(found.boxes, 2);
        ASSERT_GT(found.eventBox, 0);
        ASSERT_GT(found.quietBox, 0);
        universes = {{found.eventBox, 21}, {found.quietBox, 15}};
    }

    // "dali.send" of a frame: "reply N", "timeout", "ok", or the error's message.
    std::string send(int universe, int first, int second, bool awaited, const QString& more = {})
    {
        const QJsonObject reply = qmtest::rpcCallText(port, "dali.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2, %3], "expect_answer": %4%5})")
                .arg(universe)
                .arg(first)
                .arg(second)
                .arg(awaited ? "true" : "false")
                .arg(more)
                .toStdString());
        if (!reply.contains("result"))
            return "error: " + reply.value("error").toObject().value("message").toString().toStdString();
        const QJsonObject result = reply.value("result").toObject();
        const QString status = result.value("status").toString();
        if (status == "reply" && result.value("bytes").toArray().size() == 1)
            return "reply " + std::to_string(result.value("bytes").toArray().at(0).toInt());
        return status.toStdString();
    }
    static bool isError(const std::string& got) { return got.rfind("error: ", 0) == 0; }
    static std::string reply(int level) { return "reply " + std::to_string(level); }

    ServiceProcess service;
    int port = 0;
    std::vector<std::pair<int, int>> universes; // DALI universe, box firmware
};

// Another master sends DAPC 50, QUERY ACTUAL LEVEL and DAPC 200 to gear 0
// every 100 ms; a client that set the level to 100 asks QUERY ACTUAL LEVEL
// back to back. Each reply is the level at some moment inside the call: 100
// before the master's first pass, 200 after any, 50 where the master's own
// copy of the query came after our request (its answer is as right as ours).
// The box's records settle every asking: at most 1 % of calls end in an error.
struct BesideAQueryingMaster
{
    const char* name;
    int monitorLateMs;
    const char* settling; // extra "dali.send" parameters
    int calls;            // per box
    int errorsAllowed;    // per box
};

void PrintTo(const BesideAQueryingMaster& c, std::ostream* os)
{
    *os << c.name;
}

class DaliReplyBesideAQueryingMaster : public DaliReplyMoment,
                                       public ::testing::WithParamInterface<BesideAQueryingMaster>
{
};

TEST_P(DaliReplyBesideAQueryingMaster, QueriesAreAnsweredWithALevelOfTheirMoment)
{
    const BesideAQueryingMaster& c = GetParam();
    start(QJsonArray {gear(0),
              QJsonObject {{"model", "dali_master"}, {"frames", frames({{0, 50}, {1, 160}, {0, 200}})},
                  {"period_ms", 100}}},
        QJsonObject {{"monitor_hold_back", late(c.monitorLateMs)}});
    const std::set<std::string> levels {reply(100), reply(50), reply(200)};
    for (const auto& [universe, firmware] : universes) {
        ASSERT_EQ(send(universe, 0, 100, false), "ok");
        int errors = 0;
        std::string firstError;
        for (int call = 0; call < c.calls; ++call) {
            const std::string got = send(universe, 1, 160, true, QString::fromLatin1(c.settling));
            if (isError(got)) {
                if (errors++ == 0)
                    firstError = got;
                continue;
            }
            EXPECT_TRUE(levels.count(got)) << "firmware " << firmware << ", call " << call << ": " << got;
        }
        std::cout << "[ figures  ] firmware " << firmware << ": " << errors << " errors in " << c.calls
                  << " calls" << (errors ? ", the first: " + firstError : std::string()) << std::endl;
        EXPECT_LE(errors, c.errorsAllowed) << "firmware " << firmware << ": " << firstError;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DaliReplyBesideAQueryingMaster,
    ::testing::Values(BesideAQueryingMaster {"monitor_25ms_late", 25, "", 300, 3},
        BesideAQueryingMaster {"settling_50ms_monitor_80ms_late", 80, R"(, "settling_time": 50)", 20, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two gear, and another master that sends COMPARE every 5 ms, back to back
// (each keeps the wire 15.8 ms), so the bus is never free for our frames. A
// step search cannot have asked anything: "search_single" is an error that
// says the bus was never free for our frames, never [] (no gear), whatever
// "initialise_all" answered before it.
TEST_F(DaliReplyMoment, AStepSearchOnABusNeverFreeIsAnErrorNotAnEmptyList)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"random_address", "0x123456"}},
        QJsonObject {{"model", "dali_gear"}, {"random_address", "0x65A321"}},
        QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA9, 0x00}}, {"period_ms", 5},
            {"back_to_back", true}}});
    const auto neverFree = [](const QJsonObject& reply) {
        return reply.value("error").toObject().value("message").toString().contains(
            "never free", Qt::CaseInsensitive);
    };
    for (const auto& [universe, firmware] : universes) {
        const QJsonObject initialise = qmtest::searchStep(port, universe, "initialise_all");
        if (initialise.contains("error")) {
            EXPECT_TRUE(neverFree(initialise))
                << "firmware " << firmware << ": "
                << QJsonDocument(initialise).toJson(QJsonDocument::Compact).toStdString();
        }
        const QJsonObject search = qmtest::searchStep(port, universe, "search_single");
        EXPECT_TRUE(neverFree(search)) << "firmware " << firmware << ": "
                                       << QJsonDocument(search).toJson(QJsonDocument::Compact).toStdString();
    }
}

// Another master puts DAPC 50, QUERY ACTUAL LEVEL (answered 50) and DAPC 200
// on the bus right ahead of our unawaited DAPC 33; the client asks QUERY
// ACTUAL LEVEL at once, the monitor 80 ms late. The master's copy went out
// before our DAPC did: its answer is from before our moment. The reply is 33
// or an error, never 50 (nor 200), in the first round, whose DAPC's echo and
// query's echo and answer the box lost (the three records after the master's
// first four), and in the rounds after it, which lose nothing.
TEST_F(DaliReplyMoment, ACopyBeforeOurEarlierFrameNeverGivesTheReply)
{
    start(QJsonArray {gear(0),
              QJsonObject {{"model", "dali_master"}, {"frames", frames({{0, 50}, {1, 160}, {0, 200}})},
                  {"period_ms", 1}, {"ahead_of", QJsonArray {0, 33}}}},
        QJsonObject {
            {"monitor_hold_back", late(80)}, {"drop_records", QJsonObject {{"after", 4}, {"count", 3}}}});
    for (const auto& [universe, firmware] : universes) {
        int answered = 0;
        for (int round = 0; round < 6; ++round) {
            ASSERT_EQ(send(universe, 0, 33, false), "ok");
            const std::string got = send(universe, 1, 160, true);
            answered += got == reply(33) ? 1 : 0;
            EXPECT_TRUE(got == reply(33) || isError(got))
                << "firmware " << firmware << ", round " << round << ": " << got;
        }
        // Only the round whose records were lost may be in doubt.
        EXPECT_GE(answered, 5) << "firmware " << firmware;
    }
}

// Another master's READ MEMORY LOCATION, identical to ours, comes between our
// DTR0 and our READ MEMORY LOCATION, nothing else between: right after our
// DTR0 went out (the monitor late, so that both come in one pass), or right
// before our READ goes out. It read the location our DTR1 and DTR0 selected,
// as ours would have: its answer is the reply (the gear's memory pointer then
// moved on twice; the next round selects afresh). Right after our DTR0 the
// copy may be reported before our READ's request went out (a busy host):
// then it counts as another master's frame, and the read is an error that
// names it, never another location's byte.
struct ReadBetween
{
    const char* name;
    QJsonArray masters; // of locations 3, 4 and 5
    int monitorLateMs;
    bool errorAllowed;
};

void PrintTo(const ReadBetween& c, std::ostream* os)
{
    *os << c.name;
}

class DaliReplyReadBetween : public DaliReplyMoment, public ::testing::WithParamInterface<ReadBetween>
{
};

TEST_P(DaliReplyReadBetween, AnIdenticalReadBetweenOurDtr0AndOurReadGivesTheLocationAsked)
{
    QJsonArray dali {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"gtin", "0x112233445566"}}};
    for (const QJsonValue& master : GetParam().masters)
        dali.append(master);
    start(dali,
        GetParam().monitorLateMs > 0 ? QJsonObject {{"monitor_hold_back", late(GetParam().monitorLateMs)}}
                                     : QJsonObject {});
    for (const auto& [universe, firmware] : universes) {
        for (const int location : {3, 4, 5}) {
            ASSERT_EQ(send(universe, 0xC3, 0, false), "ok");        // DTR1: bank 0
            ASSERT_EQ(send(universe, 0xA3, location, false), "ok"); // DTR0
            const std::string got = send(universe, 1, 0xC5, true);  // READ MEMORY LOCATION
            if (GetParam().errorAllowed && isError(got)) {
                EXPECT_NE(QString::fromStdString(got).indexOf("another master", 0, Qt::CaseInsensitive), -1)
                    << got;
                continue;
            }
            // The GTIN's bytes 0x11, 0x22, 0x33 from location 3 on.
            EXPECT_EQ(got, reply(0x11 * (location - 2)))
                << "firmware " << firmware << ", location " << location;
        }
    }
}

QJsonArray readsRightAfterOurDtr0()
{
    QJsonArray masters;
    for (const int location : {3, 4, 5}) {
        masters.append(QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0}},
            {"period_ms", 60000}, {"burst_after", QJsonArray {0xA3, location}},
            {"burst_then", QJsonArray {QJsonArray {1, 0xC5}}}});
    }
    return masters;
}

INSTANTIATE_TEST_SUITE_P(Moments, DaliReplyReadBetween,
    ::testing::Values(
        ReadBetween {"right_after_our_dtr0_monitor_80ms_late", readsRightAfterOurDtr0(), 80, true},
        ReadBetween {"right_before_our_read",
            QJsonArray {QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {1, 0xC5}},
                {"period_ms", 1}, {"ahead_of", QJsonArray {1, 0xC5}}}},
            0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another master's copy of our READ MEMORY LOCATION right before each of
// ours; the client selects location 3 once and reads five times, as if the
// gear's pointer moved one place a read. After the first read the pointer
// moved twice a read: each read gives the content of the location the client
// asked (the GTIN's bytes) or an error that names another master's frame,
// never another location's byte.
TEST_F(DaliReplyMoment, ReadsOnAPointerACopyMovedGiveTheLocationAskedOrAnError)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"gtin", "0x112233445566"}},
        QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {1, 0xC5}}, {"period_ms", 1},
            {"ahead_of", QJsonArray {1, 0xC5}}}});
    for (const auto& [universe, firmware] : universes) {
        ASSERT_EQ(send(universe, 0xC3, 0, false), "ok"); // DTR1: bank 0
        ASSERT_EQ(send(universe, 0xA3, 3, false), "ok"); // DTR0 3
        int values = 0;
        for (int location = 3; location <= 7; ++location) {
            const std::string got = send(universe, 1, 0xC5, true);
            if (isError(got)) {
                EXPECT_NE(QString::fromStdString(got).indexOf("another master", 0, Qt::CaseInsensitive), -1)
                    << "firmware " << firmware << ", location " << location << ": " << got;
                continue;
            }
            ++values;
            EXPECT_EQ(got, reply(0x11 * (location - 2)))
                << "firmware " << firmware << ", location " << location;
        }
        // The first read, right after our selection, is the copy's answer.
        EXPECT_GE(values, 1) << "firmware " << firmware;
    }
}

// Another master's WRITE MEMORY LOCATION 0x99, identical to ours, right
// before ours: it wrote the location our DTR0 selected (10), ours the one
// after it (11). Ours is an error that names another master's frame, never
// "done"; read back with a fresh DTR1 and DTR0 (nothing between them and the
// reads), both locations hold 0x99.
TEST_F(DaliReplyMoment, AWriteRightAfterAnIdenticalCopyIsAnErrorAndTheReadBackGivesTheBytes)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0},
                          {"banks", QJsonObject {{"1", QJsonArray {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}}},
        QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xC7, 0x99}}, {"period_ms", 1},
            {"ahead_of", QJsonArray {0xC7, 0x99}}}});
    for (const auto& [universe, firmware] : universes) {
        ASSERT_EQ(send(universe, 1, 0x81, false), "ok"); // ENABLE WRITE MEMORY, twice
        ASSERT_EQ(send(universe, 1, 0x81, false), "ok");
        ASSERT_EQ(send(universe, 0xC3, 1, false), "ok");    // DTR1 1
        ASSERT_EQ(send(universe, 0xA3, 2, false), "ok");    // DTR0 2: the lock byte
        ASSERT_EQ(send(universe, 0xC7, 0x55, false), "ok"); // opens bank 1
        ASSERT_EQ(send(universe, 0xA3, 10, false), "ok");   // DTR0 10
        const std::string wrote = send(universe, 0xC7, 0x99, true);
        EXPECT_TRUE(isError(wrote)) << "firmware " << firmware << ": " << wrote;
        EXPECT_NE(QString::fromStdString(wrote).indexOf("another master", 0, Qt::CaseInsensitive), -1)
            << "firmware " << firmware << ": " << wrote;
        ASSERT_EQ(send(universe, 0xC3, 1, false), "ok");  // DTR1 1
        ASSERT_EQ(send(universe, 0xA3, 10, false), "ok"); // DTR0 10
        EXPECT_EQ(send(universe, 1, 0xC5, true), reply(0x99)) << "firmware " << firmware << ", location 10";
        EXPECT_EQ(send(universe, 1, 0xC5, true), reply(0x99)) << "firmware " << firmware << ", location 11";
    }
}

// Another master's copy of our READ MEMORY LOCATION right before each of
// ours, right after our DTR1 and DTR0: its answer is the reply. The box loses
// the three records after the first copy's echo (its answer, our echo, ours)
// and nothing comes after them until the client's next round, whose first
// record shows the loss. Each round reads the location it selected or ends in
// an error, never another place's byte; the failures end with the fault (the
// round that shows the loss, and the one after it, whose READ waits for the
// lost READ's echo, may fail): the fifth round is answered. On a box without
// time-out events the first read may read "no answer": nothing it reports
// tells lost records after our echo from a gear that did not answer (a limit
// of such a box, in CONTRIBUTING).
TEST_F(DaliReplyMoment, ReadsAfterLostRecordsGiveTheLocationAskedOrAnErrorUntilTheFaultEnds)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"gtin", "0x112233445566"}},
              QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {1, 0xC5}}, {"period_ms", 1},
                  {"ahead_of", QJsonArray {1, 0xC5}}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 3}, {"count", 3}}}});
    for (const auto& [universe, firmware] : universes) {
        for (const int location : {3, 4, 5, 6, 7}) {
            ASSERT_EQ(send(universe, 0xC3, 0, false), "ok");        // DTR1: bank 0
            ASSERT_EQ(send(universe, 0xA3, location, false), "ok"); // DTR0: the GTIN's bytes 0x11 to 0x55
            const std::string got = send(universe, 1, 0xC5, true);
            const bool limit = firmware == 15 && location == 3 && got == "timeout";
            EXPECT_TRUE(got == reply(0x11 * (location - 2)) || (isError(got) && location < 7) || limit)
                << "firmware " << firmware << ", location " << location << ": " << got;
        }
    }
}

// Another master's frame (TERMINATE) goes on the bus right before our query
// asked with a long settling time: the box waits that long after it before
// ours. The query is answered (not -6 for a wait bounded shorter than the
// box's), and so are the same query asked twice more right after (not -12).
// Up to 65,535 ticks of 0.104 ms, the most the box's request holds.
TEST_F(DaliReplyMoment, AQueryAfterAnotherMastersFrameIsAnsweredUpToTheLongestSettlingTime)
{
    const auto once = [](int second) {
        return QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0}}, {"period_ms", 1},
            {"count", 1}, {"ahead_of", QJsonArray {1, second}}};
    };
    start(QJsonArray {gear(0), once(0xA0), once(0x91)});
    const struct
    {
        int command;
        const char* settling;
        int answer;
    } cases[]
        = {{0xA0, "3500", 254}, {0x91, "6815.64", 0xFF}}; // QUERY ACTUAL LEVEL, QUERY CONTROL GEAR PRESENT
    for (const auto& [universe, firmware] : universes) {
        for (const auto& c : cases) {
            const QString settling = QStringLiteral(R"(, "settling_time": %1)").arg(c.settling);
            for (int asking = 0; asking < 3; ++asking)
                EXPECT_EQ(send(universe, 1, c.command, true, settling), reply(c.answer))
                    << "firmware " << firmware << ", settling time " << c.settling << " ms, asking "
                    << asking;
        }
    }
}

} // namespace
