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

// A bench of one box with `gear` DALI gear (random seeds from `firstSeed`)
// and one fault of its own ("fail_polls" or "drop_records").
QByteArray benchOfOneFaultyBox(
    int serial, int firmware, int gear, int firstSeed, const char* fault, int after, int count)
{
    QJsonArray gears;
    for (int i = 0; i < gear; ++i)
        gears.append(QJsonObject {{"model", "dali_gear"}, {"random_seed", firstSeed + i}});
    const QJsonObject box {{"serial", serial}, {"firmware", firmware}, {"dali", gears},
        {fault, QJsonObject {{"after", after}, {"count", count}}}};
    return QJsonDocument(QJsonObject {{"boxes", QJsonArray {box}}}).toJson();
}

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
// (firmware 15) with 18 or 64 gear: a failed monitor poll (an I/O error) or
// two lost records. The client asks "search_single" again after an error, as
// README says; every gear is found once, at the short addresses of a calm
// search (none burnt on a gear that never answered its check), nothing is
// warned about, and no short address answers without a device for it. Lost
// records may also hide a COMPARE's answer behind a "no reply": the search
// must find the gear it passed over all the same.
struct BoxFault
{
    const char* name;
    const char* key; // "fail_polls" or "drop_records"
    int after;
    int count;
    // Records are counted in bus order, polls in time: only the records'
    // moment is sure to fall on an exchange.
    bool surelyFails;
    int gear = 18;
};

class DaliCommissioningAfterAFailedExchange : public ::testing::TestWithParam<BoxFault>
{ };

TEST_P(DaliCommissioningAfterAFailedExchange, FindsEveryGearOnce)
{
    const BoxFault fault = GetParam();
    const int Gear = fault.gear;
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(
        port, benchOfOneFaultyBox(2, 15, Gear, 500, fault.key, fault.after, fault.count)))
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
    for (const QJsonValue& entry : ask("end_search"))
        names.insert(entry.toObject().value("device_name").toString());
    QSet<QString> calm;
    for (int shortAddress = 0; shortAddress < Gear; ++shortAddress)
        calm.insert(QStringLiteral("DALI short %1 device").arg(shortAddress));
    std::cout << "[ figures  ] " << fault.name << ": " << names.size() << " of " << Gear << " found, "
              << errors.size() << " failed steps" << std::endl;
    if (fault.surelyFails) {
        EXPECT_GE(errors.size(), 1); // the lost records were a COMPARE's
    }
    EXPECT_EQ(names.size(), Gear) << errors.join('\n').toStdString() << warnings.join('\n').toStdString();
    // At the short addresses of a calm search: none burnt, none left out.
    EXPECT_TRUE((calm - names).isEmpty()) << QStringList((calm - names).values()).join(", ").toStdString();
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

std::string boxFaultName(const ::testing::TestParamInfo<BoxFault>& info)
{
    return std::to_string(info.param.gear) + "_gear_" + info.param.key + "_after_"
        + std::to_string(info.param.after);
}

INSTANTIATE_TEST_SUITE_P(FailedExchanges, DaliCommissioningAfterAFailedExchange,
    ::testing::Values(BoxFault {"a failed poll", "fail_polls", 2000, 1, false},
        BoxFault {"two lost records", "drop_records", 300, 2, true},
        // Whether this loss fails a step or hides an answer behind a "no reply", no gear is lost.
        BoxFault {"two lost records", "drop_records", 800, 2, false}),
    boxFaultName);

// Each takes a minute and a half of bus time: ctest runs them as entries of their own.
INSTANTIATE_TEST_SUITE_P(SixtyFourGear, DaliCommissioningAfterAFailedExchange,
    ::testing::Values(BoxFault {"two lost records", "drop_records", 800, 2, false, 64},
        BoxFault {"two lost records", "drop_records", 1200, 2, false, 64},
        BoxFault {"two lost records", "drop_records", 2000, 2, false, 64}),
    boxFaultName);

// A client that sends "end_search" at its first error, on a box of firmware 21
// (time-out events) and one of firmware 15, with 4 gear: one failed poll or
// two lost records at one moment of the search. Afterwards every short address
// that answers belongs to a device the client was given, by a step or by
// "end_search": a gear addressed without one would never be found again by
// "initialise_new".
struct StopMoment
{
    int firmware;
    const char* key;
    int after;
    int count;
};

class DaliCommissioningEndedAtTheFirstError : public ::testing::TestWithParam<StopMoment>
{ };

TEST_P(DaliCommissioningEndedAtTheFirstError, LeavesNoGearAddressedWithoutADevice)
{
    constexpr int Gear = 4;
    const StopMoment moment = GetParam();
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(
        port, benchOfOneFaultyBox(3, moment.firmware, Gear, 700, moment.key, moment.after, moment.count)))
        << service.standardError().toStdString();
    const int universe = daliUniverseOfTheOneBox(port);
    ASSERT_GT(universe, 0);

    QSet<QString> names;
    QStringList warnings;
    // Devices and warnings of a reply; false for an error.
    const auto take = [&](const QJsonObject& reply) {
        for (const QJsonValue& entry : reply.value("result").toArray()) {
            const QJsonObject object = entry.toObject();
            if (object.contains("warning"))
                warnings << object.value("warning").toString();
            else
                names.insert(object.value("device_name").toString());
        }
        return reply.contains("result");
    };
    if (take(qmtest::searchStep(port, universe, "initialise_all"))) {
        for (int request = 0; request < 2 * Gear + 2; ++request) {
            const QJsonObject reply = qmtest::searchStep(port, universe, "search_single");
            if (!take(reply) || reply.value("result").toArray().isEmpty())
                break;
        }
    }
    // "end_search" is sent again while it fails (the fault is over soon).
    bool ended = false;
    for (int attempt = 0; attempt < 3 && !ended; ++attempt)
        ended = take(qmtest::searchStep(port, universe, "end_search"));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    // Asked one by one, the short addresses without a device find nothing.
    for (int shortAddress = 0; shortAddress <= Gear; ++shortAddress) {
        const QByteArray name = "query_" + QByteArray::number(shortAddress);
        const QJsonObject reply = qmtest::searchStep(port, universe, name.constData());
        EXPECT_EQ(reply.value("result").toArray().size(), 0)
            << name.constData() << " (reported: " << QStringList(names.values()).join(", ").toStdString()
            << ")\n"
            << QJsonDocument(reply).toJson().toStdString();
    }
    EXPECT_TRUE(qmtest::rpcCallText(port, "application.quit", "{}").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0) << service.standardError().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Moments, DaliCommissioningEndedAtTheFirstError,
    ::testing::Values(StopMoment {21, "fail_polls", 68, 1}, StopMoment {21, "fail_polls", 90, 1},
        StopMoment {21, "fail_polls", 110, 1}, StopMoment {21, "fail_polls", 145, 1},
        StopMoment {21, "drop_records", 90, 2}, StopMoment {21, "drop_records", 120, 2},
        StopMoment {15, "fail_polls", 152, 1}, StopMoment {15, "fail_polls", 160, 1},
        StopMoment {15, "fail_polls", 166, 1}, StopMoment {15, "drop_records", 78, 2},
        StopMoment {15, "drop_records", 110, 2}, StopMoment {15, "drop_records", 174, 2},
        StopMoment {21, "drop_records", 89, 2}, StopMoment {15, "fail_polls", 159, 1},
        StopMoment {15, "drop_records", 82, 2}),
    [](const ::testing::TestParamInfo<StopMoment>& info) {
        return "firmware_" + std::to_string(info.param.firmware) + "_" + info.param.key + "_after_"
            + std::to_string(info.param.after);
    });

} // namespace
