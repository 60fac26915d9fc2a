#include "bus_order_model.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tarvesk::test;

namespace {

// Scenarios from fixed seeds: the same bus orders on every run and machine
// (std::mt19937's output is fixed by the standard; only its raw words are used).
std::vector<uint8_t> scenarioBytes(uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(64 + random() % 700);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random() >> 24);
    return bytes;
}

// Seeds whose bus orders break the oracle on today's service code, kept out
// of the seeded run (and of the regression rows) until the faults they show
// are fixed (their bytes go in fuzz/open/bus_order_fuzzer as seed-<n>; the
// fuzz target replays them), each with what its first violation is.
enum KeptApartWhy {
    // A copy made before the request, where no pass placed it so (a box
    // opened anew, a monitor that stalled at the start of a feed).
    MadeBeforeTheMomentUnplaced,
    // "No answer" from a copy made before the moment, the only record the
    // box kept of that time: its records after it and ours lost last.
    NoAnswerFromACopyBeforeTheMoment,
};

const std::map<uint32_t, KeptApartWhy> keptApart {
    {1290, NoAnswerFromACopyBeforeTheMoment},
    {4132485, MadeBeforeTheMomentUnplaced},
};

struct SeededRun
{
    busorder::Stats total;
    int failed = 0;
};

// Which seeds a run takes: 1..seeds, or as QM_BUS_ORDER_SEEDS says, "<last>"
// or "<first>-<last>" (a longer search on one's own machine, or a share of it
// per process); QM_BUS_ORDER_SEED=n that seed alone, whatever the count.
struct SeedRange
{
    uint32_t first = 1;
    uint32_t last = 0;
};

SeedRange seedRange(uint32_t seeds)
{
    const uint32_t only = uint32_t(qEnvironmentVariableIntValue("QM_BUS_ORDER_SEED"));
    if (only != 0)
        return {only, only};
    const QString wanted = qEnvironmentVariable("QM_BUS_ORDER_SEEDS");
    if (wanted.isEmpty())
        return {1, seeds};
    const QStringList ends = wanted.split(QLatin1Char('-'));
    bool firstOk = true;
    bool lastOk = true;
    const uint32_t first = ends.size() == 2 ? ends.front().toUInt(&firstOk) : 1;
    const uint32_t last = ends.back().toUInt(&lastOk);
    if (ends.size() > 2 || !firstOk || !lastOk || first == 0 || last < first) {
        ADD_FAILURE() << "QM_BUS_ORDER_SEEDS=" << wanted.toStdString() << ": give <last> or <first>-<last>";
        return {1, 0};
    }
    return {first, last};
}

// Runs the seeds, reports the first few orders that break the oracle (traced)
// and every other one with its first violation.
SeededRun runSeeds(const busorder::Features& given, uint32_t seeds)
{
    busorder::Features features = given;
    // The model's classes log warnings and debug lines by the hundred.
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    SeededRun run;
    busorder::Stats& total = run.total;
    // QM_BUS_ORDER_SEED=n runs that seed alone, its bus order printed whether or not it fails.
    const uint32_t only = uint32_t(qEnvironmentVariableIntValue("QM_BUS_ORDER_SEED"));
    const SeedRange range = seedRange(seeds);
    for (uint32_t seed = range.first; seed != 0 && seed <= range.last; ++seed) {
        if (only != 0 ? seed != only : keptApart.count(seed) > 0)
            continue;
        const std::vector<uint8_t> bytes = scenarioBytes(seed);
        const busorder::Outcome outcome = busorder::runScenario(bytes.data(), bytes.size(), features, only != 0);
        if (only != 0)
            std::printf("%s", outcome.trace.c_str());
        total.exchanges += outcome.stats.exchanges;
        total.values += outcome.stats.values;
        total.noAnswers += outcome.stats.noAnswers;
        total.errors += outcome.stats.errors;
        total.missed += outcome.stats.missed;
        total.memoryBytes += outcome.stats.memoryBytes;
        total.judged += outcome.stats.judged;
        total.undisturbed += outcome.stats.undisturbed;
        total.timed += outcome.stats.timed;
        if (!outcome.violations.empty() && ++run.failed > 3)
            ADD_FAILURE() << "seed " << seed << ": (" << outcome.violations.front().clause << ") "
                          << outcome.violations.front().what;
        else if (!outcome.violations.empty()) {
            const busorder::Outcome traced = busorder::runScenario(bytes.data(), bytes.size(), features, true);
            ADD_FAILURE() << "seed " << seed << ": (" << outcome.violations.front().clause << ") "
                          << outcome.violations.front().what << "\n"
                          << traced.trace;
        }
    }
    qInstallMessageHandler(previous);
    return run;
}

// Every exchange the model drives through the DALI ledger and the record index,
// in thousands of bus orders, passes the oracle: no record of another frame,
// memory bytes from our own selection, no false "no answer", no value where
// ownership cannot be shown, also where the box lost records beside our
// frames; nothing in doubt where nothing disturbed the bus; once a
// disturbance ended, the next exchanges answered right. Off (see
// busorder::Features): the orders that what the box reports cannot settle.
// The sums show the run reached every kind of verdict.
TEST(BusOrderProperty, SeededScenariosPassTheOracle)
{
    const SeededRun run = runSeeds(busorder::Features(), 1000);
    testing::Test::RecordProperty("kept_apart", int(keptApart.size()));
    const busorder::Stats& total = run.total;
    EXPECT_EQ(run.failed, 0);
    SCOPED_TRACE(testing::Message() << total.exchanges << " exchanges: " << total.values << " values, "
                                    << total.noAnswers << " without answer, " << total.errors << " errors, "
                                    << total.memoryBytes << " memory bytes, " << total.missed << " missed, "
                                    << total.undisturbed << " undisturbed, " << total.timed << " DMX verdicts timed");
    testing::Test::RecordProperty("exchanges", total.exchanges);
    testing::Test::RecordProperty("undisturbed", total.undisturbed);
    testing::Test::RecordProperty("timed", total.timed);
    testing::Test::RecordProperty("errors", total.errors);
    testing::Test::RecordProperty("without_answer", total.noAnswers);
    EXPECT_GT(total.values, 500);
    EXPECT_GT(total.noAnswers, 200);
    EXPECT_GT(total.errors, 200);
    EXPECT_GT(total.memoryBytes, 20);
    EXPECT_GT(total.undisturbed, 100);
    EXPECT_GT(total.judged, 100);
    EXPECT_GT(total.timed, 100);
}

// The same bus orders on a bus whose bit timing runs 10 % fast, and 10 %
// slow: every frame, ours, another master's and the gear's answers, keeps the
// wire that much less or more. The ledger's time tests allow for either.
TEST(BusOrderProperty, SeededScenariosOnAFastOrSlowBusPassTheOracle)
{
    for (const int wirePercent : {90, 110}) {
        busorder::Features features;
        features.wirePercent = wirePercent;
        const SeededRun run = runSeeds(features, 200);
        EXPECT_EQ(run.failed, 0) << wirePercent << " %";
        // The sums show the run reached values and "no answer" on that bus.
        EXPECT_GT(run.total.values, 5000) << wirePercent << " %";
        EXPECT_GT(run.total.noAnswers, 150) << wirePercent << " %";
    }
}

// Seeds whose bus orders broke the reply rule, one row for each form of it,
// run whatever range the seeded run covers.
TEST(BusOrderProperty, RegressionSeedsPassTheOracle)
{
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const struct
    {
        uint32_t seed;
        const char* form;
        bool quiet = false; // other masters keep 22 Te of quiet after our traffic
    } rows[] = {
        {4132485, "a copy right after a box opened anew, begun before our request"},
        {45, "a copy begun 2.5 ms before our request could reach the box, ended after it"},
        {402, "a copy after our request, before our last command went out; our records lost"},
        {12241, "a copy at our request, before our DTR1 went out; that echo lost"},
        {4018, "another master's one-byte frame 114 ms after our echo nobody answered"},
        {600, "another master's one-byte frame 8.8 s after our echo nobody answered"},
        {1290, "\"no answer\" from a copy begun before our request, after a stall at the start of a feed"},
        {4212406, "a copy made 3 s before our request, our echo and answer lost as the box's newest records, then a stall",
            true},
        {4200073, "a copy made inside a flood long before our request, our records lost as the box's newest", true},
        // (Right after our ENABLE DEVICE TYPE, where no other master may start
        // any more: the form is a ledger row now, and the seed a bus order of
        // other masters that keep their quiet time.)
        {845, "a copy of our device type's query between our ENABLE DEVICE TYPE and it", true},
        {16702,
            "a copy held behind our frames, our own echoes after it: only the copy and its answer are "
            "foreign"},
        {612, "a copy nothing places after a 10 s gap, then ours on a closing box, its closing record lost"},
        {8855, "another master's one-byte frame 33.6 ms after our echo, the two on chains of their own",
            true},
        {27775,
            "records held behind a frame the box lost, the first our later one-byte frame's byte, then our "
            "query's echo",
            true},
        {98516, "a copy of our query before our earlier frame's lost echo, held behind that frame", true},
        {46779, "another master's byte right after the echo of our awaited one-byte frame", true},
        {31871, "a memory read's answer settled by DMX records made later, no pass draining the box", true},
        {26613, "another master's copy of our READ MEMORY LOCATION answered before ours went on the bus", true},
        {768943, "another master's copy of our READ MEMORY LOCATION made before our request", true},
        {487913, "the same, the copy's answer a frame error", true},
        {459457, "our READ's own echo after a copy took it, taken by our next READ", true},
        {579555, "another master's copy of our device type's query right after our ENABLE DEVICE TYPE", true},
        {851602, "the same after our ENABLE DEVICE TYPE that the gear missed", true},
        {517604, "our query asked again after a copy took the first, on a box that closes our exchanges",
            true},
        {116149, "another master's frames ahead of the second copy of our frame sent twice", true},
        {166092,
            "a copy of our query, then a loss that may be our unsure frame's echo, held behind that frame",
            true},
        {760616, "the same, our query's records lost after its echo", true},
        {478938, "our query right behind our one-byte frame, sooner than its settling time after his answer",
            true},
        {2212370,
            "a copy of our query before our unsure frame went out, that frame's echo lost at the end of the "
            "records",
            true},
        {831561, "another master's one-byte frame between our ENABLE DEVICE TYPE and our device type's query",
            true},
        {2608301,
            "another master's byte taken for our one-byte frame's, its own right after, then our query's "
            "records placing that byte before our request",
            true},
        {1147123, "our frame sent twice, its first echo lost unshown, our memory read's records right behind",
            true},
        {3603598,
            "our frames' records lost unshown after a box opened anew, the next echo placed too loosely to "
            "tell whether it came before them",
            true},
        {3324673, "the same, another run of our frames", true},
        {3405097,
            "a loss shown by our DMX frame's record made before our frames went out, then a copy of our "
            "later query ahead of their echoes",
            true},
    };
    for (const auto& row : rows) {
        if (keptApart.count(row.seed) > 0)
            continue;
        // In the bus orders they were found in: other masters that may start
        // right after our traffic.
        busorder::Features found;
        found.otherMastersKeepQuiet = row.quiet;
        const std::vector<uint8_t> bytes = scenarioBytes(row.seed);
        const busorder::Outcome outcome = busorder::runScenario(bytes.data(), bytes.size(), found);
        if (!outcome.violations.empty())
            ADD_FAILURE() << "seed " << row.seed << " (" << row.form << "): (" << outcome.violations.front().clause
                          << ") " << outcome.violations.front().what;
    }
    qInstallMessageHandler(previous);
}

// The bus orders kept in the fuzz target's corpus (among them every
// counterexample it found) pass the oracle, both in the bus orders most were
// found in (other masters that may start right after our traffic) and in the
// fuzz target's own (other masters keep their quiet time): the same bytes make
// other orders there.
TEST(BusOrderProperty, TheFuzzCorpusPassesTheOracle)
{
    const QString source = qEnvironmentVariable("QM_SOURCE_DIR");
    if (source.isEmpty())
        GTEST_SKIP() << "QM_SOURCE_DIR is not set";
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QDir corpus(source + QStringLiteral("/fuzz/corpus/bus_order_fuzzer"));
    const QStringList names = corpus.entryList(QDir::Files);
    for (const bool quiet : {false, true}) {
        busorder::Features features;
        features.otherMastersKeepQuiet = quiet;
        for (const QString& name : names) {
            QFile file(corpus.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            const QByteArray bytes = file.readAll();
            const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
            const busorder::Outcome outcome = busorder::runScenario(data, size_t(bytes.size()), features);
            if (!outcome.violations.empty()) {
                ADD_FAILURE() << name.toStdString() << (quiet ? " (other masters keep quiet)" : "") << ": ("
                              << outcome.violations.front().clause << ") " << outcome.violations.front().what
                              << "\n"
                              << busorder::runScenario(data, size_t(bytes.size()), features, true).trace;
            }
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_GE(names.size(), 10);
}

} // namespace
