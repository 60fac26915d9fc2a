/*
 * Starts the service on simulated benches and checks what a search of the DMX line lists, how the
 * drivers' parameters read and write, and what a failed search says. A bench reaches the service
 * as a file named in its environment, so it is written before the start. A USB search then gives
 * the DMX universe's id, a search of that universe gives the device ids, and those go into the
 * parameter calls. The helpers share the port field, which must belong to a running service before
 * call() is used. The tests end by asking the service to quit and checking its exit code.
 */
#include "box_universes.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using qmtest::ServiceProcess;

namespace {

std::string text(const QJsonValue& value)
{
    // Arrays need their own branch, since toObject() on an array gives an empty object and the
    // failure message would show nothing of it.
    return value.isArray() ? QJsonDocument(value.toArray()).toJson().toStdString()
                           : QJsonDocument(value.toObject()).toJson().toStdString();
}

// The service on a bench, its DMX line searched and its drivers read over HTTP.
class DmxOverHttp : public ::testing::Test
{
protected:
    // The bench path goes into the environment first, because the process reads it from there once
    // launched. An ASSERT that fails here ends this helper only, not the test that called it.
    void start(const QString& benchPath)
    {
        service.environment().insert("QM_SIM_BENCH", benchPath);
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServing(port, {"-d"})) << service.standardError().toStdString();
    }

    void startOn(const QByteArray& bench)
    {
        QFile file(dir.filePath("bench.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bench);
        // Closed before the start, so that the buffered text is on disk when the other process
        // opens the file.
        file.close();
        start(file.fileName());
    }

    void startOnDefault()
    {
        // QM_SOURCE_DIR must be set for the test run; without it the path would begin at /sim.
        start(QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR")) + "/sim/benches/default.json");
    }

    QJsonObject call(const std::string& method, const QString& params)
    {
        return qmtest::rpcCallText(port, method, params.toStdString());
    }

    // The DMX universe of the first box found.
    int dmxUniverse()
    {
        // The boxes come with their child universes nested inside, so one USB search is enough to
        // find the line.
        const QJsonArray boxes
            = call("universe.search", R"({"interface_type": "usb"})").value("result").toArray();
        if (boxes.isEmpty())
            return -1;
        for (const QJsonValue& child : boxes.first().toObject().value("child_universes").toArray()) {
            if (child.toObject().value("interface_type").toString() == "dmx")
                return child.toObject().value("universe_id").toInt();
        }
        // Reached when the box has no DMX child. The tests ask for an id above 0, which also
        // catches the 0 that a reply without universe_id would give.
        return -1;
    }

    // The drivers found, each as its reply object.
    QJsonArray search(int universe, const QString& extra = QString())
    {
        // The extra text lands right behind the number, so it must be empty or start with a comma:
        // universe 5 with , "subdevices": true gives {"universe_id": 5, "subdevices": true}.
        const QJsonObject reply
            = call("universe.search", QStringLiteral(R"({"universe_id": %1%2})").arg(universe).arg(extra));
        EXPECT_TRUE(reply.contains("result")) << text(reply) << service.standardError().toStdString();
        // After an error this is an empty array, so a caller that compares ids fails as well.
        return reply.value("result").toArray();
    }

    QStringList uniqueIds(const QJsonArray& devices)
    {
        // The order of the reply is kept, so comparing with an expected list checks the order of
        // the drivers too.
        QStringList ids;
        for (const QJsonValue& device : devices)
            ids << device.toObject().value("unique_id_string").toString();
        return ids;
    }

    QJsonObject param(int device, const QString& pid)
    {
        // The whole reply is returned, because the tests look for a result in some cases and for
        // an error in others.
        return call(
            "device.param.get", QStringLiteral(R"({"device_id": %1, "pid": "%2"})").arg(device).arg(pid));
    }

    // Declared before the service so that it is destroyed after it: the bench file stays in place
    // as long as the process object lives.
    QTemporaryDir dir;
    ServiceProcess service;
    int port = 0;
};

TEST_F(DmxOverHttp, TheDefaultBenchLineByProtocolAndItsDriversParameters)
{
    startOnDefault();
    const int universe = dmxUniverse();
    ASSERT_GT(universe, 0);
    const struct
    {
        // The rows show two rules. The first driver answers both protocols and is listed once,
        // under its RDM id when RDM is searched and under the short id when only Wystrel is. The
        // second driver has no RDM side and appears only when subdevices are asked for and Wystrel
        // is searched.
        const char* extra;
        QStringList ids;
    } rows[] = {
        {"", {"7e2b:00a1b2c3"}},
        {R"(, "subdevices": true)", {"7e2b:00a1b2c3", "00a1b2c4"}},
        {R"(, "search_protocol": "RDM", "subdevices": true)", {"7e2b:00a1b2c3"}},
        {R"(, "search_protocol": "wystrel")", {"00a1b2c3"}},
        {R"(, "search_protocol": "wystrel", "subdevices": true)", {"00a1b2c3", "00a1b2c4"}},
        {R"(, "search_protocol": ["wystrel", "rdm"], "subdevices": true)", {"7e2b:00a1b2c3", "00a1b2c4"}},
    };
    // The rows run one after another on the same service, so drivers found by an earlier search
    // must not turn up in the list of a later, narrower one.
    for (const auto& row : rows)
        EXPECT_EQ(uniqueIds(search(universe, QLatin1String(row.extra))), row.ids) << row.extra;

    // Searched again with both protocols, so that the device ids used from here on belong to a
    // list holding both drivers.
    const QJsonArray devices = search(universe, R"(, "subdevices": true)");
    ASSERT_EQ(devices.size(), 2);
    const QJsonObject both = devices.at(0).toObject();
    const QJsonObject second = devices.at(1).toObject();
    for (const QJsonObject& device : {both, second}) {
        EXPECT_EQ(device.value("interface_type").toString(), "dmx");
        EXPECT_EQ(device.value("device_name").toString(), "Stagebar Wystrel 2CH");
        EXPECT_EQ(device.value("product_id").toInt(), 80);
        EXPECT_EQ(device.value("oem_id").toInt(), 3);
        EXPECT_EQ(device.value("revision").toString(), "276.0");
        QStringList interfaces;
        for (const QJsonValue& name : device.value("raw_parameter_interfaces").toArray())
            interfaces << name.toString();
        // Sorted because only the set of names is checked, not the order in which the service
        // gives them. The expected list is in alphabetical order for that reason.
        interfaces.sort();
        EXPECT_EQ(interfaces,
            QStringList({"nordhune1_ee", "nordhune1_ram", "nordhune2_ee", "nordhune2_ram", "presmonde"}));
    }

    // The RDM side of the first driver: its temperature sensor below zero, its label.
    const int first = both.value("device_id").toInt();
    const QJsonObject sensor = param(first, "sensor_value_1").value("result").toObject();
    // The raw reading is in tenths, so -55 becomes -5.5. A negative value also checks the sign:
    // the same 16 bits read as unsigned would be 65481.
    EXPECT_EQ(sensor.value("raw_value").toInt(), -55) << text(sensor);
    EXPECT_DOUBLE_EQ(sensor.value("value").toDouble(), -5.5);
    EXPECT_EQ(sensor.value("display_name").toString(), "Sensor value 1 : Temperature (Board temperature)");
    // The quotation marks are part of the value, so five letters come back as seven characters.
    EXPECT_EQ(param(first, "device_label").value("result").toObject().value("value").toString(), "\"Bench\"");
    EXPECT_EQ(param(first, "sensor_count").value("result").toObject().value("value").toInt(), 1);

    // The driver at skip count 1 through its memory.
    const int behind = second.value("device_id").toInt();
    // Both drivers sit on one line, so the write has to reach the right one. The two reads after
    // it show 17 on the driver written to and still 0 on the other.
    const QJsonObject set = call("device.param.set",
        QStringLiteral(R"({"device_id": %1, "pid": "dmx_start_address", "value": 17})").arg(behind));
    EXPECT_TRUE(set.contains("result")) << text(set);
    EXPECT_EQ(param(behind, "dmx_start_address").value("result").toObject().value("value").toInt(), 17);
    EXPECT_EQ(param(first, "dmx_start_address").value("result").toObject().value("value").toInt(), 0);
    EXPECT_TRUE(param(behind, "sensor_value_1").contains("error")); // an RDM parameter of the other driver

    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    // The exit code is checked so that a crash while shutting down fails the test, even when the
    // quit request itself was answered.
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Three RDM responders on one line, on both boxes: their discovery answers
// collide (the box records a frame error for each), which is no silent line.
// The search answers an error naming the collision, with and without the
// Wystrel search beside; the Wystrel search alone lists its driver, its chain
// ended by the silent driver at skip count 1.
TEST_F(DmxOverHttp, CollidingRdmRespondersAreAnErrorNamingTheCollision)
{
    // The three RDM uids differ only in their last digits. The Wystrel uid has its highest bit
    // set, so it must be handled as unsigned to be listed as 80a1b2c3.
    const QJsonArray line {QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00000001"}},
        QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00000002"}},
        QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00000003"}},
        QJsonObject {{"model", "wystrel_driver"}, {"uid", "0x80A1B2C3"}, {"version", 276}, {"product_id", 80},
            {"oem_id", 3}},
        QJsonObject {{"model", "wystrel_driver"}, {"uid", "0x00000005"}, {"skip_position", 1},
            {"faults", QJsonObject {{"silent", -1}}}}};
    // The same line hangs on two boxes with different firmware, so the checks below cover both
    // ways a box can report what it heard.
    const QJsonObject bench {{"boxes",
        QJsonArray {QJsonObject {{"serial", 1}, {"firmware", 21}, {"dmx", line}},
            QJsonObject {{"serial", 2}, {"firmware", 15}, {"release", "0x1810"}, {"dmx", line}}}}};
    startOn(QJsonDocument(bench).toJson());
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
    ASSERT_EQ(found.boxes, 2);
    for (int universe : {found.eventBox, found.quietBox}) {
        SCOPED_TRACE(universe);
        ASSERT_GT(universe, 0);
        // The first request names no protocol and so searches Wystrel as well; the drivers found
        // that way must not hide the RDM collision. The second asks for RDM alone.
        for (const char* extra : {R"(, "subdevices": true)", R"(, "search_protocol": "rdm")"}) {
            const QJsonObject reply = call(
                "universe.search", QStringLiteral(R"({"universe_id": %1%2})").arg(universe).arg(extra));
            const QJsonObject error = reply.value("error").toObject();
            // The JSON-RPC code for an internal error: the request was valid and the search itself
            // failed, unlike -32602 for bad parameters.
            EXPECT_EQ(error.value("code").toInt(), -32603) << extra << text(reply);
            EXPECT_TRUE(error.value("message").toString().contains("several RDM responders answered"))
                << text(reply);
        }
        // Run after the failed searches, which must not stop the service from searching the line
        // again. Subdevices are asked for, yet the list holds one id, because nothing answers at
        // skip count 1.
        EXPECT_EQ(uniqueIds(search(universe, R"(, "search_protocol": "wystrel", "subdevices": true)")),
            QStringList {"80a1b2c3"});
    }
    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Lines where the search heard a driver it could not read, on both boxes:
// two Wystrel drivers at one skip count (the box records a frame error), a
// Wystrel driver whose GUID answers are always garbled, one RDM responder
// whose every answer is garbled. Each search answers an error that says which
// (the skip count, a garbled answer rather than a collision), never a shorter
// list or an empty one as success.
TEST_F(DmxOverHttp, ADriverHeardButNotReadIsAnErrorSayingWhere)
{
    const auto wystrel = [](const char* uid, int skip, bool garbled = false) {
        QJsonObject driver {{"model", "wystrel_driver"}, {"uid", uid}, {"version", 276}, {"product_id", 80},
            {"oem_id", 3}, {"skip_position", skip}};
        // The count of -1 makes the fault last for every answer, so repeating the request cannot
        // bring a readable one.
        if (garbled)
            driver.insert("faults", QJsonObject {{"bad_checksum", -1}});
        return driver;
    };
    const struct
    {
        const char* name;
        QJsonArray line;
        // Only searches that get as far as the faulty driver are listed. For a fault at skip count
        // 1 they all ask for subdevices, since a search without them stops at the first driver.
        QStringList searches; // what follows "universe_id"
        const char* says;
    } rows[] = {
        {"two Wystrel drivers at skip count 0", {wystrel("0x80A1B2C3", 0), wystrel("0x00000005", 0)},
            {R"(, "search_protocol": "wystrel")", R"(, "search_protocol": "wystrel", "subdevices": true)",
                R"(, "subdevices": true)"},
            "Several Wystrel drivers answered the GUID request at skip count 0 at once"},
        {"two Wystrel drivers at skip count 1",
            {wystrel("0x80A1B2C3", 0), wystrel("0x00000005", 1), wystrel("0x00000006", 1)},
            {R"(, "search_protocol": "wystrel", "subdevices": true)", R"(, "subdevices": true)"},
            "Several Wystrel drivers answered the GUID request at skip count 1 at once"},
        {"garbled GUID answers at skip count 1", {wystrel("0x80A1B2C3", 0), wystrel("0x00000005", 1, true)},
            {R"(, "search_protocol": "wystrel", "subdevices": true)", R"(, "subdevices": true)"},
            "The GUID answer at skip count 1 could not be read (garbled)"},
        {"one RDM responder, garbled",
            {QJsonObject {{"model", "rdm_responder"}, {"uid", "0x7E2B00000001"},
                {"faults", QJsonObject {{"bad_checksum", -1}}}}},
            {R"(, "search_protocol": "rdm")", ""},
            "An RDM responder answered the discovery, but its answer could not be read (garbled)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QJsonObject bench {{"boxes",
            QJsonArray {QJsonObject {{"serial", 1}, {"firmware", 21}, {"dmx", row.line}},
                QJsonObject {{"serial", 2}, {"firmware", 15}, {"release", "0x1810"}, {"dmx", row.line}}}}};
        // A bench is fixed when the service starts, so each row gets a process of its own and the
        // fixture's service stays unused. The port field is overwritten so that call() reaches
        // this process.
        ServiceProcess rowService;
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(rowService.startServingOnBench(port, QJsonDocument(bench).toJson()))
            << rowService.standardError().toStdString();
        const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
        ASSERT_EQ(found.boxes, 2);
        for (int universe : {found.eventBox, found.quietBox}) {
            ASSERT_GT(universe, 0);
            for (const QString& extra : row.searches) {
                const QJsonObject reply = call(
                    "universe.search", QStringLiteral(R"({"universe_id": %1%2})").arg(universe).arg(extra));
                const QJsonObject error = reply.value("error").toObject();
                EXPECT_EQ(error.value("code").toInt(), -32603)
                    << universe << extra.toStdString() << text(reply);
                // The message must name the universe that was searched, so with two boxes on one
                // bench it is clear which line failed. For universe 5 it contains: Search of
                // universe 5 "DMX" failed.
                EXPECT_TRUE(error.value("message").toString().contains(
                    QStringLiteral("Search of universe %1 \"DMX\" failed: ").arg(universe)))
                    << text(reply);
                EXPECT_TRUE(error.value("message").toString().contains(row.says)) << text(reply);
                // The wording of the collision test above. It must not appear here, as none of
                // these lines has more than one RDM responder.
                EXPECT_FALSE(error.value("message").toString().contains("several RDM responders"))
                    << text(reply);
            }
        }
        EXPECT_TRUE(call("application.quit", "{}").contains("result"));
        // Waits for this process to end before the next row starts its own.
        EXPECT_EQ(rowService.waitForExit(60000), 0);
    }
}

TEST_F(DmxOverHttp, AnRdmOnlyResponderIsNamedByItsModelAndReadsItsSensorsLive)
{
    // The two sensors differ in sign, value and description, so a reply that mixed them up would
    // not match.
    startOn(R"({"timing": "instant", "boxes": [{"release": "0x2014", "firmware": 21, "subversion": 12,
        "capabilities": "0x22", "serial": 8, "dmx": [
        {"model": "rdm_responder", "uid": "0x1234F0000001", "model_description": "Fixture 9",
         "manufacturer_label": "Elsewhere", "sensors": [{"type": 1, "unit": 2, "prefix": 0, "value": -3,
         "description": "Rail"}, {"type": 0, "unit": 1, "prefix": 0, "value": 41, "description": "Case"}]}]}]})");
    const int universe = dmxUniverse();
    ASSERT_GT(universe, 0);
    const QJsonArray found = search(universe, R"(, "search_protocol": "rdm")");
    // The 48-bit uid is written as its upper 16 bits, a colon and the lower 32 bits, in lower
    // case. It is an ASSERT because everything below reads this one device.
    ASSERT_EQ(uniqueIds(found), QStringList {"1234:f0000001"});
    const QJsonObject device = found.at(0).toObject();
    EXPECT_EQ(device.value("device_name").toString(), "Fixture 9");
    EXPECT_EQ(device.value("manufacturer").toString(), "Elsewhere");
    // A responder found through RDM alone offers no memory to read, whereas the drivers of the
    // default bench, which also speak Wystrel, list five interfaces.
    EXPECT_TRUE(device.value("raw_parameter_interfaces").toArray().isEmpty());
    const int id = device.value("device_id").toInt();
    // With prefix 0 the value is the raw number unscaled, unlike the tenths on the default bench.
    EXPECT_EQ(param(id, "sensor_value_1").value("result").toObject().value("value").toInt(), -3);
    // Parameter names count sensors from 1, so sensor_value_2 is the second entry of the bench's
    // list, the one described as Case.
    EXPECT_EQ(param(id, "sensor_value_2").value("result").toObject().value("display_name").toString(),
        "Sensor value 2 : Temperature (Case)");
    EXPECT_EQ(param(id, "manufacturer_label").value("result").toObject().value("value").toString(),
        "\"Elsewhere\"");
    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

} // namespace
