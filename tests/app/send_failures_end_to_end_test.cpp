#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using qmtest::ServiceProcess;

namespace {

std::string text(const QJsonObject& reply)
{
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

QJsonArray bytesOf(const QByteArray& bytes)
{
    QJsonArray array;
    for (char b : bytes)
        array.append(int(quint8(b)));
    return array;
}

// An RDM request to the responder (ANSI E1.20: length 24 + data, the 16-bit
// sum of every byte before it at the end).
QJsonArray rdmRequest(const char* destination, int commandClass, int pid, const QByteArray& data)
{
    QByteArray frame = QByteArray::fromHex("cc01");
    frame.append(char(24 + data.size())).append(QByteArray::fromHex(destination));
    frame.append(QByteArray::fromHex("7a7000000001"
                                     "0001000000"));
    frame.append(char(commandClass)).append(char(pid >> 8)).append(char(pid & 0xFF));
    frame.append(char(data.size())).append(data);
    int sum = 0;
    for (char b : frame)
        sum += quint8(b);
    frame.append(char((sum >> 8) & 0xFF)).append(char(sum & 0xFF));
    return bytesOf(frame);
}

// What a client sees of a raw send that did not go as asked, over HTTP on
// both kinds of box (firmware 21 with time-out events, firmware 15): each row
// puts its bus models on both boxes' bus and checks every reply of its calls.
struct FailureRow
{
    const char* name;
    const char* bus; // "dali" or "dmx"
    QJsonArray models;
    // The calls on one box's universe of that bus, each checked by the row.
    std::function<void(int port, int universe)> check;
};

QJsonObject call(int port, const std::string& method, int universe, const QJsonObject& rest)
{
    QJsonObject params = rest;
    params.insert("universe_id", universe);
    return qmtest::rpcCallText(
        port, method, QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString());
}

void expectErrorMessage(const QJsonObject& reply, const QString& message)
{
    EXPECT_EQ(reply.value("error").toObject().value("code").toInt(), -32603) << text(reply);
    EXPECT_TRUE(reply.value("error").toObject().value("message").toString().contains(message))
        << "expected " << message.toStdString() << "\nin " << text(reply);
}

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class SendFailures : public ::testing::TestWithParam<FailureRow>
{
};

TEST_P(SendFailures, TheReplySaysWhatHappened)
{
    const FailureRow& row = GetParam();
    QJsonArray boxes;
    for (const auto& [serial, firmware] : {std::pair {1, 21}, std::pair {2, 15}})
        boxes.append(QJsonObject {{"serial", serial}, {"firmware", firmware}, {row.bus, row.models}});
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(QJsonObject {{"boxes", boxes}}).toJson()))
        << service.standardError().toStdString();
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, row.bus);
    ASSERT_EQ(found.boxes, 2);
    for (int universe : {found.eventBox, found.quietBox}) {
        SCOPED_TRACE(universe == found.eventBox ? "firmware 21" : "firmware 15");
        row.check(port, universe);
    }
}

const QString kNoSupply = QStringLiteral("Transfer failed. The DALI bus has no supply");

INSTANTIATE_TEST_SUITE_P(Rows, SendFailures,
    ::testing::Values(
        // The box answers "no supply" as a failed transfer: "dali.send" says so as the search does.
        FailureRow {"dali_send_without_supply", "dali",
            QJsonArray {QJsonObject {{"model", "dali_gear"}, {"bus_supply", false}}},
            [](int port, int universe) {
                expectErrorMessage(call(port, "dali.send", universe,
                                       {{"bytes", QJsonArray {1, 154}}, {"expect_answer", true}}),
                    "Unable to build packet response. error " + kNoSupply);
                expectErrorMessage(call(port, "dali.send", universe, {{"bytes", QJsonArray {0xFF, 0x05}}}),
                    "Unable to build packet response. error " + kNoSupply);
                expectErrorMessage(qmtest::searchStep(port, universe, "initialise_all"), kNoSupply);
            }},
        // Another master's DTR0 right before our READ MEMORY LOCATION moves the
        // location we selected: the answer is not taken, and the error says why.
        FailureRow {"read_memory_location_disturbed", "dali",
            QJsonArray {QJsonObject {{"model", "dali_gear"}},
                QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA3, 5}}, {"period_ms", 1},
                    {"ahead_of", QJsonArray {0x01, 0xC5}}}},
            [](int port, int universe) {
                ASSERT_GT(qmtest::commissionOneGear(port, universe), 0);
                // DTR1 0 (bank 0), DTR0 2, READ MEMORY LOCATION of short address 0.
                for (const QJsonArray& frame : {QJsonArray {0xC3, 0}, QJsonArray {0xA3, 2}})
                    ASSERT_TRUE(call(port, "dali.send", universe, {{"bytes", frame}}).contains("result"));
                const QJsonObject read = call(
                    port, "dali.send", universe, {{"bytes", QJsonArray {1, 0xC5}}, {"expect_answer", true}});
                expectErrorMessage(read,
                    "Unable to build packet response. error Packet not an answer error. Expected flags to "
                    "indicate answer. Another master's frame came between selecting the memory location (or "
                    "latching its bank) and the frame 01 c5");
            }},
        // A responder whose every answer has a bad checksum: an RDM GET and a
        // discovery answered garbled are "error", as README says, each time.
        FailureRow {"dmx_send_garbled_rdm_answer", "dmx",
            QJsonArray {QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00A1B2C3"},
                {"faults", QJsonObject {{"bad_checksum", -1}}}}},
            [](int port, int universe) {
                const QJsonArray get = rdmRequest("7e2b00a1b2c3", 0x20, 0x0060, {});
                const QJsonArray discovery = rdmRequest(
                    "ffffffffffff", 0x10, 0x0001, QByteArray::fromHex("000000000000ffffffffffff"));
                for (int i = 0; i < 3; ++i) {
                    for (const QJsonArray& request : {get, discovery}) {
                        const QJsonObject reply
                            = call(port, "dmx.send", universe, {{"bytes", request}, {"expect_answer", true}});
                        EXPECT_EQ(reply.value("result").toObject(), (QJsonObject {{"status", "error"}}))
                            << text(reply);
                    }
                }
            }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
