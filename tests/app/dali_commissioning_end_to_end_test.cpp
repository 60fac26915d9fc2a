#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <iostream>

using qmtest::ServiceProcess;

namespace {

constexpr int GearCount = 64;

// Finds the bench's one box: the id of its DALI universe, or -1.
int daliUniverseOfTheOneBox(int port)
{
    const QJsonArray boxes
        = qmtest::rpcCallText(port, "universe.search", R"({"interface_type": "usb"})").value("result").toArray();
    if (boxes.size() != 1)
        return -1;
    for (const QJsonValue& child : boxes.first().toObject().value("child_universes").toArray()) {
        if (child.toObject().value("interface_type").toString() == "dali")
            return child.toObject().value("universe_id").toInt();
    }
    return -1;
}

// 64 gear without short addresses on a box whose host runs its monitor thread
// late now and then (up to 300 ms after one request in 50): the step search a
// commissioning client runs must find every one of them, whatever the host did.
class DaliCommissioningUnderLoad : public ::testing::TestWithParam<int>
{
protected:
    QByteArray bench(int seed) const
    {
        QJsonArray gear;
        for (int i = 0; i < GearCount; ++i)
            gear.append(QJsonObject {{"model", "dali_gear"}, {"random_seed", 1000 * seed + i}});
        const QJsonObject box {{"serial", 1}, {"firmware", 21}, {"dali", gear},
            {"monitor_hold_back", QJsonObject {{"one_in", 50}, {"max_ms", 300}, {"seed", seed}}}};
        return QJsonDocument(QJsonObject {{"boxes", QJsonArray {box}}}).toJson();
    }

    QJsonObject call(const std::string& method, const QString& params)
    {
        return qmtest::rpcCallText(port, method, params.toStdString());
    }

    QJsonObject step(int universe, const char* name) { return qmtest::searchStep(port, universe, name); }

    ServiceProcess service;
    int port = 0;
};

TEST_P(DaliCommissioningUnderLoad, StepSearchFindsEveryGear)
{
    port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, bench(GetParam())))
        << service.standardError().toStdString();

    const int universe = daliUniverseOfTheOneBox(port);
    ASSERT_GT(universe, 0);

    ASSERT_TRUE(step(universe, "initialise_all").contains("result"));
    QSet<QString> names;
    QStringList warnings;
    // The client's loop: "search_single" until it answers nothing.
    for (int request = 0; request < 2 * GearCount; ++request) {
        const QJsonObject reply = step(universe, "search_single");
        ASSERT_TRUE(reply.contains("result")) << QJsonDocument(reply).toJson().toStdString();
        int found = 0;
        for (const QJsonValue& entry : reply.value("result").toArray()) {
            const QJsonObject object = entry.toObject();
            if (object.contains("warning")) {
                warnings << object.value("warning").toString();
                continue;
            }
            names.insert(object.value("device_name").toString());
            ++found;
        }
        if (found == 0)
            break;
    }
    ASSERT_TRUE(step(universe, "end_search").contains("result"));
    EXPECT_EQ(names.size(), GearCount) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_FALSE(service.log().contains("reported nothing on a DALI query"));
    EXPECT_TRUE(call("application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

INSTANTIATE_TEST_SUITE_P(TenSearches, DaliCommissioningUnderLoad, ::testing::Range(1, 11));

// One fault of the box at a chosen moment of a step search on the older box
// (firmware 15) with 18 gear: a failed monitor poll (an I/O error) or two
// lost records. The client asks "search_single" again after an error, as
// README says; every gear is found once, and no short address answers
// without a device for it.
struct BoxFault
{
    const char* name;
    const char* key; // "fail_polls" or "drop_records"
    int after;
    int count;
    // Records are counted in bus order, polls in time: only the records'
    // moment is sure to fall on an exchange.
    bool surelyFails;
};

class DaliCommissioningAfterAFailedExchange : public ::testing::TestWithParam<BoxFault>
{ };

TEST_P(DaliCommissioningAfterAFailedExchange, FindsEveryGearOnce)
{
    constexpr int Gear = 18;
    const BoxFault fault = GetParam();
    QJsonArray gear;
    for (int i = 0; i < Gear; ++i)
        gear.append(QJsonObject {{"model", "dali_gear"}, {"random_seed", 500 + i}});
    const QJsonObject box {{"serial", 2}, {"firmware", 15}, {"dali", gear},
        {fault.key, QJsonObject {{"after", fault.after}, {"count", fault.count}}}};
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(
        port, QJsonDocument(QJsonObject {{"boxes", QJsonArray {box}}}).toJson()))
        << service.standardError().toStdString();
    const int universe = daliUniverseOfTheOneBox(port);
    ASSERT_GT(universe, 0);

    QStringList errors;
    QStringList warnings;
    QSet<QString> names;
    // One step as the client sends it: again after an error, a few times at most.
    const auto ask = [&](const char* name) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            const QJsonObject reply = qmtest::searchStep(port, universe, name);
            if (reply.contains("result"))
                return reply.value("result").toArray();
            errors << QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        }
        ADD_FAILURE() << name << " kept failing: " << errors.join('\n').toStdString();
        return QJsonArray();
    };
    ask("initialise_all");
    for (int request = 0; request < 2 * Gear + 4; ++request) {
        int found = 0;
        for (const QJsonValue& entry : ask("search_single")) {
            const QJsonObject object = entry.toObject();
            if (object.contains("warning")) {
                warnings << object.value("warning").toString();
                continue;
            }
            EXPECT_FALSE(names.contains(object.value("device_name").toString()))
                << object.value("device_name").toString().toStdString();
            names.insert(object.value("device_name").toString());
            ++found;
        }
        if (found == 0)
            break;
    }
    ask("end_search");
    std::cout << "[ figures  ] " << fault.name << ": " << names.size() << " of " << Gear << " found, "
              << errors.size() << " failed steps" << std::endl;
    if (fault.surelyFails) {
        EXPECT_GE(errors.size(), 1); // the lost records were a COMPARE's
    }
    EXPECT_EQ(names.size(), Gear) << errors.join('\n').toStdString() << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    // Every short address that answers has its device: asked one by one, the
    // addresses without one (the search hands them out from 0 on) find nothing.
    for (int shortAddress = 0; shortAddress <= Gear + 1; ++shortAddress) {
        const QByteArray name = "query_" + QByteArray::number(shortAddress);
        const QJsonObject reply = qmtest::searchStep(port, universe, name.constData());
        EXPECT_EQ(reply.value("result").toArray().size(), 0) << QJsonDocument(reply).toJson().toStdString();
    }
    EXPECT_TRUE(qmtest::rpcCallText(port, "application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0) << service.standardError().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(FailedExchanges, DaliCommissioningAfterAFailedExchange,
    ::testing::Values(BoxFault {"a failed poll", "fail_polls", 2000, 1, false},
        BoxFault {"two lost records", "drop_records", 300, 2, true}),
    [](const ::testing::TestParamInfo<BoxFault>& info) {
        return std::string(info.param.key) + "_after_" + std::to_string(info.param.after);
    });

} // namespace
