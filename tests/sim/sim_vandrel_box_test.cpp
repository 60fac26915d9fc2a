#include "sim_test_support.h"

#include "dali/sim_dali_master.h"
#include "dali/sim_dali_timing.h"
#include "wait_until.h"

#include <QElapsedTimer>
#include <QHash>

#include <chrono>

using namespace tarvesk;
using sim::SimBoxConfig;
using sim::SimCall;
using sim::SimDaliAnswer;
using sim::SimFaults;
using tarvesk::test::SimHost;

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// DALI gear that answers the queries it was given, and nothing else.
class AnsweringGear : public sim::SimBusModel
{
public:
    explicit AnsweringGear(QHash<QByteArray, SimDaliAnswer> answers)
        : _answers(std::move(answers))
    { }
    Bus bus() const override { return Dali; }
    QString modelName() const override { return QStringLiteral("answering gear"); }
    SimDaliAnswer daliFrame(const QByteArray& frame) override
    {
        frames.append(frame);
        return _answers.value(frame);
    }
    QList<QByteArray> frames;

private:
    QHash<QByteArray, SimDaliAnswer> _answers;
};

// A DMX responder that answers every frame with its start code and length.
class EchoResponder : public sim::SimBusModel
{
public:
    Bus bus() const override { return Dmx; }
    QString modelName() const override { return QStringLiteral("echo"); }
    std::optional<QByteArray> dmxFrame(const QByteArray& frame) override
    {
        frames.append(frame);
        return QByteArray(1, frame.at(0)) + char(frame.size() >> 8) + char(frame.size() & 0xFF);
    }
    QList<QByteArray> frames;
};

SimBoxConfig firmware(int version)
{
    SimBoxConfig config;
    config.firmwareVersion = static_cast<quint8>(version);
    return config;
}

QByteArray daliRecord(quint8 index, quint8 flags, const QByteArray& payload)
{
    sim::MonitorRecord record;
    record.type = 2;
    record.index = index;
    record.flags = flags;
    record.payload = payload;
    return sim::VandrelMonitorStreamEncoder::encodeRecord(record);
}

// A record without its time field, which the box fills with real time (the
// SimRecordTime tests check it).
QByteArray untimed(QByteArray record)
{
    if (record.size() >= 5)
        record[3] = record[4] = '\0';
    return record;
}

QList<QByteArray> untimed(QList<QByteArray> records)
{
    for (QByteArray& record : records)
        record = untimed(record);
    return records;
}

} // namespace

TEST(SimBox, PresentsItselfOnUsb)
{
    SimBoxConfig config;
    config.release = 0x1810;
    config.manufacturer = QStringLiteral("Tarvesk");
    config.product = QStringLiteral("Vandrel");
    config.serial = 4711;
    SimHost host(config);
    libusb_device_descriptor descriptor {};
    ASSERT_EQ(host.libUsb->getDeviceDescriptor(host.device, &descriptor), 0);
    EXPECT_EQ(descriptor.idVendor, 0x04D8);
    EXPECT_EQ(descriptor.idProduct, 0xFF00);
    EXPECT_EQ(descriptor.bcdDevice, 0x1810);

    unsigned char buffer[128] = {};
    auto readString = [&](int index) {
        return host.libUsb->controlTransfer(host.handle, 0x80, 6, 0x0300 | index, 0x0409, buffer, 128, 1000);
    };
    ASSERT_EQ(readString(descriptor.iProduct), 2 + 2 * 7);
    EXPECT_EQ(
        QByteArray(reinterpret_cast<char*>(buffer), 16), QByteArray("\x10\x03V\0a\0n\0d\0r\0e\0l\0", 16));
    ASSERT_EQ(readString(descriptor.iSerialNumber), 2 + 2 * 4);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer + 2), 4), QStringLiteral("4711"));
    ASSERT_EQ(readString(0), 4);
    EXPECT_EQ(readString(9), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(host.libUsb->controlTransfer(host.handle, 0x00, 9, 1, 0, buffer, 0, 1000), LIBUSB_ERROR_PIPE);
}

TEST(SimBox, AnswersRegisterParameterAndStatusReports)
{
    SimBoxConfig config;
    config.firmwareVersion = 19;
    config.subversion = 7;
    config.capabilities = 0x24;
    config.serial = 0x00120034;
    SimHost host(config);
    struct Case
    {
        int address;
        quint16 value;
    };
    for (const Case& c :
        {Case {0, 19}, Case {1, 7}, Case {3, 0x24}, Case {6, 0x12}, Case {7, 0x34}, Case {14, 7}}) {
        const QByteArray reply = host.exchange(hex("0d00") + char(c.address));
        EXPECT_EQ(reply.left(3), hex("8d00") + char(c.address)) << c.address;
        EXPECT_EQ((quint8(reply[3]) << 8) | quint8(reply[4]), c.value) << c.address;
    }
    EXPECT_EQ(host.exchange(hex("0e01301234")).left(5), hex("8e01301234"));
    EXPECT_EQ(host.box->registerValue(0x130), 0x1234);

    // The box parameter report reaches the driver on the Dorvane port; without
    // one the box reports a time-out (result 1 in byte 6).
    EXPECT_EQ(host.exchange(hex("190e000001000100055aa5")).mid(6, 3), hex("010000"));
    EXPECT_EQ(host.exchange(hex("190d0000010001000500")).mid(6, 3), hex("010000"));

    host.box->setStatusBlock(hex("010203"));
    const QByteArray status = host.exchange(hex("20"));
    EXPECT_EQ(status.size(), 64);
    EXPECT_EQ(status.mid(1, 4), hex("01020300"));

    // Reports it does not know carry the unsupported bit.
    EXPECT_EQ(quint8(host.exchange(hex("17")).at(0)), 0xC0 | 0x17);
}

TEST(SimBox, OlderFirmwareHasNoMonitorStream)
{
    SimHost host(firmware(12));
    EXPECT_EQ(quint8(host.poll().at(0)), 0xC0 | 0x14);
    EXPECT_EQ(quint8(host.exchange(hex("1380")).at(0)), 0xC0 | 0x13);
}

TEST(SimBox, StreamRecordsArriveByTheHostsRules)
{
    SimHost host;
    EXPECT_EQ(host.poll().left(2), hex("9403")); // nothing to fetch

    // A short record and the zeros after it: complete after one reply.
    host.box->pushRecord(2, 7, 0, hex("ff90"));
    int polls = 0;
    EXPECT_EQ(untimed(host.pollRecords(1, &polls)), QList<QByteArray>({daliRecord(7, 0, hex("ff90"))}));
    EXPECT_EQ(polls, 1);

    // 513 payload bytes (520 with the header) end inside the ninth reply; 533
    // (540, nine whole replies) need a tenth reply of zeros to be taken.
    for (int payload : {513, 533}) {
        polls = 0;
        const QByteArray frame(payload, char(0x11));
        host.box->pushRecord(1, 1, 0, frame);
        const QList<QByteArray> records = host.pollRecords(1, &polls);
        ASSERT_EQ(records.size(), 1) << payload;
        EXPECT_EQ(records[0].mid(7), frame);
        EXPECT_EQ(polls, payload == 513 ? 9 : 10);
        EXPECT_TRUE(host.buffer.isEmpty());
    }
}

TEST(SimBox, RecordFaults)
{
    SimHost host;
    host.box->editFaults([](SimFaults& f) { f.dropRecords(1); });
    host.box->pushRecord(2, 1, 0, hex("01"));
    host.box->pushRecord(2, 2, 0, hex("02"));
    EXPECT_EQ(untimed(host.pollRecords()), QList<QByteArray>({daliRecord(2, 0, hex("02"))}));

    // A run lost after some kept: records 11 and 12 reach the stream, 13 to 15 do not.
    host.box->editFaults([](SimFaults& f) { f.dropRecordsAfter(2, 3); });
    for (quint8 index = 11; index <= 16; ++index)
        host.box->pushRecord(2, index, 0, QByteArray(1, char(index)));
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>(
            {daliRecord(11, 0, hex("0b")), daliRecord(12, 0, hex("0c")), daliRecord(16, 0, hex("10"))}));

    // Late: records made now show up only after two more polls, in their order.
    host.box->editFaults([](SimFaults& f) { f.delayRecords(2); });
    host.box->pushRecord(2, 3, 0, hex("03"));
    host.box->editFaults([](SimFaults& f) { f.delayRecords(0); });
    host.box->pushRecord(2, 4, 0, hex("04"));
    EXPECT_TRUE(host.pollRecords().isEmpty());
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>({daliRecord(3, 0, hex("03")), daliRecord(4, 0, hex("04"))}));

    // Split: every reply ends the pass, so a long record spans several passes.
    host.box->editFaults([](SimFaults& f) { f.setSplitPasses(true); });
    host.box->pushRecord(1, 5, 0, QByteArray(100, char(0x22)));
    EXPECT_TRUE(host.pollRecords(1).isEmpty());
    EXPECT_EQ(host.pollRecords(1).size(), 1);

    // A box that never lets a pass end keeps saying "poll again", data or not.
    host.box->editFaults([](SimFaults& f) { f.setEndlessPass(true); });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.poll().at(1), 0);
}

TEST(SimBox, DaliFramesAndTheirAnswersBecomeRecords)
{
    auto gear = std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("ffa0"), SimDaliAnswer::answer(0xFE)}});
    SimHost host(firmware(21));
    host.box->addBusModel(gear);

    // Simple form: 0A flags b0 b1.
    EXPECT_EQ(host.exchange(hex("0a00ffa0")).left(2), hex("8a00"));
    host.waitDaliOnTheBus();
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>({daliRecord(0, 0, hex("ffa0")), daliRecord(1, 0, hex("fe"))}));

    // Extended form with an expected answer that does not come: a time-out event.
    EXPECT_EQ(host.exchange(hex("0a40013201a100000060c00900")).left(1), hex("8a"));
    host.waitDaliOnTheBus();
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>({daliRecord(2, 0, hex("01a1")), daliRecord(3, 0x08, {})}));

    // Sent twice: the gear sees it twice.
    gear->frames.clear();
    host.exchange(hex("0a80ff20"));
    host.waitDaliOnTheBus();
    EXPECT_EQ(gear->frames, QList<QByteArray>({hex("ff20"), hex("ff20")}));
    EXPECT_EQ(host.pollRecords().size(), 2);

    // Two answers at once collide: an empty record with the frame-error flag.
    host.box->addBusModel(std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("ffa0"), SimDaliAnswer::answer(0x10)}}));
    host.exchange(hex("0a00ffa0"));
    host.waitDaliOnTheBus();
    EXPECT_EQ(untimed(host.pollRecords()).value(1), daliRecord(7, 0x04, {}));
}

TEST(SimBox, ALateAnswerFollowsTheTimeOutAsAStrayRecord)
{
    const QByteArray query = hex("0a40013201a100000060c00900"); // 01 A1, an answer expected
    SimHost host(firmware(21));
    host.box->addBusModel(std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("01a1"), SimDaliAnswer::late(0x42)}}));
    host.exchange(query);
    host.waitDaliOnTheBus();
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>(
            {daliRecord(0, 0, hex("01a1")), daliRecord(1, 0x08, {}), daliRecord(2, 0, hex("42"))}));

    // An answer in time is the answer; the late one is not heard beside it.
    host.box->addBusModel(std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("01a1"), SimDaliAnswer::answer(0x10)}}));
    host.exchange(query);
    host.waitDaliOnTheBus();
    EXPECT_EQ(untimed(host.pollRecords()),
        QList<QByteArray>({daliRecord(3, 0, hex("01a1")), daliRecord(4, 0, hex("10"))}));
}

TEST(SimBox, DaliOnOlderFirmwareIsFetchedWithStatusAndData)
{
    SimHost host(firmware(12));
    host.box->addBusModel(std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("ffa0"), SimDaliAnswer::answer(0x42)}}));
    host.exchange(hex("0a00ffa0"));
    EXPECT_EQ(host.exchange(hex("0c")).left(3), hex("8c04ff")); // data ready
    EXPECT_EQ(host.exchange(hex("0b")).mid(3, 1), hex("42"));
    EXPECT_EQ(host.exchange(hex("0c")).left(3), hex("8c08ff")); // nothing more
    host.exchange(hex("0a00ff90"));
    EXPECT_EQ(host.exchange(hex("0c")).left(3), hex("8c08ff"));
}

TEST(SimBox, NotReadyAndBusyReplies)
{
    SimHost host;
    host.box->editFaults([](SimFaults& f) {
        f.notReady(0x0A, 1);                     // no DALI supply, once
        f.notReady(0x0A, 2, SimFaults::Forever); // then busy for ever
    });
    EXPECT_EQ(host.exchange(hex("0a00ffa0")).left(2), hex("aa01"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(host.exchange(hex("0a00ffa0")).left(2), hex("aa02"));
    // Other reports are not affected.
    EXPECT_EQ(host.exchange(hex("0d0000")).left(1), hex("8d"));
}

TEST(SimBox, DmxFrameInAChainOfReports)
{
    auto responder = std::make_shared<EchoResponder>();
    SimHost host;
    host.box->addBusModel(responder);
    QByteArray frame(116, '\0');
    for (int i = 0; i < frame.size(); ++i)
        frame[i] = char(i);
    // First report: 13, 0x80 + continuations, break, timeout high/low, flags (expect answer), 0, count.
    const QByteArray first = hex("1381000000040038") + frame.left(56);
    const QByteArray reply = host.exchange(first);
    const quint8 index = quint8(reply[1]);
    EXPECT_TRUE(responder->frames.isEmpty());
    EXPECT_EQ(host.exchange(hex("1301003c") + frame.mid(56)).left(2), hex("9301"));
    ASSERT_EQ(responder->frames, QList<QByteArray>({frame}));
    const QList<QByteArray> records = host.pollRecords();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(quint8(records[0][1]), index);
    EXPECT_EQ(records[0].mid(7), frame);
    EXPECT_EQ(quint8(records[1][1]), quint8(index + 1));
    EXPECT_EQ(records[1].mid(7), hex("000074"));

    // Not told to wait for an answer, the box records the frame alone (the
    // responder answers all the same), and the answer's index goes unused.
    const quint8 unawaited = quint8(host.exchange(hex("1380000000000003cc0102"))[1]);
    EXPECT_EQ(unawaited, quint8(index + 2));
    ASSERT_EQ(responder->frames.size(), 2);
    const QList<QByteArray> alone = host.pollRecords();
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(quint8(alone[0][1]), unawaited);
    EXPECT_EQ(alone[0].mid(7), hex("cc0102"));

    // A continuation out of order is refused and nothing reaches the line.
    host.exchange(hex("1381000000000038") + frame.left(56));
    EXPECT_EQ(quint8(host.exchange(hex("1302003c") + frame.mid(56)).at(0)), 0xC0 | 0x13);
    EXPECT_EQ(responder->frames.size(), 2);
}

// Recording after the line: a DMX frame (break register 100: 26.6 ms from
// firmware 16) is recorded, with its answer, once the line has carried it; the
// DALI frame sent after it is recorded first, with the indices after the DMX
// frame's. The box keeps real time: the DALI frame must reach it while the
// line still carries the DMX frame, which a host too busy to send it within
// 20 ms does not show, so such a run is made again (and the test skipped
// where no run of 20 was quick enough: that says nothing of the box).
TEST(SimBox, ADmxFrameIsRecordedOnceTheLineCarriedIt)
{
    for (int run = 0; run < 20; ++run) {
        auto responder = std::make_shared<EchoResponder>();
        SimHost host(firmware(21));
        host.box->addBusModel(responder);
        host.box->addBusModel(std::make_shared<AnsweringGear>(
            QHash<QByteArray, SimDaliAnswer> {{hex("ffa0"), SimDaliAnswer::answer(0xFE)}}));
        host.box->setDmxRecordedAfterLine(true);
        QElapsedTimer sent;
        sent.start();
        const quint8 index = quint8(host.exchange(hex("1380640000040003cc0102"))[1]);
        host.exchange(hex("0a00ffa0"));
        if (sent.elapsed() >= 20)
            continue;
        QList<QByteArray> records = host.pollRecords();
        ASSERT_TRUE(tarvesk::test::waitUntil([&] {
            records += host.pollRecords();
            return records.size() >= 4;
        }));
        EXPECT_GE(sent.elapsed(), 26); // not before the line carried it
        ASSERT_EQ(records.size(), 4);
        EXPECT_EQ(untimed(records[0]), daliRecord(quint8(index + 2), 0, hex("ffa0")));
        EXPECT_EQ(untimed(records[1]), daliRecord(quint8(index + 3), 0, hex("fe")));
        EXPECT_EQ(quint8(records[2][1]), index);
        EXPECT_EQ(records[2].mid(7), hex("cc0102"));
        EXPECT_EQ(quint8(records[3][1]), quint8(index + 1));
        EXPECT_EQ(records[3].mid(7), hex("cc0003"));
        return;
    }
    GTEST_SKIP() << "the host never sent the DALI frame within 20 ms of the DMX frame";
}

TEST(SimBox, LegacyDmxAnswersInTheReply)
{
    auto responder = std::make_shared<EchoResponder>();
    SimHost host(firmware(12));
    host.box->addBusModel(responder);
    const QByteArray reply = host.exchange(hex("0203cc0102"));
    EXPECT_EQ(responder->frames, QList<QByteArray>({hex("cc0102")}));
    EXPECT_EQ(reply.mid(2, 4), hex("03cc0003"));
}

TEST(SimBox, UnpluggedBoxIsGone)
{
    SimHost host;
    host.box->unplug();
    EXPECT_TRUE(host.exchange(hex("0d0000")).isEmpty());
    int transferred = 0;
    unsigned char data[64] = {0x0D};
    EXPECT_EQ(
        host.libUsb->bulkTransfer(host.handle, 0x01, data, 64, &transferred, 1000), LIBUSB_ERROR_NO_DEVICE);
    libusb_device** list = nullptr;
    EXPECT_EQ(host.libUsb->getDeviceList(host.context, &list), 0);
    host.libUsb->freeDeviceList(list, 1);

    // Plugged in again it is a new USB device; the old handle stays dead.
    host.box->replug();
    EXPECT_EQ(
        host.libUsb->bulkTransfer(host.handle, 0x01, data, 64, &transferred, 1000), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_EQ(host.libUsb->getDeviceList(host.context, &list), 1);
    EXPECT_NE(list[0], host.device);
    libusb_device_handle* fresh = nullptr;
    EXPECT_EQ(host.libUsb->open(list[0], &fresh), 0);
    EXPECT_EQ(host.libUsb->claimInterface(fresh, 0), 0);
    host.libUsb->close(fresh);
    host.libUsb->freeDeviceList(list, 1);
    EXPECT_TRUE(host.libUsb->violations().isEmpty());
}

TEST(SimLibUsbRules, ReportsMisuse)
{
    struct Case
    {
        const char* name;
        std::function<void(SimHost&)> misuse;
        const char* violation;
    };
    unsigned char data[64] = {0x0D};
    int transferred = 0;
    const Case cases[] = {
        {"two requests",
            [&](SimHost& h) {
                h.libUsb->bulkTransfer(h.handle, 0x01, data, 64, &transferred, 1000);
                h.libUsb->bulkTransfer(h.handle, 0x01, data, 64, &transferred, 1000);
            },
            "request written while the reply to the previous one was unread"},
        {"read first",
            [&](SimHost& h) { h.libUsb->bulkTransfer(h.handle, 0x81, data, 64, &transferred, 1000); },
            "reply read without a request"},
        {"unclaimed",
            [&](SimHost& h) {
                h.libUsb->releaseInterface(h.handle, 0);
                h.libUsb->bulkTransfer(h.handle, 0x01, data, 64, &transferred, 1000);
            },
            "bulk transfer on an interface that is not claimed"},
        {"closed handle",
            [&](SimHost& h) {
                h.libUsb->close(h.handle);
                h.libUsb->bulkTransfer(h.handle, 0x01, data, 64, &transferred, 1000);
                h.handle = nullptr;
            },
            "bulk_transfer with a handle that was closed"},
        {"exit while open",
            [&](SimHost& h) {
                h.libUsb->exit(h.context);
                h.libUsb->init(&h.context);
                h.handle = nullptr;
                h.device = nullptr;
            },
            "exit while 1 devices are referenced and 1 handles open; they are now invalid"},
    };
    for (const Case& c : cases) {
        SimHost host;
        c.misuse(host);
        EXPECT_TRUE(host.libUsb->violations().contains(QString::fromLatin1(c.violation)))
            << c.name << ": " << host.libUsb->violations().join('\n').toStdString();
    }
}

TEST(SimBusTime, AdvancesOnlyWithBusTiming)
{
    auto gear = std::make_shared<AnsweringGear>(
        QHash<QByteArray, SimDaliAnswer> {{hex("ffa0"), SimDaliAnswer::answer(0xFE)}});
    SimHost instant;
    instant.box->addBusModel(gear);
    instant.exchange(hex("0a00ffa0"));
    instant.waitDaliOnTheBus();
    EXPECT_EQ(instant.box->busStats().daliFrames, 2);
    EXPECT_EQ(instant.box->busStats().busTimeUs, 0);

    auto libUsb = std::make_shared<sim::SimLibUsb>(sim::SimTiming::BusTime);
    auto box = libUsb->addBox();
    box->addBusModel(gear);
    unsigned char request[64] = {0x0A, 0x00, 0xFF, 0xA0};
    unsigned char reply[64] = {};
    box->exchange(request, 64, reply);
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return box->sendDueDaliFrames(); }));
    // IEC 62386-101 at 1200 bit/s: a half bit Te of 416.7 us; a forward frame of
    // two bytes is a start bit, 16 bits and a 4 Te stop condition (38 Te) after
    // the 13.5 ms settling that follows a forward frame; the backward frame (a
    // start bit, 8 bits, the stop condition: 22 Te) starts 5.5 ms after it.
    const double te = 1000000.0 / 2400;
    const double forwardUs = 13500 + 38 * te;
    const double backwardUs = 5500 + 22 * te;
    EXPECT_NEAR(box->busTimeUs(), forwardUs + backwardUs, 1.0);
    // After a backward frame the next forward frame needs only 2.4 ms.
    box->exchange(request, 64, reply);
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return box->sendDueDaliFrames(); }));
    EXPECT_NEAR(box->busTimeUs(), 2 * forwardUs + 2 * backwardUs - (13500 - 2400), 1.0);
    EXPECT_EQ(libUsb->busStats().daliFrames, 4);
    // The records' time fields stay real time: the answer, made with the
    // forward frame in one request, follows its record after no time at all.
    unsigned char poll[64] = {0x14};
    box->exchange(poll, 64, reply);
    const int answerTicks = (reply[4 + 9 + 3] << 8) | reply[4 + 9 + 4];
    EXPECT_EQ(answerTicks, 0);
}

// Record times and DALI settling, measured on the steady clock around what the
// host does: a record's time field spans at least the whole ticks between the
// end of the call that made the record before it and the start of the call
// that made it, and at most those between the start of the one and the end of
// the other (a remainder below a tick is carried from record to record).
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr std::chrono::nanoseconds Tick = 104us;
// Our frame of two bytes keeps the wire this long, and its echo is made as it ends.
const std::chrono::microseconds Wire {qint64(tarvesk::sim::SimDaliTiming::forwardFrameUs(2))};

struct Moment
{
    Clock::time_point before;
    Clock::time_point after;
};

template <typename Call> Moment around(Call&& call)
{
    Moment moment;
    moment.before = Clock::now();
    call();
    moment.after = Clock::now();
    return moment;
}

void spinUntil(Clock::time_point until)
{
    while (Clock::now() < until) { }
}

int ticksOf(const QByteArray& record)
{
    return record.size() < 5 ? -1 : (quint8(record.at(3)) << 8) | quint8(record.at(4));
}

::testing::AssertionResult ticksSpan(int ticks, const Moment& from, const Moment& to)
{
    const auto inner = to.before - from.after;
    const qint64 low = inner > 0ns ? qint64(inner / Tick) : 0;
    const qint64 high = qint64((to.after - from.before + Tick - 1ns) / Tick);
    if (ticks >= low && ticks <= high)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ticks << " ticks, not within [" << low << ", " << high << "]";
}

// Whole ticks of a span; a remainder carried may add one.
void expectTicks(qint64 ticks, std::chrono::nanoseconds span, const char* name)
{
    EXPECT_GE(ticks, span / Tick) << name;
    EXPECT_LE(ticks, span / Tick + 1) << name;
}

const QByteArray Query = hex("01a1");
const QByteArray SimpleQuery = hex("0a0001a1");
// An extended request of a 2-byte frame with its settling time in ticks.
QByteArray timedRequest(const QByteArray& frame, quint16 settlingTicks, bool expectAnswer)
{
    return hex("0a4001") + char(0x12 | (expectAnswer ? 0x20 : 0)) + frame + hex("0000")
        + char(settlingTicks >> 8) + char(settlingTicks & 0xFF) + hex("c00900");
}

QByteArray timedQuery(quint16 settlingTicks)
{
    return timedRequest(Query, settlingTicks, true);
}

std::shared_ptr<AnsweringGear> answeringTheQuery(
    SimHost& host, SimDaliAnswer answer = SimDaliAnswer::answer(0x42))
{
    auto gear = std::make_shared<AnsweringGear>(QHash<QByteArray, SimDaliAnswer> {{Query, answer}});
    host.box->addBusModel(gear);
    return gear;
}

// Another master whose first frame may come once its period is over.
std::shared_ptr<sim::SimDaliMaster> master(
    SimHost& host, const QByteArray& frame, const QByteArray& aheadOf = {})
{
    auto made = std::make_shared<sim::SimDaliMaster>(
        std::vector<QByteArray> {frame}, std::chrono::milliseconds(1), aheadOf, false, 1);
    spinUntil(Clock::now() + 1ms);
    host.box->addBusModel(made);
    return made;
}

} // namespace

TEST(SimRecordTime, FieldsHoldTheRealTimeBetweenRecords)
{
    struct Case
    {
        const char* name;
        sim::SimTiming timing;
        std::chrono::microseconds gap; // beyond the first frame's time on the wire
    };
    const Case cases[] = {
        {"instant, at once", sim::SimTiming::Instant, 0us},
        {"instant, a tick and a half", sim::SimTiming::Instant, 156us},
        {"instant, 3 ms", sim::SimTiming::Instant, 3000us},
        {"bus timing, a tick and a half", sim::SimTiming::BusTime, 156us},
        {"bus timing, 3 ms", sim::SimTiming::BusTime, 3000us},
    };
    for (const Case& c : cases) {
        SimHost host(firmware(21));
        host.box->setTiming(c.timing);
        answeringTheQuery(host);
        const Moment first = around([&] { host.exchange(SimpleQuery); });
        if (c.gap > 0us)
            spinUntil(first.after + Wire + c.gap);
        const Moment second = around([&] { host.exchange(SimpleQuery); });
        host.waitDaliOnTheBus();
        const QList<QByteArray> records = host.pollRecords();
        ASSERT_EQ(records.size(), 4) << c.name;
        // The answer is made with its forward frame, in one request.
        EXPECT_EQ(ticksOf(records[1]), 0) << c.name;
        EXPECT_EQ(ticksOf(records[3]), 0) << c.name;
        // Each echo is made a frame's time after its request reached the box,
        // or, where the request came sooner, after the frame before it.
        if (c.gap > 0us)
            EXPECT_TRUE(ticksSpan(ticksOf(records[2]), first, second)) << c.name;
        else
            expectTicks(ticksOf(records[2]), Wire, c.name);
    }
}

// Records a tick and a half apart: their fields add up to the time they took.
TEST(SimRecordTime, ARunOfRecordsAddsUpToItsTime)
{
    SimHost host;
    const Moment first = around([&] { host.box->pushRecord(2, 0, 0, hex("01")); });
    Moment last = first;
    for (quint8 index = 1; index <= 20; ++index) {
        spinUntil(last.after + 156us);
        last = around([&] { host.box->pushRecord(2, index, 0, hex("01")); });
    }
    const QList<QByteArray> records = host.pollRecords();
    ASSERT_EQ(records.size(), 21);
    int sum = 0;
    for (int i = 1; i < records.size(); ++i)
        sum += ticksOf(records[i]);
    EXPECT_TRUE(ticksSpan(sum, first, last));
}

TEST(SimRecordTime, ADroppedRecordsTimeGoesIntoTheNext)
{
    SimHost host;
    const Moment kept = around([&] { host.box->pushRecord(2, 1, 0, hex("01")); });
    spinUntil(kept.after + 1ms);
    host.box->editFaults([](SimFaults& f) { f.dropRecords(1); });
    host.box->pushRecord(2, 2, 0, hex("02"));
    spinUntil(Clock::now() + 1ms);
    const Moment next = around([&] { host.box->pushRecord(2, 3, 0, hex("03")); });
    const QList<QByteArray> records = host.pollRecords();
    ASSERT_EQ(
        untimed(records), QList<QByteArray>({daliRecord(1, 0, hex("01")), daliRecord(3, 0, hex("03"))}));
    EXPECT_TRUE(ticksSpan(ticksOf(records[1]), kept, next));
}

// The host's monitor comes 30 ms late: the records keep the times they were made.
TEST(SimRecordTime, AHeldBackPassKeepsTheTimesTheRecordsWereMade)
{
    SimHost host(firmware(21));
    answeringTheQuery(host);
    const Moment first = around([&] { host.exchange(SimpleQuery); });
    spinUntil(first.after + Wire + 1ms);
    host.box->editFaults([](SimFaults& f) { f.setPollHoldBack([](const QByteArray&) { return 30; }); });
    const Moment second = around([&] { host.exchange(SimpleQuery); });
    host.libUsb->beforePollPass(host.handle);
    host.waitDaliOnTheBus();
    const QList<QByteArray> records = host.pollRecords();
    ASSERT_GE(Clock::now() - second.after, 30ms);
    ASSERT_EQ(records.size(), 4);
    EXPECT_TRUE(ticksSpan(ticksOf(records[2]), first, second));
}

// A record the sim keeps out of the stream counts from the record before it
// to the moment it enters the stream: delayed by two polls, or a gear's answer
// reported 20 ms after its forward frame.
TEST(SimRecordTime, ARecordKeptOutOfTheStreamCountsFromItsEntry)
{
    SimHost host(firmware(21));
    const Moment made = around([&] { host.box->pushRecord(2, 1, 0, hex("01")); });
    host.box->editFaults([](SimFaults& f) { f.delayRecords(2); });
    host.box->pushRecord(2, 2, 0, hex("02"));
    host.box->editFaults([](SimFaults& f) { f.delayRecords(0); });
    spinUntil(made.after + 2ms);
    EXPECT_EQ(untimed(host.pollRecords()), QList<QByteArray>({daliRecord(1, 0, hex("01"))}));
    spinUntil(Clock::now() + 2ms);
    QList<QByteArray> records;
    const Moment entered = around([&] { records = host.pollRecords(); });
    ASSERT_EQ(untimed(records), QList<QByteArray>({daliRecord(2, 0, hex("02"))}));
    EXPECT_TRUE(ticksSpan(ticksOf(records[0]), made, entered));

    SimDaliAnswer slow = SimDaliAnswer::answer(0x42);
    slow.reportAfterMs = 20;
    answeringTheQuery(host, slow);
    const Moment query = around([&] { host.exchange(SimpleQuery); });
    records = host.pollRecords();
    Moment lastPoll;
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        lastPoll = around([&] { records += host.pollRecords(); });
        return records.size() >= 2;
    }));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].mid(7), hex("42"));
    // Reported 20 ms after its forward frame ended on the wire at the
    // earliest, by the poll that brought it.
    EXPECT_GE(ticksOf(records[1]), 20ms / Tick);
    EXPECT_LE(ticksOf(records[1]) * Tick, lastPoll.after - query.before - Wire + Tick);
}

// Another master's frame goes on the bus right before our query: the query
// waits its settling time after it, and goes out (stamped with the moment it
// ended on the wire) only at a poll after that, which here comes three
// settling times late.
TEST(SimDaliSettling, AFrameWaitsItsSettlingTimeAfterAnotherMastersFrame)
{
    struct Case
    {
        const char* name;
        QByteArray request;
        std::chrono::microseconds settling;
    };
    const Case cases[] = {
        {"its own settling time, 96 ticks", timedQuery(96), 96 * 104us},
        {"13.5 ms without one", SimpleQuery, 13500us},
    };
    for (const Case& c : cases) {
        SimHost host(firmware(21));
        auto gear = answeringTheQuery(host);
        master(host, hex("9f05"), Query);
        const Moment request = around([&] { host.exchange(c.request); });
        EXPECT_EQ(gear->frames, QList<QByteArray>({hex("9f05")})) << c.name;
        spinUntil(request.after + 3 * (c.settling + Wire));
        const QList<QByteArray> records = host.pollRecords();
        ASSERT_EQ(records.size(), 3) << c.name;
        EXPECT_EQ(records[1].mid(7), Query) << c.name;
        EXPECT_EQ(gear->frames, QList<QByteArray>({hex("9f05"), Query})) << c.name;
        expectTicks(ticksOf(records[1]), c.settling + Wire, c.name);
        EXPECT_EQ(ticksOf(records[2]), 0) << c.name;
    }
}

// Requests made while a frame waits queue behind it: each goes out once the
// frames before it went and its own settling time after the other master's
// frame is over; the box's own frames leave no settling time after them.
TEST(SimDaliSettling, RequestsQueueBehindAWaitingFrameInOrder)
{
    SimHost host(firmware(21));
    auto gear = answeringTheQuery(host);
    master(host, hex("9f05"), Query);
    const Moment first = around([&] { host.exchange(timedQuery(1000)); }); // 104 ms
    EXPECT_EQ(gear->frames, QList<QByteArray>({hex("9f05")}));
    host.exchange(timedRequest(hex("90ff"), 10, false)); // due before the query: goes after it
    host.exchange(hex("0d0000"));                        // not a DALI request
    const Moment last = around([&] { host.exchange(timedRequest(hex("a500"), 2000, false)); });
    // A host too busy to send them within the wait shows nothing of the order.
    if (!(last.after < first.before + 1000 * Tick))
        GTEST_SKIP() << "the host took longer than the wait to send them";
    QList<QByteArray> records;
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        records += host.pollRecords();
        return records.size() >= 5;
    }));
    ASSERT_EQ(untimed(records),
        QList<QByteArray>({daliRecord(0, 0, hex("9f05")), daliRecord(1, 0, Query),
            daliRecord(2, 0, hex("42")), daliRecord(3, 0, hex("90ff")), daliRecord(4, 0, hex("a500"))}));
    // The query ends on the wire its settling time after the other master's
    // frame; 90 ff, its own settling time long over, goes out right after
    // it; a5 00 ends on the wire its settling time and its own time on the
    // wire after that frame.
    expectTicks(ticksOf(records[1]), 1000 * Tick + Wire, "query");
    expectTicks(ticksOf(records[3]), Wire, "90 ff");
    expectTicks(ticksOf(records[4]), (2000 - 1000) * Tick - Wire, "a5 00");
}

// While our query waits 300 ms after a frame of another master, a master makes
// an identical copy of it: the copy goes first, and ours waits its settling
// time after the copy's answer.
TEST(SimDaliSettling, ACopyMadeDuringTheWaitGoesFirstAndPushesTheWaitBack)
{
    SimHost host(firmware(21));
    auto gear = answeringTheQuery(host);
    master(host, hex("9f05"), Query);
    master(host, Query);
    constexpr quint16 Settling = 2885; // 300.04 ms
    const Moment request = around([&] { host.exchange(timedQuery(Settling)); });
    QList<QByteArray> records;
    const Moment poll = around([&] { records = host.pollRecords(); });
    if (!(poll.after < request.before + Settling * Tick))
        GTEST_SKIP() << "the host polled only after the wait";
    EXPECT_EQ(untimed(records),
        QList<QByteArray>(
            {daliRecord(0, 0, hex("9f05")), daliRecord(1, 0, Query), daliRecord(2, 0, hex("42"))}));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        records += host.pollRecords();
        return records.size() >= 5;
    }));
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(untimed(records[3]), daliRecord(3, 0, Query));
    expectTicks(ticksOf(records[3]), Settling * Tick + Wire, "ours");
    EXPECT_GE(ticksOf(records[3]) * Tick, 300ms + Wire);
    EXPECT_EQ(gear->frames, QList<QByteArray>({hex("9f05"), Query, Query}));
}

// A master whose frames come back to back keeps the bus busy: our query stays
// queued, whatever the time, and neither the gear nor the records see it; the
// master's own frames still reach the records as the box is polled.
TEST(SimDaliSettling, AMasterBackToBackNeverLetsOurFrameOnTheBus)
{
    SimHost host(firmware(21));
    auto gear = answeringTheQuery(host);
    auto flood = master(host, hex("a900"));
    flood->setBackToBack(true);
    host.exchange(SimpleQuery);
    spinUntil(Clock::now() + 3 * (13500us + Wire));
    const QList<QByteArray> records = host.pollRecords();
    EXPECT_EQ(untimed(records), QList<QByteArray>({daliRecord(0, 0, hex("a900"))}));
    EXPECT_EQ(gear->frames, QList<QByteArray>({hex("a900")}));
}

// Every master on a DALI bus starts a frame only once the bus has been quiet
// for 22 Te since the end of the last frame that was not its own (IEC
// 62386-101). Another master asked to go right ahead of our frame that
// follows at once after our first, right after our answered query or our
// query's time-out, or at a poll right after our frame: the time field of its
// first record, less its own 38 Te on the wire, shows at least 22 Te of quiet
// after the box's last record; the frames of its run keep their spacing, and
// ours still follow them after their settling time.
TEST(SimDaliSettling, AnotherMasterStartsOnlyAfter22TeOfQuietAfterTheBoxsTraffic)
{
    // Te = 1 / 2400 s; a forward frame of two bytes: start bit, 16 bits, stop condition of 4 Te.
    constexpr double TeUs = 1000000.0 / 2400.0;
    constexpr double QuietUs = 22 * TeUs;
    constexpr double MasterFrameUs = (2 + 2 * 16 + 4) * TeUs;
    const QByteArray Silent = hex("03a1"); // a query nobody answers
    const QByteArray Other = hex("9f05");
    const QByteArray OtherToo = hex("a302");
    enum Goes { AheadOfOurQuery, AtPolls, OnlyAfter };
    struct Case
    {
        const char* name;
        Goes goes;
        std::function<void(SimHost&, sim::SimDaliMaster&)> act;
        QList<QByteArray> records;
        int masterRecord; // where its first frame's record stands
    };
    const auto run = std::vector<QByteArray> {Other, OtherToo};
    const Case cases[] = {
        {"ahead of our frame right after our first", AheadOfOurQuery,
            [&](SimHost& host, sim::SimDaliMaster&) {
                host.exchange(timedRequest(hex("ff00"), 0, false));
                host.exchange(timedQuery(0));
            },
            {daliRecord(0, 0, hex("ff00")), daliRecord(1, 0, Other), daliRecord(2, 0, OtherToo),
                daliRecord(3, 0, Query), daliRecord(4, 0, hex("42"))},
            1},
        {"after our answered query", OnlyAfter,
            [&](SimHost& host, sim::SimDaliMaster& master) {
                master.setBurst({Query, 1, {}});
                host.exchange(timedQuery(0));
            },
            {daliRecord(0, 0, Query), daliRecord(1, 0, hex("42")), daliRecord(2, 0, Other),
                daliRecord(3, 0, OtherToo)},
            2},
        {"after our query's time-out", OnlyAfter,
            [&](SimHost& host, sim::SimDaliMaster& master) {
                master.setBurst({Silent, 1, {}});
                host.exchange(timedRequest(Silent, 0, true));
            },
            {daliRecord(0, 0, Silent), daliRecord(1, 0x08, QByteArray()), daliRecord(2, 0, Other),
                daliRecord(3, 0, OtherToo)},
            2},
        {"at a poll right after our frame", AtPolls,
            [&](SimHost& host, sim::SimDaliMaster&) {
                host.exchange(timedQuery(0));
                host.waitDaliOnTheBus();
            },
            {daliRecord(0, 0, Query), daliRecord(1, 0, hex("42")), daliRecord(2, 0, Other),
                daliRecord(3, 0, OtherToo)},
            2},
    };
    for (const Case& c : cases) {
        SimHost host(firmware(21));
        answeringTheQuery(host);
        // Ahead of a frame we never send, it goes only after ours.
        const QByteArray aheadOf
            = c.goes == AheadOfOurQuery ? Query : (c.goes == OnlyAfter ? hex("fefe") : QByteArray());
        auto master
            = std::make_shared<sim::SimDaliMaster>(run, std::chrono::milliseconds(1), aheadOf, false, 1);
        spinUntil(Clock::now() + 1ms);
        host.box->addBusModel(master);
        c.act(host, *master);
        QList<QByteArray> records;
        ASSERT_TRUE(tarvesk::test::waitUntil([&] {
            records += host.pollRecords();
            return records.size() >= c.records.size();
        })) << c.name;
        ASSERT_EQ(untimed(records), c.records) << c.name;
        const double quietUs = ticksOf(records[c.masterRecord]) * 104.0 - MasterFrameUs;
        EXPECT_GE(quietUs, QuietUs) << c.name;
        EXPECT_EQ(ticksOf(records[c.masterRecord + 1]), 0) << c.name;
        // Ours keeps its settling time (0 here) after the master's run, and its time on the wire.
        if (c.goes == AheadOfOurQuery)
            expectTicks(ticksOf(records[3]), Wire, c.name);
    }
}
