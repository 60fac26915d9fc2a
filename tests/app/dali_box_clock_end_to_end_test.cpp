#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qmtest::ServiceProcess;

namespace {

// Another master beside ours on both kinds of box (firmware 21 reports
// time-out events, firmware 15 does not), the host's monitor late after every
// request: each answer a client gets is its own frame's, as the box's records
// show it in bus order (its packet log), never that of another master's copy
// made before or after ours.
class DaliBoxClockEndToEnd : public ::testing::Test
{
protected:
    void start(const QJsonArray& dali, const QJsonObject& holdBack)
    {
        const QJsonObject keys = holdBack.isEmpty() ? QJsonObject {} : QJsonObject {{"monitor_hold_back", holdBack}};
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(qmtest::twoBoxBench(dali, keys)).toJson()))
            << service.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dali");
        ASSERT_EQ(found.boxes, 2);
        universes = {found.eventBox, found.quietBox};
        const QJsonArray list = qmtest::rpcCallText(port, "universe.list").value("result").toArray();
        for (int universe : universes) {
            for (const QJsonValue& u : list) {
                if (u.toObject().value("universe_id").toInt() == universe)
                    boxes_.push_back(u.toObject().value("parent_device_id").toString().toInt());
            }
        }
        ASSERT_EQ(boxes_.size(), 2u);
        cursors = {0, 0};
    }

    // The DALI records the box reported since the last call, in bus order (hex).
    std::vector<std::string> newRecords(size_t box)
    {
        std::vector<std::string> records;
        const QJsonObject got = qmtest::rpcCall(port, "device.log.get",
            QJsonObject {{"device_id", boxes_[box]}, {"from_packet", cursors[box]}, {"count", 1000}})
                                    .value("result")
                                    .toObject();
        const QJsonArray packets = got.value("packets").toArray();
        cursors[box] += packets.size();
        for (const QJsonValue& p : packets) {
            const QJsonObject packet = p.toObject();
            if (packet.value("packet_type").toString() == "DALI" && packet.value("attributes").toObject().contains("index"))
                records.push_back(packet.value("byte_hex_string").toString().toLower().toStdString());
        }
        return records;
    }

    QJsonObject send(int universe, const QString& bytes, bool awaited, const QString& more = {})
    {
        const QJsonObject reply = qmtest::rpcCallText(port, "dali.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": %2, "expect_answer": %3%4})")
                .arg(universe)
                .arg(bytes)
                .arg(awaited ? "true" : "false")
                .arg(more)
                .toStdString());
        if (!reply.contains("result"))
            return reply;
        QJsonObject kept {{"status", reply.value("result").toObject().value("status")}};
        if (reply.value("result").toObject().contains("bytes"))
            kept.insert("bytes", reply.value("result").toObject().value("bytes"));
        return kept;
    }

    static QJsonObject reply(int byte) { return QJsonObject {{"status", "reply"}, {"bytes", QJsonArray {byte}}}; }
    static std::string text(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }

    // Our query's echo in the records after our `setting` frame: the last
    // echo of `query` that is not another master's (whose copies follow its
    // `masterFirst` frame right away); and how many of the master's
    // `masterFirst` frames came between our setting and it.
    static bool ourQuery(const std::vector<std::string>& records, const std::string& setting,
        const std::string& query, const std::string& masterFirst, int* masterFramesBefore)
    {
        size_t from = records.size();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i] == setting)
                from = i;
        }
        int found = -1;
        for (size_t i = from + 1; i < records.size(); ++i) {
            if (records[i] == query && records[i - 1] != masterFirst)
                found = int(i);
        }
        if (found < 0)
            return false;
        *masterFramesBefore = 0;
        for (size_t i = from + 1; i < size_t(found); ++i)
            *masterFramesBefore += records[i] == masterFirst ? 1 : 0;
        return true;
    }

    ServiceProcess service;
    int port = 0;
    std::vector<int> universes;
    std::vector<int> boxes_;
    std::vector<int> cursors;
};

// Another master sends STEP UP and QUERY ACTUAL LEVEL to our gear every 100
// ms; the monitor runs 80 ms late after every request. Our DAPC 100, then our
// QUERY ACTUAL LEVEL: the answer is the level our own query found (100, or
// 101 where the master's STEP UP came between our two frames), or, where the
// records could not place our echo after our request, that of the master's
// copy that came next (one STEP UP more): it too read the gear inside the
// call. Never a level from before our DAPC, nor one a later pass of the master
// set.
TEST_F(DaliBoxClockEndToEnd, AnswerIsOfOurQueryOrOfTheNextCopyBehindAStall)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
              QJsonObject {{"model", "dali_master"}, {"frames", QJsonArray {QJsonArray {1, 3}, QJsonArray {1, 160}}},
                  {"period_ms", 100}}},
        QJsonObject {{"one_in", 1}, {"min_ms", 80}, {"max_ms", 80}});
    for (size_t box = 0; box < universes.size(); ++box) {
        int wrong = 0;
        int judged = 0;
        for (int round = 0; round < 30; ++round) {
            ASSERT_EQ(text(send(universes[box], "[0, 100]", false)), text(QJsonObject {{"status", "ok"}}));
            const QJsonObject answer = send(universes[box], "[1, 160]", true);
            int stepped = 0;
            // Where every echo of the query since our DAPC came right after the
            // master's STEP UP (ours went between its two frames, and its copy
            // is not logged yet), the log cannot show which was ours: that
            // round is not judged.
            if (!ourQuery(newRecords(box), "0064", "01a0", "0103", &stepped))
                continue;
            ++judged;
            const bool right
                = text(answer) == text(reply(100 + stepped)) || text(answer) == text(reply(101 + stepped));
            wrong += right ? 0 : 1;
            EXPECT_TRUE(right) << "box " << box << ", round " << round << ": " << text(answer);
        }
        EXPECT_EQ(wrong, 0) << "box " << box;
        EXPECT_GE(judged, 20) << "box " << box;
    }
}

// Another master sends DAPC 0 and QUERY LAMP POWER ON every 100 ms (the gear,
// off, does not answer its query); the monitor runs 80 ms late after every
// request. Our DAPC 100, then our QUERY LAMP POWER ON: YES, as our own query
// was answered, never "timeout" from the master's unanswered copy after ours.
TEST_F(DaliBoxClockEndToEnd, NoFalseTimeoutFromAnUnansweredCopyAfterOurs)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
              QJsonObject {{"model", "dali_master"}, {"frames", QJsonArray {QJsonArray {0, 0}, QJsonArray {1, 0x93}}},
                  {"period_ms", 100}}},
        QJsonObject {{"one_in", 1}, {"min_ms", 80}, {"max_ms", 80}});
    for (size_t box = 0; box < universes.size(); ++box) {
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(text(send(universes[box], "[0, 100]", false)), text(QJsonObject {{"status", "ok"}}));
            const QJsonObject answer = send(universes[box], "[1, 147]", true);
            int dimmedOff = 0;
            ASSERT_TRUE(ourQuery(newRecords(box), "0064", "0193", "0000", &dimmedOff)) << "round " << round;
            EXPECT_EQ(text(answer), text(dimmedOff == 0 ? reply(0xFF) : QJsonObject {{"status", "timeout"}}))
                << "box " << box << ", round " << round;
        }
    }
}

// Another master sends TERMINATE (nobody answers it) every 100 ms; the
// monitor runs 80 ms late after every request. Our query is answered, and its
// answer is handed on once the box's records show the echo taken was ours: no
// frame is given up as unreported (the bounded wait of seconds).
TEST_F(DaliBoxClockEndToEnd, AQueryAfterAStallBesideAnUnansweredMasterIsAnswered)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
              QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0}}, {"period_ms", 100}}},
        QJsonObject {{"one_in", 1}, {"min_ms", 80}, {"max_ms", 80}});
    for (int universe : universes) {
        ASSERT_EQ(text(send(universe, "[0, 100]", false)), text(QJsonObject {{"status", "ok"}}));
        for (int round = 0; round < 20; ++round)
            EXPECT_EQ(text(send(universe, "[1, 160]", true)), text(reply(100))) << "round " << round;
    }
    EXPECT_FALSE(service.log().contains("never reported"));
    EXPECT_FALSE(service.log().contains("not reported yet"));
}

// With a settling time of 300 ms (on the box that takes one), another master
// puts DAPC 50, its copy of our query and DAPC 60 on the bus just as ours was
// due: the box keeps the bus quiet for 300 ms after them before ours. The
// copy (answered 50) is the first echo of our bytes after our request: its
// answer is the reply, the gear's to those bytes; where the records cannot
// place the copy after the request, our own echo (answered 60) is. Never an
// error: the records show one or the other.
TEST_F(DaliBoxClockEndToEnd, ACopyMadeDuringOurSettlingTimeAnswersForOurs)
{
    start(QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
              QJsonObject {{"model", "dali_master"},
                  {"frames", QJsonArray {QJsonArray {0, 50}, QJsonArray {1, 160}, QJsonArray {0, 60}}},
                  {"period_ms", 1}, {"ahead_of", QJsonArray {1, 160}}}},
        QJsonObject {});
    for (int round = 0; round < 5; ++round) {
        const std::string got = text(send(universes[0], "[1, 160]", true, R"(, "settling_time": 300)"));
        EXPECT_TRUE(got == text(reply(50)) || got == text(reply(60))) << "round " << round << ": " << got;
    }
}

} // namespace
