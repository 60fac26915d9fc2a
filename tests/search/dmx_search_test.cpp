#include "core/itf_error.h"
#include "dmx/sim_rdm_responder.h"
#include "dmx/sim_wystrel_driver.h"
#include "log_capture.h"
#include "protocol/wystrel/wystrel_packet.h"
#include "search/dmx_search.h"
#include "search/rdm_search_result.h"
#include "search/search_options.h"
#include "search/search_results.h"
#include "search/wystrel_search.h"
#include "search/wystrel_search_result.h"
#include "sim_bus_dmx_interface.h"
#include "universes/dmx_universe.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <sstream>

using namespace tarvesk;
using search::SearchOptions;
using sim::SimRdmResponder;
using sim::SimWystrelDriver;

namespace {

// A DMX universe whose line reaches simulated responders and drivers directly.
struct DmxBench
{
    DmxBench()
        : line(new test::SimBusDmxInterface())
        , universe(std::make_unique<universes::DmxUniverse>(QStringLiteral("DMX"), line))
    { }

    std::shared_ptr<SimWystrelDriver> driver(quint32 uid, int skipPosition)
    {
        SimWystrelDriver::Config config;
        config.identity.uid = uid;
        config.skipPosition = skipPosition;
        auto made = std::make_shared<SimWystrelDriver>(config);
        line->add(made);
        return made;
    }

    std::shared_ptr<SimRdmResponder> responder(quint64 uid)
    {
        SimRdmResponder::Config config;
        config.uid = uid;
        auto made = std::make_shared<SimRdmResponder>(config);
        line->add(made);
        return made;
    }

    struct Found
    {
        int status = 0;
        QStringList results; // "rdm <uid text>" or "wystrel <uid> @<skip count>"
        QList<unsigned> uids;
        QStringList warnings;
    };

    Found search(QList<SearchOptions::SearchProtocol> protocols, bool subdevices)
    {
        SearchOptions options(SearchOptions::ALL, protocols, subdevices);
        search::SearchResults results;
        Found found;
        // The search engine writes each range to standard output.
        std::stringstream quiet;
        std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
        found.status = universe->getSearcher()->search(&options, &results);
        std::cout.rdbuf(out);
        found.warnings = results.warnings();
        for (search::SearchResult* result : results) {
            found.uids << result->getUID();
            if (auto* rdm = dynamic_cast<search::RdmSearchResult*>(result))
                found.results << QStringLiteral("rdm ") + rdm->getUidText();
            else if (auto* wy = dynamic_cast<search::WystrelSearchResult*>(result))
                found.results << QStringLiteral("wystrel %1 @%2")
                                     .arg(wy->getUID(), 8, 16, QLatin1Char('0'))
                                     .arg(wy->getSkipCount());
        }
        EXPECT_EQ(protocols, options.getSearchProtocols()); // the caller's options stay as given
        return found;
    }

    test::SimBusDmxInterface* line; // owned by the universe
    std::unique_ptr<universes::DmxUniverse> universe;
};

TEST(DmxSearch, ProtocolsDecideWhichSearchesRunAndADriverOnBothIsListedOnce)
{
    const struct
    {
        const char* name;
        QList<SearchOptions::SearchProtocol> protocols;
        bool subdevices;
        int status;
        QStringList results;
    } rows[] = {
        {"none: both", {}, false, 0, {"rdm 7e2b:80a1b2c3"}},
        {"none, sub-devices", {}, true, 0, {"rdm 7e2b:80a1b2c3", "wystrel 00000777 @1"}},
        {"rdm", {SearchOptions::RDM}, true, 0, {"rdm 7e2b:80a1b2c3"}},
        {"wystrel", {SearchOptions::WYSTREL}, true, 0, {"wystrel 80a1b2c3 @0", "wystrel 00000777 @1"}},
        {"wystrel then rdm", {SearchOptions::WYSTREL, SearchOptions::RDM}, false, 0, {"rdm 7e2b:80a1b2c3"}},
        {"dali only", {SearchOptions::DALI}, true, core::ITF_ERR_UNSUPPORTED_FEATURE, {}},
    };
    for (const auto& row : rows) {
        DmxBench bench;
        bench.responder(0x7E2B80A1B2C3ull); // the same driver's RDM side
        bench.driver(0x80A1B2C3, 0);
        bench.driver(0x777, 1);
        const DmxBench::Found found = bench.search(row.protocols, row.subdevices);
        EXPECT_EQ(found.status, row.status) << row.name;
        EXPECT_EQ(found.results, row.results) << row.name;
    }
}

// The line's frames fail to go out (the box fails its polls): a discovery that
// never heard the line answers the failure, not an empty list; one that heard
// it after a failure answers what it found.
TEST(DmxSearch, ADiscoveryThatNeverHeardTheLineAnswersTheFailure)
{
    const struct
    {
        const char* name;
        int failedSends;
        bool responder;
        int status;
        QStringList results;
        QStringList warnings; // the failure names the discovery's step
    } rows[] = {
        {"calm", 0, true, 0, {"rdm 7e2b:00a1b2c3"}, {}},
        {"the first attempt fails", 2, true, 0, {"rdm 7e2b:00a1b2c3"}, {}},
        {"every frame fails", 1000, true, core::ITF_ERR_TRANSFER, {},
            {"The RDM discovery's DISC_UNIQUE_BRANCH request failed 15 times"}},
        {"a silent line after a failure", 2, false, 0, {}, {}},
    };
    for (const auto& row : rows) {
        for (const auto& protocols : {QList<SearchOptions::SearchProtocol> {SearchOptions::RDM},
                 QList<SearchOptions::SearchProtocol> {}}) {
            SCOPED_TRACE(testing::Message() << row.name << ", protocols " << protocols.size());
            DmxBench bench;
            if (row.responder)
                bench.responder(0x7E2B00A1B2C3);
            bench.line->failNextSends = row.failedSends;
            const DmxBench::Found found = bench.search(protocols, false);
            EXPECT_EQ(found.status, row.status);
            EXPECT_EQ(found.results, row.results);
            EXPECT_EQ(found.warnings, row.warnings);
        }
    }
}

TEST(DmxSearch, RdmIdentityIsTheFullDeviceId)
{
    DmxBench bench;
    bench.responder(0x12348000ABCDull);
    const DmxBench::Found found = bench.search({SearchOptions::RDM}, false);
    EXPECT_EQ(found.results, QStringList {"rdm 1234:8000abcd"});
    EXPECT_EQ(found.uids, QList<unsigned> {0x8000ABCDu});

    for (const auto& [text, uid] : {std::pair<const char*, unsigned> {"7e2b:ffffffff", 0xFFFFFFFFu},
             {"00000042", 0x42u}, {"7e2b:xyz", 0u}}) {
        EXPECT_EQ(search::RdmSearchResult(nullptr, QLatin1String(text)).getUID(), uid) << text;
    }
    EXPECT_TRUE(search::RdmSearchResult(nullptr, QStringLiteral("7e2b:00000001")).isTarveskDevice());
    EXPECT_FALSE(search::RdmSearchResult(nullptr, QStringLiteral("1234:00000001")).isTarveskDevice());
}

// Responders whose discovery answers collide: the box records a frame error
// for each, which is no silent line. The search answers the collision (the
// range is not split) without a list, and the Wystrel search does not run.
// One responder whose every answer is garbled is no collision: the search
// answers that its answer could not be read. One garbled answer among clean
// ones is no failure.
TEST(DmxSearch, CollidingOrGarbledRespondersAreAnErrorSayingWhich)
{
    const QString collision = search::DmxSearch::CollisionWarning;
    const QString garbled = search::DmxSearch::GarbledWarning;
    const struct
    {
        const char* name;
        int responders;
        int garbledAnswers; // of the first responder, the others answer clean
        int status;
        QStringList results;
        int frames;
        QString warning;
    } rows[] = {
        {"two collide", 2, 0, core::ITF_ERR_PACKET_FRAME, {}, 3 * 5 * 2, collision},
        {"three collide", 3, 0, core::ITF_ERR_PACKET_FRAME, {}, 3 * 5 * 2, collision},
        {"two collide, one garbled", 2, sim::SimDriverFaults::Forever, core::ITF_ERR_PACKET_FRAME, {},
            3 * 5 * 2, collision},
        {"one, garbled for ever", 1, sim::SimDriverFaults::Forever, core::ITF_ERR_PACKET_CHECKSUM, {},
            3 * 5 * 2, garbled},
        {"one, garbled once", 1, 1, 0, {"rdm 7e2b:00000001", "wystrel 00000055 @0"}, 2 * 2 + 1, {}},
        {"none", 0, 0, 0, {"wystrel 00000055 @0"}, 3 * 5 * 2 + 1, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DmxBench bench;
        for (int i = 0; i < row.responders; ++i)
            bench.responder(0x7E2B00000001ull + quint64(i))->faults().badChecksum
                = i == 0 ? row.garbledAnswers : 0;
        bench.driver(0x55, 0);
        const DmxBench::Found found = bench.search({}, false);
        EXPECT_EQ(found.status, row.status);
        EXPECT_EQ(found.results, row.results);
        EXPECT_EQ(found.warnings, row.warning.isEmpty() ? QStringList() : QStringList {row.warning});
        EXPECT_EQ(bench.line->frames, row.frames);
    }
}

// The RDM and the Wystrel searches each log what they found themselves.
TEST(DmxSearch, EachProtocolLogsTheDriversItFound)
{
    DmxBench bench;
    bench.responder(0x7E2B00000001ull);
    bench.driver(0x55, 0);
    test::LogCapture log;
    EXPECT_EQ(bench.search({}, false).results.size(), 2);
    EXPECT_EQ(log.count(QStringLiteral("Found 1 devices (RDM)")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Found 1 devices (Wystrel)")), 1)
        << log.messages().join(QLatin1Char('\n')).toStdString();
}

// A send that fails during the RDM search (the first un-mute) is a warning
// naming the command and the error; the search goes on and finds the responder.
TEST(DmxSearch, AFailedRdmSendIsLoggedByItsCommandsName)
{
    DmxBench bench;
    bench.responder(0x7E2B00000001ull);
    bench.line->failNextSends = 1;
    test::LogCapture log;
    const DmxBench::Found found = bench.search({SearchOptions::RDM}, false);
    EXPECT_EQ(found.results, QStringList {"rdm 7e2b:00000001"});
    const QString expected = QStringLiteral("Sending RDM command E120_DISC_UN_MUTE failed: ")
        + core::itfErrorToString(core::ITF_ERR_TRANSFER);
    EXPECT_EQ(log.count(expected), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    for (const test::LogCapture::Entry& entry : log.entries()) {
        if (entry.message.contains(QStringLiteral("Sending RDM command"))) {
            EXPECT_EQ(entry.type, QtWarningMsg);
        }
    }
}

TEST(DmxSearch, WystrelChainsEndAtTheFirstSilentSkipCount)
{
    for (int k : {1, 3, 8}) {
        DmxBench bench;
        for (int i = 0; i < k; ++i)
            bench.driver(quint32(0x100 + i), i);
        const DmxBench::Found found = bench.search({SearchOptions::WYSTREL}, true);
        ASSERT_EQ(found.results.size(), k) << k;
        EXPECT_EQ(found.results.last(),
            QStringLiteral("wystrel %1 @%2").arg(0x100 + k - 1, 8, 16, QLatin1Char('0')).arg(k - 1));
        EXPECT_EQ(bench.search({SearchOptions::WYSTREL}, false).results.size(), 1) << k;
    }

    DmxBench silent;
    silent.driver(0x1, 0)->faults().silent = sim::SimDriverFaults::Forever;
    silent.driver(0x2, 1);
    EXPECT_TRUE(silent.search({SearchOptions::WYSTREL}, true).results.isEmpty());
}

// A skip count where a driver was heard but not read (two drivers answered at
// once, or its answer stays garbled) is no end of the chain: the drivers from
// there on are unknown. The request is asked again (a garbled answer may be a
// disturbance), and where that does not help the search answers an error
// naming the skip count, never the shorter list.
TEST(DmxSearch, AWystrelSkipCountHeardButNotReadIsAnErrorNamingIt)
{
    constexpr int Tries = 1 + search::WystrelSearch::MaxRetries;
    const QString twoAt
        = QStringLiteral("Several Wystrel drivers answered the GUID request at skip count %1 at once");
    const QString garbledAt = QStringLiteral("The GUID answer at skip count %1 could not be read (garbled)");
    const struct
    {
        const char* name;
        QList<int> skipPositions; // of the drivers
        int garbled;              // answers of the driver at skip count 1 (the last one listed)
        bool subdevices;
        int status;
        QString warning;
        int results;
    } rows[] = {
        {"two at 0", {0, 0}, 0, false, core::ITF_ERR_PACKET_FRAME, twoAt.arg(0), 0},
        {"two at 0, sub-devices", {0, 0, 1}, 0, true, core::ITF_ERR_PACKET_FRAME, twoAt.arg(0), 0},
        {"two at 1", {0, 1, 1}, 0, true, core::ITF_ERR_PACKET_FRAME, twoAt.arg(1), 1},
        {"two at 1, sub-devices off", {0, 1, 1}, 0, false, 0, {}, 1},
        {"garbled for ever at 1", {0, 2, 1}, sim::SimDriverFaults::Forever, true,
            core::ITF_ERR_PACKET_CHECKSUM, garbledAt.arg(1), 1},
        {"garbled at 1 as often as asked", {0, 2, 1}, Tries, true, core::ITF_ERR_PACKET_CHECKSUM,
            garbledAt.arg(1), 1},
        {"garbled at 1, mended by the last retry", {0, 2, 1}, Tries - 1, true, 0, {}, 3},
        {"garbled once at 0", {1, 0}, 1, true, 0, {}, 2},
    };
    for (const auto& row : rows) {
        for (const auto& protocols : {QList<SearchOptions::SearchProtocol> {SearchOptions::WYSTREL},
                 QList<SearchOptions::SearchProtocol> {}}) {
            SCOPED_TRACE(testing::Message() << row.name << ", protocols " << protocols.size());
            DmxBench bench;
            for (int i = 0; i < row.skipPositions.size(); ++i) {
                auto driver = bench.driver(quint32(0x100 + i), row.skipPositions.at(i));
                if (i == row.skipPositions.size() - 1)
                    driver->faults().badChecksum = row.garbled;
            }
            const DmxBench::Found found = bench.search(protocols, row.subdevices);
            EXPECT_EQ(found.status, row.status);
            EXPECT_EQ(found.warnings, row.warning.isEmpty() ? QStringList() : QStringList {row.warning});
            EXPECT_EQ(found.results.size(), row.results);
        }
    }
}

// Drivers at skip counts 0, 1 and 2; the GUID requests at one skip count fail
// a number of times before they reach the line (a loss, a failed poll, an
// exchange in doubt). A clean silence ends the chain; a failed request settles
// nothing: it is asked again, up to MaxRetries times, and where it keeps
// failing the search answers its status, never the shorter list. The next
// search finds every driver again.
TEST(DmxSearch, AWystrelRequestThatFailsIsAskedAgainAndTheSearchAnswersAFailureThatStays)
{
    constexpr int Tries = 1 + search::WystrelSearch::MaxRetries;
    const struct
    {
        const char* name;
        int skipCount; // whose requests fail
        int failures;
        int failure;
        int status;
        QStringList results;
        int requests;    // GUID requests that reached the line or failed
        QString warning; // what the search says of the failed skip count
    } rows[] = {
        {"calm: skip count 3 unanswered ends the chain", -1, 0, 0, 0, {"@0", "@1", "@2"}, 4, {}},
        {"skip count 1 lost once", 1, 1, core::ITF_ERR_TIMEOUT, 0, {"@0", "@1", "@2"}, 5, {}},
        {"skip count 1 mended by the last retry", 1, Tries - 1, core::ITF_ERR_IO, 0, {"@0", "@1", "@2"},
            4 + Tries - 1, {}},
        {"skip count 1 stays in doubt", 1, Tries, core::ITF_ERR_PACKET_NOT_ANSWER,
            core::ITF_ERR_PACKET_NOT_ANSWER, {"@0"}, 1 + Tries,
            "The GUID request at skip count 1 was in doubt 4 times: the box's records could not show whose "
            "answer came"},
        {"skip count 0 keeps failing", 0, Tries, core::ITF_ERR_IO, core::ITF_ERR_IO, {}, Tries,
            "The GUID request at skip count 0 failed 4 times"},
        {"the closing request keeps failing", 3, Tries, core::ITF_ERR_TIMEOUT, core::ITF_ERR_TIMEOUT,
            {"@0", "@1", "@2"}, 3 + Tries, "The GUID request at skip count 3 failed 4 times"},
    };
    for (const auto& row : rows) {
        for (const auto& protocols : {QList<SearchOptions::SearchProtocol> {SearchOptions::WYSTREL},
                 QList<SearchOptions::SearchProtocol> {}}) {
            SCOPED_TRACE(testing::Message() << row.name << ", protocols " << protocols.size());
            DmxBench bench;
            for (int i = 0; i < 3; ++i)
                bench.driver(quint32(0x100 + i), i);
            int requests = 0;
            int failures = row.failures;
            bench.line->failWith = [&](const QByteArray& frame) {
                const proto::WystrelPacket packet(
                    reinterpret_cast<const unsigned char*>(frame.constData()), frame.size());
                if (quint8(frame.at(0)) != proto::WystrelPacket::StartCode || !packet.cmd_isGUID())
                    return 0;
                ++requests;
                if (packet.getSkipCount() != row.skipCount || failures == 0)
                    return 0;
                --failures;
                return row.failure;
            };
            const DmxBench::Found found = bench.search(protocols, true);
            EXPECT_EQ(found.status, row.status);
            QStringList skipCounts;
            for (const QString& result : found.results)
                skipCounts << result.section(QLatin1Char(' '), -1);
            EXPECT_EQ(skipCounts, row.results);
            EXPECT_EQ(requests, row.requests);
            EXPECT_EQ(found.warnings, row.warning.isEmpty() ? QStringList() : QStringList {row.warning});

            bench.line->failWith = nullptr;
            const DmxBench::Found again = bench.search(protocols, true);
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(again.results.size(), 3);
        }
    }
}

// The skip count is 8 bits: every one of them is asked, the driver at 255
// too, and a full chain ends there.
TEST(DmxSearch, AFullChainOf256DriversIsListedWhole)
{
    DmxBench bench;
    for (int i = 0; i <= 255; ++i)
        bench.driver(quint32(0x1000 + i), i);
    const DmxBench::Found found = bench.search({SearchOptions::WYSTREL}, true);
    EXPECT_EQ(found.status, 0);
    ASSERT_EQ(found.results.size(), 256);
    EXPECT_EQ(found.results.last(), QStringLiteral("wystrel %1 @255").arg(0x1000 + 255, 8, 16, QLatin1Char('0')));
    EXPECT_EQ(bench.line->frames, 256);
}

} // namespace
