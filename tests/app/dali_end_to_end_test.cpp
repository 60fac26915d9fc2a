/*
 * Checks commissioning and parameter access from outside, with the service running as a process of
 * its own on a simulated bench. A test first starts the service, which fixes the port that later
 * calls go to, then looks up the DALI universe and runs the step search on it. The device ids from
 * that search lead on to the parameter calls. Replies are judged as JSON, by their "result" or
 * "error" member, so that a refusal can be expected just like a success.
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

// The service on a bench, driven over HTTP as a client drives it.
class DaliOverHttp : public ::testing::Test
{
protected:
    void start(const QString& benchPath)
    {
        // The bench path has to be in the environment before startServing, as a process gets its
        // environment when it is launched.
        service.environment().insert("QM_SIM_BENCH", benchPath);
        port = qmtest::freeLoopbackPort();
        ASSERT_TRUE(service.startServing(port, {"-d"})) << service.standardError().toStdString();
    }

    // Writes the bench text to a file, because the service takes a path and not the JSON itself. A
    // failed ASSERT here or in start() leaves only that helper: the test body runs on.
    void startOn(const QByteArray& bench)
    {
        QFile file(dir.filePath("bench.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bench);
        // Closing flushes the buffered text, so the service finds the whole bench when it opens
        // the file.
        file.close();
        start(file.fileName());
    }

    QJsonObject call(const std::string& method, const QString& params)
    {
        return qmtest::rpcCallText(port, method, params.toStdString());
    }

    // The DALI universe of the first box found.
    int daliUniverse()
    {
        // When the search fails or finds no box, first() gives an undefined value, its child list
        // is empty and the result is -1, which the tests refuse with ASSERT_GT(universe, 0).
        const QJsonArray boxes
            = call("universe.search", R"({"interface_type": "usb"})").value("result").toArray();
        for (const QJsonValue& child : boxes.first().toObject().value("child_universes").toArray()) {
            if (child.toObject().value("interface_type").toString() == "dali")
                return child.toObject().value("universe_id").toInt();
        }
        return -1;
    }

    QJsonObject step(int universe, const char* name) { return qmtest::searchStep(port, universe, name); }

    // "initialise_all", "search_single" until it finds nothing, "end_search":
    // everything the steps answered, in order.
    QJsonArray commission(int universe)
    {
        QJsonArray all;
        EXPECT_TRUE(step(universe, "initialise_all").value("result").toArray().isEmpty());
        // Ten rounds are a ceiling against a search that never runs dry. With two gear found one
        // at a time, the third round is empty and ends the loop.
        for (int i = 0; i < 10; ++i) {
            const QJsonArray found = step(universe, "search_single").value("result").toArray();
            for (const QJsonValue& value : found)
                all.append(value);
            if (found.isEmpty())
                break;
        }
        EXPECT_TRUE(step(universe, "end_search").contains("result"));
        return all;
    }

    // Declared before the service, so destroyed after it: the directory with the bench file
    // outlives the service object.
    QTemporaryDir dir;
    ServiceProcess service;
    int port = 0;
};

TEST_F(DaliOverHttp, StepSearchOnTheDefaultBenchThenParameters)
{
    start(QString::fromLocal8Bit(qgetenv("QM_SOURCE_DIR")) + "/sim/benches/default.json");
    const int universe = daliUniverse();
    ASSERT_GT(universe, 0);
    const QJsonArray devices = commission(universe);
    ASSERT_EQ(devices.size(), 2) << QJsonDocument(devices).toJson().toStdString();
    QStringList names;
    QStringList revisions;
    for (const QJsonValue& device : devices) {
        names << device.toObject().value("device_name").toString();
        revisions << device.toObject().value("revision").toString();
    }
    // Names are compared in order, as short addresses are handed out from 0 on. The revision is
    // only looked for anywhere in the list, so it does not matter which gear was found first.
    EXPECT_EQ(names, QStringList({"DALI short 0 device", "DALI short 1 device"}));
    EXPECT_TRUE(revisions.contains("3.12"))
        << revisions.join(',').toStdString(); // the gear with firmware 3.12
    const int id = devices.first().toObject().value("device_id").toInt();

    const QJsonObject set = call("device.param.set",
        QStringLiteral(R"({"device_id": %1, "pid": "dali_102_power_on_level", "value": 120})").arg(id));
    EXPECT_EQ(set.value("result").toObject().value("value").toInt(), 120)
        << QJsonDocument(set).toJson().toStdString();
    const QJsonObject get = call(
        "device.param.get", QStringLiteral(R"({"device_id": %1, "pid": "dali_102_power_on_level"})").arg(id));
    // The 120 just set, read back in hex: 7 * 16 + 8 = 120.
    EXPECT_EQ(get.value("result").toObject().value("hex_value").toString(), "78");
    const QJsonObject list = call("device.param.list",
        QStringLiteral(
            R"({"device_id": %1, "access_level": "dev", "group_filter": {"groups": ["Memory bank 0"], "operation": "in"}})")
            .arg(id));
    EXPECT_EQ(list.value("result").toArray().size(), 8);
    // 999 does not fit the single byte of a DALI level. The call must fail, and the read after it
    // shows that the earlier 120 was left in place.
    const QJsonObject refused = call("device.param.set",
        QStringLiteral(R"({"device_id": %1, "pid": "dali_102_power_on_level", "value": 999})").arg(id));
    EXPECT_EQ(refused.value("error").toObject().value("code").toInt(), -32603);
    EXPECT_EQ(call("device.param.get",
                  QStringLiteral(R"({"device_id": %1, "pid": "dali_102_power_on_level"})").arg(id))
                  .value("result")
                  .toObject()
                  .value("value")
                  .toInt(),
        120);

    // Initialising again takes the addresses away: the devices go.
    EXPECT_TRUE(step(universe, "initialise_all").value("result").toArray().isEmpty());
    // Uses the id from before the second "initialise_all", which must no longer lead to a device.
    const QJsonObject gone
        = call("device.param.get", QStringLiteral(R"({"device_id": %1, "pid": "version"})").arg(id));
    EXPECT_EQ(gone.value("error").toObject().value("code").toInt(), -32603);
    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Another master's frame comes between our ENABLE DEVICE TYPE and every
// QUERY OPEN CIRCUIT of ours (on a box without time-out events): that
// parameter cannot be read. The parameter list is never short of it without
// an error that names it.
TEST_F(DaliOverHttp, AParameterListIsNeverShortWithoutAnErrorNamingWhatIsMissing)
{
    QJsonObject box = qmtest::defaultBoxOfFirmware(15);
    // insert() replaces the DALI devices the default box may have. The master waits for the bytes
    // 0x01, 0xF3, where 0x01 is a command to short address 0 (0 * 2 + 1). That still fits after
    // commissioning, since the only gear is given address 0 again.
    box.insert("dali",
        QJsonArray {QJsonObject {{"model", "dali_gear"}, {"short_address", 0}},
            QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0x7F, 0x90}}, {"period_ms", 1},
                {"ahead_of", QJsonArray {0x01, 0xF3}}}});
    startOn(QJsonDocument(QJsonObject {{"boxes", QJsonArray {box}}}).toJson());
    const int universe = daliUniverse();
    ASSERT_GT(universe, 0);
    const QJsonArray devices = commission(universe);
    ASSERT_EQ(devices.size(), 1) << QJsonDocument(devices).toJson().toStdString();
    const int id = devices.first().toObject().value("device_id").toInt();
    const QJsonObject list
        = call("device.param.list", QStringLiteral(R"({"device_id": %1, "access_level": "dev"})").arg(id));
    // Either outcome passes: the parameter is in the list, or the error message names it. An error
    // reply has no "result", so the loop then runs over nothing and the message decides.
    bool listed = false;
    for (const QJsonValue& parameter : list.value("result").toArray())
        listed = listed || parameter.toObject().value("pid").toString() == "dali_207_open_circuit";
    const QString message = list.value("error").toObject().value("message").toString();
    EXPECT_TRUE(listed || message.contains("dali_207_open_circuit"))
        << QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Two boxes in one run: on the first, one of two gear answers late and only the other may become a
// device; on the second, the bus has no supply and the very first step must fail.
TEST_F(DaliOverHttp, ALateAnswererIsNotTakenForAnotherAndABusWithoutSupplyIsAnError)
{
    startOn(R"({"boxes": [
        {"serial": 1, "dali": [{"model": "dali_gear", "random_seed": 3},
                               {"model": "dali_gear", "random_seed": 4, "answer_late": true}]},
        {"serial": 2, "dali": [{"model": "dali_gear", "bus_supply": false}]}]})");
    const QJsonArray boxes
        = call("universe.search", R"({"interface_type": "usb"})").value("result").toArray();
    ASSERT_EQ(boxes.size(), 2);
    // Filled in the order the search lists the boxes, which the checks below take to be the
    // bench's order. An entry stays -1 if its box shows no DALI universe.
    int universes[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        for (const QJsonValue& child : boxes[i].toObject().value("child_universes").toArray()) {
            if (child.toObject().value("interface_type").toString() == "dali")
                universes[i] = child.toObject().value("universe_id").toInt();
        }
    }
    const QJsonArray found = commission(universes[0]);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().toObject().value("device_name").toString(), "DALI short 0 device");
    // Asking the short addresses again adds no second device for address 0.
    const QJsonObject present = call("universe.search",
        QStringLiteral(R"({"universe_id": %1, "search_method": "existing"})").arg(universes[0]));
    EXPECT_TRUE(present.value("result").toArray().isEmpty());

    const QJsonObject noSupply = step(universes[1], "initialise_all");
    EXPECT_EQ(noSupply.value("error").toObject().value("code").toInt(), -32603);
    // The text is checked too, because a refused parameter value gives the same code, -32603, and
    // the code alone would not show that the supply was the cause.
    EXPECT_TRUE(noSupply.value("error").toObject().value("message").toString().contains(
        "\"DALI\" failed: Transfer failed. The DALI bus has no supply"))
        << QJsonDocument(noSupply).toJson().toStdString();
}

} // namespace
