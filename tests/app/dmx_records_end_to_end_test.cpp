#include "box_universes.h"
#include "full_frame_output.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using qmtest::FullFrameOutput;
using qmtest::ServiceProcess;

namespace {

// What a client sees of the DMX answer waits over HTTP, on two boxes whose host
// runs its monitor thread late after every request (the request thread runs
// ahead): one that reports time-out events (firmware 21) and one that does not
// (firmware 15), each with an RDM responder on its line.
class DmxRecordsEndToEnd : public ::testing::Test
{
protected:
    // A box; `faults` adds keys such as "monitor_hold_back" or "drop_records".
    static QJsonObject box(int serial, int firmware, const QJsonObject& faults)
    {
        QJsonObject box {{"serial", serial}, {"firmware", firmware},
            {"dmx", QJsonArray {QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00A1B2C3"}}}}};
        for (auto it = faults.begin(); it != faults.end(); ++it)
            box.insert(it.key(), it.value());
        return box;
    }

    // Starts the service on the two boxes; their DMX universes by firmware.
    void start(const QJsonObject& holdBack)
    {
        startWith(
            QJsonObject {{"monitor_hold_back", holdBack}}, QJsonObject {{"monitor_hold_back", holdBack}});
    }

    void startWith(const QJsonObject& eventBoxFaults, const QJsonObject& quietBoxFaults)
    {
        const QJsonObject bench {
            {"boxes", QJsonArray {box(1, 21, eventBoxFaults), box(2, 15, quietBoxFaults)}}};
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
            << service.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
        ASSERT_EQ(found.boxes, 2);
        eventBox = found.eventBox;
        quietBox = found.quietBox;
        ASSERT_GT(eventBox, 0);
        ASSERT_GT(quietBox, 0);
    }

    QJsonObject call(const std::string& method, const QString& params)
    {
        return qmtest::rpcCallText(port, method, params.toStdString());
    }

    QJsonObject send(int universe, const QByteArray& frame, bool awaited)
    {
        QStringList bytes;
        for (char b : frame)
            bytes << QString::number(quint8(b));
        return call("dmx.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": %3})")
                .arg(universe)
                .arg(bytes.join(QLatin1Char(',')))
                .arg(awaited ? "true" : "false"))
            .value("result")
            .toObject();
    }
    // GET DEVICE_INFO to the responder, with the transaction number `tn`.
    static QByteArray rdmGet(quint8 tn)
    {
        // Start code, sub-start code, length, destination 7E2B:00A1B2C3, source 7A70:00000001.
        QByteArray frame = QByteArray::fromHex("cc01187e2b00a1b2c37a7000000001");
        // Port 1, no messages, root device, GET_COMMAND, DEVICE_INFO, no data.
        frame.append(char(tn)).append(QByteArray::fromHex("0100000020006000"));
        quint16 sum = 0;
        for (char b : frame)
            sum = quint16(sum + quint8(b));
        return frame.append(char(sum >> 8)).append(char(sum & 0xFF));
    }

    // The same GET to a UID no responder on the line has.
    static QByteArray rdmGetNobody(quint8 tn)
    {
        QByteArray frame = rdmGet(tn).left(24);
        frame.replace(3, 6, QByteArray::fromHex("7e2b00dead01"));
        quint16 sum = 0;
        for (char b : frame)
            sum = quint16(sum + quint8(b));
        return frame.append(char(sum >> 8)).append(char(sum & 0xFF));
    }

    // The transaction number of an RDM reply, -1 for anything but a reply.
    static int transactionOf(const QJsonObject& reply)
    {
        const QJsonArray bytes = reply.value("bytes").toArray();
        return reply.value("status").toString() == "reply" && bytes.size() > 15 ? bytes.at(15).toInt() : -1;
    }

    ServiceProcess service;
    int port = 0;
    int eventBox = 0;
    int quietBox = 0;
};

// An unawaited RDM GET, 127 unawaited plain frames (the box gives each frame two
// indices, so the next frame's index byte is the first GET's again), then an
// awaited GET: its reply carries its own transaction number, never the first
// GET's, although the first GET's answer is reported only during the wait.
TEST_F(DmxRecordsEndToEnd, AnAnswerWhoseIndexByteWrappedIsNotTakenForTheAwaitedOne)
{
    start(QJsonObject {{"one_in", 1}, {"min_ms", 1500}, {"max_ms", 1500}});
    const QByteArray plain = QByteArray::fromHex("00102030");
    for (int universe : {eventBox, quietBox}) {
        int wrong = 0;
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(send(universe, rdmGet(quint8(0x80 + round)), false).value("status").toString(), "ok");
            for (int i = 0; i < 127; ++i)
                ASSERT_EQ(send(universe, plain, false).value("status").toString(), "ok");
            const QJsonObject reply = send(universe, rdmGet(quint8(0x10 + round)), true);
            ASSERT_EQ(reply.value("status").toString(), "reply")
                << QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
            const QJsonArray bytes = reply.value("bytes").toArray();
            ASSERT_GT(bytes.size(), 15);
            if (bytes.at(15).toInt() != 0x10 + round)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "universe " << universe << ": the earlier transaction number";
    }
}

// The box is opened anew (a "usb" search) while its monitor runs 2.5 s behind:
// an unawaited RDM GET and 127 plain frames before the search (so that the next
// frame's index byte is the GET's again), an awaited GET after it. The records
// made before the box was opened anew reach no exchange after it: the reply
// carries the later transaction number, never the earlier one.
TEST_F(DmxRecordsEndToEnd, RecordsFromBeforeTheBoxWasOpenedAnewReachNoLaterExchange)
{
    start(QJsonObject {{"one_in", 1}, {"min_ms", 2500}, {"max_ms", 2500}});
    const QByteArray plain = QByteArray::fromHex("00102030");
    const int rounds = 3;
    int right[2] = {0, 0};
    std::string others[2]; // the replies that were not the later GET's, for the failure message
    for (int round = 0; round < rounds; ++round) {
        const quint8 before = quint8(0x80 + round);
        const quint8 after = quint8(0x10 + round);
        for (int universe : {eventBox, quietBox}) {
            ASSERT_EQ(send(universe, rdmGet(before), false).value("status").toString(), "ok");
            for (int i = 0; i < 127; ++i)
                ASSERT_EQ(send(universe, plain, false).value("status").toString(), "ok");
        }
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
        ASSERT_EQ(found.boxes, 2);
        int box = 0;
        for (int universe : {found.eventBox, found.quietBox}) {
            const QJsonObject reply = send(universe, rdmGet(after), true);
            EXPECT_NE(transactionOf(reply), before) << "box " << box << ", round " << round;
            if (transactionOf(reply) != after)
                others[box] += "round " + std::to_string(round) + ": "
                    + QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString() + "\n";
            right[box++] += transactionOf(reply) == after ? 1 : 0;
        }
        eventBox = found.eventBox;
        quietBox = found.quietBox;
    }
    // The service's warnings, to tell a refusal from a reading.
    std::string warnings;
    if (right[0] != rounds || right[1] != rounds) {
        for (const QString& line : service.log().split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("GLOG")))
                warnings += line.toStdString() + "\n";
    }
    EXPECT_EQ(right[0], rounds) << others[0] << warnings;
    EXPECT_EQ(right[1], rounds) << others[1] << warnings;
}

// The boxes' monitor streams go on from inside a record when the service opens
// them (an earlier run took its beginning), and that rest reads as the
// beginning of a long record: the awaited RDM GETs after the opening get their
// replies, on both boxes, the first one too.
TEST_F(DmxRecordsEndToEnd, AStreamThatGoesOnFromInsideARecordHidesNoAnswerAfterTheOpening)
{
    QJsonArray tail {1, 0x2A, 0, 0, 0, 2, 0x58}; // a DMX record of 600 bytes, were it one
    for (int i = 0; i < 50; ++i)
        tail.append((i * 7) & 0xFF);
    const QJsonObject midRecord {{"stream_tail", tail}};
    startWith(midRecord, midRecord);
    for (int universe : {eventBox, quietBox}) {
        for (quint8 tn = 0x30; tn < 0x33; ++tn) {
            const QJsonObject reply = send(universe, rdmGet(tn), true);
            EXPECT_EQ(transactionOf(reply), tn)
                << "universe " << universe << ": "
                << QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
        }
    }
}

// A box loses a run of its records among unawaited DMX frames nobody answers
// (200 records on one box, 300 on the other; each frame takes two indices, so
// the index byte alone cannot count past the gap): the awaited RDM GETs after
// it get their own replies, at most the first one failing, never with another
// GET's reply.
TEST_F(DmxRecordsEndToEnd, AfterALostRunOfRecordsAwaitedAnswersKeepComing)
{
    startWith(QJsonObject {{"drop_records", QJsonObject {{"after", 20}, {"count", 200}}}},
        QJsonObject {{"drop_records", QJsonObject {{"after", 20}, {"count", 300}}}});
    const QByteArray plain = QByteArray::fromHex("00102030");
    for (int universe : {eventBox, quietBox}) {
        ASSERT_EQ(transactionOf(send(universe, rdmGet(0x01), true)), 0x01) << "universe " << universe;
        // One record each (nobody answers), so the run is lost among them.
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(send(universe, plain, false).value("status").toString(), "ok");
        int right = 0;
        int wrong = 0;
        int rightAtEnd = 0;
        const int gets = 30;
        for (int i = 0; i < gets; ++i) {
            const quint8 tn = quint8(0x20 + i);
            const int got = transactionOf(send(universe, rdmGet(tn), true));
            right += got == tn ? 1 : 0;
            wrong += got >= 0 && got != tn ? 1 : 0;
            rightAtEnd += i >= 10 && got == tn ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << "universe " << universe;
        EXPECT_GE(right, gets - 1) << "universe " << universe;
        EXPECT_EQ(rightAtEnd, gets - 10) << "universe " << universe;
    }
}

// The box loses the two records of the second RDM GET (its own record and
// the responder's answer). The box without time-out events says nothing when
// nobody answers, but the GET's own record never came by the time the line
// had carried it: the client gets the loss (the bus status -6 as an error),
// never "timeout", as on the box with time-out events (there without the 3 s
// guard); the GETs before and after get their replies.
TEST_F(DmxRecordsEndToEnd, AGetWhoseOwnRecordsTheBoxLostEndsInAnErrorNotTimeout)
{
    const QJsonObject drop {{"drop_records", QJsonObject {{"after", 2}, {"count", 2}}}};
    startWith(drop, drop);
    for (int universe : {eventBox, quietBox}) {
        EXPECT_EQ(transactionOf(send(universe, rdmGet(0x51), true)), 0x51) << "universe " << universe;
        QStringList bytes;
        for (char b : rdmGet(0x52))
            bytes << QString::number(quint8(b));
        const QJsonObject lost = call("dmx.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": true})")
                .arg(universe)
                .arg(bytes.join(QLatin1Char(','))));
        // The bus status -6 ("Timeout error."), as the box with time-out events gives it.
        EXPECT_TRUE(lost.value("error").toObject().value("message").toString().contains("Timeout error"))
            << "universe " << universe << ": "
            << QJsonDocument(lost).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_EQ(transactionOf(send(universe, rdmGet(0x53), true)), 0x53) << "universe " << universe;
    }
}

// A box records a DMX frame only once its line has carried it, and the answer
// after it: three unawaited frames with long breaks ahead of an RDM GET keep
// the line for some 70 ms (firmware 15, whose break register tops out at 22
// ms) or 520 ms (firmware 21). The GET's answer window counts from when the
// frames ahead have left the line, so the responder's reply is handed on,
// never "timeout", on the box without time-out events too.
TEST_F(DmxRecordsEndToEnd, AnAnswerBehindLongBreakFramesIsWaitedFor)
{
    const QJsonObject afterLine {{"dmx_recorded_after_line", true}};
    startWith(afterLine, afterLine);
    for (int universe : {eventBox, quietBox}) {
        int right = 0;
        for (int round = 0; round < 8; ++round) {
            for (int frame = 0; frame < 3; ++frame) {
                const QJsonObject sent = call("dmx.send",
                    QStringLiteral(R"({"universe_id": %1, "bytes": [0, 1, 2], "break_time": 170000})")
                        .arg(universe));
                ASSERT_EQ(sent.value("result").toObject().value("status").toString(), "ok")
                    << QJsonDocument(sent).toJson(QJsonDocument::Compact).toStdString();
            }
            const quint8 tn = quint8(0x40 + round);
            const QJsonObject reply = send(universe, rdmGet(tn), true);
            EXPECT_NE(reply.value("status").toString(), "timeout")
                << "universe " << universe << ", round " << round;
            right += transactionOf(reply) == tn ? 1 : 0;
        }
        EXPECT_EQ(right, 8) << "universe " << universe;
    }
}

// The newer box records its line's frames once carried and its own Dorvane
// controller's at once: DMX output at 40 frames a second beside Dorvane reads
// and DALI memory reads (DTR1, DTR0, READ MEMORY LOCATION). The controller's
// records overtake the output frames still on the line, which is no loss:
// nothing is wrong, at most 1 % of either read fails, no "lost records".
TEST_F(DmxRecordsEndToEnd, DmxOutputBesideDorvaneAndMemoryReadsLosesNothing)
{
    const QJsonObject newer {{"dmx_recorded_after_line", true}, {"release", "0x2014"}, {"subversion", 12},
        {"capabilities", "0x26"}, {"registers", QJsonObject {{"41", 354}, {"48", 2}}},
        {"dali",
            QJsonArray {
                QJsonObject {{"model", "dali_gear"}, {"short_address", 0}, {"gtin", "0x112233445566"}}}},
        {"dorvane",
            QJsonArray {QJsonObject {{"model", "dorvane_driver"}, {"version", 276}, {"product_id", 16},
                {"oem_id", 1}, {"parameters", QJsonObject {{"16358", 32}}}}}}};
    startWith(newer, QJsonObject {});
    int dali = 0;
    int dorvane = 0;
    {
        const QJsonArray universes = call("universe.list", "{}").value("result").toArray();
        QJsonValue box;
        for (const QJsonValue& u : universes) {
            if (u.toObject().value("universe_id").toInt() == eventBox)
                box = u.toObject().value("parent_device_id");
        }
        for (const QJsonValue& u : universes) {
            const QJsonObject object = u.toObject();
            if (object.value("parent_device_id") != box)
                continue;
            if (object.value("universe_name").toString() == "DALI")
                dali = object.value("universe_id").toInt();
            if (object.value("universe_name").toString() == "Dorvane")
                dorvane = object.value("universe_id").toInt();
        }
    }
    ASSERT_GT(dali, 0);
    ASSERT_GT(dorvane, 0);
    // The output, for as long as the reads go on.
    FullFrameOutput output(port, eventBox);
    const auto dorvaneRead = [&] {
        return call("dorvane.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [89, 63, 230], "expect_answer": true})")
                .arg(dorvane))
            .value("result")
            .toObject();
    };
    const auto daliSend = [&](int first, int second, bool awaited) {
        return qmtest::daliSend(port, dali, first, second, awaited);
    };
    const int reads = 100;
    int dorvaneFailed = 0;
    int dorvaneWrong = 0;
    int memoryFailed = 0;
    int memoryWrong = 0;
    for (int read = 0; read < reads; ++read) {
        const QJsonObject answer = dorvaneRead();
        if (answer.value("status").toString() != "reply")
            ++dorvaneFailed;
        else if (answer.value("bytes").toArray() != QJsonArray {89, 0, 32})
            ++dorvaneWrong;
        daliSend(0xC3, 0, false); // DTR1: bank 0
        daliSend(0xA3, 3, false); // DTR0: location 3, the GTIN's first byte
        const QJsonObject memory = daliSend(0x01, 0xC5, true);
        if (memory.value("status").toString() != "reply")
            ++memoryFailed;
        else if (memory.value("bytes").toArray() != QJsonArray {0x11})
            ++memoryWrong;
    }
    const int outputFailed = output.stop();
    std::cout << "[ figures  ] " << reads << " reads each beside 40 Hz output: Dorvane " << dorvaneFailed
              << " failed, memory " << memoryFailed << " failed" << std::endl;
    EXPECT_EQ(outputFailed, 0);
    EXPECT_EQ(dorvaneWrong, 0);
    EXPECT_EQ(memoryWrong, 0);
    EXPECT_LE(dorvaneFailed, reads / 100);
    EXPECT_LE(memoryFailed, reads / 100);
    // The simulated box loses no record here (no "drop_records"): a loss the
    // service reads is its own misreading, also on a host too busy to send a
    // frame's chain of reports at once. The lines it tripped on, with the
    // service's warnings before them for what led there:
    std::string tripped;
    std::string warnings;
    for (const QString& line : service.log().split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("lost records")) || line.contains(QStringLiteral("cannot be told")))
            tripped += line.toStdString() + "\n";
        else if (line.contains(QStringLiteral("GLOG")) && tripped.empty())
            warnings = line.toStdString() + "\n";
    }
    EXPECT_TRUE(tripped.empty()) << "the service read a loss the box did not make:\n"
                                 << "last warning before: " << warnings << tripped;
}

// A GET nobody answers on the box that reports no time-out event (firmware
// 15), beside DMX output at 40 frames a second told without a break time (the
// line's account takes each to keep the line for the longest break the box
// may use): the box's records settle it, the frame ahead's and the GET's own
// record, then a window of quiet passes. Every GET ends "timeout", never the
// error of a box that stopped reporting, nor an answer; the output loses no
// frame. (How soon is the benchmark's to say: bench/README.md.)
TEST_F(DmxRecordsEndToEnd, AGetNobodyAnswersBesideOutputEndsTimeout)
{
    const QJsonObject afterLine {{"dmx_recorded_after_line", true}};
    ASSERT_NO_FATAL_FAILURE(startWith(afterLine, afterLine));
    FullFrameOutput output(port, quietBox);
    int timeouts = 0;
    for (int round = 0; round < 20; ++round) {
        const QJsonObject reply = send(quietBox, rdmGetNobody(quint8(0x20 + round)), true);
        EXPECT_EQ(reply.value("status").toString(), "timeout")
            << "round " << round << ": " << QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
        timeouts += reply.value("status").toString() == "timeout" ? 1 : 0;
    }
    const int outputFailed = output.stop();
    EXPECT_EQ(timeouts, 20);
    EXPECT_EQ(outputFailed, 0);
    EXPECT_FALSE(service.log().contains("reported nothing"));
}

// The box that reports no time-out event (firmware 15) opened anew again and
// again (a "usb" search) beside DMX output at 40 frames a second: the frames
// its line still carries when it is opened anew are recorded after the
// priming drained it, older than every frame the new feed gives. Right after
// each opening a GET nobody answers goes out, then one the responder
// answers, and so on: none ends -6 (an empty answer slot beside records
// read right is no loss), none takes another's reply, and the log tells of
// no lost records: a re-open loses nothing.
TEST_F(DmxRecordsEndToEnd, ReopensBesideOutputShowNoLoss)
{
    const QJsonObject afterLine {{"dmx_recorded_after_line", true}};
    ASSERT_NO_FATAL_FAILURE(startWith(afterLine, afterLine));
    std::atomic<int> universe {quietBox};
    FullFrameOutput output(port, universe);
    int timeouts = 0;
    int answered = 0;
    int wrong = 0;
    std::string failures;
    const int reopens = 20;
    for (int round = 0; round < reopens; ++round) {
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
        ASSERT_EQ(found.boxes, 2);
        universe = found.quietBox;
        for (int k = 0; k < 4; ++k) {
            const quint8 tn = quint8(4 * round + k);
            const bool nobody = k % 2 == 0;
            const QJsonObject reply = send(universe, nobody ? rdmGetNobody(tn) : rdmGet(tn), true);
            const bool right
                = nobody ? reply.value("status").toString() == "timeout" : transactionOf(reply) == tn;
            (nobody ? timeouts : answered) += right ? 1 : 0;
            wrong += !nobody && transactionOf(reply) >= 0 && transactionOf(reply) != tn ? 1 : 0;
            if (!right)
                failures += "round " + std::to_string(round) + ", GET " + std::to_string(k) + ": "
                    + QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString() + "\n";
        }
    }
    output.stop();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(timeouts, 2 * reopens) << failures;
    EXPECT_EQ(answered, 2 * reopens) << failures;
    const QString log = service.log();
    EXPECT_FALSE(log.contains("lost records")) << log.toStdString();
}

// Polls that fail take no record with them (the box keeps its records, a
// later poll brings them): ten failed polls on the box that reports no
// time-out event (firmware 15), once it was opened anew and before any
// record, read as no loss. Every GET after them answers with its own
// transaction number, and the log tells of no lost records.
TEST_F(DmxRecordsEndToEnd, FailedPollsShowNoLoss)
{
    ASSERT_NO_FATAL_FAILURE(startWith(
        QJsonObject {}, QJsonObject {{"fail_polls", QJsonObject {{"after", 1000}, {"count", 10}}}}));
    const auto logSays = [&](const char* text) { return service.log().contains(QLatin1String(text)); };
    // The box counts its polls from the service's start: the failures come
    // after the test's opening once it was quick enough (else their test is void).
    const bool openedBefore = !logSays("USB monitor polls fail");
    for (int wait = 0; wait < 6000 && !logSays("USB monitor polls work again"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(logSays("USB monitor polls work again"));
    EXPECT_TRUE(openedBefore) << "the polls failed before the box was opened anew";
    int answered = 0;
    std::string failures;
    for (quint8 tn = 0x50; tn < 0x58; ++tn) {
        const QJsonObject reply = send(quietBox, rdmGet(tn), true);
        answered += transactionOf(reply) == tn ? 1 : 0;
        if (transactionOf(reply) != tn)
            failures += QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString() + "\n";
    }
    EXPECT_EQ(answered, 8) << failures;
    const QString log = service.log();
    EXPECT_FALSE(log.contains("lost records")) << log.toStdString();
}

// The box's polls fail for some 3.2 s (14 polls) on both boxes, which record
// each DMX frame once the line carried it. A client asks GETs (short breaks)
// until polls fail under them, goes on asking while they fail (each fails at
// the next failed poll), and after the GetParam()-th failure sends a burst of
// as many frames as the box queues (the line carries them in some 1.5 s),
// then GETs until one is answered, a few frames more after each that failed. The frames given before the burst were off
// the line long before it, and their records come only once polls work
// again, while the burst's last frames are still on the line: those records
// pulled the burst's due times back to before it was given, and the frames
// not yet recorded were counted lost (-6 for the GET behind them, a loss in
// the log). The box holds its records: nothing is lost, every GET after the
// outage is answered with its own transaction number.
class DmxFailedPollsBeforeABurst : public DmxRecordsEndToEnd, public ::testing::WithParamInterface<int>
{
protected:
    // Frames the box queues on its line at most (fewer than the service
    // follows one by one, with the GETs before them).
    static constexpr int VandrelQueuedFrames = 32;
};

TEST_P(DmxFailedPollsBeforeABurst, CostNoLossOnceTheyWorkAgain)
{
    const QJsonObject faults {{"dmx_recorded_after_line", true},
        {"fail_polls", QJsonObject {{"after", 300}, {"count", 24}}}};
    ASSERT_NO_FATAL_FAILURE(startWith(faults, faults));
    const QString burst = QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "break_time": 22000})")
                              .arg("%1", QStringLiteral("0,").repeated(512) + QStringLiteral("0"));
    const auto get = [this](int universe, quint8 tn) {
        QStringList bytes;
        for (char b : rdmGet(tn))
            bytes << QString::number(quint8(b));
        return call("dmx.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": true, "break_time": 176})")
                .arg(universe)
                .arg(bytes.join(QLatin1Char(','))));
    };
    const auto ioError = [](const QJsonObject& reply) {
        return reply.value("error").toObject().value("message").toString().contains("IO error");
    };
    std::vector<std::string> outcomes(2);
    std::vector<std::thread> clients;
    for (const int universe : {eventBox, quietBox}) {
        const size_t k = clients.size();
        clients.emplace_back([&, universe, k] {
            quint8 tn = 0;
            int failures = 0;
            bool answeredAfter = false;
            QJsonObject last;
            for (int i = 0; i < 5000 && failures < GetParam() && !answeredAfter; ++i) {
                last = get(universe, ++tn);
                const bool failed = ioError(last);
                answeredAfter = failures > 0 && !failed;
                failures += failed ? 1 : 0;
            }
            if (failures < GetParam()) {
                outcomes[k] = "the polls failed only " + std::to_string(failures) + " times under GETs, then "
                    + QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString();
                return;
            }
            // Frames sent until one is refused: with the polls out, one that
            // finds the line's room used up is refused with the polls' status
            // rather than queued. Any other refusal is a fault.
            std::string refusedOtherwise;
            const auto sendBurst = [&](int frames) {
                for (int frame = 0; frame < frames; ++frame) {
                    const QJsonObject sent = call("dmx.send", burst.arg(universe));
                    if (sent.value("result").toObject().value("status") == "ok")
                        continue;
                    if (!ioError(sent))
                        refusedOtherwise = QJsonDocument(sent).toJson(QJsonDocument::Compact).toStdString();
                    return;
                }
            };
            sendBurst(VandrelQueuedFrames);
            // While polls fail, a few frames more after each failed GET keep
            // the line busy past the outage's end.
            QJsonObject reply;
            for (int i = 0; i < 60 && refusedOtherwise.empty() && (i == 0 || ioError(reply)); ++i) {
                if (i > 0)
                    sendBurst(4);
                reply = get(universe, ++tn);
            }
            if (!refusedOtherwise.empty()) {
                outcomes[k] = "a frame of the burst was refused: " + refusedOtherwise;
                return;
            }
            outcomes[k] = transactionOf(reply.value("result").toObject()) == tn
                ? "answered"
                : QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(outcomes, (std::vector<std::string> {"answered", "answered"}));
    const QString log = service.log();
    EXPECT_EQ(log.count("USB monitor polls work again"), 2);
    EXPECT_FALSE(log.contains("lost")) << log.toStdString();
}

// From the 7th failed poll on they are 320 ms apart: the GET before the burst
// was off the line well before it. (A client slowed by a busy machine may miss
// failures, the first, quick ones above all: the burst then comes later in the
// outage, which lasts long enough for it to see eight all the same.)
INSTANTIATE_TEST_SUITE_P(Moments, DmxFailedPollsBeforeABurst, ::testing::Values(7, 8));

// The box that reports time-out events loses a run of 20 records (ten awaited
// GETs' own records and answers): no GET of the run waits the bound. The
// first fails once the monitor's passes show that its own record never came
// in the time it was due (the box lost its records), the ones after it as
// soon as they show that nothing came in that time (the box reports nothing
// since), each with a line that says so; never another GET's reply, and once
// the box reports again every GET answers right.
TEST_F(DmxRecordsEndToEnd, WhileTheBoxReportsNothingNoExchangeWaitsTheBound)
{
    ASSERT_NO_FATAL_FAILURE(startWith(
        QJsonObject {{"drop_records", QJsonObject {{"after", 20}, {"count", 20}}}}, QJsonObject {}));
    int right = 0;
    int wrong = 0;
    int failed = 0;
    int rightAtEnd = 0;
    const int gets = 30;
    for (int i = 0; i < gets; ++i) {
        const quint8 tn = quint8(0x40 + i);
        const QJsonObject reply = call("dmx.send",
            QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": true})")
                .arg(eventBox)
                .arg([&] {
                    QStringList bytes;
                    for (char b : rdmGet(tn))
                        bytes << QString::number(quint8(b));
                    return bytes.join(QLatin1Char(','));
                }()));
        const int got = transactionOf(reply.value("result").toObject());
        right += got == tn ? 1 : 0;
        wrong += got >= 0 && got != tn ? 1 : 0;
        failed += reply.contains("error") ? 1 : 0;
        rightAtEnd += i >= gets - 5 && got == tn ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(rightAtEnd, 5);
    EXPECT_GE(failed, 5);
    EXPECT_EQ(right + failed, gets);
    const QString log = service.log();
    EXPECT_EQ(log.count("The interface reported nothing on a DMX frame"), 0) << log.toStdString();
    EXPECT_EQ(log.count("DMX: the box lost the records of the frame"), 1) << log.toStdString();
    // Every failure after the first is the silence's, one line each.
    EXPECT_EQ(log.count("the box reported nothing since it lost a frame's records"), failed - 1);
}

// Both boxes fail 12 monitor polls in a row (some 2 s of an outage) while 8
// clients ask, on each box, QUERY ACTUAL LEVEL of a DALI gear and an RDM GET
// of the responder, again and again: every call is answered right or ends
// with the polls' error ("IO error."), nothing else; the outage ends calls
// (the log says so); and once a poll works the next call of each client is
// answered. How long the erroring calls waited is bench/poll_outage_bench.py's.
TEST_F(DmxRecordsEndToEnd, WhilePollsAreOutEveryCallEndsWithTheirErrorThenIsAnswered)
{
    const QJsonObject faults {{"fail_polls", QJsonObject {{"after", 200}, {"count", 12}}},
        {"dali", QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}}}}};
    ASSERT_NO_FATAL_FAILURE(startWith(faults, faults));
    const qmtest::BoxUniverses dali = qmtest::searchBoxUniverses(port, "dali");
    ASSERT_EQ(dali.boxes, 2);
    const QString rdm = [] {
        QStringList bytes;
        for (char b : rdmGet(0x51))
            bytes << QString::number(quint8(b));
        return bytes.join(QLatin1Char(','));
    }();
    const auto ask = [&](int universe, bool isDali) {
        return isDali ? call("dali.send",
                   QStringLiteral(R"({"universe_id": %1, "bytes": [1, 160], "expect_answer": true})").arg(universe))
                      : call("dmx.send",
                          QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "expect_answer": true})")
                              .arg(universe)
                              .arg(rdm));
    };
    const auto answered = [](const QJsonObject& reply, bool isDali) {
        const QJsonObject result = reply.value("result").toObject();
        if (isDali)
            return result.value("status").toString() == "reply" && result.value("bytes").toArray().size() == 1;
        return transactionOf(result) == 0x51;
    };
    const auto pollsError = [](const QJsonObject& reply) {
        return reply.value("error").toObject().value("message").toString().contains("IO error");
    };
    const auto worksAgain = [this] { return service.log().count("USB monitor polls work again") >= 2; };
    std::atomic<int> errors {0};
    std::vector<std::string> wrong(8);
    std::vector<std::string> afterwards(8);
    std::vector<std::thread> clients;
    for (int k = 0; k < 8; ++k) {
        const int universe = k % 2 == 0 ? (k < 4 ? dali.eventBox : dali.quietBox) : (k < 4 ? eventBox : quietBox);
        const bool isDali = k % 2 == 0;
        clients.emplace_back([&, k, universe, isDali] {
            for (int i = 0; i < 3000 && !worksAgain(); ++i) {
                const QJsonObject reply = ask(universe, isDali);
                if (pollsError(reply))
                    ++errors;
                else if (!answered(reply, isDali) && wrong[k].empty())
                    wrong[k] = QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
            }
            const QJsonObject next = ask(universe, isDali);
            if (!answered(next, isDali))
                afterwards[k] = QJsonDocument(next).toJson(QJsonDocument::Compact).toStdString();
        });
    }
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(worksAgain());
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(wrong[k], "") << "client " << k;
        EXPECT_EQ(afterwards[k], "") << "client " << k;
    }
    EXPECT_GT(errors, 8);
    EXPECT_EQ(service.log().count("USB monitor: the polls are out"), 2);
}

// A search of a DMX universe whose box fails its monitor polls for a while:
// one that could not finish (the discovery, or reading the responder it
// found) answers the error; one that finished lists the responder. Never a
// success without it: that would read as a line without responders.
TEST_F(DmxRecordsEndToEnd, ASearchWhoseBoxFailsItsPollsAnswersAnErrorNotAnEmptyList)
{
    const QJsonObject fails {{"fail_polls", QJsonObject {{"after", 30}, {"count", 200}}}};
    ASSERT_NO_FATAL_FAILURE(startWith(fails, fails));
    const auto search = [&](int universe) {
        return call("universe.search", QStringLiteral(R"({"universe_id": %1})").arg(universe));
    };
    const auto listsTheResponder = [](const QJsonObject& reply) {
        for (const QJsonValue& device : reply.value("result").toArray()) {
            if (device.toObject().value("unique_id_string").toString() == "7e2b:00a1b2c3")
                return true;
        }
        return false;
    };
    int errors = 0;
    for (int round = 0; round < 2; ++round) {
        for (int universe : {eventBox, quietBox}) {
            const QJsonObject reply = search(universe);
            errors += reply.contains("error") ? 1 : 0;
            EXPECT_TRUE(reply.contains("error") || listsTheResponder(reply))
                << "universe " << universe << ", round " << round << ": "
                << QJsonDocument(reply).toJson().toStdString();
        }
    }
    EXPECT_GE(errors, 1); // the failed polls fell on a search
    const QString log = service.log();
    EXPECT_FALSE(log.contains("Sending RDM command ?"));
    EXPECT_FALSE(log.contains(QRegularExpression("FATAL[^\\n]*Sending RDM command")));
}

} // namespace

namespace {

// A client sends 180 frames back to back with 20 ms breaks, faster than the
// line carries them (24.4 ms each) and more than a wrap of the box's index
// byte (two indices a frame), then an awaited GET to the responder and one
// nobody answers; twice, on both boxes, which record each frame once the line
// has carried it. The box gives the frames their indices as they go out and
// records them only as the line carries them: records lagging so far behind
// the indices given were read as a long lost run, a wrap ahead, and the GETs
// after such a burst failed (-6) or took a verdict before the line had even
// carried them. Now a sender waits while the line holds a few dozen frames,
// and every GET answers right; the log says nothing of lost records.
TEST_F(DmxRecordsEndToEnd, AnswersAfterABurstThatOutrunsTheLineAreRight)
{
    const QJsonObject afterLine {{"dmx_recorded_after_line", true}};
    ASSERT_NO_FATAL_FAILURE(startWith(afterLine, afterLine));
    const QString frame = QStringLiteral(R"({"universe_id": %1, "bytes": [%2], "break_time": 20000})");
    const QString zeros = QStringLiteral("0,").repeated(99) + QStringLiteral("0");
    for (const int universe : {eventBox, quietBox}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(QStringLiteral("universe %1, round %2").arg(universe).arg(round).toStdString());
            for (int i = 0; i < 180; ++i) {
                ASSERT_EQ(call("dmx.send", frame.arg(universe).arg(zeros))
                              .value("result")
                              .toObject()
                              .value("status")
                              .toString(),
                    "ok");
            }
            const quint8 tn = quint8(0x40 + round);
            const QJsonObject answered = send(universe, rdmGet(tn), true);
            EXPECT_EQ(transactionOf(answered), tn)
                << QJsonDocument(answered).toJson(QJsonDocument::Compact).toStdString();
            const QJsonObject nobody = send(universe, rdmGetNobody(tn), true);
            EXPECT_EQ(nobody.value("status").toString(), "timeout")
                << QJsonDocument(nobody).toJson(QJsonDocument::Compact).toStdString();
        }
    }
    // The lines that trip, if any, in the failure message.
    std::string tripped;
    for (const QString& line : service.log().split(QLatin1Char('\n'))) {
        if (line.contains("reported nothing") || line.contains("lost") || line.contains("cannot be told"))
            tripped += line.toStdString() + "\n";
    }
    EXPECT_EQ(tripped, "");
}

} // namespace
