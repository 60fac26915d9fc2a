/*
 * Turns JSON bench descriptions into simulated USB boxes and checks the result, first through
 * SimBench directly and then through the environment variable that selects a bench for the whole
 * process. Loading returns either a simulated libusb holding the boxes or a false value with a
 * reason in the error string, so the tests assert success before they index boxes. The fault tests
 * then draw poll and reply errors call by call, where the number and order of calls decide the
 * outcome. Two tests touch process-wide state: the model registry, and the default libusb together
 * with its variable.
 */
#include "sim_test_support.h"

#include "interfaces/lib_usb_interface.h"
#include "sim_bench.h"
#include "sim_bus_model_registry.h"
#include "sim_selection.h"

#include <QFile>
#include <QTemporaryDir>

#include <libusb.h>

#include <vector>

using namespace tarvesk;
using sim::SimBench;

namespace {

QString defaultBenchPath()
{
    // Without QM_SOURCE_DIR the path becomes ./sim/benches/default.json, so the tests must then
    // run from the source root.
    return qEnvironmentVariable("QM_SOURCE_DIR", QStringLiteral("."))
        + QStringLiteral("/sim/benches/default.json");
}

// Restores the variable and the process's libusb after a test that changes them.
class EnvironmentGuard
{
public:
    // Reads the variable at construction, so a guard must exist before the test first sets or
    // unsets it.
    EnvironmentGuard()
        : _saved(qgetenv(sim::BenchEnvironmentVariable))
    { }
    ~EnvironmentGuard()
    {
        qputenv(sim::BenchEnvironmentVariable, _saved);
        // With a null default, defaultLibUsb() gives no SimLibUsb, as the selection test checks.
        // Without this line, later tests in the process would keep finding the boxes of the
        // installed bench.
        itf::setDefaultLibUsb(nullptr);
    }

private:
    QByteArray _saved;
};

} // namespace

TEST(SimBench, DefaultBenchHasANewerAndAnOlderBox)
{
    QString error;
    auto libUsb = SimBench::loadFile(defaultBenchPath(), &error);
    ASSERT_TRUE(libUsb) << error.toStdString();
    // An assertion, not an expectation: the lines below index boxes 0 and 1, and going on with a
    // shorter list would read past its end.
    ASSERT_EQ(libUsb->boxes().size(), 2u);
    const sim::SimBoxConfig config = libUsb->boxes()[0]->config();
    EXPECT_EQ(config.release, 0x2014);
    EXPECT_EQ(config.vendorId, 0x04D8);
    EXPECT_EQ(config.productId, 0xFF00);
    // A lower bound, so the bench can move to newer firmware without touching this test, while the
    // older box is pinned to exact values.
    EXPECT_GE(config.firmwareVersion, 13); // with a monitor stream
    const sim::SimBoxConfig older = libUsb->boxes()[1]->config();
    EXPECT_EQ(older.release, 0x1810);
    EXPECT_EQ(older.firmwareVersion, 15);
    EXPECT_EQ(older.subversion, 6);
    // Both report the DALI supply a real box reads in register 41: a box
    // reading 0 there has every DALI frame wait for the supply, then switch it on.
    EXPECT_EQ(libUsb->boxes()[0]->registerValue(41), 354);
    EXPECT_EQ(libUsb->boxes()[1]->registerValue(41), 354);
    EXPECT_EQ(libUsb->timing(), sim::SimTiming::Instant);
}

TEST(SimBench, ReadsEveryField)
{
    QString error;
    // Numbers come in three forms here: plain (6), decimal text ("12") and hexadecimal text
    // ("0x1810"). Register keys are JSON names and therefore always text, again decimal ("41") or
    // hexadecimal ("0x30"). The empty bus lists must be accepted as well.
    auto libUsb = SimBench::loadJson(R"({
        "timing": "bus",
        "boxes": [
            {"release": "0x1810", "firmware": "12", "subversion": 6, "capabilities": "0x24", "serial": 70000,
             "manufacturer": "M", "product": "P", "serial_text": "S-1", "vendor_id": "0x1234", "product_id": 17,
             "registers": {"41": 354, "0x30": "0x0102"}, "dorvane_ram": {"16": 4}, "status_block": [1, 255],
             "dali": [], "dmx": [], "dorvane": []},
            {}
        ]})",
        &error);
    ASSERT_TRUE(libUsb) << error.toStdString();
    EXPECT_EQ(libUsb->timing(), sim::SimTiming::BusTime);
    ASSERT_EQ(libUsb->boxes().size(), 2u);
    const auto box = libUsb->boxes()[0];
    const sim::SimBoxConfig config = box->config();
    EXPECT_EQ(config.release, 0x1810);
    EXPECT_EQ(config.firmwareVersion, 12);
    EXPECT_EQ(config.subversion, 6);
    EXPECT_EQ(config.capabilities, 0x24);
    EXPECT_EQ(config.vendorId, 0x1234);
    EXPECT_EQ(config.productId, 17);
    EXPECT_EQ(box->stringDescriptor(1), QStringLiteral("M"));
    EXPECT_EQ(box->stringDescriptor(2), QStringLiteral("P"));
    EXPECT_EQ(box->stringDescriptor(3), QStringLiteral("S-1"));
    EXPECT_EQ(box->registerValue(6), 1);
    // The serial number is split over two registers, high word first: 70000 = 1 * 65536 + 4464, so
    // register 6 holds 1 and register 7 holds 4464.
    EXPECT_EQ(box->registerValue(7), 70000 - 65536);
    EXPECT_EQ(box->registerValue(41), 354);
    EXPECT_EQ(box->registerValue(0x30), 0x0102);
    EXPECT_EQ(box->dorvaneController().ramWord(16), 4);
    // No key sets the mode directly. Register 0x30 is 48, the one the bootloader test sets to 2
    // for dv1_device; here it holds 0x0102, whose low byte is 2, and the same mode is expected.
    EXPECT_EQ(box->dorvaneMode(), sim::SimDorvaneController::Mode::Dv1Device);
    // Byte 0 of the request is the command 0x20 and the rest is zero. The bytes of "status_block"
    // come back from reply byte 1 on, so [1, 255] is found at 1 and 2; 255 also shows that the
    // largest byte value gets through.
    unsigned char status[64] = {0x20};
    unsigned char reply[64] = {};
    box->exchange(status, 64, reply);
    EXPECT_EQ(reply[1], 1);
    EXPECT_EQ(reply[2], 255);
    // An empty entry is a box with the defaults.
    EXPECT_EQ(libUsb->boxes()[1]->config().release, 0x2014);
}

// "fail_polls": the polls before "after" work, the "count" after them fail with an I/O error.
TEST(SimBench, FailPollsFailTheGivenPolls)
{
    QString error;
    // The second, empty box is there to show that a failure belongs to the box that lists it.
    auto libUsb = SimBench::loadJson(R"({"boxes": [{"fail_polls": {"after": 2, "count": 2}}, {}]})", &error);
    ASSERT_TRUE(libUsb) << error.toStdString();
    // Each takePollError() call counts as one poll, so the calls are collected first and compared
    // as a sequence; an extra call anywhere would shift the result.
    std::vector<int> polls;
    for (int i = 0; i < 6; ++i)
        polls.push_back(libUsb->boxes()[0]->takePollError());
    // With "after" 2 and "count" 2, polls 1 and 2 work, 3 and 4 fail, and 5 and 6 work again
    // because the count is used up.
    EXPECT_EQ(polls, (std::vector<int> {0, 0, LIBUSB_ERROR_IO, LIBUSB_ERROR_IO, 0, 0}));
    EXPECT_EQ(libUsb->boxes()[1]->takePollError(), 0);
}

// "for_ms": a failure for a while, from its first failing call on; then calls work again.
TEST(SimBench, FailuresForAWhileBeginAfterTheGivenCallsAndEnd)
{
    QString error;
    // 600000 ms is the longest time the loader accepts, so on the first box a failure outlasts the
    // loops once it has begun. The second box gets 1 ms so that its end can be observed.
    auto libUsb = SimBench::loadJson(R"({"boxes": [{"fail_polls": {"after": 1, "for_ms": 600000},
        "fail_replies": {"command": "0x0A", "after": 1, "for_ms": 600000}},
        {"fail_replies": {"for_ms": 1}}]})",
        &error);
    ASSERT_TRUE(libUsb) << error.toStdString();
    sim::SimVandrelBox& box = *libUsb->boxes()[0];
    std::vector<int> polls;
    for (int i = 0; i < 3; ++i)
        polls.push_back(box.takePollError());
    EXPECT_EQ(polls, (std::vector<int> {0, LIBUSB_ERROR_IO, LIBUSB_ERROR_IO}));
    // Only the replies to the given command count; once begun, every reply is lost.
    std::vector<int> replies;
    // The order matters. The first 0x14 does not count, the first 0x0A is the one let through by
    // "after" 1, and the next 0x14 still works. The second 0x0A starts the failure, and from then
    // on 0x14 is lost too.
    for (const quint8 command : {0x14, 0x0A, 0x14, 0x0A, 0x14})
        replies.push_back(box.takeReplyError(command));
    EXPECT_EQ(replies, (std::vector<int> {0, 0, 0, LIBUSB_ERROR_IO, LIBUSB_ERROR_IO}));
    // Any command counts when none is given, and the failure ends.
    sim::SimVandrelBox& other = *libUsb->boxes()[1];
    // The time runs from the first failing call, not from loading, so this call fails even if more
    // than 1 ms has passed since the bench was read.
    EXPECT_EQ(other.takeReplyError(0x14), LIBUSB_ERROR_IO);
    // The end depends on the clock, so the call is repeated until it succeeds instead of being
    // expected to work at a fixed moment.
    EXPECT_TRUE(test::waitUntil([&other] { return other.takeReplyError(0x14) == 0; }));
    // An ended failure does not begin again, neither for the same command nor for another one.
    EXPECT_EQ(other.takeReplyError(0x0A), 0);
}

TEST(SimBench, BadBenchesSayWhatAndWhere)
{
    struct Case
    {
        const char* json;
        // Needs to be just a part of the message. Some cases give the full place and reason,
        // others a single key such as "period_ms", which leaves the rest of the wording free.
        const char* error;
    };
    // Places count from 0: in the second box, after a valid empty one, a bad firmware is reported
    // at boxes[1].firmware. A limit can depend on another key: with "max_ms" 5, a "min_ms" of 9 is
    // outside 1..5. When both "count" and "for_ms" are absent, "fail_polls" asks for "count". A
    // new check in the loader belongs here with its message.
    const Case cases[] = {
        {"{", "not JSON"},
        {"[]", "an object with \"boxes\" is expected"},
        {R"({"boxes": {}})", "boxes: a list of boxes is expected"},
        {R"({"boxes": [], "speed": 1})", "unknown key \"speed\""},
        {R"({"timing": "fast", "boxes": []})", "timing: \"instant\" or \"bus\" is expected"},
        {R"({"boxes": [3]})", "boxes[0]: an object is expected"},
        {R"({"boxes": [{"firmwre": 21}]})", "boxes[0]: unknown key \"firmwre\""},
        {R"({"boxes": [{}, {"firmware": 256}]})", "boxes[1].firmware: 256 is outside 0..255"},
        {R"({"boxes": [{"release": "0x2g14"}]})", "boxes[0].release: \"0x2g14\" is not a number"},
        {R"({"boxes": [{"serial": 1.5}]})", "boxes[0].serial: 1.5 is not a whole number"},
        {R"({"boxes": [{"product": 5}]})", "boxes[0].product: a text is expected"},
        {R"({"boxes": [{"registers": {"x": 1}}]})", "boxes[0].registers: \"x\" is not a number"},
        {R"({"boxes": [{"registers": {"4": 70000}}]})", "boxes[0].registers.4: 70000 is outside 0..65535"},
        {R"({"boxes": [{"status_block": [256]}]})", "boxes[0].status_block[0]: 256 is outside 0..255"},
        {R"({"boxes": [{"stream_tail": "01"}]})",
            "boxes[0].stream_tail: a list of at most 2048 bytes is expected"},
        {R"({"boxes": [{"dali": {}}]})", "boxes[0].dali: a list of bus models is expected"},
        {R"({"boxes": [{"dali": [{"name": "x"}]}]})", "boxes[0].dali[0]: an object with a \"model\" name"},
        {R"({"boxes": [{"dmx": [{"model": "nobody"}]}]})", "boxes[0].dmx[0]: unknown bus model \"nobody\""},
        {R"({"boxes": [{"monitor_hold_back": 3}]})", "boxes[0].monitor_hold_back: an object is expected"},
        {R"({"boxes": [{"monitor_hold_back": {"one_in": 0, "max_ms": 5}}]})",
            "boxes[0].monitor_hold_back.one_in: 0 is outside 1..1000000"},
        {R"({"boxes": [{"monitor_hold_back": {"one_in": 2}}]})",
            "boxes[0].monitor_hold_back.max_ms: a number is expected"},
        {R"({"boxes": [{"monitor_hold_back": {"one_in": 2, "max_ms": 5, "every": 1}}]})",
            "boxes[0].monitor_hold_back: unknown key \"every\""},
        {R"({"boxes": [{"monitor_hold_back": {"one_in": 2, "min_ms": 9, "max_ms": 5}}]})",
            "boxes[0].monitor_hold_back.min_ms: 9 is outside 1..5"},
        {R"({"boxes": [{"drop_records": {"after": 3}}]})",
            "boxes[0].drop_records.count: a number is expected"},
        {R"({"boxes": [{"drop_records": {"count": 0}}]})", "boxes[0].drop_records.count: 0 is outside"},
        {R"({"boxes": [{"drop_records": {"count": 5, "first": 1}}]})",
            "boxes[0].drop_records: unknown key \"first\""},
        {R"({"boxes": [{"fail_polls": 1}]})", "boxes[0].fail_polls: an object is expected"},
        {R"({"boxes": [{"dmx_recorded_after_line": 1}]})",
            "boxes[0].dmx_recorded_after_line: true or false is expected"},
        {R"({"boxes": [{"fail_polls": {"after": 3}}]})", "boxes[0].fail_polls.count: a number is expected"},
        {R"({"boxes": [{"fail_polls": {"count": 0}}]})", "boxes[0].fail_polls.count: 0 is outside"},
        {R"({"boxes": [{"fail_polls": {"count": 1, "after": -1}}]})",
            "boxes[0].fail_polls.after: -1 is outside"},
        {R"({"boxes": [{"fail_polls": {"count": 1, "error": 5}}]})",
            "boxes[0].fail_polls: unknown key \"error\""},
        {R"({"boxes": [{"fail_polls": {"count": 1, "for_ms": 5}}]})",
            "boxes[0].fail_polls: \"count\" and \"for_ms\" exclude each other"},
        {R"({"boxes": [{"fail_polls": {"for_ms": 0}}]})", "boxes[0].fail_polls.for_ms: 0 is outside 1..600000"},
        {R"({"boxes": [{"fail_replies": []}]})", "boxes[0].fail_replies: an object is expected"},
        {R"({"boxes": [{"fail_replies": {"after": 1}}]})", "boxes[0].fail_replies.for_ms: a number is expected"},
        {R"({"boxes": [{"fail_replies": {"for_ms": 700000}}]})",
            "boxes[0].fail_replies.for_ms: 700000 is outside 1..600000"},
        {R"({"boxes": [{"fail_replies": {"for_ms": 9, "command": 256}}]})",
            "boxes[0].fail_replies.command: 256 is outside 0..255"},
        {R"({"boxes": [{"fail_replies": {"for_ms": 9, "count": 2}}]})",
            "boxes[0].fail_replies: unknown key \"count\""},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "frame": [1]}]}]})",
            "\"frame\" must hold 2 or 3 bytes"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "ahead_of": [1]}]}]})",
            "\"ahead_of\" must hold 2 or 3 bytes"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "period_ms": 0}]}]})", "period_ms"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "burst_after": [1, 160], "burst_count": 5001}]}]})",
            "burst_count"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "burst_after": [1, 160], "burst_then": [[1]]}]}]})",
            "\"burst_then\"[0] must hold 2 or 3 bytes"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "burst_count": 3}]}]})", "need \"burst_after\""},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "burst_after": [1, 160], "burst": 3}]}]})",
            "unknown key \"burst\""},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "count": 0}]}]})",
            "\"count\" must be a number from 1 to 1000000"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "frames": []}]}]})",
            "\"frames\" must be a list of 1 to 16 frames"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "frames": [[163, 2], [7]]}]}]})",
            "\"frames\"[1] must hold 2 or 3 bytes"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "frame": [1, 2], "frames": [[1, 2]]}]}]})",
            "\"frame\" and \"frames\" exclude each other"},
        {R"({"boxes": [{"dali": [{"model": "dali_master", "frames": [[1, 2, 3, 4]]}]}]})",
            "\"frames\"[0] must be a list of at most 3 bytes"},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so a message left by an earlier case cannot satisfy the check
        // of a later one.
        QString error;
        EXPECT_FALSE(SimBench::loadJson(c.json, &error)) << c.json;
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << c.json << " -> " << error.toStdString();
    }
    QString error;
    // A file that cannot be read is reported with its path, separately from the errors about its
    // content.
    EXPECT_FALSE(SimBench::loadFile(QStringLiteral("/nonexistent/bench.json"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("cannot read bench file /nonexistent/bench.json")));
}

TEST(SimBench, RegisteredModelsAreBuiltFromTheirEntries)
{
    // Overrides no more than the bus and the name; everything else a bus model does comes from the
    // base class.
    class Silent : public sim::SimBusModel
    {
    public:
        Bus bus() const override { return Dali; }
        QString modelName() const override { return QStringLiteral("test_silent_gear"); }
    };
    // The registry is shared by the process and this test does not take the model out again, so
    // the name must not collide with that of another model.
    sim::SimBusModelRegistry::instance().registerModel(QStringLiteral("test_silent_gear"),
        sim::SimBusModel::Dali,
        [](const QJsonObject& entry, QString* error) -> std::shared_ptr<sim::SimBusModel> {
            // The address is optional: the first entry of the bench below has none and is built.
            // 63 is the highest one accepted, 64 is refused.
            if (entry.contains(QStringLiteral("address"))
                && entry.value(QStringLiteral("address")).toInt() > 63) {
                *error = QStringLiteral("address above 63");
                // A null model with the reason in the error string is how a builder refuses an
                // entry. The reason needs no place, since the loader puts the box, bus, index and
                // model name in front of it.
                return nullptr;
            }
            return std::make_shared<Silent>();
        });
    QString error;
    auto libUsb = SimBench::loadJson(
        R"({"boxes": [{"dali": [{"model": "test_silent_gear"}, {"model": "test_silent_gear", "address": 3}]}]})",
        &error);
    ASSERT_TRUE(libUsb) << error.toStdString();
    // Two entries naming the same model give two separate bus models, as the builder runs for each
    // entry.
    EXPECT_EQ(libUsb->boxes()[0]->busModelCount(), 2);
    // On the wrong bus, or with an entry the model refuses, the bench is refused.
    EXPECT_FALSE(SimBench::loadJson(R"({"boxes": [{"dmx": [{"model": "test_silent_gear"}]}]})", &error));
    // Reuses the error string, which still holds the reason of the wrong-bus case, so the check
    // below relies on this load replacing it.
    EXPECT_FALSE(SimBench::loadJson(
        R"({"boxes": [{"dali": [{"model": "test_silent_gear", "address": 64}]}]})", &error));
    EXPECT_TRUE(
        error.contains(QStringLiteral("boxes[0].dali[0]: bus model \"test_silent_gear\": address above 63")))
        << error.toStdString();
}

TEST(SimSelection, EnvironmentChoosesTheBench)
{
    // Must come first: it has to see the variable before the lines below remove it, and it cleans
    // up even when an assertion leaves the test early.
    EnvironmentGuard guard;
    // Drops whatever bench was installed before, so the check after the unset variable does not
    // find old boxes.
    itf::setDefaultLibUsb(nullptr);

    qunsetenv(sim::BenchEnvironmentVariable);
    // True means that nothing went wrong, not that a bench is installed: with no variable set, the
    // default stays something other than a SimLibUsb.
    EXPECT_TRUE(sim::installBenchFromEnvironment());
    EXPECT_FALSE(std::dynamic_pointer_cast<sim::SimLibUsb>(itf::defaultLibUsb()));

    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"boxes": [{"firmware": "new"}]})");
    // Closing writes out the buffered text; otherwise the loader could read an empty or partial
    // file and fail for another reason than the bad firmware.
    file.close();
    qputenv(sim::BenchEnvironmentVariable, broken.toUtf8());
    QString error;
    EXPECT_FALSE(sim::installBenchFromEnvironment(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("boxes[0].firmware"))) << error.toStdString();
    // A refused bench leaves the default as it was, so a typing error does not end in a
    // half-installed simulation.
    EXPECT_FALSE(std::dynamic_pointer_cast<sim::SimLibUsb>(itf::defaultLibUsb()));

    qputenv(sim::BenchEnvironmentVariable, defaultBenchPath().toUtf8());
    ASSERT_TRUE(sim::installBenchFromEnvironment(&error)) << error.toStdString();
    auto installed = std::dynamic_pointer_cast<sim::SimLibUsb>(itf::defaultLibUsb());
    ASSERT_TRUE(installed);
    // Both must be the same object, so that a change made through installedBench() reaches the
    // code that uses the default libusb.
    EXPECT_EQ(installed, sim::installedBench());
    // A transport made now finds the bench's boxes.
    itf::LibUsbInterface transport;
    // The transport is created after the installation and is given no libusb, so it has to pick up
    // the default itself.
    ASSERT_TRUE(transport.init());
    libusb_device** list = nullptr;
    // The return value is the number of devices, here the two boxes of the default bench.
    EXPECT_EQ(transport.getLibUsb()->getDeviceList(transport.getContext(), &list), 2);
    // As in libusb, the list belongs to the caller, and the 1 also releases the reference held on
    // each device.
    transport.getLibUsb()->freeDeviceList(list, 1);
}
