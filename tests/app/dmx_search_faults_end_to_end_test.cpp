#include "box_universes.h"
#include "full_frame_output.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using qmtest::ServiceProcess;

namespace {

const QStringList BothDrivers {"7e2b:00a1b2c3", "00a1b2c4"};
const QStringList WystrelDrivers {"00a1b2c3", "00a1b2c4"};

std::string text(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QStringList uniqueIds(const QJsonArray& devices)
{
    QStringList ids;
    for (const QJsonValue& device : devices)
        ids << device.toObject().value("unique_id_string").toString();
    return ids;
}

// The default bench's newer box, with its line (an RDM driver that also speaks
// Wystrel, a Wystrel driver behind it at skip count 1), made a box of the
// given firmware, with a fault of the box ("drop_records", "fail_polls").
QJsonObject boxWithTheDefaultLine(int firmware, const QJsonObject& faults)
{
    QJsonObject box = qmtest::defaultBoxOfFirmware(firmware);
    for (auto it = faults.begin(); it != faults.end(); ++it)
        box.insert(it.key(), it.value());
    return box;
}

// That box alone.
QByteArray defaultLineOn(int firmware, const QJsonObject& faults)
{
    QJsonObject bench = qmtest::defaultBench();
    bench.insert("boxes", QJsonArray {boxWithTheDefaultLine(firmware, faults)});
    return QJsonDocument(bench).toJson();
}

// One fault at one moment of a named search of the line with sub-devices.
struct Moment
{
    const char* name;
    int firmware;
    const char* fault; // "drop_records" or "fail_polls"
    int after;
    int count;
    const char* protocol; // "search_protocol", or null for both
    // The fault hits a GUID request: asked again, the search lists every driver.
    bool listsAll;
};

std::ostream& operator<<(std::ostream& out, const Moment& moment)
{
    return out << moment.name;
}

class DmxSearchAtAMomentOfAFault : public ::testing::TestWithParam<Moment>
{
protected:
    QJsonObject search(int universe)
    {
        QJsonObject params {{"universe_id", universe}, {"subdevices", true}};
        if (GetParam().protocol)
            params.insert("search_protocol", GetParam().protocol);
        return qmtest::rpcCall(port, "universe.search", params);
    }

    ServiceProcess service;
    int port = 0;
};

// Whatever exchange of the search the fault hits, the client gets both drivers
// or an error, never a shorter list as success; an error names the real cause
// (not the unknown parameter read at a guessed place), and the drivers the
// failed search had found are found again by the next one, once the fault is
// over. A record the box lost costs the exchange the wait for the box's
// records, logged as a warning, not as a fault of the service.
TEST_P(DmxSearchAtAMomentOfAFault, BothDriversOrAnError)
{
    const Moment& moment = GetParam();
    const QJsonObject fault {{"after", moment.after}, {"count", moment.count}};
    port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, defaultLineOn(moment.firmware, {{moment.fault, fault}})))
        << service.standardError().toStdString();
    int universe = 0;
    for (const QJsonValue& child :
        qmtest::rpcCall(port, "universe.search", QJsonObject {{"interface_type", "usb"}})
            .value("result")
            .toArray()
            .at(0)
            .toObject()
            .value("child_universes")
            .toArray()) {
        if (child.toObject().value("interface_type").toString() == "dmx")
            universe = child.toObject().value("universe_id").toInt();
    }
    ASSERT_GT(universe, 0);
    const QStringList all = moment.protocol ? WystrelDrivers : BothDrivers;

    const QJsonObject first = search(universe);
    if (moment.listsAll) {
        EXPECT_EQ(uniqueIds(first.value("result").toArray()), all) << text(first);
        EXPECT_TRUE(service.log().contains("GUID request at skip count")) << "the fault missed the requests";
    }
    if (first.contains("result")) {
        EXPECT_EQ(uniqueIds(first.value("result").toArray()), all) << text(first);
    } else {
        const QJsonObject error = first.value("error").toObject();
        EXPECT_EQ(error.value("code").toInt(), -32603) << text(first);
        const QString message = error.value("message").toString();
        EXPECT_TRUE(message.contains("Search of universe")) << text(first);
        EXPECT_FALSE(message.contains("Unsupported parameter")) << text(first);
        // Failed polls go on for a while (backing off), and while they are
        // out every exchange ends at once: the searches then fail as well.
        // Once a poll works, a search finds every driver.
        QJsonObject again;
        for (int search = 0; search < 5 && !again.contains("result"); ++search) {
            for (int wait = 0; wait < 6000 && !service.log().contains("USB monitor polls work again"); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            again = this->search(universe);
        }
        EXPECT_EQ(uniqueIds(again.value("result").toArray()), all) << text(again);
    }

    const QStringList lines = service.log().split('\n');
    for (const QString& line : lines) {
        if (line.contains("reported nothing on a DMX frame")) {
            EXPECT_TRUE(line.startsWith("logger.glog: WARN")) << line.toStdString();
        }
    }
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// The search's own records on the line come first (the discovery, the GUID
// requests at skip counts 0, 1 and 2), then the reads of the drivers found.
// The firmware-15 box losing three records after 4 or 6 is the form in which
// a search listed the RDM driver alone. Failed polls are counted from the
// start of the service: their moments move with the host's pace.
INSTANTIATE_TEST_SUITE_P(DmxSearchFaults, DmxSearchAtAMomentOfAFault,
    ::testing::Values(Moment {"fw15_drop3_after_0", 15, "drop_records", 0, 3, nullptr, false},
        Moment {"fw15_drop3_after_2", 15, "drop_records", 2, 3, nullptr, false},
        Moment {"fw15_drop3_after_3", 15, "drop_records", 3, 3, nullptr, false},
        Moment {"fw15_drop3_after_4", 15, "drop_records", 4, 3, nullptr, true},
        Moment {"fw15_drop3_after_5", 15, "drop_records", 5, 3, nullptr, false},
        Moment {"fw15_drop3_after_6", 15, "drop_records", 6, 3, nullptr, true},
        Moment {"fw15_drop3_after_7", 15, "drop_records", 7, 3, nullptr, false},
        Moment {"fw15_drop3_after_9", 15, "drop_records", 9, 3, nullptr, false},
        Moment {"fw15_drop3_after_29", 15, "drop_records", 29, 3, nullptr, false},
        Moment {"fw21_drop1_after_4", 21, "drop_records", 4, 1, nullptr, true},
        Moment {"fw21_drop1_after_6", 21, "drop_records", 6, 1, nullptr, true},
        Moment {"fw21_drop3_after_3", 21, "drop_records", 3, 3, nullptr, false},
        Moment {"fw21_drop3_after_4", 21, "drop_records", 4, 3, nullptr, true},
        Moment {"fw21_drop3_after_6", 21, "drop_records", 6, 3, nullptr, true},
        Moment {"fw21_wystrel_fail8_after_2", 21, "fail_polls", 2, 8, "wystrel", false},
        Moment {"fw21_wystrel_fail8_after_10", 21, "fail_polls", 10, 8, "wystrel", false},
        Moment {"fw15_wystrel_fail8_after_2", 15, "fail_polls", 2, 8, "wystrel", false},
        Moment {"fw15_wystrel_fail8_after_10", 15, "fail_polls", 10, 8, "wystrel", false}),
    [](const ::testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });

// Both boxes with the default line, one of them with a fault at a moment of
// the search of the DMX universes.
struct Failure
{
    std::string name;
    int faultedFirmware; // the box with the fault: 21 or 15
    const char* fault;   // "drop_records" or "fail_polls"
    int after;
    int count;
};

std::ostream& operator<<(std::ostream& out, const Failure& failure)
{
    return out << failure.name;
}

class SearchOfBothDmxUniverses : public ::testing::TestWithParam<Failure>
{
};

// A search of every DMX universe ("interface_type") keeps what the clean box's
// universe found and, for the faulted box's, lists every driver or names the
// universe in a {"warning": ...} that says why its search failed, never a
// shorter list or nothing at all as success; a search of the faulted universe
// by name lists every driver or answers that error. Beside DMX output to the
// faulted box's universe, as a client's show runs on.
TEST_P(SearchOfBothDmxUniverses, AFailedUniverseIsNamedBesideWhatTheOtherFound)
{
    const Failure& failure = GetParam();
    const QJsonObject fault {{"after", failure.after}, {"count", failure.count}};
    const bool onNewer = failure.faultedFirmware == 21;
    QJsonObject bench = qmtest::defaultBench();
    bench.insert("boxes",
        QJsonArray {
            boxWithTheDefaultLine(21, onNewer ? QJsonObject {{failure.fault, fault}} : QJsonObject {}),
            boxWithTheDefaultLine(15, onNewer ? QJsonObject {} : QJsonObject {{failure.fault, fault}})});
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, QJsonDocument(bench).toJson()))
        << service.standardError().toStdString();
    const qmtest::BoxUniverses found = qmtest::searchBoxUniverses(port, "dmx");
    ASSERT_EQ(found.boxes, 2);
    const int faulted = onNewer ? found.eventBox : found.quietBox;
    const int clean = onNewer ? found.quietBox : found.eventBox;
    ASSERT_GT(faulted, 0);
    ASSERT_GT(clean, 0);
    const QString failed = QStringLiteral("Search of universe %1 \"DMX\" failed: ").arg(faulted);

    qmtest::FullFrameOutput output(port, faulted);
    QJsonObject params {{"interface_type", "dmx"}, {"subdevices", true}, {"search_protocol", "wystrel"}};
    const QJsonObject byType = qmtest::rpcCall(port, "universe.search", params);
    ASSERT_TRUE(byType.contains("result")) << text(byType); // the clean universe did not fail
    QStringList ofFaulted;
    QStringList ofClean;
    QStringList warnings;
    for (const QJsonValue& element : byType.value("result").toArray()) {
        const QJsonObject object = element.toObject();
        if (object.contains("warning"))
            warnings << object.value("warning").toString();
        else if (object.value("universe_id").toInt() == faulted)
            ofFaulted << object.value("unique_id_string").toString();
        else if (object.value("universe_id").toInt() == clean)
            ofClean << object.value("unique_id_string").toString();
    }
    EXPECT_EQ(ofClean, WystrelDrivers) << text(byType);
    // A search that failed lists none of its drivers and says so once; one
    // that found drivers it could not read lists those it could read and
    // names each of the others.
    const bool listsAll = ofFaulted == WystrelDrivers;
    if (listsAll) {
        EXPECT_TRUE(warnings.isEmpty()) << text(byType);
    } else {
        ASSERT_FALSE(warnings.isEmpty()) << text(byType);
        QStringList named;
        for (const QString& warning : warnings) {
            EXPECT_TRUE(warning.startsWith(failed)) << text(byType);
            for (const QString& id : WystrelDrivers) {
                if (warning.contains(QStringLiteral("could not be read (unique id %1)").arg(id)))
                    named << id;
            }
        }
        if (named.isEmpty()) {
            EXPECT_EQ(warnings.size(), 1) << text(byType);
            EXPECT_TRUE(ofFaulted.isEmpty()) << text(byType);
        } else {
            EXPECT_EQ(named.size(), warnings.size()) << text(byType);
            QStringList all = ofFaulted + named;
            all.sort();
            EXPECT_EQ(all, WystrelDrivers) << text(byType);
        }
    }

    params.remove("interface_type");
    params.insert("universe_id", faulted);
    const QJsonObject byName = qmtest::rpcCall(port, "universe.search", params);
    if (byName.contains("result")) {
        EXPECT_EQ(uniqueIds(byName.value("result").toArray()), WystrelDrivers) << text(byName);
    } else {
        EXPECT_EQ(byName.value("error").toObject().value("code").toInt(), -32603) << text(byName);
        EXPECT_TRUE(byName.value("error").toObject().value("message").toString().contains(failed))
            << text(byName);
    }
    // Which moments the fault hit a search at shows on the run's output.
    std::cout << "[ outcome  ] by type: "
              << (listsAll                     ? "listed"
                         : ofFaulted.isEmpty() ? "warning"
                                               : "some, warning")
              << ", by name: " << (byName.contains("result") ? "listed" : "error") << std::endl;
    output.stop();
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Failed polls are counted from the start of the service (their moments move
// with the host's pace), lost records from the box's first record.
std::vector<Failure> failures()
{
    std::vector<Failure> list;
    for (const char* fault : {"fail_polls", "drop_records"}) {
        const bool polls = std::string(fault) == "fail_polls";
        for (int firmware : {21, 15}) {
            for (int moment = 0; moment < 10; ++moment) {
                const int after = polls ? 10 * moment : 3 * moment;
                const int count = polls ? 8 : 3;
                list.push_back({"fw" + std::to_string(firmware) + "_" + fault + "_" + std::to_string(count)
                        + "_after_" + std::to_string(after),
                    firmware, fault, after, count});
            }
        }
    }
    return list;
}

INSTANTIATE_TEST_SUITE_P(DmxSearchFaults, SearchOfBothDmxUniverses, ::testing::ValuesIn(failures()),
    [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

} // namespace
