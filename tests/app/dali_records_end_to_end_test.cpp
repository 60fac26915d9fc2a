#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using qmtest::ServiceProcess;

namespace {

// The GTIN a gear keeps in locations 3 to 8 of memory bank 0.
constexpr quint8 Gtin[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// What a client sees of the DALI waits over HTTP, on boxes whose host runs its
// monitor thread late after every request (the request thread runs ahead): a
// box that reports time-out events (firmware 21) and one that does not
// (firmware 15, with another master on its bus).
class DaliRecordsEndToEnd : public ::testing::Test
{
protected:
    static QJsonObject box(int serial, int firmware, const QJsonObject& holdBack, bool otherMaster)
    {
        QJsonArray dali {
            QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"gtin", "0x112233445566"}}};
        if (otherMaster)
            dali.append(QJsonObject {{"model", "dali_master"}, {"period_ms", 40}});
        return QJsonObject {
            {"serial", serial}, {"firmware", firmware}, {"dali", dali}, {"monitor_hold_back", holdBack}};
    }

    // Starts the service on the two boxes; their DALI universes by firmware.
    void start(const QJsonObject& holdBack)
    {
        startBench(
            QJsonObject {{"boxes", QJsonArray {box(1, 21, holdBack, false), box(2, 15, holdBack, true)}}});
    }

    // Both boxes with the same bus models (and the same further keys, such as "drop_records").
    void startWithBus(const QJsonObject& holdBack, const QJsonArray& dali, const QJsonObject& keys = {})
    {
        QJsonObject more = keys;
        if (!holdBack.isEmpty())
            more.insert("monitor_hold_back", holdBack);
        startBench(qmtest::twoBoxBench(dali, more));
    }

    void startBench(const QJsonObject& bench)
    {
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
            << service.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dali");
        ASSERT_EQ(found.boxes, 2);
        eventBox = found.eventBox;
        quietBox = found.quietBox;
        ASSERT_GT(eventBox, 0);
        ASSERT_GT(quietBox, 0);
    }

    // The DALI and DMX universes of each box, the one with time-out events first.
    std::vector<std::pair<int, int>> daliAndDmxUniverses()
    {
        qmtest::BoxUniverses dali;
        qmtest::BoxUniverses dmx;
        qmtest::searchBoxUniverses(port, "dali", dali, "dmx", dmx);
        EXPECT_GT(dmx.eventBox, 0);
        EXPECT_GT(dmx.quietBox, 0);
        return {{dali.eventBox, dmx.eventBox}, {dali.quietBox, dmx.quietBox}};
    }

    QJsonObject call(const std::string& method, const QString& params)
    {
        return qmtest::rpcCallText(port, method, params.toStdString());
    }

    QJsonObject send(int universe, int address, int command, bool awaited)
    {
        return qmtest::daliSend(port, universe, address, command, awaited);
    }

    // An awaited QUERY ACTUAL LEVEL of gear 0 answers `level`, or fails with a
    // clear error: never another value, never "timeout". Whether it answered.
    bool expectLevelOrAnError(int universe, int level)
    {
        const QJsonObject answer = call("dali.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [1, 160], "expect_answer": true})").arg(universe));
        if (answer.contains("result"))
            EXPECT_EQ(text(statusAndBytes(answer.value("result").toObject())), text(reply(level)))
                << "universe " << universe;
        else
            EXPECT_TRUE(answer.contains("error")) << text(answer);
        return text(statusAndBytes(answer.value("result").toObject())) == text(reply(level));
    }

    // Four clients ask QUERY ACTUAL LEVEL of gear 0 five times each, on both
    // boxes, the box losing its record number `lost`: every asking answers
    // 254, and no frame is given up for want of its records.
    void fourClientsAskWithOneRecordLost(int lost)
    {
        startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
            QJsonObject {{"drop_records", QJsonObject {{"after", lost}, {"count", 1}}}});
        for (int universe : {eventBox, quietBox}) {
            std::vector<std::vector<std::string>> answers(4);
            std::vector<std::thread> clients;
            for (auto& got : answers) {
                clients.emplace_back([this, universe, &got] {
                    for (int asking = 0; asking < 5; ++asking)
                        got.push_back(asked(universe, 1, 160));
                });
            }
            for (std::thread& client : clients)
                client.join();
            for (const auto& got : answers)
                EXPECT_EQ(got, std::vector<std::string>(5, text(reply(254)))) << "universe " << universe;
        }
        const QString log = service.log();
        EXPECT_TRUE(log.contains("the box lost records"));
        EXPECT_FALSE(log.contains("were never reported"));
    }

    QJsonObject step(int universe, const char* name) { return qmtest::searchStep(port, universe, name); }

    int commissionOne(int universe) { return qmtest::commissionOneGear(port, universe); }

    // Gear 0 on both boxes, with another master that puts GROUP 15 RECALL MAX
    // LEVEL on the bus right before the box's query of the gear's current
    // protector (enabled: YES) and of its extended version number (8: 2.0), `count`
    // times each (0: before every one of them). Reads both parameters 4 times
    // on each box: each read gives the gear's value or "Too many retries".
    // The number of right reads.
    int deviceTypeQueries(int count)
    {
        QJsonArray dali {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}};
        for (const int query : {0xFB, 0xFF}) {
            QJsonObject master {{"model", "dali_master"}, {"frame", QJsonArray {0x9F, 0x05}},
                {"period_ms", 1}, {"ahead_of", QJsonArray {0x01, query}}};
            if (count > 0)
                master.insert("count", count);
            dali.append(master);
        }
        startWithBus(QJsonObject {}, dali);
        int right = 0;
        for (int universe : {eventBox, quietBox}) {
            const int gear = commissionOne(universe);
            EXPECT_GT(gear, 0) << "universe " << universe;
            int errors = 0;
            for (int read = 0; read < 4; ++read) {
                for (const auto& [pid, value] :
                    {std::pair {"dali_207_current_protector_enabled", QJsonValue(true)},
                        std::pair {"dali_207_extended_version_number", QJsonValue(8)}}) {
                    const QJsonObject reply = call("device.param.get",
                        QStringLiteral(R"({"device_id": %1, "pid": "%2", "update": true})")
                            .arg(gear)
                            .arg(pid));
                    if (reply.contains("result")) {
                        EXPECT_EQ(reply.value("result").toObject().value("value"), value)
                            << pid << ", universe " << universe << ": " << text(reply);
                        ++right;
                    } else {
                        EXPECT_NE(text(reply).find("Too many retries"), std::string::npos) << text(reply);
                        ++errors;
                    }
                }
            }
            std::cout << "[ figures  ] other master " << (count > 0 ? "once" : "every time") << ", universe "
                      << universe << ": " << errors << " errors of 8" << std::endl;
        }
        return right;
    }

    // One step search: the gear it commissioned, or -1 when a step failed.
    int stepSearch(int universe)
    {
        if (!step(universe, "initialise_all").contains("result"))
            return -1;
        int found = 0;
        for (int request = 0; request < 8; ++request) {
            const QJsonObject result = step(universe, "search_single");
            if (!result.contains("result")) {
                ADD_FAILURE() << text(result);
                return -1;
            }
            if (result.value("result").toArray().isEmpty())
                break;
            for (const QJsonValue& device : result.value("result").toArray())
                found += device.toObject().contains("device_id") ? 1 : 0;
        }
        return step(universe, "end_search").contains("result") ? found : -1;
    }

    static QJsonObject reply(int byte)
    {
        return QJsonObject {{"status", "reply"}, {"bytes", QJsonArray {byte}}};
    }
    static QJsonObject statusAndBytes(const QJsonObject& result)
    {
        QJsonObject kept {{"status", result.value("status")}};
        if (result.contains("bytes"))
            kept.insert("bytes", result.value("bytes"));
        return kept;
    }
    static std::string text(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }
    // A query asked awaited: its status and bytes, or the error.
    std::string asked(int universe, int first, int second)
    {
        const QJsonObject answer = call("dali.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2, %3], "expect_answer": true})")
                .arg(universe)
                .arg(first)
                .arg(second));
        return answer.contains("result") ? text(statusAndBytes(answer.value("result").toObject())) : text(answer);
    }
    // Lost frames given up without the bounded wait, as the log tells: at a
    // later frame's echo that showed the loss, or, where that echo went out
    // only after the bus had been free for the lost frame (a client answered
    // late by a busy host sends it late), as not coming. Which of the two
    // depends on when the host's threads ran; neither waits for records.
    static int givenUpAtOnce(const QString& log)
    {
        return log.count("lost with the records") + log.count("sent are not coming");
    }

    ServiceProcess service;
    int port = 0;
    int eventBox = 0;
    int quietBox = 0;
};

// An unawaited READ MEMORY LOCATION (or QUERY ACTUAL LEVEL, then a DAPC), then
// the same query awaited: the awaited one answers its own location (level),
// never the unawaited one's, on both boxes.
TEST_F(DaliRecordsEndToEnd, AnAwaitedQueryAfterAnUnawaitedOneGetsItsOwnAnswer)
{
    start(QJsonObject {{"one_in", 1}, {"max_ms", 30}, {"seed", 5}});
    for (int universe : {eventBox, quietBox}) {
        for (int round = 0; round < 25; ++round) {
            const int location = 3 + round % 5;
            ASSERT_EQ(send(universe, 0xC3, 0, false).value("status").toString(), "ok");        // DTR1: bank 0
            ASSERT_EQ(send(universe, 0xA3, location, false).value("status").toString(), "ok"); // DTR0
            ASSERT_EQ(
                send(universe, 0x01, 0xC5, false).value("status").toString(), "ok"); // READ MEMORY LOCATION
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xC5, true))), text(reply(Gtin[location - 2])))
                << "universe " << universe << ", location " << location + 1;

            const int level = 20 + round;
            ASSERT_EQ(
                send(universe, 0x01, 0xA0, false).value("status").toString(), "ok"); // QUERY ACTUAL LEVEL
            ASSERT_EQ(send(universe, 0x00, level, false).value("status").toString(), "ok"); // DAPC
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(level)))
                << "universe " << universe << ", round " << round;
        }
    }
}

// The box is opened anew (a "usb" search) while its monitor runs 2.5 s behind:
// DAPC L1 and QUERY ACTUAL LEVEL, both unawaited, then the search, DAPC L2 and
// the query awaited. The records of the first query were made before the box
// was opened anew and reach no exchange after it: the answer is L2, or a clean
// failure, never L1.
TEST_F(DaliRecordsEndToEnd, RecordsFromBeforeTheBoxWasOpenedAnewReachNoLaterExchange)
{
    start(QJsonObject {{"one_in", 1}, {"min_ms", 2500}, {"max_ms", 2500}});
    const int rounds = 3;
    int right[2] = {0, 0};
    int wrong[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        const int before = 10 + round;
        const int after = 100 + round;
        for (int universe : {eventBox, quietBox}) {
            ASSERT_EQ(send(universe, 0x00, before, false).value("status").toString(), "ok");
            ASSERT_EQ(send(universe, 0x01, 0xA0, false).value("status").toString(), "ok");
        }
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dali");
        ASSERT_EQ(found.boxes, 2);
        int box = 0;
        for (int universe : {found.eventBox, found.quietBox}) {
            ASSERT_EQ(send(universe, 0x00, after, false).value("status").toString(), "ok");
            const QJsonObject answer = statusAndBytes(send(universe, 0x01, 0xA0, true));
            right[box] += text(answer) == text(reply(after)) ? 1 : 0;
            wrong[box] += answer.value("status").toString() == "reply" && text(answer) != text(reply(after));
            EXPECT_NE(text(answer), text(reply(before))) << "box " << box << ", round " << round;
            ++box;
        }
        eventBox = found.eventBox;
        quietBox = found.quietBox;
    }
    for (int box : {0, 1}) {
        EXPECT_EQ(wrong[box], 0) << "box " << box;
        EXPECT_EQ(right[box], rounds) << "box " << box;
    }
}

// The box is opened anew while it holds more records than one monitor pass
// takes, with its monitor 2.5 to 3.5 s behind: DAPC L1, 40 unawaited DMX frames
// of 513 bytes, an unawaited QUERY ACTUAL LEVEL (answered L1), DAPC L2, then the
// search, then the query awaited. Only a pass that drained the box ends its
// priming: the awaited query answers L2, never L1, on both boxes.
TEST_F(DaliRecordsEndToEnd, ABoxOpenedAnewHoldingMoreThanOnePassTakesHandsNoOldAnswerOn)
{
    QJsonArray boxes;
    for (const auto& [serial, firmware] : {std::pair {1, 21}, std::pair {2, 15}}) {
        boxes.append(QJsonObject {{"serial", serial}, {"firmware", firmware},
            {"dali", QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}}},
            {"monitor_hold_back", QJsonObject {{"one_in", 1}, {"min_ms", 2500}, {"max_ms", 3500}, {"seed", 9}}}});
    }
    startBench(QJsonObject {{"boxes", boxes}});
    QStringList frame {QStringLiteral("0")};
    for (int i = 1; i < 513; ++i)
        frame << QString::number(i & 0xFF);
    const QString dmxFrame = frame.join(QLatin1Char(','));
    qmtest::BoxUniverses dali;
    qmtest::BoxUniverses dmx;
    qmtest::searchBoxUniverses(port, "dali", dali, "dmx", dmx);
    const int before = 10;
    const int after = 100;
    for (const auto& [daliUniverse, dmxUniverse] :
        {std::pair {dali.eventBox, dmx.eventBox}, std::pair {dali.quietBox, dmx.quietBox}}) {
        ASSERT_EQ(send(daliUniverse, 0x00, before, false).value("status").toString(), "ok");
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(call("dmx.send",
                QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": false})")
                    .arg(dmxUniverse)
                    .arg(dmxFrame))
                            .contains("result"));
        }
        ASSERT_EQ(send(daliUniverse, 0x01, 0xA0, false).value("status").toString(), "ok");
        ASSERT_EQ(send(daliUniverse, 0x00, after, false).value("status").toString(), "ok");
    }
    qmtest::searchBoxUniverses(port, "dali", dali, "dmx", dmx);
    ASSERT_EQ(dali.boxes, 2);
    for (int universe : {dali.eventBox, dali.quietBox}) {
        EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(after)))
            << "universe " << universe;
    }
}

// One monitor poll fails while the box opened by the first search is primed,
// on a host that runs the monitor late after each request: the query sent
// right after the search is answered (YES to QUERY CONTROL GEAR PRESENT) on
// both boxes, never "no answer" because its records went to the log alone.
TEST_F(DaliRecordsEndToEnd, AFailedPollWhileTheBoxIsPrimedLosesNoAnswer)
{
    QJsonArray boxes;
    for (const auto& [serial, firmware] : {std::pair {1, 21}, std::pair {2, 15}}) {
        boxes.append(QJsonObject {{"serial", serial}, {"firmware", firmware},
            {"dali", QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}}},
            {"fail_polls", QJsonObject {{"after", 0}, {"count", 1}}},
            {"monitor_hold_back", QJsonObject {{"one_in", 1}, {"min_ms", 300}, {"max_ms", 300}}}});
    }
    startBench(QJsonObject {{"boxes", boxes}});
    // The older box first (it reads an empty window as "no answer"), right after the search.
    for (int universe : {quietBox, eventBox}) {
        EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0x91, true))), text(reply(0xFF)))
            << "universe " << universe;
    }
    EXPECT_TRUE(service.log().contains("USB monitor polls fail"));
}

// While the box's polls fail (20 of them, some 5 s) the query under way ends
// with the poll's error, and so does the same query asked again right after:
// its earlier frame is still owed (the box holds its records), and waiting
// for it sat out the whole outage before (then answered, or -9 after 30 s).
// Once polls work again the query is answered. On both boxes at once.
TEST_F(DaliRecordsEndToEnd, WhilePollsFailTheSameQueryAskedAgainEndsWithThePollsError)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"fail_polls", QJsonObject {{"after", 300}, {"count", 20}}}});
    const auto present = [this](int universe) {
        return call("dali.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [1, 145], "expect_answer": true})").arg(universe));
    };
    const auto ioError = [](const QJsonObject& answer) {
        return answer.value("error").toObject().value("message").toString().contains("IO error");
    };
    std::vector<std::string> askedAgain(2);
    std::vector<std::thread> clients;
    for (const int universe : {eventBox, quietBox}) {
        const size_t k = clients.size();
        clients.emplace_back([&, universe, k] {
            // Asked until a poll fails under it: the outage has begun.
            QJsonObject first;
            for (int i = 0; i < 5000 && !ioError(first); ++i)
                first = present(universe);
            if (!ioError(first)) {
                askedAgain[k] = "no poll failed under a query: " + text(first);
                return;
            }
            askedAgain[k] = text(present(universe));
        });
    }
    for (std::thread& client : clients)
        client.join();
    for (const std::string& reply : askedAgain)
        EXPECT_NE(reply.find("IO error"), std::string::npos) << reply;
    for (int wait = 0; wait < 6000 && service.log().count("USB monitor polls work again") < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(service.log().count("USB monitor polls work again"), 2);
    for (const int universe : {eventBox, quietBox})
        EXPECT_EQ(text(statusAndBytes(present(universe).value("result").toObject())), text(reply(0xFF)))
            << "universe " << universe;
}

// Five monitor polls fail in a row, on both boxes: the fifth makes the outage
// (100 ms of failures), and by then the failures have ended. The polls had
// backed off (160 ms, then more), and every call until the next timed poll
// was refused with the polls' error though nothing failed any more. A call
// that finds the polls out now has a poll made for it: once the log says both
// boxes' polls were out, every call is answered. Calls under way before may
// end with the polls' error, nothing else.
TEST_F(DaliRecordsEndToEnd, CallsBegunAfterTheFailedPollsEndedAreAnswered)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"fail_polls", QJsonObject {{"after", 600}, {"count", 5}}}});
    const auto bothOut = [this] { return service.log().count("USB monitor: the polls are out") >= 2; };
    std::vector<std::string> before(2);
    std::vector<std::vector<std::string>> after(2);
    std::vector<std::thread> clients;
    for (const int universe : {eventBox, quietBox}) {
        const size_t k = clients.size();
        clients.emplace_back([&, universe, k] {
            for (int i = 0; i < 20000 && !bothOut(); ++i) {
                const std::string got = asked(universe, 1, 160);
                if (got != text(reply(254)) && got.find("IO error") == std::string::npos && before[k].empty())
                    before[k] = got;
            }
            for (int i = 0; i < 5; ++i)
                after[k].push_back(asked(universe, 1, 160));
        });
    }
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(bothOut());
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "firmware 21" : "firmware 15");
        EXPECT_EQ(before[k], "");
        EXPECT_EQ(after[k], std::vector<std::string>(5, text(reply(254))));
    }
}

// While the polls are out (failing for 3 s, both boxes) only the monitor
// fails: the request path works. A DAPC sent meanwhile ("expect_answer":
// false) needs nothing reported and goes out, its reply saying so (it was
// refused with the polls' error, the gear's level unchanged); an awaited
// query meanwhile still ends with their error. Once polls work the gear
// shows the level.
TEST_F(DaliRecordsEndToEnd, AnUnawaitedCommandGoesOutWhileThePollsAreOut)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"fail_polls", QJsonObject {{"after", 600}, {"for_ms", 3000}}}});
    const auto outCount = [this] { return service.log().count("USB monitor: the polls are out"); };
    for (int wait = 0; wait < 4000 && outCount() < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(outCount(), 2);
    for (const int universe : {eventBox, quietBox}) {
        const QJsonObject dapc = send(universe, 0x00, 100, false);
        EXPECT_EQ(text(dapc), text(QJsonObject {{"status", "ok"}})) << "universe " << universe;
        // Still out after it: the DAPC went out during the outage.
        EXPECT_NE(asked(universe, 1, 160).find("IO error"), std::string::npos) << "universe " << universe;
    }
    for (int wait = 0; wait < 6000 && service.log().count("USB monitor polls work again") < 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(service.log().count("USB monitor polls work again"), 2);
    for (const int universe : {eventBox, quietBox})
        EXPECT_EQ(asked(universe, 1, 160), text(reply(100))) << "universe " << universe;
}

// The box's replies are lost for 300 ms from the reply to the fourth DALI
// request on (both boxes): that query fails with the transfer's error, its
// frame was put on the bus all the same, and the polls lose its records. The
// same query asked again waits for the earlier one, never reported: it waited
// 6 s and failed "Interface is busy" though nothing was. Now every asking
// answers the gear's level or fails with an error; one that could not go out
// for the earlier frame names it, and the query is answered again soon.
TEST_F(DaliRecordsEndToEnd, AQueryWhoseEarlierTwinWasNeverReportedNamesIt)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"fail_replies", QJsonObject {{"command", 10}, {"after", 3}, {"for_ms", 300}}}});
    for (const int universe : {eventBox, quietBox}) {
        SCOPED_TRACE(universe == eventBox ? "firmware 21" : "firmware 15");
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(asked(universe, 1, 160), text(reply(254)));
        const std::string lost = asked(universe, 1, 160);
        EXPECT_NE(lost.find("IO error"), std::string::npos) << lost;
        std::vector<std::string> errors;
        std::string got;
        for (int i = 0; i < 200 && got != text(reply(254)); ++i) {
            got = asked(universe, 1, 160);
            if (got != text(reply(254)))
                errors.push_back(got);
        }
        EXPECT_EQ(got, text(reply(254)));
        for (const std::string& error : errors) {
            EXPECT_EQ(error.find("busy"), std::string::npos) << error;
            EXPECT_TRUE(error.find("IO error") != std::string::npos || error.find("01 a0") != std::string::npos)
                << error;
        }
    }
}

// One monitor poll fails, on a host that runs the monitor 60 ms late after
// each request, while a client sends QUERY CONTROL GEAR PRESENT unawaited and
// then awaited, again and again: the awaited one waits for the unawaited
// one's records (the box keeps them through the failed poll) and is answered
// YES every time, never "IO error." for a frame that had not gone out. At
// several moments, on both boxes.
class DaliOneFailedPoll : public DaliRecordsEndToEnd, public ::testing::WithParamInterface<int>
{
};

TEST_P(DaliOneFailedPoll, LosesNoCallWhoseFrameHadNotGoneOut)
{
    {
        const int after = GetParam(); // the polls that work before the one that fails
        startWithBus(QJsonObject {{"one_in", 1}, {"min_ms", 60}, {"max_ms", 60}},
            QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
            QJsonObject {{"fail_polls", QJsonObject {{"after", after}, {"count", 1}}}});
        std::vector<std::vector<std::string>> answers(2);
        std::vector<std::thread> clients;
        for (const int universe : {eventBox, quietBox}) {
            clients.emplace_back([this, universe, &got = answers[clients.size()]] {
                // Until the failed poll is behind both boxes, and a few more.
                for (int i = 0, more = 4; i < 400 && more > 0; ++i) {
                    if (service.log().count("USB monitor polls work again") >= 2)
                        --more;
                    send(universe, 0x01, 0x91, false);
                    got.push_back(asked(universe, 1, 145));
                }
            });
        }
        for (std::thread& client : clients)
            client.join();
        EXPECT_EQ(service.log().count("USB monitor polls work again"), 2);
        for (const auto& got : answers) {
            ASSERT_FALSE(got.empty());
            for (const std::string& answer : got)
                EXPECT_EQ(answer, text(reply(0xFF)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, DaliOneFailedPoll, ::testing::Values(40, 90, 160),
    [](const auto& info) { return "after_" + std::to_string(info.param); });

// Another master's frames every 20 ms on the box without time-out events: a
// silent address is "timeout" (nobody answered), never an interface failure,
// and a step search commissions the gear.
TEST_F(DaliRecordsEndToEnd, AnotherMasterOnTheBusLeavesNoAnswerAndTheSearchAlone)
{
    start(QJsonObject {{"one_in", 1}, {"max_ms", 30}, {"seed", 6}});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(statusAndBytes(send(quietBox, 0x13, 0x91, true))),
            text(QJsonObject {{"status", "timeout"}}));
        EXPECT_EQ(text(statusAndBytes(send(quietBox, 0x01, 0x91, true))), text(reply(0xFF)));
    }
    const auto step = [this](const char* name) { return qmtest::searchStep(port, quietBox, name); };
    ASSERT_TRUE(step("initialise_all").contains("result"));
    int found = 0;
    for (int request = 0; request < 4; ++request) {
        const QJsonObject result = step("search_single");
        ASSERT_TRUE(result.contains("result")) << text(result);
        if (result.value("result").toArray().isEmpty())
            break;
        for (const QJsonValue& device : result.value("result").toArray())
            found += device.toObject().contains("device_id") ? 1 : 0;
    }
    EXPECT_TRUE(step("end_search").contains("result"));
    EXPECT_EQ(found, 1);
}

// A host that runs the monitor 3.5 s late after every request, past the 3 s
// guard: the queries are still answered, and the log reports no silent box.
TEST_F(DaliRecordsEndToEnd, AMonitorLaterThanTheGuardStillGivesTheAnswer)
{
    start(QJsonObject {{"one_in", 1}, {"min_ms", 3500}, {"max_ms", 3500}});
    for (int universe : {eventBox, quietBox})
        EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0x91, true))), text(reply(0xFF)));
    EXPECT_FALSE(service.log().contains("reported nothing"));
}

// More frames sent without awaiting than the service keeps account of, while
// the host polls the box 2.5 s late (so that all of them are sent before the
// box's records come): DAPC 10, QUERY ACTUAL LEVEL, 70 DAPC 100, then the query
// awaited. Its answer is the level of its own frame, never the earlier query's.
TEST_F(DaliRecordsEndToEnd, MoreUnawaitedFramesThanTheLedgerHoldsNeverHandAnOldAnswerOn)
{
    start(QJsonObject {{"one_in", 1}, {"min_ms", 2500}, {"max_ms", 2500}});
    for (int universe : {eventBox, quietBox}) {
        int wrong = 0;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(send(universe, 0x00, 10, false).value("status").toString(), "ok");
            ASSERT_EQ(send(universe, 0x01, 0xA0, false).value("status").toString(), "ok");
            for (int i = 0; i < 70; ++i)
                ASSERT_EQ(send(universe, 0x00, 100, false).value("status").toString(), "ok") << i;
            const QJsonObject answer = statusAndBytes(send(universe, 0x01, 0xA0, true));
            wrong += text(answer) == text(reply(100)) ? 0 : 1;
            EXPECT_EQ(text(answer), text(reply(100))) << "universe " << universe << ", round " << round;
        }
        EXPECT_EQ(wrong, 0) << "universe " << universe;
    }
}

// Two gear and another master that sends COMPARE every 30 ms (as often as a
// master can: its frame and the settling time after it) on both kinds of box:
// every step search commissions both gear, and none is said not to withdraw.
TEST_F(DaliRecordsEndToEnd, AnotherMastersCompareLeavesTheStepSearchAlone)
{
    startWithBus(QJsonObject {{"one_in", 1}, {"max_ms", 20}, {"seed", 8}},
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"random_address", "0x123456"}},
            QJsonObject {{"model", "dali_gear"}, {"random_address", "0x65A321"}},
            QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA9, 0}}, {"period_ms", 30}}});
    for (int universe : {eventBox, quietBox}) {
        for (int search = 0; search < 2; ++search)
            EXPECT_EQ(stepSearch(universe), 2) << "universe " << universe << ", search " << search;
    }
    EXPECT_FALSE(service.log().contains("does not withdraw"));
}

// Another master puts the identical query on the line just before ours, after
// our request went out: on a box that records a time-out event after each of
// our frames, the first echo, with nothing after it, was the other master's, and
// the empty window is "timeout", not a box that stopped reporting.
TEST_F(DaliRecordsEndToEnd, AnotherMastersIdenticalFrameJustAheadOfOursIsNotTakenForIt)
{
    startWithBus(QJsonObject {},
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
            QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0x13, 0x91}}, {"period_ms", 1},
                {"ahead_of_box", true}}});
    for (int universe : {eventBox, quietBox}) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x13, 0x91, true))),
                text(QJsonObject {{"status", "timeout"}}))
                << "universe " << universe << ", query " << i;
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0x91, true))), text(reply(0xFF)));
        }
    }
    EXPECT_FALSE(service.log().contains("reported nothing"));
}

// Another master's QUERY ACTUAL LEVEL, identical to the query we await next,
// goes on the line just before our earlier DAPC (not awaited), while the host
// polls the box late: the awaited query answers the level our DAPC set, never
// the other master's answer (the level before it), and the earlier frame is not
// forgotten.
TEST_F(DaliRecordsEndToEnd, AnotherMastersCopyOfALaterFrameIsNotTakenForIt)
{
    startWithBus(QJsonObject {{"one_in", 1}, {"min_ms", 200}, {"max_ms", 200}},
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
            QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0x01, 0xA0}}, {"period_ms", 1},
                {"ahead_of", QJsonArray {0x00, 0x40}}}});
    for (int universe : {eventBox, quietBox}) {
        for (int round = 0; round < 5; ++round) {
            const int before = 100 + round;
            ASSERT_EQ(send(universe, 0x00, before, false).value("status").toString(), "ok"); // DAPC
            ASSERT_EQ(send(universe, 0x00, 0x40, false).value("status").toString(), "ok");   // DAPC 64
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(0x40)))
                << "universe " << universe << ", round " << round; // QUERY ACTUAL LEVEL
        }
    }
}

// A gear whose backward frame the box records 57 ms after the query: inside
// the 60 ms the service waits, but on the box's clock past DALI's answer window
// after our echo, so nobody's answer. Each query ends "timeout", never that
// byte, and the next one is answered alike (the late byte is no answer of it).
TEST_F(DaliRecordsEndToEnd, AByteRecordedPastTheAnswerWindowIsNoAnswer)
{
    startWithBus(QJsonObject {},
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"answer_after_ms", 57}}});
    for (int universe : {eventBox, quietBox}) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0x91, true))),
                text(QJsonObject {{"status", "timeout"}}))
                << "universe " << universe << ", query " << i;
        }
    }
}

// Our DAPC 33's echo is lost (the box drops it), then our QUERY ACTUAL LEVEL,
// and right after it another master puts 1,100 frames on the line, then DAPC 77
// to all, its copy of our query (answered 77) and DAPC 33 to all: a long run of
// another master's records behind a loss. The query never answers 77 (the gear
// held 33 whenever we asked), nor "timeout" where the box recorded its answer;
// it answers 33 or fails clearly, and asked again it answers 33.
TEST_F(DaliRecordsEndToEnd, ALongForeignRunBehindALostEchoNeverHandsAnotherMastersAnswerOn)
{
    const QJsonObject master {{"model", "dali_master"}, {"period_ms", 60000}, {"burst_after", QJsonArray {1, 0xA0}},
        {"burst_count", 1100}, {"burst_then", QJsonArray {QJsonArray {0xFE, 77}, QJsonArray {1, 0xA0},
                                                  QJsonArray {0xFE, 33}}}};
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}, master},
        QJsonObject {{"drop_records", QJsonObject {{"after", 0}, {"count", 1}}}});
    for (int universe : {eventBox, quietBox}) {
        ASSERT_EQ(send(universe, 0x00, 33, false).value("status").toString(), "ok"); // DAPC 33, echo lost
        expectLevelOrAnError(universe, 33);
        for (int asking = 2; asking <= 4; ++asking)
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(33)))
                << "universe " << universe << ", asking " << asking;
    }
}

// The box loses both records of our unawaited QUERY ACTUAL LEVEL (the gear
// held 10); then DAPC 20, whose echo shows the lost indices, and a client asks
// the same query again and again. The lost query's records never come, and no
// later asking's echo and answer are taken for them: from the second asking on
// every one answers 20, on both boxes; the first answers 20 or fails clearly,
// never 10 and never "timeout" where the box recorded the answer.
TEST_F(DaliRecordsEndToEnd, AQueryAskedAgainAndAgainAfterTheBoxLostOneIsAnswered)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 1}, {"count", 2}}}});
    for (int universe : {eventBox, quietBox}) {
        ASSERT_EQ(send(universe, 0x00, 10, false).value("status").toString(), "ok"); // DAPC 10: its echo counts
        ASSERT_EQ(send(universe, 0x01, 0xA0, false).value("status").toString(), "ok"); // both records lost
        ASSERT_EQ(send(universe, 0x00, 20, false).value("status").toString(), "ok");
        const bool first = expectLevelOrAnError(universe, 20);
        int right = 0;
        for (int asking = 2; asking <= 10; ++asking) {
            const QJsonObject answer = call("dali.send",
                QStringLiteral(R"({"universe_id": %1, "bytes": [1, 160], "expect_answer": true})")
                    .arg(universe));
            right += text(statusAndBytes(answer.value("result").toObject())) == text(reply(20)) ? 1 : 0;
            EXPECT_EQ(text(statusAndBytes(answer.value("result").toObject())), text(reply(20)))
                << "universe " << universe << ", asking " << asking << ": " << text(answer);
        }
        std::cout << "[ figures  ] universe " << universe << ": first asking "
                  << (first ? "right" : "an error") << ", " << right << " of 9 after it right" << std::endl;
    }
    EXPECT_TRUE(service.log().contains("the box lost records"));
}

// The box lost both records of a query, and the next DAPC's echo already
// showed it (its index two past). At once three clients: the same query
// asked again, another client's different query and an unawaited DMX frame.
// Each is answered right and soon: the lost query is given up at once, and
// the one asked again waits only until the lost one's echo could no longer
// come (never the seconds in which a loss nothing showed is given up).
TEST_F(DaliRecordsEndToEnd, AfterALossALaterRecordShowedNoRequestWaitsForTheLostFrame)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 1}, {"count", 2}}}});
    for (const auto& [daliUniverse, dmxUniverse] : daliAndDmxUniverses()) {
        ASSERT_EQ(send(daliUniverse, 0x00, 10, false).value("status").toString(), "ok"); // DAPC 10
        ASSERT_EQ(send(daliUniverse, 0x01, 0xA0, false).value("status").toString(), "ok"); // both records lost
        ASSERT_EQ(send(daliUniverse, 0x00, 20, false).value("status").toString(), "ok"); // its echo shows it
        using Clock = std::chrono::steady_clock;
        struct Client
        {
            std::string method;
            QString params;
            QJsonObject reply;
            qint64 ms = 0;
        };
        std::vector<Client> clients {
            {"dali.send",
                QStringLiteral(R"({"universe_id": %1, "bytes": [1, 160], "expect_answer": true})").arg(daliUniverse),
                {}, 0},
            {"dali.send",
                QStringLiteral(R"({"universe_id": %1, "bytes": [1, 145], "expect_answer": true})").arg(daliUniverse),
                {}, 0},
            {"dmx.send", QStringLiteral(R"({"universe_id": %1, "bytes": [0, 1, 2]})").arg(dmxUniverse), {}, 0}};
        std::vector<std::thread> threads;
        for (Client& client : clients) {
            threads.emplace_back([this, &client] {
                const auto start = Clock::now();
                client.reply = call(client.method, client.params);
                client.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        const QJsonObject level = clients[0].reply.value("result").toObject();
        // The first asking since the loss may show it (in doubt, asked again): never 10, never "timeout".
        EXPECT_EQ(text(statusAndBytes(level)), text(reply(20))) << text(clients[0].reply);
        EXPECT_EQ(text(statusAndBytes(clients[1].reply.value("result").toObject())), text(reply(0xFF)))
            << text(clients[1].reply);
        EXPECT_TRUE(clients[2].reply.contains("result")) << text(clients[2].reply);
        for (const Client& client : clients)
            std::cout << "[ figures  ] universe " << daliUniverse << ": " << client.method << " "
                      << client.params.toStdString() << " answered after " << client.ms << " ms" << std::endl;
    }
    // The lost query was given up at the later echo (or, that echo sent late
    // by a busy host, as not coming), once per box; had anyone
    // waited for it, it would have been given up only for want of its
    // records, 3 s past its time on the bus, and the log would say so. (What
    // the box showed decides this, not how soon the clients were answered.)
    const QString log = service.log();
    EXPECT_EQ(givenUpAtOnce(log), 2);
    EXPECT_FALSE(log.contains("were never reported"));
}

// The box lost only the echo of an unawaited query (its answer, 10, was
// recorded), and the next DAPC's echo shows the gap. The lost query is given up
// at that echo: the same query awaited, another client's query and a DMX frame
// are answered, and none of them waits for the lost frame until it is given up
// for want of its records (which the log would say: "never reported").
TEST_F(DaliRecordsEndToEnd, AfterOnlyTheEchoOfAnUnawaitedQueryWasLostNobodyWaitsForIt)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 1}, {"count", 1}}}});
    for (const auto& [daliUniverse, dmxUniverse] : daliAndDmxUniverses()) {
        ASSERT_EQ(send(daliUniverse, 0x00, 10, false).value("status").toString(), "ok"); // DAPC 10
        ASSERT_EQ(send(daliUniverse, 0x01, 0xA0, false).value("status").toString(), "ok"); // its echo lost
        ASSERT_EQ(send(daliUniverse, 0x00, 20, false).value("status").toString(), "ok"); // its echo shows it
        EXPECT_EQ(text(statusAndBytes(send(daliUniverse, 0x01, 0xA0, true))), text(reply(20)))
            << "universe " << daliUniverse;
        EXPECT_EQ(text(statusAndBytes(send(daliUniverse, 0x01, 0x91, true))), text(reply(0xFF)))
            << "universe " << daliUniverse;
        const QJsonObject dmx
            = call("dmx.send", QStringLiteral(R"({"universe_id": %1, "bytes": [0, 1, 2]})").arg(dmxUniverse));
        EXPECT_TRUE(dmx.contains("result")) << text(dmx);
    }
    const QString log = service.log();
    EXPECT_EQ(givenUpAtOnce(log), 2);
    EXPECT_FALSE(log.contains("were never reported"));
}

// On a calm bus (no other master ever heard, nothing lost) the same query
// asked again and again, from one client and from three at once, goes out at
// once: the echo taken was ours, so no asking waits for its twin's echo (the
// log would say so), and every one is answered.
TEST_F(DaliRecordsEndToEnd, TheSameQueryAskedAgainOnACalmBusWaitsForNoTwin)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}});
    for (int universe : {eventBox, quietBox}) {
        for (int asking = 0; asking < 10; ++asking)
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(254)))
                << "universe " << universe << ", asking " << asking;
        std::vector<std::thread> clients;
        for (int client = 0; client < 3; ++client) {
            clients.emplace_back([this, universe] {
                for (int asking = 0; asking < 5; ++asking)
                    EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(254)));
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    EXPECT_FALSE(service.log().contains("waits for an identical frame"));
}

// Another master asks our QUERY ACTUAL LEVEL right after our DAPC 33 (the gear
// answers 33) and then sets the level to 77, while the host runs the box's
// monitor a second late. Our query goes out some 150 ms later (after an
// awaited call to a third box whose monitor is 150 ms late), still before the
// monitor's next pass, which brings the copy's records and ours at once. The
// copy's echo comes first and looks like ours: the query answers 77 (ours is
// the last echo of its bytes), never 33, on both boxes.
TEST_F(DaliRecordsEndToEnd, ACopyOfOurQueryMadeBeforeItsRequestDuringAStallIsNeverItsAnswer)
{
    const QJsonObject master {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0x00}}, {"period_ms", 60000},
        {"burst_after", QJsonArray {0x00, 33}},
        {"burst_then", QJsonArray {QJsonArray {0x01, 0xA0}, QJsonArray {0xFE, 77}}}};
    const QJsonObject gear {{"model", "dali_gear"}, {"short_address", 0}};
    const auto late = [](int ms) { return QJsonObject {{"one_in", 1}, {"min_ms", ms}, {"max_ms", ms}}; };
    QJsonArray boxes;
    for (const auto& [serial, firmware] : {std::pair {1, 21}, std::pair {2, 15}})
        boxes.append(QJsonObject {{"serial", serial}, {"firmware", firmware}, {"monitor_hold_back", late(1000)},
            {"dali", QJsonArray {gear, master}}});
    boxes.append(QJsonObject {{"serial", 3}, {"firmware", 19}, {"monitor_hold_back", late(150)},
        {"dali", QJsonArray {gear}}});
    port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(QJsonObject {{"boxes", boxes}}).toJson()))
        << service.standardError().toStdString();
    std::map<int, int> daliOf; // by firmware
    for (const QJsonValue& box : call("universe.search", R"({"interface_type": "usb"})").value("result").toArray())
        for (const QJsonValue& child : box.toObject().value("child_universes").toArray())
            if (child.toObject().value("interface_type").toString() == "dali")
                daliOf[box.toObject().value("version").toInt()] = child.toObject().value("universe_id").toInt();
    ASSERT_EQ(daliOf.size(), 3u);
    for (const int firmware : {21, 15}) {
        const int universe = daliOf.at(firmware);
        ASSERT_EQ(send(universe, 0x00, 33, false).value("status").toString(), "ok"); // DAPC 33
        EXPECT_EQ(text(statusAndBytes(send(daliOf.at(19), 0x01, 0xA0, true))), text(reply(254)));
        EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(77)))
            << "firmware " << firmware;
    }
}

// Another master sends a harmless frame every 100 ms: the same query asked
// again and again right after its answer, with the monitor on time, goes out
// at once (README: a copy reported after it was on the bus while it was out),
// and every asking is answered right. (How long each takes: the bench.)
TEST_F(DaliRecordsEndToEnd, TheSameQueryAskedAgainBesideAnotherMasterIsAnsweredRight)
{
    startWithBus(QJsonObject {},
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
            QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0x00}}, {"period_ms", 100}}});
    for (int universe : {eventBox, quietBox}) {
        for (int asking = 0; asking < 20; ++asking)
            EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(254)))
                << "universe " << universe << ", asking " << asking;
    }
    std::cout << "[ figures  ] of 40 askings " << service.log().count("waits for an identical frame")
              << " waited for the one before (a pass late by more than 20 ms)" << std::endl;
}

// The box loses every record for a while (its first 8 records after start,
// the echo and answer of four queries): the first query ends -6 once the box
// could no longer report it (3 s), and each one after it as soon as its own
// time on the bus is over, since the box reported nothing in between (the log
// says why); the query after the loss is answered.
TEST_F(DaliRecordsEndToEnd, WhileTheBoxReportsNothingOnlyTheFirstExchangeWaitsTheBound)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 0}, {"count", 8}}}});
    for (int universe : {eventBox, quietBox}) {
        for (int query = 0; query < 4; ++query) {
            const QJsonObject lost = call("dali.send",
                QStringLiteral(R"({"universe_id": %1, "bytes": [1, 160], "expect_answer": true})").arg(universe));
            EXPECT_TRUE(lost.contains("error")) << "universe " << universe << ", query " << query << ": "
                                                << text(lost);
        }
        EXPECT_EQ(text(statusAndBytes(send(universe, 0x01, 0xA0, true))), text(reply(254)))
            << "universe " << universe;
    }
    const QString log = service.log();
    EXPECT_EQ(log.count("frames sent were never reported"), 8);
    EXPECT_EQ(log.count("reported nothing since it lost one before"), 6);
}

// Four clients ask the same query at once, again and again, and the box
// loses the second asking's echo; its answer, reported next, shows the loss.
// Every asking is answered right: the one whose echo was lost is in doubt and
// asked again, and it goes out as soon as the lost frame's echo is not coming
// (the bus was free for it), not once that frame is given up for want of its
// records 3 s later (the log would say "never reported"; a client that waited
// that long for its twin would get -9).
TEST_F(DaliRecordsEndToEnd, OneEchoLostWhileFourClientsAskTheSameQueryCostsNoBoundedWait)
{
    fourClientsAskWithOneRecordLost(2);
}

// The box records a DMX frame only once the line has carried it: with the
// longest break (173 ms from firmware 16) two unawaited frames back to back
// are recorded some 350 ms after their indices, and our query's echo and
// answer, numbered after them, come first. Nothing is lost: every query
// answers right, no "lost records", nothing in doubt, and the late DMX
// records do not move the count on (the queries after them answer too).
TEST_F(DaliRecordsEndToEnd, DmxFramesOfLongBreaksBesideQueriesLoseNothing)
{
    startWithBus(QJsonObject {}, QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}},
        QJsonObject {{"dmx_recorded_after_line", true}});
    for (const auto& [daliUniverse, dmxUniverse] : daliAndDmxUniverses()) {
        int wrong = 0;
        for (int i = 0; i < 6; ++i) {
            for (int frame = 0; frame < 2; ++frame) {
                const QJsonObject sent = call("dmx.send",
                    QStringLiteral(R"({"universe_id": %1, "bytes": [0, 1, 2], "break_time": 173000})")
                        .arg(dmxUniverse));
                ASSERT_TRUE(sent.contains("result")) << text(sent);
            }
            const QJsonObject present = send(daliUniverse, 0x01, 0x91, true);
            wrong += text(statusAndBytes(present)) == text(reply(0xFF)) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0) << "universe " << daliUniverse;
    }
    EXPECT_FALSE(service.log().contains("the box lost records"));
    EXPECT_FALSE(service.log().contains("may be another master's"));
}

} // namespace

// Another master's frame between our ENABLE DEVICE TYPE and a query of device
// type 6 takes the enabling (the gear applies it to the next frame, whoever
// sends it) and the gear ignores our query. A YES/NO parameter must not read
// that silence as "no", nor a number as a missing answer: the query is asked
// again from ENABLE DEVICE TYPE and reads right once the other master lets it
// through, or the read is a clear error ("Too many retries") while every
// asking is disturbed. Here the other master's frame goes right before our
// first query of each of the two parameters.
TEST_F(DaliRecordsEndToEnd, AFrameBetweenEnableDeviceTypeAndItsQueryIsAskedAgain)
{
    EXPECT_EQ(deviceTypeQueries(1), 16); // every read right
    EXPECT_TRUE(service.log().contains("another master's frame came between ENABLE DEVICE TYPE"));
}

// The same with the other master's frame before every asking: never "false"
// for the protector enabled, never "no reply": a clear error.
TEST_F(DaliRecordsEndToEnd, AFrameBeforeEveryDeviceTypeQueryIsAClearError)
{
    deviceTypeQueries(0);
}
