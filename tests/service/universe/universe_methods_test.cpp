/*
 * Sends JSON requests to the universe and device RPC methods and checks the replies, with USB
 * simulated at the level of libusb calls. The fixture gives each test new method objects and
 * installs a product database that all RPC methods share. The USB tests add boxes, run a search so
 * that devices and their bus universes exist, and then check the reply and what the search left
 * behind. Universes and threads are counted by process-wide managers, so those counts are compared
 * with a baseline taken in the same test. One test uses scripted searchers instead of USB to mix
 * successes and failures at will.
 */
#include "core/device.h"
#include "core/itf_error.h"
#include "core/network_interface.h"
#include "core/thread_manager.h"
#include "core/universe.h"
#include "core/universe_manager.h"
#include "devices/lib_usb_device.h"
#include "fake_product_database.h"
#include "interfaces/lib_usb_interface.h"
#include "log_capture.h"
#include "method_call.h"
#include "plain_device.h"
#include "search/search_result.h"
#include "search/search_results.h"
#include "search/universe_searcher.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/device/rpc_device_list.h"
#include "service/rpc/rpc_methods/device/rpc_device_type_list.h"
#include "service/rpc/rpc_methods/universe/rpc_universe_list.h"
#include "service/rpc/rpc_methods/universe/rpc_universe_search.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "sim_usb_universe.h"
#include "universes/usb_universe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <gtest/gtest.h>

using namespace tarvesk;
using namespace tarvesk::service;
using tarvesk::sim::SimCall;
using tarvesk::test::LogCapture;
using tarvesk::test::SimUsbUniverse;

namespace {

using Outcome = test::MethodOutcome;

// Reports its device information as read without consulting the database, so a device found by a
// scripted search needs no product record.
class FoundDevice : public test::PlainDevice
{
public:
    using PlainDevice::PlainDevice;
    int initializeDeviceInfo(AbstractDatabase*) override { return 0; }
};

// Carries only the universe it was found in; the device is made when createDevice is called, and
// belongs to that same universe.
class FoundResult : public search::SearchResult
{
public:
    using SearchResult::SearchResult;
    core::Device* createDevice() override { return new FoundDevice(getUniverse(), "found"); }
};

// Finds one device, or fails with its status.
class ScriptedSearcher : public search::UniverseSearcher
{
public:
    explicit ScriptedSearcher(int status)
        : UniverseSearcher(QStringLiteral("scripted"), nullptr)
        , status(status)
    { }
    // The universe pointer must be set before this runs with status 0, because the result is built
    // on it. With another status the results stay untouched and the status goes back to the caller
    // as the reason for the failure.
    int search(search::SearchOptions*, search::SearchResults* results) override
    {
        if (status == 0)
            results->append(new FoundResult(universe));
        return status;
    }

    const int status;
    // Cannot be a constructor argument: the universe takes its searcher when it is constructed, so
    // the searcher exists first and is told of its universe afterwards.
    core::Universe* universe = nullptr; // the one that holds it
};

// libusb whose box is pulled out while its manufacturer string is being read.
class UnpluggingLibUsb : public sim::SimLibUsb
{
public:
    int controlTransfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request, uint16_t value,
        uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs) override
    {
        // In a USB string descriptor request the low byte of value is the string's index and the
        // high byte the descriptor type: 0x0301 gives 1. The box is unplugged before the call is
        // passed on, so the transfer itself already meets a missing box. Only the first box is
        // pulled, and only if there is one.
        if ((value & 0xFF) == 1 && !boxes().empty())
            boxes().front()->unplug();
        return SimLibUsb::controlTransfer(
            handle, requestType, request, value, index, data, length, timeoutMs);
    }
};

class UniverseMethods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        database = std::make_shared<test::FakeProductDatabase>(true);
        // The database is set on the class, not on one method object, so it serves searchMethod,
        // listMethod, deviceList and methods a test creates itself. TearDown clears it again, or
        // it would outlive the test that installed it.
        AbstractRpcMethod::setDatabase(database);
    }
    void TearDown() override { AbstractRpcMethod::setDatabase(nullptr); }

    // The members are raw JSON text that continues the request object, which is why callers begin
    // them with a comma. An empty string sends a request without "params".
    Outcome run(AbstractRpcMethod& method, const QString& members)
    {
        return test::callMethodWith(method, members);
    }

    // Takes the params value alone and adds the comma and key: {"universe_id": 999} becomes
    // ,"params":{"universe_id": 999}.
    Outcome search(const QString& params)
    {
        return run(searchMethod, QStringLiteral(R"(,"params":%1)").arg(params));
    }

    // Kept here as well as in AbstractRpcMethod so that a test can load products after SetUp and
    // the methods see them.
    std::shared_ptr<test::FakeProductDatabase> database;
    RpcUniverseSearch searchMethod;
    RpcUniverseList listMethod;
    RpcDeviceList deviceList;
};

TEST_F(UniverseMethods, ParameterRulesAndTheirErrorReplies)
{
    SimUsbUniverse usb;
    usb.libUsb->addBox();
    const QString usbId = QString::number(usb.universe->getId());
    const struct
    {
        QString params;
        int code;
        // Null marks a row that must succeed; the loop then checks the reply array instead of the
        // message.
        const char* message; // contained in the error message
        // The rows show which texts are matched strictly. A search_method of "ALL" is accepted in
        // capitals, but an interface_type of "USB" or "all" finds nothing and is still no error.
        // An unknown search_protocol is refused when given alone, yet tolerated in a list beside a
        // known one. With both selectors given, universe_id wins: the USB box is found although
        // the type says "dali".
        int results;         // without the warning object
        bool warning;
    } cases[] = {
        {"{}", -32603,
            "At least one of two parameters ('interface_type' or 'universe_id') must be provided for method "
            "'universe.search'",
            0, false},
        {R"({"universe_id": 999})", -32603, "Universe with id 999 not found", 0, false},
        {R"({"interface_type": "usb", "search_method": "Sideways"})", -32603,
            "Unknown option for 'search_method': Sideways", 0, false},
        {R"({"interface_type": "usb", "search_protocol": "foo"})", -32603,
            "Unknown option for 'search_protocol': foo", 0, false},
        {R"({"interface_type": "usb", "search_protocol": ["dali", "foo", 5]})", 0, nullptr, 1, false},
        {R"({"interface_type": "usb", "search_method": "ALL"})", 0, nullptr, 1, false},
        {R"({"interface_type": "all"})", 0, nullptr, 0, false},
        {R"({"interface_type": "USB"})", 0, nullptr, 0, false},
        {QStringLiteral(R"({"universe_id": %1, "interface_type": "dali"})").arg(usbId), 0, nullptr, 1, true},
    };
    for (const auto& c : cases) {
        const Outcome outcome = search(c.params);
        EXPECT_EQ(outcome.code, c.code) << c.params.toStdString();
        if (c.message) {
            EXPECT_TRUE(outcome.message.contains(QString::fromLatin1(c.message)))
                << outcome.message.toStdString();
            // An error reply has no devices to count.
            continue;
        }
        const QJsonArray reply = outcome.result.toArray();
        // The warning is one more array element: one result and a warning make 2. As an assertion
        // that ends the test, this also keeps last() below from being called on an empty array.
        ASSERT_EQ(reply.size(), c.results + (c.warning ? 1 : 0)) << c.params.toStdString();
        if (c.warning) {
            EXPECT_TRUE(reply.last().toObject().value("warning").toString().startsWith(
                "Only one of two provided parameters ('interface_type' or 'universe_id')"));
        }
    }
}

TEST_F(UniverseMethods, ListsUniversesByTheirExactInterfaceText)
{
    SimUsbUniverse usb;
    usb.libUsb->addBox();
    // The search has to come first, because the DALI universe listed below is created with the box
    // it finds.
    ASSERT_EQ(search(R"({"interface_type": "usb"})").result.toArray().size(), 1);
    // Taken after the search so that it includes the universes of the new box. The list without a
    // filter, and with "ALL", must return this many, while "Dali" matches nothing because other
    // types are compared by exact case.
    const int total = core::UniverseManager::instance().count();
    const struct
    {
        const char* params;
        int count;
    } cases[] = {
        {"", total},
        {R"(,"params":{"interface_type": "ALL"})", total},
        {R"(,"params":{"interface_type": "dali"})", 1},
        {R"(,"params":{"interface_type": "Dali"})", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(listMethod, QString::fromLatin1(c.params)).result.toArray().size(), c.count)
            << c.params;

    const QJsonArray dali = run(listMethod, R"(,"params":{"interface_type": "dali"})").result.toArray();
    const QJsonObject universe = dali.first().toObject();
    // Guards first() on the next line, which must not be called on an empty list.
    ASSERT_EQ(usb.universe->getDevices().size(), 1);
    const int boxId = usb.universe->getDevices().first()->getId();
    EXPECT_EQ(universe.value("universe_name").toString(), "DALI");
    // The id is sent as JSON text here; toString() on a JSON number would give an empty string and
    // fail the comparison.
    EXPECT_EQ(universe.value("parent_device_id").toString(), QString::number(boxId));
    EXPECT_EQ(universe.value("parent_device_name").toString(), "Vandrel USB interface");
}

TEST_F(UniverseMethods, ASecondSearchReplacesTheBoxesAndLeavesNothingOfTheOldOnes)
{
    SimUsbUniverse usb;
    usb.libUsb->addBox();
    sim::SimBoxConfig older;
    older.release = 0x1810;
    older.firmwareVersion = 15;
    older.subversion = 6;
    usb.libUsb->addBox(older);
    // Other universes and threads may already exist, so only the difference to these counts says
    // anything about the boxes.
    const int universesBefore = core::UniverseManager::instance().count();
    const int threadsBefore = core::ThreadManager::instance()->getThreadCount();

    ASSERT_EQ(search(R"({"interface_type": "usb"})").result.toArray().size(), 2);
    // A QPointer turns null when its object is destroyed. Plain pointers could not prove that the
    // old devices are gone, since a new device might get the same address.
    QList<QPointer<core::Device>> first;
    for (core::Device* device : usb.universe->getDevices())
        first.append(device);
    EXPECT_EQ(core::UniverseManager::instance().count(), universesBefore + 6); // three buses per box
    // One thread per box. After the second search the same sums must hold again; devices that were
    // added but not removed would give 12 universes and 4 threads more than before.
    EXPECT_EQ(core::ThreadManager::instance()->getThreadCount(), threadsBefore + 2);

    ASSERT_EQ(search(R"({"interface_type": "usb"})").result.toArray().size(), 2);
    for (const QPointer<core::Device>& device : first)
        EXPECT_FALSE(device);
    EXPECT_EQ(core::UniverseManager::instance().count(), universesBefore + 6); // three buses per box
    EXPECT_EQ(core::ThreadManager::instance()->getThreadCount(), threadsBefore + 2);
    // One open handle per box; handles kept from the first search would make this 4.
    EXPECT_EQ(usb.transport->openHandleCount(), 2);

    // "new" keeps the boxes it has and finds no box twice.
    ASSERT_EQ(search(R"({"interface_type": "usb", "search_method": "new"})").result.toArray().size(), 0);
    // The empty reply above lists only what was newly found, so the two known boxes are checked on
    // the universe itself.
    EXPECT_EQ(usb.universe->getDevices().size(), 2);
}

TEST_F(UniverseMethods, ABoxThatKeepsHangingUpIsSearchedThreeTimesAndLeavesNothing)
{
    SimUsbUniverse usb;
    auto box = usb.libUsb->addBox();
    // The fault never runs out, so no repeated search can succeed and only the limit on passes
    // ends the request.
    box->editFaults(
        [](sim::SimFaults& f) { f.failNext(SimCall::Control, LIBUSB_ERROR_IO, sim::SimFaults::Forever); });
    const int universesBefore = core::UniverseManager::instance().count();
    const int threadsBefore = core::ThreadManager::instance()->getThreadCount();
    LogCapture log;
    const Outcome outcome = search(R"({"interface_type": "usb"})");
    // A box that never answers does not fail the request; it is simply absent from the reply.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(outcome.result.toArray().isEmpty());
    // With a single box there is one such line per pass, so the count of lines equals the count of
    // passes.
    EXPECT_EQ(
        log.count(QStringLiteral("USB hangup detected, resetting libusb")), RpcUniverseSearch::MaxPasses);
    EXPECT_EQ(log.count(QStringLiteral("USB still hung up after 3 searches")), 1);
    EXPECT_TRUE(usb.universe->getDevices().isEmpty());
    EXPECT_EQ(core::UniverseManager::instance().count(), universesBefore);
    EXPECT_EQ(core::ThreadManager::instance()->getThreadCount(), threadsBefore);
    // Each reset replaces the libusb context. One live context at the end means that the old ones
    // were closed and that the universe still has one to work with.
    EXPECT_EQ(usb.libUsb->liveContextCount(), 1);
}

// Every pass in which a box hangs up resets libusb, whatever the other boxes
// did before or after it, and the universe is searched again from scratch.
TEST_F(UniverseMethods, EveryHangUpGetsItsResetWhateverTheOtherBoxesDo)
{
    struct Case
    {
        const char* name;
        std::vector<int> hangUps; // per box, in listing order: the passes in which it hangs up
        // Resets count passes and hangUpLines counts hung boxes, so over the table resets is the
        // largest entry of hangUps and hangUpLines their sum. For {1, 1} both boxes hang in the
        // same pass: one reset, two lines. For {2, 0} one box hangs in two passes: two resets, two
        // lines.
        int resets;
        int hangUpLines;
    };
    const Case cases[] = {
        {"working boxes", {0, 0}, 0, 0},
        {"a hung box, then a working one", {1, 0}, 1, 1},
        {"two hung boxes", {1, 1}, 1, 2},
        {"a working box, then a hung one", {0, 1}, 1, 1},
        {"a box that hangs up twice", {2, 0}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so the context counts below start from nothing and no box of an
        // earlier row is listed.
        SimUsbUniverse usb;
        for (size_t i = 0; i < c.hangUps.size(); ++i) {
            sim::SimBoxConfig config;
            // Gives each box of the row a serial number of its own, 1 and 2.
            config.serial = quint32(1 + i);
            auto box = usb.libUsb->addBox(config);
            // A hang-up: every attempt at the product string, then at the
            // manufacturer string, fails.
            const int times = c.hangUps[i] * 2 * devices::LibUsbDevice::StringAttempts;
            // The faults are used up one transfer at a time, so the number sets how many passes
            // fail. With StringAttempts tries for each of two strings, one hang-up takes 2 *
            // StringAttempts failures, and after the last of them the box works again. A working
            // box gets no fault at all.
            if (times > 0)
                box->editFaults(
                    [times](sim::SimFaults& f) { f.failNext(SimCall::Control, LIBUSB_ERROR_IO, times); });
        }
        LogCapture log;
        const Outcome outcome = search(R"({"interface_type": "usb"})");
        EXPECT_EQ(outcome.code, 0);
        // A reset ends one context, so the ended contexts count the resets independently of the
        // log.
        EXPECT_EQ(usb.libUsb->endedContextCount(), c.resets);
        EXPECT_EQ(log.count(QStringLiteral("USB hangup detected, resetting libusb")), c.hangUpLines);
        // Once a later pass succeeds, no box may have been given up on the way.
        EXPECT_EQ(log.count(QStringLiteral("skipped")), 0);
        // Each box once, all of them usable.
        EXPECT_EQ(outcome.result.toArray().size(), int(c.hangUps.size()));
        EXPECT_EQ(usb.universe->getDevices().size(), int(c.hangUps.size()));
        EXPECT_EQ(usb.libUsb->liveContextCount(), 1);
        EXPECT_EQ(usb.libUsb->violations(), QStringList());
    }
}

TEST_F(UniverseMethods, ABoxPulledOutDuringTheSearchLeavesNothing)
{
    // Handed to SimUsbUniverse in place of its own simulation, so that the search runs through the
    // overridden transfer.
    auto libUsb = std::make_shared<UnpluggingLibUsb>();
    SimUsbUniverse usb(libUsb);
    libUsb->addBox();
    const int universesBefore = core::UniverseManager::instance().count();
    const Outcome outcome = search(R"({"interface_type": "usb"})");
    // Losing a box in mid-search is not an error of the request: it succeeds with an empty list,
    // and neither the device nor its bus universes remain.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(outcome.result.toArray().isEmpty());
    EXPECT_TRUE(usb.universe->getDevices().isEmpty());
    EXPECT_EQ(core::UniverseManager::instance().count(), universesBefore);
}

TEST_F(UniverseMethods, AFailedSearchOfANamedUniverseIsAnError)
{
    SimUsbUniverse usb;
    usb.libUsb->addBox();
    // The failure is armed again before the second search, since each of the two requests must
    // meet it.
    usb.libUsb->failInit(LIBUSB_ERROR_OTHER, 2);
    const Outcome named = search(QStringLiteral(R"({"universe_id": %1})").arg(usb.universe->getId()));
    EXPECT_EQ(named.code, -32603);
    EXPECT_TRUE(named.message.contains(
        QStringLiteral("Search of universe %1 \"USB\" failed: Transfer failed.").arg(usb.universe->getId())))
        << named.message.toStdString();
    // The only universe of its type failed: nothing to keep, the same error.
    usb.libUsb->failInit(LIBUSB_ERROR_OTHER, 2);
    LogCapture log;
    const Outcome byType = search(R"({"interface_type": "usb"})");
    EXPECT_EQ(byType.code, -32603);
    // Only the part before " @ " is compared: section(" @ ", 0, 0) turns "text @ place" into
    // "text". What follows may differ between the two requests.
    EXPECT_EQ(
        byType.message.section(" @ ", 0, 0).toStdString(), named.message.section(" @ ", 0, 0).toStdString());
    // The logged code is the universe's own status and not the libusb value, LIBUSB_ERROR_OTHER
    // being -99.
    EXPECT_EQ(log.count(QStringLiteral("Search failed, error code -1")), 1);
}

// A search of several universes keeps what the others found and names each
// universe that failed, and why, in a {"warning": ...} where its devices
// would be; when every universe searched failed the request answers the error.
// A universe without a searcher is not searched and fails nothing.
TEST_F(UniverseMethods, ASearchOfSeveralUniversesNamesTheOnesThatFailed)
{
    // Stands in the status column for a universe built with a null searcher. It must differ from 0
    // and from the error codes used in the table, and it never reaches a ScriptedSearcher.
    constexpr int NoSearcher = 1;
    const struct
    {
        const char* name;
        QList<int> statuses; // of each universe's searcher: 0 finds one device
        int code;
        // The order matters: a warning takes the place its universe has in the list, so with the
        // first of two failing the reply is "warning 0", then "device 1".
        QStringList reply; // "device <n>" or "warning <n>", n the universe's place in the list
        QList<int> failed; // named by the error
    } rows[] = {
        {"all find", {0, 0}, 0, {"device 0", "device 1"}, {}},
        {"the first fails", {core::ITF_ERR_IO, 0}, 0, {"warning 0", "device 1"}, {}},
        {"the second fails", {0, core::ITF_ERR_TIMEOUT}, 0, {"device 0", "warning 1"}, {}},
        {"one of three fails", {0, core::ITF_ERR_PACKET_FRAME, 0}, 0, {"device 0", "warning 1", "device 2"},
            {}},
        {"both fail", {core::ITF_ERR_IO, core::ITF_ERR_TIMEOUT}, -32603, {}, {0, 1}},
        {"the only one fails", {core::ITF_ERR_IO}, -32603, {}, {0}},
        {"the one searched fails", {NoSearcher, core::ITF_ERR_IO}, -32603, {}, {1}},
        {"none searched", {NoSearcher}, 0, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<core::Universe*> universes;
        for (int i = 0; i < row.statuses.size(); ++i) {
            const int status = row.statuses.at(i);
            auto* searcher = status == NoSearcher ? nullptr : new ScriptedSearcher(status);
            // "tcp": a type that no other universe of this test has.
            auto* universe = new core::Universe(
                QStringLiteral("Line %1").arg(i), new core::NetworkInterface(core::ITF_TYPE_TCP), searcher);
            // Completes the searcher before the universe is added to the manager and can be
            // searched.
            if (searcher)
                searcher->universe = universe;
            ASSERT_TRUE(core::UniverseManager::instance().add(universe));
            universes.push_back(universe);
        }
        // Translates an id given out at run time into the row's own numbering. An unknown id gives
        // "device -1", which no row expects, so a device from a foreign universe fails the
        // comparison.
        const auto placeOf = [&](int universeId) {
            for (size_t i = 0; i < universes.size(); ++i) {
                if (universes[i]->getId() == universeId)
                    return int(i);
            }
            return -1;
        };
        // The same sentence is expected in both places: as the text of a warning when another
        // universe succeeded, and as part of the error message when all searched ones failed.
        const auto failure = [&](int place) {
            const int status = row.statuses.at(place);
            return QStringLiteral("Search of universe %1 \"Line %2\" failed: %3")
                .arg(universes[size_t(place)]->getId())
                .arg(place)
                .arg(core::itfErrorToString(status));
        };

        const Outcome outcome = search(R"({"interface_type": "tcp"})");
        EXPECT_EQ(outcome.code, row.code) << outcome.message.toStdString();
        QStringList failures;
        for (int place : row.failed)
            failures << failure(place);
        // The method's prefix appears once, followed by the failures joined with "; " in the order
        // of the list. A request that succeeds, even with warnings, must have an empty message.
        EXPECT_EQ(outcome.message.section(" @ ", 0, 0).trimmed().toStdString(),
            failures.isEmpty()
                ? std::string()
                : "Error executing method universe.search: " + failures.join("; ").toStdString());
        QStringList reply;
        for (const QJsonValue& element : outcome.result.toArray()) {
            const QJsonObject object = element.toObject();
            if (object.contains("warning")) {
                const QString text = object.value("warning").toString();
                const int place = text.section(QLatin1Char('"'), 1, 1).section(QLatin1Char(' '), 1).toInt();
                reply << QStringLiteral("warning %1").arg(place);
                EXPECT_EQ(text.toStdString(), failure(place).toStdString());
            } else {
                reply << QStringLiteral("device %1").arg(placeOf(object.value("universe_id").toInt()));
            }
        }
        // Joined into one string, the comparison covers order and count together and a failure
        // prints both lists in full.
        EXPECT_EQ(reply.join(", ").toStdString(), row.reply.join(", ").toStdString());
        // The next row searches by "tcp" again and would otherwise find the universes of this row
        // too.
        for (core::Universe* universe : universes)
            core::UniverseManager::instance().remove(universe, true);
    }
}

TEST_F(UniverseMethods, DeviceListFiltersByInterfaceTypeAndAccessLevel)
{
    SimUsbUniverse usb;
    usb.libUsb->addBox();
    // The device list reports devices that already exist, so the box has to be found first.
    ASSERT_EQ(search(R"({"interface_type": "usb"})").result.toArray().size(), 1);
    const struct
    {
        const char* params;
        // "USB" in capitals matches here, unlike in a search. The box passes the filter for "dev"
        // but not for "user_basic" or "root", and an unknown interface type selects nothing.
        int count;
    } cases[] = {
        {"", 1},
        {R"(,"params":{"interface_type": "USB"})", 1},
        {R"(,"params":{"interface_type": "dali"})", 0},
        {R"(,"params":{"access_level": "dev"})", 1},
        {R"(,"params":{"access_level": "user_basic"})", 0},
        {R"(,"params":{"access_level": "root"})", 0},
        {R"(,"params":{"interface_type": "nonsense"})", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(deviceList, QString::fromLatin1(c.params)).result.toArray().size(), c.count)
            << c.params;
}

TEST_F(UniverseMethods, DeviceTypeListGivesTheProductsAndRefusesParameters)
{
    database->loadOems(R"({"oem": [{"oem_id": 0, "name": "Tarvesk"}]})");
    // Product 5 names an oem_id of 7, for which no OEM record is loaded, and three interface
    // types, to show which of them become profiles.
    database->loadProducts(R"({"products": [
        {"oem_id": 0, "product_id": 43, "min_version": 0, "device_class": 0, "name": "Vandrel USB Interface",
         "product_group": "Interfaces", "interface_type": ["USB"]},
        {"oem_id": 7, "product_id": 5, "min_version": 0, "device_class": 1, "name": "Driver",
         "interface_type": ["DALI", "DMX", "DORVANE"]}]})");
    RpcDeviceTypeList typeList;
    const QJsonObject reply = run(typeList, "").result.toObject();
    const QJsonArray devices = reply.value("devices").toArray();
    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].toObject().value("oem").toString(), "Tarvesk");
    // USB yields no profile for the first product.
    EXPECT_TRUE(devices[0].toObject().value("profiles").toArray().isEmpty());
    // No OEM record: an empty name, never a read through nothing.
    EXPECT_EQ(devices[1].toObject().value("oem").toString(), "");
    const QJsonArray profiles = devices[1].toObject().value("profiles").toArray();
    // Of DALI, DMX and DORVANE only the last two become profiles, in the order of the product
    // record. The assertion also guards the two indexes below.
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles[0].toObject().value("interface_type").toString(), "DMX");
    EXPECT_EQ(profiles[1].toObject().value("interface_type").toString(), "DORVANE");
    EXPECT_TRUE(reply.value("group_sorting").isArray());

    // Any member in params is enough for the refusal; -32602 is JSON-RPC's code for invalid
    // parameters.
    EXPECT_EQ(run(typeList, R"(,"params":{"x": 1})").code, -32602);
}

} // namespace
