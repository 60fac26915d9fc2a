/*
 * Runs the universe search and the device parameter methods against a simulated Vandrel box with
 * two control gear on its DALI bus, and checks the replies, the error codes and what arrives at
 * the gear. The fixture finds the box with a USB search and keeps the DALI universe behind it; a
 * test that needs devices then commissions the bus: initialise, search gear by gear, end. Faults
 * come from a simulated libusb that can drop a request or pull the box out in the middle of a
 * step, or from switching off the bus supply. One test does without the box and queues read errors
 * on a gear fixture.
 */
#include "../../core/profile/gear_fixture.h"
#include "core/device.h"
#include "core/device_manager.h"
#include "core/itf_error.h"
#include "core/universe.h"
#include "dali/sim_dali_bus.h"
#include "fake_product_database.h"
#include "log_capture.h"
#include "method_call.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/device/rpc_device_param_get.h"
#include "service/rpc/rpc_methods/device/rpc_device_param_list.h"
#include "service/rpc/rpc_methods/device/rpc_device_param_set.h"
#include "service/rpc/rpc_methods/device/rpc_device_params_set.h"
#include "service/rpc/rpc_methods/universe/rpc_universe_search.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "sim_usb_universe.h"
#include "sim_vandrel_box.h"
#include "universes/usb_universe.h"
#include "wait_until.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>

using namespace tarvesk;
using namespace tarvesk::service;
using tarvesk::test::LogCapture;
using tarvesk::test::SimUsbUniverse;

namespace {

using Outcome = test::MethodOutcome;

// libusb whose box is pulled out after a number of bulk writes (once armed).
class UnpluggingLibUsb : public sim::SimLibUsb
{
public:
    // The countdown runs only while this is above zero, so -1 and 0 both leave the box plugged in.
    // Set to 10, the tenth write from then on unplugs it.
    std::atomic<int> writesLeft {-1};
    // The next DALI requests (command 0x0A) fail with an I/O error before they
    // reach the box; the monitor's polls and other reports go through.
    std::atomic<int> failingDaliWrites {0};

    // Both faults are decided before the base class sees the transfer, so a test can arm them
    // between two method calls without changing the simulated box.
    int bulkTransfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data, int length,
        int* transferred, unsigned int timeoutMs) override
    {
        // Bit 0x80 of a USB endpoint address marks the direction towards the host, so reads are
        // not counted. The box goes before this write is handed on: the write that brings the
        // count to zero already meets an unplugged box.
        if ((endpoint & 0x80) == 0 && writesLeft > 0 && --writesLeft == 0)
            boxes().front()->unplug();
        constexpr unsigned char DaliRequest = 0x0A;
        // The length is tested before the first byte is read, as a transfer may carry no data.
        // Only writes that start with the DALI command use up the count.
        if ((endpoint & 0x80) == 0 && length > 0 && data[0] == DaliRequest && failingDaliWrites > 0) {
            --failingDaliWrites;
            // Returns without setting transferred and without calling the base class, so the gear
            // never see this frame.
            return LIBUSB_ERROR_IO;
        }
        return SimLibUsb::bulkTransfer(handle, endpoint, data, length, transferred, timeoutMs);
    }
};

// A Vandrel box with two control gear without short address on its DALI bus,
// found by the USB search; the methods run as the server runs them.
class DaliMethods : public ::testing::Test
{
protected:
    // A failed ASSERT here makes GoogleTest skip the test body, so the tests can use dali without
    // a null check.
    void SetUp() override
    {
        // The database is shared by the method classes through a static setter, so it is set
        // before the first method runs and taken back in TearDown.
        database = std::make_shared<test::FakeProductDatabase>(true);
        AbstractRpcMethod::setDatabase(database);
        libUsb = std::make_shared<UnpluggingLibUsb>();
        usb = std::make_unique<SimUsbUniverse>(libUsb);
        box = libUsb->addBox();
        bus = std::make_shared<sim::SimDaliBus>();
        // Two gear, which is the number that the tests expect commission() to return. Each has its
        // own random seed, 3 and 4.
        for (quint32 seed : {3u, 4u}) {
            sim::SimDaliGearConfig config;
            config.randomSeed = seed;
            bus->addGear(std::make_shared<sim::SimDaliGear>(config));
        }
        // The bus has to hang on the box before the search below, which is the first request to
        // look at the box.
        box->addBusModel(bus);
        ASSERT_EQ(run(search, R"({"interface_type": "usb"})").result.toArray().size(), 1);
        // value(0) gives a null pointer for an empty list, which the next line reports instead of
        // reading past the end.
        core::Device* vandrel = usb->universe->getDevices().value(0);
        ASSERT_NE(vandrel, nullptr);
        // The box has several child universes to choose from by name. If none is called DALI, the
        // pointer stays null and the check below ends the setup.
        for (core::Universe* child : vandrel->getChildUniverses()) {
            if (child->getName() == QLatin1String("DALI"))
                dali = child;
        }
        ASSERT_NE(dali, nullptr);
    }
    void TearDown() override
    {
        // The universe goes first, while the database is still set; the other way round its
        // devices would be torn down without one. TearDown also runs after a failed SetUp, and
        // reset() on an empty pointer does nothing.
        usb.reset();
        AbstractRpcMethod::setDatabase(nullptr);
    }

    Outcome run(AbstractRpcMethod& method, const QString& params) { return test::callMethod(method, params); }

    // Sends one step of the step search to the DALI universe. The search keeps its position
    // between requests, so the order of the calls matters.
    Outcome step(const char* name)
    {
        return run(search,
            QStringLiteral(R"({"universe_id": %1, "search_method": "step", "search_step_name": "%2"})")
                .arg(dali->getId())
                .arg(QLatin1String(name)));
    }

    // Commissions the bus; the ids of the devices made.
    QList<int> commission()
    {
        EXPECT_EQ(step("initialise_all").code, 0);
        QList<int> ids;
        // Each search_single step reports the gear it found. With two gear the third step has
        // nothing left to find and adds no id, so the list ends at two entries.
        for (int i = 0; i < 3; ++i) {
            for (const QJsonValue& device : step("search_single").result.toArray())
                ids << device.toObject().value("device_id").toInt();
        }
        // Closes the search, so that the parameter requests that follow meet the bus in its normal
        // state.
        EXPECT_EQ(step("end_search").code, 0);
        return ids;
    }

    // Builds the parameters around a device id. The rest is either empty or begins with its own
    // comma: id 5 and an empty rest give {"device_id": 5}.
    QString device(int id, const QString& rest) const
    {
        return QStringLiteral(R"({"device_id": %1%2})").arg(id).arg(rest);
    }

    std::shared_ptr<test::FakeProductDatabase> database;
    std::shared_ptr<UnpluggingLibUsb> libUsb;
    std::unique_ptr<SimUsbUniverse> usb;
    std::shared_ptr<sim::SimVandrelBox> box;
    std::shared_ptr<sim::SimDaliBus> bus;
    // Not owned: it points into the universe tree held by usb and is of no use once TearDown has
    // reset that.
    core::Universe* dali = nullptr;
    RpcUniverseSearch search;
    RpcDeviceParamGet get;
    RpcDeviceParamSet set;
    RpcDeviceParamsSet setMany;
    RpcDeviceParamList list;
};

// Follows one commissioning through get, set, the setting of several parameters and the list,
// checking values both in the replies and in the simulated gear.
TEST_F(DaliMethods, StepSearchMakesDevicesAndTheParameterMethodsWorkOnThem)
{
    const QList<int> ids = commission();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(dali->getDevices().size(), 2);
    // The name carries the short address, so this also shows that addresses are given out from 0.
    EXPECT_EQ(dali->getDevices().value(0)->getName(), "DALI short 0 device");

    const Outcome read = run(get, device(ids[0], R"(, "pid": "dali_102_max_level")"));
    ASSERT_EQ(read.code, 0) << read.message.toStdString();
    // 254 is 0xfe, the same value in the two forms of the reply.
    EXPECT_EQ(read.result.toObject().value("value").toDouble(), 254);
    EXPECT_EQ(read.result.toObject().value("hex_value").toString(), "fe");

    // The value is sent as the text "200" and must come back as the number 200.
    const Outcome written = run(set, device(ids[1], R"(, "pid": "dali_102_max_level", "value": "200")"));
    ASSERT_EQ(written.code, 0) << written.message.toStdString();
    EXPECT_EQ(written.result.toObject().value("raw_value").toDouble(), 200);
    // The gear's place on the bus need not follow its short address, since the random search
    // decides who is found first. If gear 0 did not get address 1, gear 1 has it.
    const int gearOfId1 = bus->gear(0).shortAddress() == 1 ? 0 : 1;
    EXPECT_EQ(run(get, device(ids[1], R"(, "pid": "dali_102_max_level")")).result.toObject().value("value"),
        QJsonValue(200));

    // Here params_list is a text that itself holds JSON, hence the escaped quotes inside the raw
    // string.
    const Outcome many = run(setMany,
        device(ids[1],
            R"(, "params_list": "[{\"pid\": \"dali_102_group_0_7\", \"value\": 3}, {\"pid\": \"dali_102_min_level\", \"value\": 10}]")"));
    ASSERT_EQ(many.code, 0) << many.message.toStdString();
    EXPECT_EQ(many.result.toArray().size(), 2);
    // Its last frame goes unawaited: on the bus once its time on the wire is over.
    EXPECT_TRUE(test::waitUntil([&] {
        // The value 3 sets bits 0 and 1, that is groups 0 and 1, so the group mask of the gear
        // reads 3. It is read through whileIdle, not while the box is at work on the bus.
        int groups = 0;
        box->whileIdle([&] { groups = bus->gear(gearOfId1).groups(); });
        return groups == 3;
    }));

    // The DALI parameters are for the "dev" level; the list reads them all.
    EXPECT_TRUE(run(list, device(ids[0], "")).result.toArray().isEmpty());
    const Outcome all = run(list, device(ids[0], R"(, "access_level": "dev")"));
    EXPECT_EQ(all.result.toArray().size(), 67);
    // The filter keeps only parameters of the named group, and "update": false asks for the list
    // without a fresh read.
    const Outcome config = run(list,
        device(ids[0],
            R"(, "access_level": "dev", "update": false, "group_filter": {"groups": ["207. Config"], "operation": "in"})"));
    EXPECT_EQ(config.result.toArray().size(), 3); // dimming curve, fast fade time, min fast fade time
}

// Every case must fail. They run one after another on the same commissioned bus.
TEST_F(DaliMethods, ErrorRepliesOfTheParameterMethods)
{
    const QList<int> ids = commission();
    ASSERT_EQ(ids.size(), 2);
    const QString id = QString::number(ids[0]);
    // The codes are those of JSON-RPC: -32700 for text that is not JSON, -32602 for invalid
    // parameters and -32603 for an internal error, used here for an unknown device and for failed
    // communication.
    const struct
    {
        AbstractRpcMethod* method;
        QString params;
        int code;
        // Only a part of the reply's message, so that a varying end, such as a device id, can be
        // left out.
        const char* message;
    } cases[] = {
        {&get, R"({"device_id": 999, "pid": "version"})", -32603, "Device with id 999 not found"},
        {&get, device(ids[0], R"(, "pid": "nothing")"), -32602, "Parameter with pid \"nothing\" not found"},
        {&get, device(ids[0], R"(, "pid": 5)"), -32602, "parameter pid must be a string"},
        {&set, device(ids[0], R"(, "pid": "dali_102_lamp_failure", "value": "maybe")"), -32602,
            "Could not resolve parameter 'dali_102_lamp_failure'' value, expected type 'bool', found "
            "'string'"},
        {&set, device(ids[0], R"(, "pid": "dali_102_status", "value": 1)"), -32603,
            "Communication error : Unsupported parameter."},
        {&set, device(ids[0], R"(, "pid": "dali_102_max_level", "value": 256)"), -32603,
            "Communication error : Invalid parameter."},
        {&set, device(ids[0], R"(, "pid": "dali_102_group_0_7", "value": -1)"), -32603,
            "Communication error : Invalid parameter."},
        {&setMany, device(ids[0], R"(, "params_list": "[{\"pid\": ")"), -32700,
            "parameter list data incorrect json format:\n [{\"pid\": "},
        {&setMany, device(ids[0], R"(, "params_list": "{}")"), -32602,
            "parameter list data must be a json array:"},
        {&setMany, device(ids[0], R"(, "params_list": [])"), -32602, "params_list"},
        {&setMany, device(ids[0], R"(, "params_list": "[{\"pid\": \"x\", \"value\": 1}]")"), -32602,
            "parameter 'x' is not a valid parameter for device DALI short 0 device with id "},
        {&setMany, device(ids[0], R"(, "params_list": "[{\"pid\": \"dali_102_max_level\"}]")"), -32602,
            "invalid value provided for parameter 'dali_102_max_level'"},
        {&setMany,
            device(ids[0], R"(, "params_list": "[{\"pid\": \"dali_102_max_level\", \"value\": 300}]")"),
            -32603, "Could not set parameter dali_102_max_level with value 300. error Invalid parameter."},
        {&list, device(ids[0], R"(, "group_filter": {"groups": "x"})"), -32602,
            "Invalid value for 'groups'. Value should be a 'array' but was 'string'"},
        {&list, device(ids[0], R"(, "group_filter": {"groups": ["a", 1], "operation": "in"})"), -32602,
            "Invalid entry in 'groups' array. Entry should be a 'string' but was 'number'"},
        {&list, device(ids[0], R"(, "group_filter": {"groups": ["a"]})"), -32602,
            "Invalid value for 'operation'. Value should be a 'string' but was 'undefined'"},
        {&list, device(ids[0], R"(, "group_filter": {"groups": ["a"], "operation": "IN"})"), -32602,
            "'in' or 'not_in' but was 'IN'"},
        {&list, device(ids[0], R"(, "access_level": "oem")"), -32602, "access_level"},
    };
    // The checks do not stop the loop, so one wrong reply does not hide the others; the request's
    // parameters tell which case failed.
    for (const auto& c : cases) {
        const Outcome outcome = run(*c.method, c.params);
        EXPECT_EQ(outcome.code, c.code) << c.params.toStdString();
        EXPECT_TRUE(outcome.message.contains(QString::fromUtf8(c.message))) << outcome.message.toStdString();
    }
}

// A DALI read that the box's records left in doubt (-21) says that the answer
// could not be told from another frame's, not that an answer had the wrong
// flags; other failures keep their own text.
TEST(DaliParameterRead, AReadInDoubtSaysTheAnswerCouldNotBeTold)
{
    test::GearFixture gear;
    const auto database = std::make_shared<test::FakeProductDatabase>(true);
    AbstractRpcMethod::setDatabase(database);
    // The get method is given only an id, so the device must be known to the device manager before
    // the calls.
    ASSERT_TRUE(core::DeviceManager::instance().add(gear.device.get()));
    gear.device->deviceConnect();
    // The errors are used up in order, one for each call below: the first read is in doubt, the
    // second gets no reply.
    gear.device->failReads(
        QStringLiteral("fade_time"), {core::ITF_ERR_PACKET_NOT_ANSWER, core::ITF_ERR_NO_REPLY});
    RpcDeviceParamGet get;
    const QString params
        = QStringLiteral(R"({"device_id": %1, "pid": "fade_time"})").arg(gear.device->getId());
    const Outcome inDoubt = test::callMethod(get, params);
    const Outcome noReply = test::callMethod(get, params);
    // The manager takes the device over from the fixture here, so gear.device is null afterwards.
    // The checks below need only the two stored outcomes.
    core::DeviceManager::instance().remove(gear.device.release(), true); // deletes it
    AbstractRpcMethod::setDatabase(nullptr);
    EXPECT_EQ(inDoubt.code, -32603);
    EXPECT_TRUE(inDoubt.message.contains(
        "Communication error while retrieving parameter value: the answer could not be told from another "
        "frame's (-21)"))
        << inDoubt.message.toStdString();
    EXPECT_TRUE(noReply.message.contains("No reply where one was expected."))
        << noReply.message.toStdString();
}

// One lost frame must not reach the client as an error: the set method sends the value again and
// succeeds.
TEST_F(DaliMethods, AFailedWriteIsTriedAgain)
{
    const QList<int> ids = commission();
    ASSERT_FALSE(ids.isEmpty());
    // The attempts are visible only as debug messages, so the category is switched on before the
    // call. The filter rules hold for the whole process and are set back right after it.
    QLoggingCategory::setFilterRules(QStringLiteral("rpc.server.method.debug=true"));
    LogCapture log;
    // Armed after commissioning, so the one failure hits the set request and not a search step.
    libUsb->failingDaliWrites = 1;
    const Outcome written = run(set, device(ids[0], R"(, "pid": "dali_102_power_on_level", "value": 100)"));
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(written.code, 0) << written.message.toStdString();
    // The number in the message counts down the attempts left: the failed first try logs 3, the
    // second logs 2 and succeeds, so 1 must never appear.
    EXPECT_EQ(log.count("setting value for parameter dali_102_power_on_level, attempt 3"), 1);
    EXPECT_EQ(log.count("setting value for parameter dali_102_power_on_level, attempt 2"), 1);
    EXPECT_EQ(log.count("attempt 1"), 0);
}

TEST_F(DaliMethods, NoSupplyAndAPulledCableFailTheStepWithAnError)
{
    bus->setSupply(false);
    const Outcome noSupply = step("initialise_all");
    EXPECT_EQ(noSupply.code, -32603);
    EXPECT_TRUE(noSupply.message.contains("\"DALI\" failed: Transfer failed. The DALI bus has no supply"))
        << noSupply.message.toStdString();
    // With the supply back the same step has to succeed, which shows that the earlier failure left
    // nothing behind.
    bus->setSupply(true);

    ASSERT_EQ(step("initialise_all").code, 0);
    // Every bulk write to the box counts, not just the DALI requests, so the exact frame that
    // meets the pulled cable may vary.
    libUsb->writesLeft = 10; // within the next step
    const Outcome unplugged = step("search_single");
    EXPECT_EQ(unplugged.code, -32603);
    EXPECT_TRUE(unplugged.message.contains("failed: No device.")) << unplugged.message.toStdString();
    // A missing box must not be reported as a bus without supply, the fault of the first half.
    EXPECT_FALSE(unplugged.message.contains("supply")) << unplugged.message.toStdString();
    EXPECT_TRUE(dali->getDevices().isEmpty());
    // The search stays where it was: a further step asks again and fails
    // alike, never answering [] as if every gear had been found.
    const Outcome after = step("search_single");
    EXPECT_EQ(after.code, -32603);
    EXPECT_TRUE(after.message.contains("failed: No device.")) << after.message.toStdString();
}

// The "existing" search asks for gear that already have a short address, and must not make a
// second device for one already known.
TEST_F(DaliMethods, ExistingAddsOneDevicePerAddressAndInitialisingRemovesThem)
{
    commission();
    const QString existing
        = QStringLiteral(R"({"universe_id": %1, "search_method": "existing"})").arg(dali->getId());
    EXPECT_TRUE(run(search, existing).result.toArray().isEmpty()); // the step search made both already
    EXPECT_EQ(dali->getDevices().size(), 2);
    // Initialising starts the addressing over, so the devices made for the old addresses have to
    // go.
    ASSERT_EQ(step("initialise_all").code, 0);
    EXPECT_TRUE(dali->getDevices().isEmpty());
    EXPECT_EQ(step("end_search").code, 0);
    // DALI short addresses run from 0 to 63, so 64 is the first number without a query step.
    const Outcome refused = step("query_64");
    EXPECT_EQ(refused.code, -32602);
    EXPECT_TRUE(refused.message.contains("Unknown search step \"query_64\""))
        << refused.message.toStdString();
}

} // namespace
