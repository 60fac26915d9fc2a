/*
 * Runs the send RPC methods from their JSON parameters down to the frame a bus interface receives,
 * and back to the JSON result or error. The fixture sets up universes on recording interfaces; the
 * tests walk tables of cases through run() and compare the recorded sends, the reply or the error.
 * The recorders are shared by the rows of a table: rows that expect one send clear the list
 * afterwards, while tests of refusals leave it alone and require the total to stay zero. Scripted
 * answers are set before the call that should meet them.
 */
#include "core/device_manager.h"
#include "core/universe.h"
#include "core/universe_manager.h"
#include "fake_product_database.h"
#include "method_call.h"
#include "plain_device.h"
#include "recording_bus_interfaces.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_dali_send.h"
#include "service/rpc/rpc_methods/protocol/rpc_dmx_send.h"
#include "service/rpc/rpc_methods/protocol/rpc_dorvane_send.h"
#include "service/rpc/rpc_methods/protocol/rpc_spi_send.h"
#include "service/rpc/rpc_methods/protocol/rpc_usb_send.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "wait_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tarvesk;
using namespace tarvesk::service;
using test::RecordedSend;
using test::ScriptedOutcome;

namespace {

// The result of one RPC call in a form that is easy to compare. A code of 0 means success;
// otherwise code and message are those of the JSON-RPC error.
struct Outcome
{
    int code = 0;
    QString message;
    QJsonObject result;
};

// fromHex skips characters that are no hex digits, so the bytes may be written with spaces, as in
// "59 0b 20 00".
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// An RDM message as ANSI E1.20 lays it out: start code 0xCC, sub-start code
// 0x01, message length (24 + parameter data), destination and source UID,
// transaction 0, port id 1, message count 0, sub-device 0, command class, PID,
// parameter data length and data, then the 16-bit sum of every byte before it.
QByteArray rdmMessage(const QByteArray& destination, const QByteArray& source, int commandClass, int pid,
    const QByteArray& data)
{
    QByteArray message = hex("cc01");
    // The 24 counts the bytes from the start code up to the parameter data length, which holds
    // only if both UIDs are six bytes long. Two bytes of data give 26 (0x1A). The length is a
    // single byte, so the data may be at most 231 bytes.
    message.append(char(24 + data.size())).append(destination).append(source);
    message.append(hex("0001000000"));
    message.append(char(commandClass)).append(char(pid >> 8)).append(char(pid & 0xFF));
    message.append(char(data.size())).append(data);
    int sum = 0;
    // Runs before the checksum is appended, so the sum covers just the message. The cast to quint8
    // matters where char is signed: 0xCC would otherwise count as -52 instead of 204.
    for (char b : message)
        sum += quint8(b);
    return message.append(char((sum >> 8) & 0xFF)).append(char(sum & 0xFF));
}

// A DISC_UNIQUE_BRANCH response: seven preamble bytes 0xFE, the separator
// 0xAA, each UID byte b as (b | 0xAA, b | 0x55), then the sum of those twelve
// bytes, high byte first, encoded the same way.
QByteArray discoveryResponse(const QByteArray& uid)
{
    QByteArray response(7, char(0xFE));
    response.append(char(0xAA));
    int sum = 0;
    // Splits a byte over two so that the receiver gets it back by ANDing them, because 0xAA and
    // 0x55 share no bits. For example 0xB9 becomes 0xBB and 0xFD, and 0xBB & 0xFD is 0xB9 again.
    const auto encode = [&response](quint8 b) { response.append(char(b | 0xAA)).append(char(b | 0x55)); };
    for (char b : uid) {
        encode(quint8(b));
        // Adds the two encoded bytes, not the UID byte itself. For the UID 7e2b00a1b2c3 used below
        // the total is 2233, or 0x08B9.
        sum += (quint8(b) | 0xAA) + (quint8(b) | 0x55);
    }
    encode(quint8((sum >> 8) & 0xFF));
    encode(quint8(sum & 0xFF));
    return response;
}

// A DALI, a DMX and a Dorvane universe (the last with an SPI interface too),
// each on a recording bus interface, in the universe manager.
class SendMethods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any method runs and taken back in TearDown, because it is static state that
        // would otherwise carry over to the next test.
        AbstractRpcMethod::setDatabase(std::make_shared<test::FakeProductDatabase>(true));
        dali = new test::RecordingDaliInterface;
        dmx = new test::RecordingDmxInterface;
        dorvane = new test::RecordingDorvaneInterface;
        spi = new test::RecordingSpiInterface;
        // The interface goes to its universe, and the fixture keeps the raw pointer only to script
        // it and read its records.
        daliUniverse = add(new core::Universe(QStringLiteral("DALI"), dali, nullptr));
        dmxUniverse = add(new core::Universe(QStringLiteral("DMX"), dmx, nullptr));
        dorvaneUniverse = add(new core::Universe(QStringLiteral("Dorvane"), dorvane, nullptr));
        // A second interface on the same universe: dorvane.send uses it for its dv2 data types,
        // and spi.send finds it through the Dorvane universe. If this fails, the test body is
        // skipped but TearDown still runs.
        ASSERT_TRUE(dorvaneUniverse->addInterface(spi));
    }
    void TearDown() override
    {
        for (core::Universe* universe : {daliUniverse, dmxUniverse, dorvaneUniverse}) {
            // Null when SetUp did not get that far, or when a test has cleared the pointer on
            // purpose to keep the universe alive.
            if (universe)
                core::UniverseManager::instance().remove(universe, true);
        }
        AbstractRpcMethod::setDatabase(nullptr);
    }

    // Returns its argument so that SetUp can create, register and store a universe in one
    // statement.
    static core::Universe* add(core::Universe* universe)
    {
        core::UniverseManager::instance().add(universe);
        return universe;
    }

    Outcome run(AbstractRpcMethod& method, const QString& params)
    {
        const test::MethodOutcome call = test::callMethod(method, params);
        // toObject() turns a result that is no JSON object into an empty one, so a failed call
        // compares as an empty result.
        return {call.code, call.message, call.result.toObject()};
    }

    // The params with the universe of the method filled in.
    QString on(core::Universe* universe, const QString& rest) const
    {
        // `rest` is the inside of a JSON object without its braces and must not be empty, since a
        // comma precedes it. It is filled in last so that a percent sign followed by a digit in it
        // is not taken for a placeholder.
        return QStringLiteral(R"({"universe_id": %1, %2})").arg(universe->getId()).arg(rest);
    }

    // Counts over the four recorders together, so a frame that went out on the wrong bus is
    // noticed too.
    int sendCount() const
    {
        return int(dali->sends.size() + dmx->sends.size() + dorvane->sends.size() + spi->sends.size());
    }

    // The tables below point at these objects, and some tests compare those pointers to choose the
    // universe for a row.
    RpcDaliSend daliSend;
    RpcDmxSend dmxSend;
    RpcDorvaneSend dorvaneSend;
    RpcSpiSend spiSend;
    RpcUsbSend usbSend;
    test::RecordingDaliInterface* dali = nullptr;
    test::RecordingDmxInterface* dmx = nullptr;
    test::RecordingDorvaneInterface* dorvane = nullptr;
    test::RecordingSpiInterface* spi = nullptr;
    core::Universe* daliUniverse = nullptr;
    core::Universe* dmxUniverse = nullptr;
    core::Universe* dorvaneUniverse = nullptr;
};

// Omitted: the declared default; given: the value (a time also as a text that holds it).
TEST_F(SendMethods, OptionsTakeDeclaredOrGivenValues)
{
    const struct
    {
        // Also selects the branch in the loop. "dv2" is only a label here: it calls dorvane.send
        // with a dv2 data type, whose frame is expected on the SPI recorder.
        const char* method;
        // Appended to parameters that already hold the bytes, which is why a text that is not
        // empty starts with a comma.
        const char* options;
        // Compared as a whole map, so an extra option fails the row just as a missing one does.
        // The dmx.send row that gives uart_speed expects no such key, so that value must not reach
        // the interface as an option.
        QVariantMap expected; // the options handed to the interface
        // The four-byte Dorvane frame is a write (0) when no answer is expected and a read (1)
        // when one is. Rows on the other recorders, the dv2 ones included, keep the -1 that
        // RecordedSend starts with.
        int action;           // Dorvane: 1 read, 0 write
    } cases[] = {
        {"dali.send", "",
            {{"full_bitbang", false}, {"internal_addressing", false}, {"send_to_physical_dali", false},
                {"settling_time", 15.0}, {"answer_timeout", 10.5}, {"stopbit_time", 1.664},
                {"expect_answer", false}, {"send_twice", false}, {"module_check", false}},
            -1},
        {"dali.send",
            R"(, "settling_time": 20, "answer_timeout": "12.5", "stopbit_time": 2, "module_check": false,
                "expect_answer": true, "send_twice": true, "internal_addressing": true,
                "send_to_physical_dali": true)",
            {{"full_bitbang", false}, {"internal_addressing", true}, {"send_to_physical_dali", true},
                {"settling_time", 20.0}, {"answer_timeout", 12.5}, {"stopbit_time", 2.0},
                {"expect_answer", true}, {"send_twice", true}, {"module_check", false}},
            -1},
        {"dmx.send", "",
            {{"wait_for_idle", true}, {"banana_mode", false}, {"answer_timeout", 0.0}, {"break_time", 0.0},
                {"internal", false}, {"expect_answer", false}},
            -1},
        {"dmx.send",
            R"(, "wait_for_idle": false, "banana_mode": true, "break_time": 1.5, "answer_timeout": 40,
                "internal": true, "expect_answer": true, "uart_speed": 250000)",
            {{"wait_for_idle", false}, {"banana_mode", true}, {"answer_timeout", 40.0}, {"break_time", 1.5},
                {"internal", true}, {"expect_answer", true}},
            -1},
        {"dorvane.send", "", {{"dorvane_corvalt", true}, {"expect_answer", false}}, 0},
        {"dorvane.send", R"(, "expect_answer": true, "dorvane_corvalt": false)",
            {{"dorvane_corvalt", false}, {"expect_answer", true}}, 1},
        {"dv2", "", {{"expect_answer", false}, {"dorvane2", true}}, -1},
        {"dv2", R"(, "expect_answer": true)", {{"expect_answer", true}, {"dorvane2", true}}, -1},
        {"spi.send", "", {{"expect_answer", false}}, -1},
        {"spi.send", R"(, "expect_answer": true)", {{"expect_answer", true}}, -1},
    };
    for (const auto& c : cases) {
        const QString method = QString::fromLatin1(c.method);
        const QString options = QString::fromLatin1(c.options);
        Outcome outcome;
        // Points at the recorder on which the row's frame should turn up.
        std::vector<RecordedSend>* sends = nullptr;
        if (method == "dali.send") {
            outcome = run(daliSend, on(daliUniverse, R"("bytes": [1, 144])" + options));
            sends = &dali->sends;
        } else if (method == "dmx.send") {
            outcome = run(dmxSend, on(dmxUniverse, R"("bytes": [0, 1, 2])" + options));
            sends = &dmx->sends;
        } else if (method == "dorvane.send") {
            outcome = run(dorvaneSend, on(dorvaneUniverse, R"("bytes": [1, 2, 3, 4])" + options));
            sends = &dorvane->sends;
        } else if (method == "dv2") {
            // The same method and universe as the branch above; only data_type moves the frame
            // from the Dorvane interface to the SPI one.
            outcome = run(
                dorvaneSend, on(dorvaneUniverse, R"("bytes": [9], "data_type": "dv2_query")" + options));
            sends = &spi->sends;
        } else {
            outcome = run(spiSend, on(dorvaneUniverse, R"("bytes": [1, 2, 3, 4, 5])" + options));
            sends = &spi->sends;
        }
        const std::string label = (method + options).toStdString();
        ASSERT_EQ(outcome.code, 0) << label << ": " << outcome.message.toStdString();
        // Has to stop the test when it fails, because back() on an empty vector is undefined.
        ASSERT_EQ(sends->size(), 1u) << label;
        // A copy, not a reference: the list is cleared on the next line so that the following row
        // starts from zero sends again.
        const RecordedSend sent = sends->back();
        sends->clear();
        EXPECT_EQ(sent.options, c.expected) << label;
        EXPECT_EQ(sent.action, c.action) << label;
    }
}

// An option of another JSON type than the one it is read as was once read as
// the handler's default (an "expect_answer" of 1 as false, so a client took
// the gear for silent): refused, naming the option, before anything is sent.
TEST_F(SendMethods, OptionsOfAnotherJsonTypeAreRefusedBeforeAnythingIsSent)
{
    const struct
    {
        AbstractRpcMethod* method;
        core::Universe** universe;
        const char* params;
        // Only has to be contained in the error text, so words around it may change without
        // breaking the row.
        const char* message;
    } cases[] = {
        {&daliSend, &daliUniverse, R"("bytes": [1, 144], "expect_answer": 1)",
            "parameter expect_answer must be a boolean"},
        {&daliSend, &daliUniverse, R"("bytes": [1, 144], "module_check": "true")",
            "parameter module_check must be a boolean"},
        {&daliSend, &daliUniverse, R"("bytes": [1, 144], "settling_time": true)",
            "parameter settling_time must be a number or a string holding a number"},
        {&daliSend, &daliUniverse, R"("bytes": [1, 144], "answer_timeout": "soon")",
            "parameter answer_timeout must be a number or a string holding a number"},
        {&dmxSend, &dmxUniverse, R"("bytes": [0, 1, 2], "wait_for_idle": "no")",
            "parameter wait_for_idle must be a boolean"},
        {&dmxSend, &dmxUniverse, R"("bytes": [0, 1, 2], "break_time": [])",
            "parameter break_time must be a number or a string holding a number"},
        {&dorvaneSend, &dorvaneUniverse, R"("bytes": [1, 2, 3, 4], "expect_answer": 1)",
            "parameter expect_answer must be a boolean"},
        {&dorvaneSend, &dorvaneUniverse, R"("bytes": [1, 2, 3, 4], "dorvane_corvalt": "no")",
            "parameter dorvane_corvalt must be a boolean"},
        {&dorvaneSend, &dorvaneUniverse, R"("bytes": [9], "data_type": "dv2_query", "nordhune": "x")",
            "parameter nordhune must be an integer or a string holding a number"},
        {&spiSend, &dorvaneUniverse, R"("bytes": [1, 2, 3, 4, 5], "expect_answer": "true")",
            "parameter expect_answer must be a boolean"},
        {&daliSend, &daliUniverse, R"("bytes": "1, 144")", "parameter bytes must be an array"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(*c.method, on(*c.universe, QString::fromLatin1(c.params)));
        // -32602 is the JSON-RPC code for invalid params; a wrong type must be reported as the
        // client's mistake and not as an internal error.
        EXPECT_EQ(outcome.code, -32602) << c.params;
        EXPECT_TRUE(outcome.message.contains(QLatin1String(c.message))) << outcome.message.toStdString();
        // Checked within the loop and never cleared, so the first row to fail here is the one that
        // let a frame out. The rows after it fail as well.
        EXPECT_EQ(sendCount(), 0) << c.params;
    }
}

// Each row sends a byte array and compares the frame that reached the interface. Raw Dorvane
// frames are not in the client's order: [1, 2, 3, 4] goes out as 02 0b 04 03 and [1, 2, 3] as 01
// 0b 03 02, so 0x0b is put in second place and the last two bytes change places. The upper-case
// "DV2_READ" gives the same raw frame as no data_type at all, which shows that the names are
// matched with their case.
TEST_F(SendMethods, FramesAreBuiltFromTheBytesAsEachBusTakesThem)
{
    // The first bit-bang row worked through: three times give the count 03; (100 - 22) / 6.25 =
    // 12.48 gives 0c; (100 + 20) / 6.25 = 19.2 gives 13; (1700 - 22) / 6.25 = 268.48 is held to
    // ff. In the second row 0 and -500 at even positions come out negative and are raised to 01,
    // while 1574 at an odd position gives 255.04 and is cut to ff. Positions count from zero.
    const struct
    {
        AbstractRpcMethod* method;
        const char* params;
        std::vector<RecordedSend>* sends;
        // dv2_read of [5, 2] gives 40 e9 05 00 00. 0xE9 is 7 << 5, the address used when none is
        // given, plus 1 << 3 for the read, plus 1, the count 2 less one. The payload is filled up
        // with zeros to three bytes. Address 9 splits into 1 in byte 0 (0x41) and 1 << 5 in byte 1
        // (0x20). The dv2_status row gives address 9 too, yet its frame carries address 0.
        // dv2_host_command takes command and length field as given: 3 and 2 make 0xFA.
        QByteArray frame;
        // 1 when the client names none and the frame goes to SPI, and -1 for frames on the other
        // recorders, which do not fill it in. The last row shows that a number given as text is
        // taken as well.
        int nordhune;
    } cases[] = {
        {&daliSend, R"("bytes": [255, 144])", &dali->sends, hex("ff90"), -1},
        // Bit-bang times: byte 0 counts them, then (t - 22) / 6.25 at even and
        // (t + 20) / 6.25 at odd positions, held to 1..255 and truncated.
        {&daliSend, R"("bytes": [100, 100, 1700], "full_bitbang": true)", &dali->sends, hex("030c13ff"), -1},
        {&daliSend, R"("bytes": [0, 0, -500, 1574], "full_bitbang": true)", &dali->sends,
            hex("040103"
                "01ff"),
            -1},
        {&dmxSend, R"("bytes": [204, 1, 24])", &dmx->sends, hex("cc0118"), -1},
        {&dorvaneSend, R"("bytes": [1, 2, 3, 4])", &dorvane->sends, hex("020b0403"), -1},
        {&dorvaneSend, R"("bytes": [1, 2, 3])", &dorvane->sends, hex("010b0302"), -1},
        {&dorvaneSend, R"("bytes": [1, 2, 3], "data_type": "DV2_READ")", &dorvane->sends, hex("010b0302"),
            -1},
        // DV2 host commands: byte 0 the address' bits 3-6 and 0x40, byte 1 its
        // bits 0-2 (<< 5), the command (<< 3) and the length field; the payload.
        {&dorvaneSend, R"("bytes": [5, 2], "data_type": "dv2_read")", &spi->sends, hex("40e9050000"), 1},
        {&dorvaneSend, R"("bytes": [16, 1, 2], "data_type": "dv2_write")", &spi->sends, hex("40f1100102"), 1},
        {&dorvaneSend, R"("bytes": [9], "data_type": "dv2_query")", &spi->sends, hex("40e0090000"), 1},
        {&dorvaneSend, R"("bytes": [9], "data_type": "dv2_query", "address": 9, "nordhune": 2)", &spi->sends,
            hex("4120090000"), 2},
        {&dorvaneSend, R"("bytes": [1, 2, 3], "data_type": "dv2_status", "address": 9)", &spi->sends,
            hex("4019010203"), 1},
        {&dorvaneSend, R"("bytes": [3, 2, 9, 8, 7], "data_type": "dv2_host_command")", &spi->sends,
            hex("40fa090807"), 1},
        {&spiSend, R"("bytes": [102, 21, 28, 0, 0])", &spi->sends, hex("66151c0000"), 1},
        {&spiSend, R"("bytes": [102, 21, 28, 0, 0], "nordhune": "2")", &spi->sends, hex("66151c0000"), 2},
    };
    for (const auto& c : cases) {
        // What is neither DALI nor DMX runs on the Dorvane universe, because that one holds both
        // the Dorvane and the SPI interface.
        core::Universe* universe = c.method == &daliSend ? daliUniverse
            : c.method == &dmxSend                       ? dmxUniverse
                                                         : dorvaneUniverse;
        const Outcome outcome = run(*c.method, on(universe, QString::fromLatin1(c.params)));
        ASSERT_EQ(outcome.code, 0) << c.params << ": " << outcome.message.toStdString();
        // Looks at the recorder the row names. A frame sent to another interface leaves this list
        // empty and stops the test before back() is called.
        ASSERT_EQ(c.sends->size(), 1u) << c.params;
        // Compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(c.sends->back().bytes.toHex(), c.frame.toHex()) << c.params;
        EXPECT_EQ(c.sends->back().nordhune, c.nordhune) << c.params;
        c.sends->clear();
    }
}

// Checks how an answer packet, its flags and the client's expect_answer turn into the "status" of
// the reply. Silence is "timeout" if an answer was expected and "ok" if not. A frame error flag
// makes it "error", and only a clean answer carries bytes and a time.
TEST_F(SendMethods, RepliesTellAnswersSilenceAndGarbleApart)
{
    const struct
    {
        const char* params;
        // In the order status, answer bytes, flags, time since the last frame. That time comes
        // back as answer_time, 2.5 in the first row.
        ScriptedOutcome bus;
        QJsonObject reply;
    } cases[] = {
        {R"("expect_answer": true)", {0, hex("a4"), 0, 2.5},
            QJsonObject {{"status", "reply"}, {"bytes", QJsonArray {164}}, {"answer_time", 2.5}}},
        {R"("expect_answer": true)", {0, std::nullopt, 0, 0}, QJsonObject {{"status", "timeout"}}},
        {R"("expect_answer": false)", {0, std::nullopt, 0, 0}, QJsonObject {{"status", "ok"}}},
        {R"("expect_answer": true)", {0, QByteArray(), proto::PACKET_FLAG_TIMEOUT_EVENT, 0},
            QJsonObject {{"status", "timeout"}}},
        {R"("expect_answer": false)", {0, hex("a4"), proto::PACKET_FLAG_NOT_HANDLED_BY_MODULE, 0},
            QJsonObject {{"status", "ok"}}},
        {R"("expect_answer": true)", {0, hex("a4"), proto::PACKET_FLAG_FRAME_ERROR, 0},
            QJsonObject {{"status", "error"}}},
        // A packet without bytes says that nobody answered.
        {R"("expect_answer": true)", {0, QByteArray(), 0, 0}, QJsonObject {{"status", "timeout"}}},
    };
    for (const auto& c : cases) {
        // Replaced for every row, since the recorder would otherwise repeat the previous answer.
        dali->next = c.bus;
        const Outcome outcome = run(daliSend, on(daliUniverse, R"("bytes": [1, 144], )" + QString(c.params)));
        EXPECT_EQ(outcome.code, 0) << outcome.message.toStdString();
        EXPECT_EQ(outcome.result, c.reply) << QJsonDocument(outcome.result).toJson().toStdString();
    }

    // An answer to an RDM request that is not what the responder sent (its
    // checksum, message length or start code broken, a discovery response
    // that does not decode) is "error", as a collision is; an answer to a
    // frame that is no RDM request is passed on as it came.
    const QByteArray uid = hex("7e2b00a1b2c3");
    // A GET (0x20) sent to the UID that answers below. The response swaps the two UIDs and uses
    // class 0x21 with the same PID, so it fits this request, and the cases below differ only in
    // what is then broken.
    const QByteArray get = rdmMessage(hex("7e2b00a1b2c3"), hex("7a7000000001"), 0x20, 0x0060, {});
    // A discovery request to the broadcast UID. Its twelve data bytes are the lower and upper
    // bound of the UID range searched, here the whole range.
    const QByteArray dub
        = rdmMessage(hex("ffffffffffff"), hex("7a7000000001"), 0x10, 0x0001, hex("000000000000ffffffffffff"));
    const QByteArray response = rdmMessage(hex("7a7000000001"), uid, 0x21, 0x0060, hex("0100"));
    const QByteArray discovered = discoveryResponse(uid);
    QByteArray badSum = response;
    // The sum of the unbroken response is 1302 (0x0516), so its last byte goes from 0x16 to 0x17
    // and just the checksum is wrong.
    badSum[badSum.size() - 1] = char(badSum.at(badSum.size() - 1) + 1);
    QByteArray badLength = response;
    // The length byte goes from 0x1A to 0x1B, while the message still holds 26 bytes before its
    // checksum.
    badLength[2] = char(badLength.at(2) + 1);
    QByteArray badStart = response;
    badStart[0] = char(0xCD);
    QByteArray badDiscovery = discovered;
    // The checksum's low byte encoded as 0x00, which is not the sum's (0xB9).
    badDiscovery[badDiscovery.size() - 1] = char(0x55);
    // The pair 0xAA, 0x55 is a well-formed encoding of 0x00 that takes the place of 0xBB, 0xFD.
    // Nothing but comparing the sum can therefore reveal that this answer is broken.
    badDiscovery[badDiscovery.size() - 2] = char(0xAA);
    const QJsonObject error {{"status", "error"}};
    const struct
    {
        QByteArray request;
        QByteArray answer;
        // Depends on the request as much as on the answer: badSum is an error after the GET but an
        // ordinary reply after 00ff00ff, which is no RDM request. The shortened answers cover a
        // message cut off after 20 of its 28 bytes and a discovery response that ends within the
        // UID.
        bool garbled;
    } rdmCases[] = {
        {get, response, false},
        {get, badSum, true},
        {get, badLength, true},
        {get, badStart, true},
        {get, response.left(20), true},
        {dub, discovered, false},
        {dub, badDiscovery, true},
        {dub, discovered.left(10), true},
        {hex("00ff00ff"), badSum, false},
    };
    for (const auto& c : rdmCases) {
        dmx->next = {0, c.answer, 0, 1.0};
        QStringList bytes;
        // Without the cast a byte above 127 would be printed as a negative number where char is
        // signed, and the method would refuse the request.
        for (char b : c.request)
            bytes << QString::number(quint8(b));
        const Outcome outcome = run(dmxSend,
            on(dmxUniverse, QStringLiteral(R"("bytes": [%1], "expect_answer": true)").arg(bytes.join(','))));
        const std::string what
            = c.request.toHex().toStdString() + " answered " + c.answer.toHex().toStdString();
        EXPECT_EQ(outcome.code, 0) << what << ": " << outcome.message.toStdString();
        if (c.garbled) {
            EXPECT_EQ(outcome.result, error) << what;
        } else {
            // The expected reply lists the answer's bytes unchanged, start code and checksum
            // included.
            QJsonArray answer;
            for (char b : c.answer)
                answer.append(int(quint8(b)));
            EXPECT_EQ(
                outcome.result, (QJsonObject {{"status", "reply"}, {"bytes", answer}, {"answer_time", 1.0}}))
                << what;
        }
    }

    // A 3-byte raw Dorvane request reads its answer in its own layout; the
    // expectation is the client's, whatever the interface makes of the options.
    dorvane->next = {0, hex("59 0b 20 00"), 0, 0};
    // The answer 59 0b 20 00 is read back with the reverse of the request's layout: first byte,
    // then the fourth, then the third, which gives 0x59, 0x00, 0x20. The 0x0b is dropped.
    EXPECT_EQ(run(dorvaneSend, on(dorvaneUniverse, R"("bytes": [89, 63, 230])")).result,
        (QJsonObject {{"status", "reply"}, {"bytes", QJsonArray {0x59, 0x00, 0x20}}, {"answer_time", 0}}));
    // The recording interface sets ExpectAnswer to true in the options during the send. If the
    // method read the expectation from there afterwards, this silence would come back as "timeout"
    // instead of "ok".
    dorvane->next = {0, std::nullopt, 0, 0};
    const QJsonObject ok {{"status", "ok"}};
    EXPECT_EQ(run(dorvaneSend, on(dorvaneUniverse, R"("bytes": [89, 63, 230])")).result, ok);
}

// Values of the right JSON type but out of range, arrays of the wrong length and missing
// parameters. Limits are mostly probed with the first value beyond them, such as 128 for an
// address up to 127 or 65536 for a scratch_reg up to 65535.
TEST_F(SendMethods, ClientValuesAreRefusedBeforeAnythingIsSent)
{
    // 513 zeros and one more make 514 elements, one over the longest DMX frame.
    const QString bigDmx = QStringLiteral("[%1]").arg(QString("0, ").repeated(513) + "0");
    // 255 times and one more make 256, one more than the count in byte 0 of a bit-bang frame can
    // express.
    const QString manyTimes = QStringLiteral("[%1]").arg(QString("100, ").repeated(255) + "100");
    const struct
    {
        AbstractRpcMethod* method;
        QString params;
        // Most rows expect -32602, the code for invalid params. A raw Dorvane array of the wrong
        // size and a scratch_reg below -1 are reported with -32603 instead, so the code has to be
        // given row by row.
        int code;
        const char* message; // contained in the error message
    } cases[] = {
        {&daliSend, R"("bytes": "0190")", -32602, "parameter bytes must be an array"},
        {&daliSend, R"("bytes": [])", -32602,
            "parameter bytes must hold 1 to 4 elements for a DALI frame, not 0"},
        {&daliSend, R"("bytes": [1, 2, 3, 4, 5])", -32602,
            "must hold 1 to 4 elements for a DALI frame, not 5"},
        {&daliSend, R"("bytes": [1, "a"])", -32602, "parameter bytes: Byte 1 of the array is not an integer"},
        {&daliSend, R"("bytes": [1, 300])", -32602, "parameter bytes: Byte 1 of the array has the value 300"},
        {&daliSend, R"("bytes": [100, 1.5], "full_bitbang": true)", -32602,
            "parameter bytes: element 1 is not an integer"},
        {&daliSend, R"("bytes": [100, "x"], "full_bitbang": true)", -32602,
            "parameter bytes: element 1 is not an integer"},
        {&daliSend, R"("full_bitbang": true, "bytes": )" + manyTimes, -32602,
            "must hold 1 to 255 elements for a bit-bang pattern, not 256"},
        {&daliSend, R"("bytes": [1, 144], "settling_time": -1)", -32602,
            "parameter settling_time must be a finite time, not negative"},
        {&daliSend, R"("bytes": [1, 144], "answer_timeout": "-2")", -32602,
            "parameter answer_timeout must be a finite time"},
        {&dmxSend, R"("bytes": )" + bigDmx, -32602, "must hold 1 to 513 elements for a DMX frame, not 514"},
        {&dmxSend, R"("bytes": [0], "break_time": -0.5)", -32602,
            "parameter break_time must be a finite time"},
        {&dorvaneSend, R"("bytes": [1, 2])", -32603, "Invalid bytes array size. Must be 3 or 4"},
        {&dorvaneSend, R"("bytes": [1, 2, 3], "scratch_reg": -2)", -32603,
            "Scratch register can not contain negative numbers except -1 (ignore scracth register = -1)"},
        {&dorvaneSend, R"("bytes": [1, 2, 3], "scratch_reg": 65536)", -32602,
            "parameter scratch_reg must be -1 or an integer in 0..65535"},
        {&dorvaneSend, R"("bytes": [1, 2, 3], "scratch_reg": "a")", -32602,
            "parameter scratch_reg must be an integer"},
        {&dorvaneSend, R"("bytes": [5], "data_type": "dv2_read")", -32602,
            "must hold 2 elements for data_type dv2_read, not 1"},
        {&dorvaneSend, R"("bytes": [5, 9], "data_type": "dv2_read")", -32602,
            "the count of dv2_read (byte 1) must be 1 to 8"},
        {&dorvaneSend, R"("bytes": [5], "data_type": "dv2_write")", -32602,
            "must hold 2 to 3 elements for data_type dv2_write, not 1"},
        {&dorvaneSend, R"("bytes": [1, 2, 3, 4], "data_type": "dv2_query")", -32602,
            "must hold 1 to 3 elements for data_type dv2_query, not 4"},
        {&dorvaneSend, R"("bytes": [4, 0], "data_type": "dv2_host_command")", -32602,
            "the command of dv2_host_command (byte 0) must be 0 to 3"},
        {&dorvaneSend, R"("bytes": [1, 8], "data_type": "dv2_host_command")", -32602,
            "the length field of dv2_host_command (byte 1) must be 0 to 7"},
        {&dorvaneSend, R"("bytes": [9], "data_type": "dv2_query", "address": 128)", -32602,
            "parameter address must be an integer in 0..127"},
        {&dorvaneSend, R"("bytes": [9], "data_type": "dv2_query", "address": "seven")", -32602,
            "parameter address must be an integer"},
        {&dorvaneSend, R"("bytes": [9], "data_type": "dv2_query", "nordhune": 256)", -32602,
            "parameter nordhune must be an integer in 0..255"},
        {&spiSend, R"("bytes": [1, 2, 3, 4, 5, 6])", -32602,
            "must hold 1 to 5 elements for an SPI frame, not 6"},
        {&spiSend, R"("bytes": [1], "nordhune": -1)", -32602,
            "parameter nordhune must be an integer in 0..255"},
    };
    for (const auto& c : cases) {
        core::Universe* universe = c.method == &daliSend ? daliUniverse
            : c.method == &dmxSend                       ? dmxUniverse
                                                         : dorvaneUniverse;
        const Outcome outcome = run(*c.method, on(universe, c.params));
        EXPECT_EQ(outcome.code, c.code) << c.params.toStdString();
        EXPECT_TRUE(outcome.message.contains(QString::fromLatin1(c.message)))
            << c.params.toStdString() << ": " << outcome.message.toStdString();
    }
    // These rows carry their whole parameter object, because on() would add the very universe_id
    // that some of them leave out or give wrongly. No USB device is needed either: the parameters
    // are refused before a device is looked up.
    const struct
    {
        AbstractRpcMethod* method;
        const char* params;
        const char* message;
    } usbCases[] = {
        {&usbSend, R"({"bytes": [13]})", "Parameter 'device_id' required for method usb.send"},
        {&usbSend, R"({"device_id": 1, "bytes": []})", "must hold 1 to 64 elements for a USB report, not 0"},
        {&daliSend, R"({"bytes": [1, 144]})", "Parameter 'universe_id' required for method dali.send"},
        {&daliSend, R"({"universe_id": "3", "bytes": [1, 144]})", "parameter universe_id must be an integer"},
        {&spiSend, R"({"universe_id": 3})", "Parameter 'bytes' required for method spi.send"},
    };
    for (const auto& c : usbCases) {
        const Outcome outcome = run(*c.method, QString::fromLatin1(c.params));
        EXPECT_EQ(outcome.code, -32602) << c.params;
        EXPECT_TRUE(outcome.message.contains(QString::fromLatin1(c.message)))
            << outcome.message.toStdString();
    }
    // One check covers both tables, since nothing has cleared the recorders in between.
    EXPECT_EQ(sendCount(), 0);

    // What the line itself can frame is asked of it before the send.
    dali->frameSizesOf = {2, 2};
    // Three bytes pass the general limit of 1 to 4, so only the sizes the interface reports can
    // refuse them.
    const Outcome outcome = run(daliSend, on(daliUniverse, R"("bytes": [1, 144, 3])"));
    EXPECT_EQ(outcome.code, -32602);
    EXPECT_TRUE(outcome.message.contains(
        QStringLiteral("parameter bytes: the DALI line of universe %1 takes frames of 2 bytes, not 3")
            .arg(daliUniverse->getId())))
        << outcome.message.toStdString();
    // Three times become a frame of four bytes, because the count in byte 0 is part of it. That is
    // one more than the three allowed here.
    dali->bitbangSizes = {1, 3};
    EXPECT_EQ(run(daliSend, on(daliUniverse, R"("bytes": [1, 2, 3], "full_bitbang": true)")).code, -32602);
    EXPECT_EQ(sendCount(), 0);
}

// Parameters that are well formed but point at a universe, interface or device that does not exist
// or does not fit. The error has to say which one it was.
TEST_F(SendMethods, LookUpFailuresNameWhatIsMissing)
{
    // A device that exists but is no USB device. It separates "not found" from "found, but not
    // usable" for usb.send.
    test::PlainDevice* plain = new test::PlainDevice(daliUniverse, QStringLiteral("gear"));
    ASSERT_TRUE(daliUniverse->addDevice(plain));
    const struct
    {
        // spi.send differs from the others in two rows. With universe_id -1 it finds nothing,
        // although the Dorvane universe has an SPI interface, because no universe has spi as its
        // protocol. On the DMX universe it reports the missing interface with -32602 rather than a
        // protocol mismatch with -32603.
        AbstractRpcMethod* method;
        QString params;
        int code;
        QString message;
    } cases[] = {
        {&daliSend, R"({"universe_id": 9999, "bytes": [1, 144]})", -32603,
            "Universe with universe_id 9999 not found"},
        {&spiSend, R"({"universe_id": -1, "bytes": [1]})", -32603, "Universe for protocol spi not found"},
        {&daliSend, on(dmxUniverse, R"("bytes": [1, 144])"), -32603,
            "Universe 'dmx' not available for 'dali.send'"},
        {&dmxSend, on(daliUniverse, R"("bytes": [0])"), -32603,
            "Universe 'dali' not available for 'dmx.send'"},
        {&dorvaneSend, on(dmxUniverse, R"("bytes": [1, 2, 3])"), -32603,
            "Universe 'dmx' not available for 'dorvane.send'"},
        {&spiSend, on(dmxUniverse, R"("bytes": [1])"), -32602,
            QStringLiteral("Could not find SPI interface for universe %1 (DMX)").arg(dmxUniverse->getId())},
        {&usbSend, R"({"device_id": 9999, "bytes": [13]})", -32603, "Device with device_id 9999 not found"},
        {&usbSend, QStringLiteral(R"({"device_id": %1, "bytes": [13]})").arg(plain->getId()), -32603,
            "Could not find a valid USB device"},
        {&usbSend,
            QStringLiteral(R"({"device_id": %1, "universe_id": %2, "bytes": [13]})")
                .arg(plain->getId())
                .arg(daliUniverse->getId()),
            -32603, "Could not find a valid USB device"},
        {&dorvaneSend, on(dorvaneUniverse, R"("bytes": [1, 2, 3], "scratch_reg": 0)"), -32603,
            "Vandrel not in Dorvane2 mode. Please put the vandrel in Dorvane2 mode and try again!"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(*c.method, c.params);
        EXPECT_EQ(outcome.code, c.code) << c.params.toStdString();
        EXPECT_TRUE(outcome.message.contains(c.message))
            << c.params.toStdString() << ": " << outcome.message.toStdString();
    }
    // Gets the same request past the mode check that refused it in the last row, so that the next
    // check, the one on the device, is reached.
    dorvane->state = itf::DorvaneInterface::DORVANE_2_DEVICE;
    EXPECT_TRUE(run(dorvaneSend, on(dorvaneUniverse, R"("bytes": [1, 2, 3], "scratch_reg": 0)"))
                    .message.contains("Invalid vandrel device!"));
    // Has to come before the call below, which does send.
    EXPECT_EQ(sendCount(), 0);

    // -1: the first universe of the protocol.
    EXPECT_EQ(run(daliSend, R"({"universe_id": -1, "bytes": [1, 144]})").code, 0);
    // The frame arrived on the DALI recorder, so -1 picked the DALI universe although others are
    // registered as well.
    EXPECT_EQ(dali->sends.size(), 1u);
}

// Every way a send can fail: -32603 with the status text; the answer packet
// that came with the failure is released (ASan would report it), and the DALI
// line's lock is free again.
TEST_F(SendMethods, FailedSendsReportTheStatusAndReleaseWhatTheyHeld)
{
    // The first part is the method's own text, the rest the text of the status. The rows that
    // share it show that the buses report a missing reply alike.
    const char* const noReply = "Unable to build packet response. error No reply where one was expected.";
    const struct
    {
        AbstractRpcMethod* method;
        core::Universe* universe;
        const char* params;
        int status;
        const char* message;
    } cases[] = {
        {&daliSend, daliUniverse, R"("bytes": [1, 144], "expect_answer": true)", core::ITF_ERR_NO_REPLY,
            noReply},
        {&dmxSend, dmxUniverse, R"("bytes": [0, 1])", core::ITF_ERR_NO_REPLY, noReply},
        {&dorvaneSend, dorvaneUniverse, R"("bytes": [1, 2, 3])", core::ITF_ERR_NO_REPLY, noReply},
        {&dorvaneSend, dorvaneUniverse, R"("bytes": [9], "data_type": "dv2_query")", core::ITF_ERR_NO_REPLY,
            noReply},
        {&spiSend, dorvaneUniverse, R"("bytes": [1, 2, 3, 4, 5])", core::ITF_ERR_NO_REPLY, noReply},
        // A read whose answer the box's records could not tell from another frame's.
        {&dorvaneSend, dorvaneUniverse, R"("bytes": [1, 2, 3])", core::ITF_ERR_PACKET_NOT_ANSWER,
            "Unable to build packet response. error The answer could not be told from another frame's "
            "(-21)."},
        // What the interface saw beside the status follows its text, after a full stop where it has none.
        {&daliSend, daliUniverse, R"("bytes": [1, 197], "expect_answer": true)",
            core::ITF_ERR_PACKET_NOT_ANSWER,
            "Unable to build packet response. error Packet not an answer error. Expected flags to indicate "
            "answer. Another master's frame came between"},
        {&daliSend, daliUniverse, R"("bytes": [1, 197], "expect_answer": true)", core::ITF_ERR_PACKET_FRAME,
            "Unable to build packet response. error Packet frame error. Another master's frame came between"},
    };
    for (const auto& c : cases) {
        // Taken from the expected text, so a row needs no column of its own for the detail. The
        // row about "another frame's" answer does not match, and its message must come out without
        // any detail.
        const bool detailed = QByteArray(c.message).contains("Another master");
        // The four recorders get the same script because a row does not say which one it ends up
        // on; dv2_query, for example, goes to SPI. The answer 0xA4 is set although the status is a
        // failure, so each row also has a packet that must be deleted.
        dali->next = dmx->next = dorvane->next = spi->next = ScriptedOutcome {c.status, hex("a4"), 0, 0,
            detailed ? QStringLiteral("Another master's frame came between") : QString()};
        const Outcome outcome = run(*c.method, on(c.universe, QString::fromLatin1(c.params)));
        EXPECT_EQ(outcome.code, -32603) << c.params;
        EXPECT_TRUE(outcome.message.contains(c.message)) << outcome.message.toStdString();
    }
    // Eight rows, eight sends: a failed send is not tried again by the method.
    EXPECT_EQ(sendCount(), 8);

    std::atomic<bool> locked {false};
    // The lock is taken on another thread so that a lock still held blocks that thread and not the
    // test, which can then report it.
    std::thread other([&] {
        dali->lock();
        locked = true;
        dali->unlock();
    });
    // Waits for a limited time only, since a join() on a blocked thread would never return.
    const bool free = test::waitUntil([&] { return locked.load(); }, 5000);
    if (!free) {
        // The thread never ends: what it waits on stays alive.
        other.detach();
        // Makes TearDown skip this universe, so the interface whose lock the detached thread waits
        // on is not destroyed under it. The detach comes first because destroying a thread that is
        // still joinable ends the program, and FAIL() returns from here.
        daliUniverse = nullptr;
        FAIL() << "the DALI line stays locked after a failed send";
    }
    // The thread uses `locked` and the interface by reference, so it has to end before the test
    // leaves this scope and TearDown removes the universe.
    other.join();
}

} // namespace
