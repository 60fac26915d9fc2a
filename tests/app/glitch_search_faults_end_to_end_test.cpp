#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

using qmtest::ServiceProcess;

// One glitch of a box (failed polls, lost records) at a moment of a search is
// never read as an answer: the search lists what is there, or names the failure.

namespace {

std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The default bench's newer box (its DMX line and Dorvane port) as a box of the
// given firmware, with a fault ("drop_records", "fail_polls") when given.
QJsonObject defaultBox(int firmware, const char* fault, const QJsonObject& when)
{
    QJsonObject box = qmtest::defaultBoxOfFirmware(firmware);
    if (fault)
        box.insert(fault, when);
    return box;
}

struct Glitch
{
    std::string name;
    int firmware; // of the box with the fault
    const char* fault;
    int after;
    int count;
};

std::ostream& operator<<(std::ostream& out, const Glitch& glitch)
{
    return out << glitch.name;
}

std::vector<Glitch> glitches(const std::vector<int>& pollMoments, int polls, const std::vector<int>& recordMoments,
    const std::vector<int>& records)
{
    std::vector<Glitch> list;
    for (int firmware : {21, 15}) {
        const std::string box = "fw" + std::to_string(firmware) + "_";
        for (int after : pollMoments)
            list.push_back({box + "fail" + std::to_string(polls) + "_polls_after_" + std::to_string(after),
                firmware, "fail_polls", after, polls});
        for (int count : records) {
            for (int after : recordMoments)
                list.push_back(
                    {box + "drop" + std::to_string(count) + "_records_after_" + std::to_string(after),
                        firmware, "drop_records", after, count});
        }
    }
    return list;
}

const QString RdmDriver = QStringLiteral("7e2b:00a1b2c3");

class WystrelDriverAtAGlitch : public ::testing::TestWithParam<Glitch>
{
};

// The default line's RDM driver also speaks Wystrel. A glitch at its Wystrel
// probe (or its DEVICE_INFO and label reads) is asked again; a driver still
// not told is "found but could not be read" naming it, never a plain RDM
// driver without its profile and raw interfaces.
TEST_P(WystrelDriverAtAGlitch, TheDriverIsListedAsWhatItIsOrNamedAsUnread)
{
    const Glitch& glitch = GetParam();
    QJsonObject bench = qmtest::defaultBench();
    bench.insert("boxes",
        QJsonArray {defaultBox(glitch.firmware, glitch.fault,
            QJsonObject {{"after", glitch.after}, {"count", glitch.count}})});
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
        << service.standardError().toStdString();
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
    const int universe = glitch.firmware == 21 ? found.eventBox : found.quietBox;
    ASSERT_GT(universe, 0);

    const QJsonObject reply = qmtest::rpcCall(
        port, "universe.search", QJsonObject {{"universe_id", universe}, {"subdevices", true}});
    std::string outcome = "listed";
    if (reply.contains("result")) {
        bool seen = false;
        for (const QJsonValue& element : reply.value("result").toArray()) {
            const QJsonObject device = element.toObject();
            if (device.value("unique_id_string").toString() != RdmDriver)
                continue;
            seen = true;
            QStringList raw;
            for (const QJsonValue& name : device.value("raw_parameter_interfaces").toArray())
                raw << name.toString();
            EXPECT_NE(device.value("device_name").toString(), QStringLiteral("Simulated LED driver")) << text(reply);
            EXPECT_FALSE(device.value("profile_type").toString().isEmpty()) << text(reply);
            EXPECT_TRUE(raw.contains(QStringLiteral("presmonde"))) << text(reply);
        }
        EXPECT_TRUE(seen) << text(reply);
    } else {
        const QString message = reply.value("error").toObject().value("message").toString();
        EXPECT_TRUE(message.startsWith(QStringLiteral("Search of universe %1 \"DMX\" failed: ").arg(universe)))
            << text(reply);
        // A driver found but not read is named.
        if (message.contains(QStringLiteral("found but could not be read"))) {
            EXPECT_TRUE(message.contains(QStringLiteral("(unique id %1)").arg(RdmDriver))) << text(reply);
            outcome = "unread, named";
        } else {
            outcome = "search failed";
        }
    }
    std::cout << "[ outcome  ] " << outcome << std::endl;
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(GlitchSearchFaults, WystrelDriverAtAGlitch,
    ::testing::ValuesIn(glitches({10, 15, 20, 25, 30, 35}, 1, {8, 9, 10, 11, 12, 13, 14}, {1, 2})),
    [](const ::testing::TestParamInfo<Glitch>& info) { return info.param.name; });

// The default line's RDM responder with two sensors (E1.20 units 1 and 2,
// prefixes 1 and 2: degrees Celsius in tenths, volts in hundredths), on a box
// of the given firmware that loses a record after `after` of its own.
QJsonObject twoSensorBench(int firmware, int after)
{
    QJsonObject box = defaultBox(firmware, "drop_records", QJsonObject {{"after", after}, {"count", 1}});
    QJsonArray line = box.value("dmx").toArray();
    for (int i = 0; i < line.size(); ++i) {
        QJsonObject model = line.at(i).toObject();
        if (model.value("model").toString() != "rdm_responder")
            continue;
        model.insert("sensors",
            QJsonArray {
                QJsonObject {{"type", 0}, {"unit", 1}, {"prefix", 1}, {"value", 21}, {"description", "Temp"}},
                QJsonObject {
                    {"type", 1}, {"unit", 2}, {"prefix", 2}, {"value", 2400}, {"description", "Supply"}}});
        line.replace(i, model);
    }
    box.insert("dmx", line);
    QJsonObject bench = qmtest::defaultBench();
    bench.insert("boxes", QJsonArray {box});
    return bench;
}

struct LostRecord
{
    int firmware;
    int after;
    // The GET whose answer the record was (asked again), where a row pins it.
    const char* hits;
};

std::ostream& operator<<(std::ostream& out, const LostRecord& row)
{
    return out << "fw" << row.firmware << "_after_" << row.after;
}

class SensorsAtALostRecord : public ::testing::TestWithParam<LostRecord>
{
};

// One record lost while an RDM search reads the responder: each sensor is
// listed with the unit, scale and name of its definition (the definition
// asked again like any GET), or the driver is named as found but not read;
// never a sensor value on a wrong scale.
TEST_P(SensorsAtALostRecord, EachSensorHasItsDefinitionOrTheDriverIsNamedUnread)
{
    const LostRecord& row = GetParam();
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(
        service.startServingOnBench(port, QJsonDocument(twoSensorBench(row.firmware, row.after)).toJson()))
        << service.standardError().toStdString();
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
    const int universe = row.firmware == 21 ? found.eventBox : found.quietBox;
    ASSERT_GT(universe, 0);

    const QJsonObject reply = qmtest::rpcCall(
        port, "universe.search", QJsonObject {{"universe_id", universe}, {"search_protocol", "rdm"}});
    std::string outcome = "listed";
    if (reply.contains("result")) {
        int device = 0;
        for (const QJsonValue& element : reply.value("result").toArray()) {
            if (element.toObject().value("unique_id_string").toString() == RdmDriver)
                device = element.toObject().value("device_id").toInt();
        }
        ASSERT_GT(device, 0) << text(reply);
        const struct
        {
            const char* pid;
            const char* name;
            const char* unit;
            double value; // E1.20: the reading times ten to the prefix's power
        } sensors[] = {{"sensor_value_1", "Sensor value 1 : Temperature (Temp)", "&degC", 21 * 0.1},
            {"sensor_value_2", "Sensor value 2 : Voltage (Supply)", "V", 2400 * 0.01}};
        for (const auto& sensor : sensors) {
            const QJsonObject got = qmtest::rpcCall(
                port, "device.param.get", QJsonObject {{"device_id", device}, {"pid", sensor.pid}})
                                        .value("result")
                                        .toObject();
            EXPECT_EQ(got.value("display_name").toString(), QLatin1String(sensor.name)) << text(got);
            EXPECT_EQ(got.value("unit").toString(), QLatin1String(sensor.unit)) << text(got);
            EXPECT_DOUBLE_EQ(got.value("value").toDouble(), sensor.value) << text(got);
        }
    } else {
        const QString message = reply.value("error").toObject().value("message").toString();
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("Search of universe %1 \"DMX\" failed: ").arg(universe)))
            << text(reply);
        EXPECT_TRUE(
            message.contains(QStringLiteral("found but could not be read (unique id %1)").arg(RdmDriver)))
            << text(reply);
        outcome = "unread, named";
    }
    if (row.hits) {
        EXPECT_TRUE(service.log().contains(QStringLiteral("%1 of %2 failed").arg(row.hits, RdmDriver)))
            << "the lost record missed " << row.hits;
    }
    std::cout << "[ outcome  ] " << outcome << std::endl;
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(GlitchSearchFaults, SensorsAtALostRecord,
    ::testing::Values(LostRecord {21, 6, "DEVICE_INFO"}, LostRecord {21, 7, nullptr},
        LostRecord {21, 8, "SENSOR_DEFINITION 0"}, LostRecord {21, 10, "SENSOR_DEFINITION 1"},
        LostRecord {15, 11, nullptr}),
    [](const ::testing::TestParamInfo<LostRecord>& info) {
        return "fw" + std::to_string(info.param.firmware) + "_after_" + std::to_string(info.param.after);
    });

// Silence at the Wystrel probe is also what a driver without Wystrel gives:
// the probe is asked once more. The default line's RDM driver, whose Wystrel
// side is silent once, is listed as what it is (its product, profile and raw
// interfaces); silent twice, it is listed as an RDM driver.
TEST(GlitchSearchFaults, AWystrelDriverSilentOnceAtTheProbeIsListedAsWhatItIs)
{
    for (const auto& [firmware, silences] : {std::pair {21, 1}, std::pair {15, 1}, std::pair {21, 2}}) {
        SCOPED_TRACE("fw" + std::to_string(firmware) + ", silent " + std::to_string(silences));
        QJsonObject box = qmtest::defaultBoxOfFirmware(firmware);
        QJsonArray line = box.value("dmx").toArray();
        QJsonObject driver = line.at(0).toObject();
        ASSERT_EQ(driver.value("uid").toString(), "0x00A1B2C3");
        driver.insert("faults", QJsonObject {{"silent", silences}});
        line.replace(0, driver);
        box.insert("dmx", line);
        QJsonObject bench = qmtest::defaultBench();
        bench.insert("boxes", QJsonArray {box});
        ServiceProcess service;
        const int port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
            << service.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
        const int universe = firmware == 21 ? found.eventBox : found.quietBox;
        ASSERT_GT(universe, 0);

        const QJsonObject reply = qmtest::rpcCall(
            port, "universe.search", QJsonObject {{"universe_id", universe}, {"search_protocol", "rdm"}});
        const QJsonArray devices = reply.value("result").toArray();
        ASSERT_EQ(devices.size(), 1) << text(reply);
        const QJsonObject device = devices.at(0).toObject();
        EXPECT_EQ(device.value("unique_id_string").toString(), RdmDriver) << text(reply);
        const bool wystrel = silences < 2;
        EXPECT_EQ(device.value("device_name").toString() != QStringLiteral("Simulated LED driver"), wystrel)
            << text(reply);
        EXPECT_EQ(!device.value("profile_type").toString().isEmpty(), wystrel) << text(reply);
        EXPECT_EQ(
            device.value("raw_parameter_interfaces").toArray().contains(QStringLiteral("presmonde")), wystrel)
            << text(reply);
        EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
        EXPECT_EQ(service.waitForExit(60000), 0);
    }
}

// the "dv1_device" mode (the older box keeps its mode in its controller's RAM),
// the given one with a fault.
QJsonObject dorvaneBench(int faultyFirmware, const char* fault, const QJsonObject& when)
{
    QJsonObject bench = qmtest::defaultBench();
    QJsonArray boxes;
    for (int firmware : {21, 15}) {
        QJsonObject box = defaultBox(firmware, firmware == faultyFirmware ? fault : nullptr, when);
        if (firmware < 16) {
            box.remove("capabilities");
            box.insert("dorvane_ram", QJsonObject {{"16", 4}});
        }
        boxes.append(box);
    }
    bench.insert("boxes", boxes);
    return bench;
}

struct DorvaneGlitch
{
    Glitch glitch;
    bool byType; // "interface_type" "dorvane", else the faulty box's "universe_id"
};

std::ostream& operator<<(std::ostream& out, const DorvaneGlitch& row)
{
    return out << row.glitch.name << (row.byType ? "_by_type" : "_by_id");
}

std::vector<DorvaneGlitch> dorvaneGlitches()
{
    std::vector<DorvaneGlitch> rows;
    for (const Glitch& glitch : glitches({0, 10, 30}, 8, {6, 14}, {2})) {
        for (bool byType : {true, false})
            rows.push_back({glitch, byType});
    }
    return rows;
}

class DorvaneSearchAtAGlitch : public ::testing::TestWithParam<DorvaneGlitch>
{
};

// Failed polls or lost records while a box's Dorvane mode, connection status
// or driver is read: the search answers the driver on the port, or names the
// failure (an error for the named universe, a warning entry by type); never
// success without the driver.
TEST_P(DorvaneSearchAtAGlitch, TheDriverIsListedOrTheFailureNamed)
{
    const Glitch& glitch = GetParam().glitch;
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port,
        QJsonDocument(dorvaneBench(glitch.firmware, glitch.fault,
                          QJsonObject {{"after", glitch.after}, {"count", glitch.count}}))
            .toJson()))
        << service.standardError().toStdString();
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dorvane");
    const int universe = glitch.firmware == 21 ? found.eventBox : found.quietBox;
    const int other = glitch.firmware == 21 ? found.quietBox : found.eventBox;
    ASSERT_GT(universe, 0);
    ASSERT_GT(other, 0);
    const QString failed = QStringLiteral("Search of universe %1 \"Dorvane\" failed: ").arg(universe);

    std::string outcome = "listed";
    if (GetParam().byType) {
        const QJsonObject reply = qmtest::rpcCall(port, "universe.search", QJsonObject {{"interface_type", "dorvane"}});
        ASSERT_TRUE(reply.contains("result")) << text(reply);
        QMap<int, int> drivers;
        int warnings = 0;
        for (const QJsonValue& element : reply.value("result").toArray()) {
            const QJsonObject entry = element.toObject();
            if (entry.contains("warning")) {
                EXPECT_TRUE(entry.value("warning").toString().startsWith(failed)) << text(reply);
                ++warnings;
            } else if (entry.value("device_name").toString() == QStringLiteral("K3408 Dorvane 40W")) {
                ++drivers[entry.value("universe_id").toInt()];
            }
        }
        // The box without the fault answers its driver in any case.
        EXPECT_EQ(drivers.value(other), 1) << text(reply);
        EXPECT_EQ(drivers.value(universe) + warnings, 1) << text(reply);
        if (warnings)
            outcome = "warning";
    } else {
        const QJsonObject reply
            = qmtest::rpcCall(port, "universe.search", QJsonObject {{"universe_id", universe}});
        if (reply.contains("result")) {
            const QJsonArray devices = reply.value("result").toArray();
            ASSERT_EQ(devices.size(), 1) << text(reply);
            EXPECT_EQ(devices.at(0).toObject().value("device_name").toString(), QStringLiteral("K3408 Dorvane 40W"))
                << text(reply);
        } else {
            EXPECT_TRUE(reply.value("error").toObject().value("message").toString().contains(failed)) << text(reply);
            outcome = "error";
        }
    }
    std::cout << "[ outcome  ] " << outcome << std::endl;
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(GlitchSearchFaults, DorvaneSearchAtAGlitch, ::testing::ValuesIn(dorvaneGlitches()),
    [](const ::testing::TestParamInfo<DorvaneGlitch>& info) {
        return info.param.glitch.name + (info.param.byType ? "_by_type" : "_by_id");
    });

} // namespace
