#include "sim_usb_fixture.h"

#include "core/itf_error.h"
#include "core/thread_manager.h"
#include "interfaces/ivandrel_record_sink.h"
#include "interfaces/usb_vandrel_data_monitor.h"
#include "log_capture.h"
#include "monitor_thread.h"
#include "protocol/packet_log.h"
#include "protocol/packet_mutex.h"
#include "protocol/raw_packet.h"
#include "protocol/usb/usb_packet.h"
#include "wait_until.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarvesk;
using sim::SimCall;
using sim::SimFaults;
using tarvesk::test::LogCapture;
using tarvesk::test::waitUntil;

namespace {

QByteArray bytesOf(const proto::RawPacket* packet)
{
    return QByteArray(reinterpret_cast<const char*>(packet->getData()), packet->getDataSize());
}

QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((seed + i * 7) & 0xFF);
    return bytes;
}

} // namespace

// A data monitor on its own "USB monitor" thread, polling a simulated box and
// handing its packets to a packet log, as the Vandrel device sets it up.
class DataMonitor : public test::SimUsbFixture
{
protected:
    void SetUp() override
    {
        test::SimUsbFixture::SetUp();
        currentHandle = handle;
        monitor = new itf::UsbVandrelDataMonitor([this] { return currentHandle.load(); }, transport.get());
        thread = test::startMonitorOnThread(monitor, packetLog);
        ASSERT_TRUE(waitUntil([this] { return box->pollCount() > 0; }));
    }

    void TearDown() override
    {
        // The monitor is stopped before the device's handle closes (in the base's TearDown).
        if (monitor) {
            EXPECT_TRUE(monitor->stopAndWait());
        }
        endMonitorThread();
        test::SimUsbFixture::TearDown();
    }

    // Ends the monitor's thread (the monitor goes with it); every tick its timer
    // still had has run by then.
    void endMonitorThread()
    {
        if (monitor)
            test::endMonitorOnThread(monitor, thread);
    }

    std::vector<std::unique_ptr<proto::RawPacket>> loggedPackets() const
    {
        std::vector<std::unique_ptr<proto::RawPacket>> packets;
        packetLog.getPackets(packets, 0, 1);
        return packets;
    }

    std::atomic<libusb_device_handle*> currentHandle {nullptr};
    itf::UsbVandrelDataMonitor* monitor = nullptr;
    std::shared_ptr<core::Thread> thread;
    proto::PacketLog packetLog;
};

TEST_F(DataMonitor, RecordsArriveAsPacketsInOrder)
{
    box->pushRecord(2, 10, 0, QByteArray::fromHex("ffa0"));
    box->pushRecord(2, 11, 0, QByteArray::fromHex("fe"));
    box->pushRecord(1, 12, 0, pattern(513, 1));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 3; }));
    const auto packets = loggedPackets();
    EXPECT_EQ(packets[0]->getIndex(), 10);
    EXPECT_EQ(packets[0]->getPacketType(), proto::PACKET_TYPE_DALI);
    EXPECT_EQ(bytesOf(packets[0].get()), QByteArray::fromHex("ffa0"));
    EXPECT_EQ(bytesOf(packets[1].get()), QByteArray::fromHex("fe"));
    EXPECT_EQ(packets[2]->getIndex(), 12);
    EXPECT_EQ(bytesOf(packets[2].get()), pattern(513, 1));
    EXPECT_TRUE(monitor->isPolling());
}

TEST_F(DataMonitor, RecordSplitOverManyPollsReachesTheSenderAndTheLogOnce)
{
    proto::PacketMutex answer(42, true);
    monitor->installPacketMutex(&answer);
    // Each reply ends its pass, so the record comes together over many ticks.
    box->editFaults([](SimFaults& f) { f.setSplitPasses(true); });
    box->pushRecord(1, 41, 0, pattern(40, 2)); // someone else's
    box->pushRecord(1, 42, 0, pattern(700, 3));
    ASSERT_FALSE(answer.waitForReplyIndex(5000));
    EXPECT_EQ(answer.getPacket()->getIndex(), 42);
    EXPECT_EQ(bytesOf(answer.getPacket()), pattern(700, 3));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 2; }));
    monitor->installPacketMutex(nullptr);
    EXPECT_EQ(answer.pendingCount(), 0);
    EXPECT_EQ(answer.waitForReplyIndex(0), true);
    EXPECT_EQ(packetLog.size(), 2);
}

TEST_F(DataMonitor, TwoMatchingRecordsAreTakenByTwoWaitsInOrder)
{
    proto::PacketMutex answer(0, false);
    answer.setInterfaceType(proto::PACKET_TYPE_DALI);
    monitor->installPacketMutex(&answer);
    box->pushRecord(1, 1, 0, pattern(3, 4));               // DMX traffic does not match
    box->pushRecord(2, 2, 0, QByteArray::fromHex("ffa0")); // the forward frame
    box->pushRecord(2, 3, 0, QByteArray::fromHex("fe"));   // its backward frame
    ASSERT_FALSE(answer.waitForReplyIndex(5000));
    EXPECT_EQ(bytesOf(answer.getPacket()), QByteArray::fromHex("ffa0"));
    ASSERT_FALSE(answer.waitForReplyIndex(5000));
    EXPECT_EQ(bytesOf(answer.getPacket()), QByteArray::fromHex("fe"));
    monitor->installPacketMutex(nullptr);
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 3; }));
}

TEST_F(DataMonitor, AnswerCompletedBeforeTheSenderWaitsIsTakenAtOnce)
{
    box->pushRecord(2, 5, 0, QByteArray::fromHex("01")); // before the install: only logged
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 1; }));
    proto::PacketMutex answer(6, true);
    monitor->installPacketMutex(&answer);
    box->pushRecord(2, 5, 0, QByteArray::fromHex("02"));
    box->pushRecord(2, 6, 0, QByteArray::fromHex("03"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 3; }));
    EXPECT_FALSE(answer.waitForReplyIndex(0));
    EXPECT_EQ(bytesOf(answer.getPacket()), QByteArray::fromHex("03"));
    monitor->installPacketMutex(nullptr);
}

// Counts the records offered to it; takes none.
class CountingSink : public itf::IVandrelRecordSink
{
public:
    bool takeRecord(const proto::RawPacket&) override
    {
        ++offered;
        if (offered == 1)
            breaksAtFirst = int(breaks);
        return false;
    }
    void streamBroken() override { ++breaks; }
    void passCompleted(Clock::time_point) override { }
    void pollFailed(const proto::FailedPoll& poll) override
    {
        failedPolls = failedPolls + 1;
        if (poll.outage)
            outages = outages + 1;
    }
    void feedEnded(int status) override { feedStatus = status; }
    void primedThrough(quint8 index, bool dmx) override
    {
        primedIndex = index;
        primedDmx = dmx;
    }
    void primingDrained(Clock::time_point began) override { drainedFrom = began.time_since_epoch().count(); }

    std::atomic<int> offered {0};
    std::atomic<Clock::rep> drainedFrom {0}; // the priming pass that drained the box began then
    std::atomic<int> primedIndex {-1};
    std::atomic<bool> primedDmx {false};
    std::atomic<int> feedStatus {0};
    std::atomic<int> failedPolls {0}; // failed polls told
    std::atomic<int> outages {0};     // ... of them while the polls were out
    std::atomic<int> breaks {0};        // stream breaks told
    std::atomic<int> breaksAtFirst {-1}; // ... when the first record was offered
};

// A box opened anew that holds more than one polling pass takes (40 DMX
// records of 513 bytes, some 350 polls), or whose first poll fails: the owner's
// wait for the priming ends only once a pass drained the box, and none of the
// old records reaches a sink or a waiting sender; the next record does.
TEST_F(DataMonitor, PrimingEndsOnlyWithAPassThatDrainedTheBox)
{
    struct Case
    {
        const char* name;
        int failedPolls; // the first polls of the new feed that fail
    };
    const Case cases[] = {
        {"more records than one pass takes", 0},
        {"the first poll fails", 1},
        {"the first three polls fail", 3},
    };
    constexpr int Old = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(monitor->stopAndWait());
        packetLog.clear();
        for (int i = 0; i < Old; ++i)
            box->pushRecord(1, quint8(i), 0, pattern(513, i));
        box->editFaults([&c](SimFaults& f) { f.failPolls(LIBUSB_ERROR_IO, c.failedPolls); });
        CountingSink sink;
        proto::PacketMutex waiter(0, false);
        waiter.setInterfaceType(proto::PACKET_TYPE_DMX);
        monitor->attachRecordSink(&sink);
        const auto resumed = CountingSink::Clock::now().time_since_epoch().count();
        monitor->resume(itf::UsbVandrelDataMonitor::PollIntervalMs);
        monitor->installPacketMutex(&waiter);
        EXPECT_TRUE(monitor->waitUntilPrimed());
        // The sinks learn when the pass that drained the box began: what it
        // reports from now on was made after then.
        EXPECT_GE(sink.drainedFrom, resumed);
        EXPECT_LE(sink.drainedFrom, CountingSink::Clock::now().time_since_epoch().count());
        EXPECT_EQ(packetLog.size(), Old);
        EXPECT_FALSE(box->hasStreamData());
        EXPECT_EQ(sink.offered, 0);
        EXPECT_EQ(waiter.pendingCount(), 0);
        EXPECT_EQ(waiter.feedEndStatus(), 0);
        // A failed poll took nothing here: the count goes on from the newest held.
        EXPECT_EQ(sink.primedIndex, Old - 1);
        EXPECT_TRUE(sink.primedDmx);

        box->pushRecord(1, 200, 0, QByteArray::fromHex("00ff"));
        ASSERT_TRUE(waitUntil([this] { return packetLog.size() == Old + 1; }));
        EXPECT_EQ(sink.offered, 1);
        EXPECT_EQ(waiter.pendingCount(), 1);
        monitor->installPacketMutex(nullptr);
        monitor->detachRecordSink(&sink);
    }
}

// A box that no pass drains within the owner's wait (it streams for ever): the
// owner sends anyway, so every exchange is refused as busy (the sinks and a
// waiting sender are told the feed ended) until a pass has drained the box;
// then the feed goes on, new to the sinks.
TEST_F(DataMonitor, AnOwnerThatGaveUpWaitingForThePrimingIsRefusedUntilItEnds)
{
    ASSERT_TRUE(monitor->stopAndWait());
    box->pushRecord(2, 1, 0, QByteArray::fromHex("01a0"));
    box->editFaults([](SimFaults& f) { f.setEndlessPass(true); });
    CountingSink sink;
    monitor->attachRecordSink(&sink);
    monitor->resume(itf::UsbVandrelDataMonitor::PollIntervalMs);
    EXPECT_FALSE(monitor->waitUntilPrimed(100));
    EXPECT_EQ(sink.feedStatus, core::ITF_ERR_BUSY);
    {
        proto::PacketMutex waiter(0, false);
        monitor->installPacketMutex(&waiter);
        EXPECT_EQ(waiter.feedEndStatus(), core::ITF_ERR_BUSY);
        monitor->installPacketMutex(nullptr);
    }
    // A restart of the timer does not lift the refusal.
    monitor->start(itf::UsbVandrelDataMonitor::PollIntervalMs);
    box->pushRecord(2, 2, 0, QByteArray::fromHex("2a"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 2; }));
    EXPECT_FALSE(monitor->isPrimed());
    EXPECT_EQ(sink.feedStatus, core::ITF_ERR_BUSY);

    box->editFaults([](SimFaults& f) { f.setEndlessPass(false); });
    ASSERT_TRUE(waitUntil([this] { return monitor->isPrimed(); }));
    EXPECT_EQ(sink.feedStatus, 0);
    EXPECT_EQ(sink.offered, 0);
    proto::PacketMutex waiter(0, false);
    waiter.setInterfaceType(proto::PACKET_TYPE_DALI);
    monitor->installPacketMutex(&waiter);
    EXPECT_EQ(waiter.feedEndStatus(), 0);
    box->pushRecord(2, 3, 0, QByteArray::fromHex("01a0"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 3; }));
    EXPECT_EQ(sink.offered, 1);
    EXPECT_EQ(waiter.pendingCount(), 1);
    monitor->installPacketMutex(nullptr);
    monitor->detachRecordSink(&sink);
}

// Polling again after a stop (the box opened anew): what the box held before
// goes to the packet log alone, never to the record sinks or a waiting sender,
// which see only what came after.
TEST_F(DataMonitor, RecordsHeldBeforeAFeedBeganReachOnlyThePacketLog)
{
    ASSERT_TRUE(monitor->stopAndWait());
    box->pushRecord(2, 1, 0, QByteArray::fromHex("01a0"));
    box->pushRecord(2, 2, 0, QByteArray::fromHex("2a"));
    // A DMX frame given index 0 that its line carried only after those: older.
    box->pushRecord(1, 0, 0, QByteArray::fromHex("00ff"));
    CountingSink sink;
    proto::PacketMutex waiter(0, false);
    waiter.setInterfaceType(proto::PACKET_TYPE_DALI);
    monitor->attachRecordSink(&sink);
    monitor->resume(itf::UsbVandrelDataMonitor::PollIntervalMs);
    monitor->installPacketMutex(&waiter);
    ASSERT_TRUE(monitor->waitUntilPrimed());
    EXPECT_NE(sink.drainedFrom, 0);
    EXPECT_EQ(packetLog.size(), 3);
    EXPECT_EQ(sink.offered, 0);
    EXPECT_EQ(waiter.pendingCount(), 0);
    // The count goes on from the newest of them.
    EXPECT_EQ(sink.primedIndex, 2);
    EXPECT_FALSE(sink.primedDmx);

    box->pushRecord(2, 3, 0, QByteArray::fromHex("01a0"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 4; }));
    EXPECT_EQ(sink.offered, 1);
    EXPECT_EQ(waiter.pendingCount(), 1);
    monitor->installPacketMutex(nullptr);
    monitor->detachRecordSink(&sink);
}

// A box opened anew whose stream goes on from the middle of a record (the
// earlier feed took its beginning, or the box splits its records over passes):
// the priming takes that rest too, so that neither an old record nor the tail
// of one read as a record's beginning reaches the sinks, and the records after
// the priming come through whole. Tails whose first bytes read as a record
// that would swallow what follows: one waiting for more than the box holds,
// one too long to keep (skipped over).
TEST_F(DataMonitor, APrimingThatBeginsInsideARecordLeavesNothingOfItToTheRecordsAfter)
{
    const auto tail = [](int claimedLength) {
        QByteArray bytes = pattern(90, 5);
        bytes[0] = char(1); // a DMX record's type
        bytes[5] = char(claimedLength >> 8);
        bytes[6] = char(claimedLength & 0xFF);
        return bytes;
    };
    struct Case
    {
        const char* name;
        QByteArray tail; // what the box streams first
        bool split;      // every reply ends its pass
    };
    const Case cases[] = {
        {"a tail that reads as a record longer than the box holds", tail(600), false},
        {"a tail that reads as a record too long to keep", tail(1500), false},
        {"an old record split over passes", QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(monitor->stopAndWait());
        packetLog.clear();
        box->pushStreamBytes(c.tail);
        box->pushRecord(2, 7, 0, QByteArray::fromHex("01a0"));
        if (c.split)
            box->pushRecord(1, 8, 0, pattern(700, 8));
        box->editFaults([&c](SimFaults& f) { f.setSplitPasses(c.split); });
        CountingSink sink;
        proto::PacketMutex waiter(9, true);
        monitor->attachRecordSink(&sink);
        monitor->resume(itf::UsbVandrelDataMonitor::PollIntervalMs);
        ASSERT_TRUE(monitor->waitUntilPrimed());
        monitor->installPacketMutex(&waiter);
        EXPECT_EQ(sink.offered, 0);

        box->pushRecord(1, 9, 0, pattern(30, 9));
        box->pushRecord(2, 10, 0, QByteArray::fromHex("2a"));
        if (!waiter.waitForReplyIndex(5000))
            EXPECT_EQ(bytesOf(waiter.getPacket()), pattern(30, 9));
        else
            ADD_FAILURE() << "the record after the priming did not come";
        EXPECT_TRUE(waitUntil([&] {
            const auto packets = loggedPackets();
            return !packets.empty() && packets.back()->getIndex() == 10;
        }));
        EXPECT_EQ(sink.offered, 2);
        monitor->installPacketMutex(nullptr);
        monitor->detachRecordSink(&sink);
        box->editFaults([](SimFaults& f) { f.setSplitPasses(false); });
    }
}

// Stream bytes the reassembler drops to resynchronise may have held records
// the box stamped: the sinks are told before the next record, not before one
// that follows on.
TEST_F(DataMonitor, ARecordAfterDroppedStreamBytesIsToldToFollowNothing)
{
    CountingSink sink;
    monitor->attachRecordSink(&sink);
    box->pushRecord(2, 1, 0, QByteArray::fromHex("01a0"));
    ASSERT_TRUE(waitUntil([&] { return sink.offered == 1; }));
    // One reply of bytes that read as no record type at all, then a record.
    box->pushStreamBytes(QByteArray(60, char(9)));
    box->pushRecord(2, 2, 0, QByteArray::fromHex("2a"));
    ASSERT_TRUE(waitUntil([&] { return sink.offered == 2; }));
    EXPECT_EQ(sink.breaksAtFirst, 0);
    EXPECT_EQ(sink.breaks, 1);
    monitor->detachRecordSink(&sink);
}

TEST_F(DataMonitor, UnplugStopsPollingForGood)
{
    LogCapture log;
    box->unplug();
    ASSERT_TRUE(waitUntil([this] { return !monitor->isPolling(); }));
    const int outs = box->callCount(SimCall::BulkOut);
    // The loss is reported before the monitor says it stopped.
    EXPECT_EQ(log.count(QStringLiteral("Warning, device lost: stopping with polling")), 1);
    EXPECT_EQ(
        log.count(QStringLiteral("TRANSFER PACKET ERROR, stop usb monitor polling due to error: -3")), 1)
        << log.messages().join('\n').toStdString();
    endMonitorThread();
    EXPECT_EQ(box->callCount(SimCall::BulkOut), outs);
}

TEST_F(DataMonitor, OtherFailuresOnlyEndTheirPass)
{
    // An I/O error of one exchange passes too: only libusb's "no device" (or
    // "not found") says the box is gone.
    for (int error : {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_PIPE, LIBUSB_ERROR_OVERFLOW, LIBUSB_ERROR_IO}) {
        box->editFaults([error](SimFaults& f) { f.failNext(SimCall::BulkIn, error); });
        const int polls = box->pollCount();
        ASSERT_TRUE(waitUntil([&] { return box->pollCount() > polls + 2; })) << error;
        EXPECT_TRUE(monitor->isPolling());
    }
    // A short reply is a failure too: the record it carried is lost, and none of
    // its bytes reach the reassembly, so the next record comes through whole.
    box->editFaults([this](SimFaults& f) {
        f.shortReplies(20, SimFaults::Forever);
        box->pushRecord(2, 8, 0, QByteArray::fromHex("0808"));
    });
    ASSERT_TRUE(waitUntil([this] { return !box->hasStreamData(); }));
    // The next request shows that the (short) read of that reply is over.
    const int polls = box->pollCount();
    ASSERT_TRUE(waitUntil([&] { return box->pollCount() > polls; }));
    box->editFaults([](SimFaults& f) { f.clear(); });
    box->pushRecord(2, 9, 0, QByteArray::fromHex("0909"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 1; }));
    EXPECT_EQ(loggedPackets()[0]->getIndex(), 9);
    EXPECT_EQ(bytesOf(loggedPackets()[0].get()), QByteArray::fromHex("0909"));
    EXPECT_TRUE(monitor->isPolling());
}

// One failed poll: a sender whose frame went out before the poll reached
// the box (its reply, lost, may have carried the frame's records) ends with
// the poll's status; one whose frame was not out, or whose poll never reached
// the box, waits on and takes its record from a poll that works.
TEST_F(DataMonitor, OneFailedPollEndsOnlyTheWaitWhoseRecordsItMayHaveTaken)
{
    struct Case
    {
        const char* name;
        bool frameOut;    // the frame went out (transfer 1) before the poll
        SimCall failing;  // BulkOut: the poll never reached the box
        int expected;     // the sender's end status
    };
    const Case cases[] = {
        {"reply_lost_after_the_frame_went_out", true, SimCall::BulkIn, core::ITF_ERR_IO},
        {"frame_not_out_yet", false, SimCall::BulkIn, 0},
        {"never_reached_the_box", true, SimCall::BulkOut, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingSink sink;
        monitor->attachRecordSink(&sink);
        proto::PacketMutex waiter(0, false);
        waiter.setInterfaceType(proto::PACKET_TYPE_DALI);
        if (c.frameOut)
            waiter.goesOut(1);
        monitor->installPacketMutex(&waiter);
        box->editFaults([&c](SimFaults& f) { f.failNext(c.failing, LIBUSB_ERROR_IO); });
        ASSERT_TRUE(waitUntil([&sink] { return sink.failedPolls == 1; }));
        box->pushRecord(2, 7, 0, QByteArray::fromHex("01"));
        // The sinks see a record before the waiter is handed it.
        EXPECT_TRUE(waitUntil([&] { return sink.offered == 1 && waiter.pendingCount() == 1; }));
        EXPECT_EQ(sink.offered, 1);
        EXPECT_EQ(waiter.feedEndStatus(), c.expected);
        EXPECT_EQ(waiter.pendingCount(), 1);
        EXPECT_EQ(sink.outages, 0);
        EXPECT_EQ(monitor->pollOutage(), 0);
        monitor->installPacketMutex(nullptr);
        monitor->detachRecordSink(&sink);
    }
}

// Polls that keep failing are an outage: the waiting sender (whose frame is
// not even out) and the sinks are told, and a sender that comes meanwhile
// ends at once; a poll that works ends it, and a sender then waits as usual.
TEST_F(DataMonitor, PollsThatKeepFailingAreAnOutageUntilAPollWorks)
{
    LogCapture log;
    CountingSink sink;
    monitor->attachRecordSink(&sink);
    proto::PacketMutex waiting(0, false);
    monitor->installPacketMutex(&waiting);
    box->editFaults([](SimFaults& f) { f.failPolls(LIBUSB_ERROR_IO, SimFaults::Forever); });
    ASSERT_TRUE(waitUntil([this] { return monitor->pollOutage() != 0; }));
    EXPECT_EQ(monitor->pollOutage(), core::ITF_ERR_IO);
    // The monitor thread tells the waiting sender, then the sinks, just after
    // it sets the outage.
    ASSERT_TRUE(waitUntil([&] { return waiting.feedEndStatus() != 0 && sink.outages > 0; }));
    EXPECT_EQ(waiting.feedEndStatus(), core::ITF_ERR_IO);
    monitor->installPacketMutex(nullptr);
    {
        proto::PacketMutex later(0, false);
        monitor->installPacketMutex(&later);
        EXPECT_EQ(later.feedEndStatus(), core::ITF_ERR_IO);
        monitor->installPacketMutex(nullptr);
    }
    EXPECT_EQ(log.count("USB monitor: the polls are out"), 1);

    box->editFaults([](SimFaults& f) { f.clear(); });
    ASSERT_TRUE(waitUntil([this] { return monitor->pollOutage() == 0; }));
    proto::PacketMutex after(0, false);
    after.setInterfaceType(proto::PACKET_TYPE_DALI);
    monitor->installPacketMutex(&after);
    EXPECT_EQ(after.feedEndStatus(), 0);
    box->pushRecord(2, 8, 0, QByteArray::fromHex("02"));
    ASSERT_TRUE(waitUntil([&after] { return after.pendingCount() == 1; }));
    EXPECT_EQ(after.feedEndStatus(), 0);
    monitor->installPacketMutex(nullptr);
    monitor->detachRecordSink(&sink);
}

// The bus clock as the test sets it: the monitor judges how long its polls
// have failed on it, whatever the host's threads do meanwhile.
class ScriptedBusClock : public proto::BusClock::Source
{
public:
    using time_point = proto::BusClock::time_point;

    ScriptedBusClock()
        : _now(proto::BusClock::time_point(std::chrono::hours(1)).time_since_epoch().count())
    {
        proto::BusClock::setSource(this);
    }
    ~ScriptedBusClock() override { proto::BusClock::setSource(nullptr); }
    time_point now() override { return time_point(proto::BusClock::duration(_now.load())); }
    void waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
        time_point) override
    {
        condition.wait_for(lock, std::chrono::milliseconds(1));
    }
    void advance(std::chrono::milliseconds by) { _now += proto::BusClock::duration(by).count(); }

private:
    std::atomic<proto::BusClock::rep> _now;
};

// Polls failing on the scripted clock: an outage from 100 ms of failures on,
// none before. A sender that finds them out has a poll made for it
// (pollOutageNow): failures that ended meanwhile end the outage at once,
// however far apart the failing polls were backed off; failures that go on
// keep it, with their status.
TEST_F(DataMonitor, AnOutageOnTheBusClockEndsAtTheFirstPollAskedAfterTheFailures)
{
    struct Row
    {
        const char* name;
        int failingMs;     // on the bus clock, from the first failed poll
        bool stillFailing; // when the sender asks
        int outBefore;     // pollOutage() before it asks
        int found;         // what its pollOutageNow() finds
    };
    const Row rows[] = {
        {"failing_99_ms", 99, true, 0, 0},
        {"failing_99_ms_then_ended", 99, false, 0, 0},
        {"failing_100_ms", 100, true, core::ITF_ERR_IO, core::ITF_ERR_IO},
        {"failing_100_ms_then_ended", 100, false, core::ITF_ERR_IO, 0},
        {"failing_2_s_then_ended", 2000, false, core::ITF_ERR_IO, 0},
    };
    ScriptedBusClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto failedPolls = [this] { return box->failedPollCount(); };
        box->editFaults([](SimFaults& f) { f.failPolls(LIBUSB_ERROR_IO, SimFaults::Forever); });
        // The box counts a failed poll before the monitor judges it: the next
        // one shows the judgement made. The first is judged on the clock as it
        // stands, then one on the advanced clock judges how long they failed.
        const int before = failedPolls();
        ASSERT_TRUE(waitUntil([&] { return failedPolls() > before + 1; }));
        clock.advance(std::chrono::milliseconds(row.failingMs));
        const int advanced = failedPolls();
        ASSERT_TRUE(waitUntil([&] { return failedPolls() > advanced + 1; }, 10000));
        EXPECT_EQ(monitor->pollOutage(), row.outBefore);
        if (!row.stillFailing)
            box->editFaults([](SimFaults& f) { f.clear(); });
        EXPECT_EQ(monitor->pollOutageNow(10000), row.found);
        // Each row begins with polls that work.
        box->editFaults([](SimFaults& f) { f.clear(); });
        ASSERT_TRUE(waitUntil([this] { return monitor->pollOutage() == 0; }, 10000));
        const int polls = box->pollCount();
        ASSERT_TRUE(waitUntil([&] { return box->pollCount() > polls; }));
    }
}

TEST_F(DataMonitor, ABoxThatNeverEndsAPassCannotHoldTheMonitor)
{
    LogCapture log;
    box->editFaults([](SimFaults& f) { f.setEndlessPass(true); });
    // Request threads still get their exchanges in between...
    proto::UsbPacket reply;
    const unsigned char getVersion[] = {0x0D, 0x00, 0x00};
    const proto::UsbPacket request(getVersion, 3);
    EXPECT_EQ(transport->transferPacket(handle, &request, &reply), core::ITF_OK);
    EXPECT_EQ(reply.getUint16(3), 21);
    // ...and every pass ends at its bound, so the next tick starts a new one.
    const int polls = box->pollCount();
    ASSERT_TRUE(waitUntil(
        [&] { return box->pollCount() > polls + 3 * itf::UsbVandrelDataMonitor::MaxPollsPerPass; }, 20000));
    ASSERT_TRUE(monitor->stopAndWait()); // the passes' messages are all written by now
    EXPECT_GE(log.count(QStringLiteral("USB monitor pass cut short after")), 2);
}

TEST_F(DataMonitor, StopAndWaitLeavesTheHandleFreeToClose)
{
    box->pushRecord(1, 1, 0, pattern(900, 5));
    EXPECT_TRUE(monitor->stopAndWait());
    EXPECT_FALSE(monitor->isPolling());
    const int outs = box->callCount(SimCall::BulkOut);
    // Closing the handle now cannot race a poll: none follows.
    transport->releaseClaim(handle);
    transport->closeDevice(handle);
    handle = nullptr;
    // Stopped for good: a restart request does not revive it.
    monitor->start(5);
    endMonitorThread();
    EXPECT_EQ(box->callCount(SimCall::BulkOut), outs);
}

TEST_F(DataMonitor, LostDeviceCanBeRestarted)
{
    box->editFaults([](SimFaults& f) { f.failNext(SimCall::BulkOut, LIBUSB_ERROR_NO_DEVICE); });
    ASSERT_TRUE(waitUntil([this] { return !monitor->isPolling(); }));
    monitor->start(5);
    ASSERT_TRUE(waitUntil([this] { return monitor->isPolling(); }));
    box->pushRecord(2, 1, 0, QByteArray::fromHex("aa"));
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == 1; }));
}

TEST_F(DataMonitor, RequestThreadsAndTheMonitorShareTheTransport)
{
    // Request threads exchange register reports while the monitor polls and
    // records flow; the box reports any request written over an unread reply
    // (checked when the fixture ends), and every reply belongs to its request.
    constexpr int Threads = 3;
    constexpr int Rounds = 100;
    constexpr int Records = 60;
    std::atomic<int> mismatches {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Rounds; ++i) {
                const unsigned char get[] = {0x0D, 0x00, static_cast<unsigned char>(t)};
                const proto::UsbPacket request(get, 3);
                proto::UsbPacket reply;
                if (transport->transferPacket(handle, &request, &reply) != core::ITF_OK || reply[0] != 0x8D
                    || reply[2] != t) {
                    ++mismatches;
                }
            }
        });
    }
    for (int i = 0; i < Records; ++i)
        box->pushRecord(1, static_cast<quint8>(i), 0, pattern(20 + i * 5, i));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    ASSERT_TRUE(waitUntil([this] { return packetLog.size() == Records; }));
    const auto packets = loggedPackets();
    for (int i = 0; i < Records; ++i) {
        EXPECT_EQ(packets[i]->getIndex(), i);
        EXPECT_EQ(bytesOf(packets[i].get()), pattern(20 + i * 5, i)) << i;
    }
}
