#include "core/interface_type.h"
#include "dali/sim_dali_bus.h"
#include "search/dali_search.h"
#include "search/dali_search_result.h"
#include "search/search_options.h"
#include "search/search_results.h"
#include "sim_bus_dali_interface.h"
#include "universes/dali_universe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

using namespace tarvesk;
using search::SearchOptions;
using sim::SimDaliGear;
using sim::SimDaliGearConfig;

namespace {

// A DALI universe whose interface is wired straight to a simulated bus.
struct DaliBench
{
    DaliBench()
    {
        itf = new test::SimBusDaliInterface(bus);
        itf->addCapability(core::ITF_CAP_DALI_REPLY_SUPPORT);
        universe = std::make_unique<universes::DaliUniverse>(QStringLiteral("DALI"), itf);
    }

    SimDaliGear& add(SimDaliGearConfig config)
    {
        bus.addGear(std::make_shared<SimDaliGear>(config));
        return bus.gear(bus.gearCount() - 1);
    }

    struct Step
    {
        int status = 0;
        std::vector<int> addresses;
        QStringList warnings;
        qint64 frames = 0;
    };

    Step step(const QString& name)
    {
        SearchOptions options(SearchOptions::STEP, {}, false);
        options.setSearchStepName(name);
        search::SearchResults results;
        const qint64 before = bus.forwardFrames();
        // The engine writes each found range to standard output.
        std::stringstream quiet;
        std::streambuf* out = std::cout.rdbuf(quiet.rdbuf());
        Step step;
        step.status = universe->getSearcher()->search(&options, &results);
        std::cout.rdbuf(out);
        for (search::SearchResult* result : results)
            step.addresses.push_back(static_cast<search::DaliSearchResult*>(result)->getAddress());
        step.warnings = results.warnings();
        step.frames = bus.forwardFrames() - before;
        return step;
    }

    // Searched as a client does: "initialise_all", "search_single" until one
    // finds nothing, "end_search".
    Step searchAll(int maxSteps = 100)
    {
        Step all = step(QStringLiteral("initialise_all"));
        for (int i = 0; i < maxSteps; ++i) {
            const Step single = step(QStringLiteral("search_single"));
            EXPECT_LE(single.frames, search::DaliSearch::MaxFramesPerStep + 64);
            EXPECT_EQ(single.status, 0);
            all.addresses.insert(all.addresses.end(), single.addresses.begin(), single.addresses.end());
            all.warnings << single.warnings;
            if (single.addresses.empty())
                break;
        }
        all.status = step(QStringLiteral("end_search")).status;
        return all;
    }

    sim::SimDaliBus bus;
    test::SimBusDaliInterface* itf = nullptr; // the universe's
    std::unique_ptr<universes::DaliUniverse> universe;
};

// Each reported address is a short address held by exactly one gear, reported
// once; no gear holds a short address that was not reported.
void expectEachReportedGearHoldsItsAddressAlone(DaliBench& bench, const std::vector<int>& addresses)
{
    std::map<int, int> holders;
    for (int i = 0; i < bench.bus.gearCount(); ++i) {
        if (bench.bus.gear(i).shortAddress() >= 0)
            ++holders[bench.bus.gear(i).shortAddress()];
    }
    std::set<int> reported;
    for (int address : addresses) {
        EXPECT_TRUE(reported.insert(address).second) << address;
        EXPECT_EQ(holders[(address - 1) / 2], 1) << address;
    }
    for (const auto& [shortAddress, count] : holders)
        EXPECT_TRUE(reported.count(shortAddress * 2 + 1)) << shortAddress;
}

SimDaliGearConfig gear(quint32 seed)
{
    SimDaliGearConfig config;
    config.randomSeed = seed;
    return config;
}

SimDaliGearConfig fixed(quint32 seed, quint32 address)
{
    SimDaliGearConfig config = gear(seed);
    config.fixedRandomAddress = address;
    return config;
}

// A bench of `count` gear, random seeds 1 to count.
std::unique_ptr<DaliBench> benchOfGear(int count)
{
    auto bench = std::make_unique<DaliBench>();
    for (int i = 1; i <= count; ++i)
        bench->add(gear(quint32(i)));
    return bench;
}

// How many exchanges a calm search of that bench takes (it finds every gear).
int calmSearchExchanges(int count)
{
    auto calm = benchOfGear(count);
    EXPECT_EQ(int(calm->searchAll().addresses.size()), count);
    return calm->itf->exchanges();
}

TEST(DaliSearch, BinarySearchPopulations)
{
    const struct
    {
        const char* name;
        int plain;                             // gear with seeds 1..plain
        std::vector<SimDaliGearConfig> others; // besides
        int found;
        const char* warning; // contained in one warning, or none
        int handedBack = 0;  // addresses given back unconfirmed: never handed out again
    } cases[] = {
        {"one gear", 1, {}, 1, nullptr},
        {"16 gear", 16, {}, 16, nullptr},
        {"64 gear", 64, {}, 64, nullptr},
        {"two share a random address", 3, {fixed(101, 0x123456), fixed(102, 0x123456)}, 3,
            "share the random address 0x123456"},
        {"two stuck at 0x000000", 3, {fixed(101, 0), fixed(102, 0)}, 3, "share the random address 0x000000"},
        {"two at 0xFFFFFF", 3, {fixed(101, 0xFFFFFF), fixed(102, 0xFFFFFF)}, 3,
            "share the random address 0xffffff"},
        {"one at 0xFFFFFF", 3, {fixed(101, 0xFFFFFF)}, 4, nullptr},
        {"one ignores WITHDRAW", 5, {[] {
             SimDaliGearConfig c = gear(101);
             c.ignoreWithdraw = true;
             return c;
         }()},
            6, "does not withdraw"},
        // The step that finds it first gets no confirmation and goes on: it may
        // not answer "nothing found" while gear are left.
        {"one takes its short address only at the second try", 3, {[] {
             SimDaliGearConfig c = gear(101);
             c.ignoreProgramShortAddress = 1;
             return c;
         }()},
            4, nullptr, 1},
        // Asked twice and heard by nobody, its address is taken back both
        // times and handed out again: the gear is found in the next pass.
        {"one whose check goes unheard twice", 3, {[] {
             SimDaliGearConfig c = gear(101);
             c.unheardShortAddressQueries = 2;
             return c;
         }()},
            4, nullptr},
        {"one whose check is never heard", 3, {[] {
             SimDaliGearConfig c = gear(101);
             c.unheardShortAddressQueries = 1000;
             return c;
         }()},
            3, "did not take short address"},
        {"a late answerer", 3, {[] {
             SimDaliGearConfig c = gear(101);
             c.answerLate = true;
             return c;
         }()},
            3, nullptr},
        {"65 gear", 65, {}, 64, "More than 64 gear answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DaliBench bench;
        for (int i = 1; i <= c.plain; ++i)
            bench.add(gear(quint32(i)));
        for (const SimDaliGearConfig& other : c.others)
            bench.add(other);
        const DaliBench::Step result = bench.searchAll();
        EXPECT_EQ(result.status, 0);

        expectEachReportedGearHoldsItsAddressAlone(bench, result.addresses);
        EXPECT_EQ(int(result.addresses.size()), c.found);
        // Addresses are handed out from 0 on.
        if (c.found > 0) {
            EXPECT_EQ(*std::max_element(result.addresses.begin(), result.addresses.end()),
                (c.found + c.handedBack - 1) * 2 + 1);
        }
        const std::string warnings = result.warnings.join('\n').toStdString();
        if (c.warning) {
            EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings;
        }
        // The search is closed: nobody is left in initialisation.
        for (int i = 0; i < bench.bus.gearCount(); ++i)
            EXPECT_EQ(bench.bus.gear(i).initialisation(), SimDaliGear::Initialisation::Disabled);
    }
}

// One exchange fails, at every moment of a search in turn: refused before the
// box sent the frame, or failed after the bus carried it (a lost report). The
// client asks the same step again after an error, as a commissioning client
// does; the search goes on where it was and finds every gear once.
TEST(DaliSearch, AFailedExchangeAnywhereLosesNoGear)
{
    constexpr int GearCount = 4;
    const auto makeBench = [] { return benchOfGear(GearCount); };
    const int calmExchanges = calmSearchExchanges(GearCount);
    const struct
    {
        int status;
        bool taken;
    } kinds[] = {{core::ITF_ERR_TRANSFER, false}, {core::ITF_ERR_TRANSFER, true}, {core::ITF_ERR_TIMEOUT, true}};
    for (const auto& kind : kinds) {
        for (int at = 0; at < calmExchanges; ++at) {
            SCOPED_TRACE(testing::Message() << "status " << kind.status << (kind.taken ? " taken" : " not taken")
                                            << ", exchange " << at << " of " << calmExchanges);
            auto bench = makeBench();
            bench->itf->failExchange(at, kind.status, kind.taken);
            std::vector<int> addresses;
            QStringList warnings;
            int errors = 0;
            const auto ask = [&](const char* name) {
                // A step that failed is asked again, a bounded number of times.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    const DaliBench::Step step = bench->step(QString::fromLatin1(name));
                    warnings << step.warnings;
                    if (step.status == 0)
                        return step;
                    EXPECT_EQ(step.status, kind.status);
                    ++errors;
                    // "initialise_all" is not sent again: "search_single" goes on from it.
                    if (QLatin1String(name) == QLatin1String("initialise_all"))
                        return step;
                }
                ADD_FAILURE() << name << " kept failing";
                return DaliBench::Step();
            };
            ask("initialise_all");
            for (int i = 0; i < 2 * GearCount + 4; ++i) {
                const DaliBench::Step single = ask("search_single");
                addresses.insert(addresses.end(), single.addresses.begin(), single.addresses.end());
                if (single.addresses.empty())
                    break;
            }
            ask("end_search");
            EXPECT_EQ(errors, 1);
            EXPECT_EQ(int(addresses.size()), GearCount) << warnings.join('\n').toStdString();
            expectEachReportedGearHoldsItsAddressAlone(*bench, addresses);
            // No short address was burnt on the failure: 0 to 3, as on a calm bus.
            std::sort(addresses.begin(), addresses.end());
            EXPECT_EQ(addresses, std::vector<int>({1, 3, 5, 7}));
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            for (int i = 0; i < bench->bus.gearCount(); ++i)
                EXPECT_EQ(bench->bus.gear(i).initialisation(), SimDaliGear::Initialisation::Disabled);
            if (HasFailure())
                return; // one order is enough to read
        }
    }
}

// An answer the interface missed, at every moment of a search in turn: a
// COMPARE or a check read as "no reply" though a gear answered. The search
// must not take the COMPARE that a gear passed over answers later for a gear
// at the address it narrowed to: every gear is found, with the short addresses
// of a calm search, and nothing is warned about.
TEST(DaliSearch, AMissedAnswerAnywhereLosesNoGearAndBurnsNoAddress)
{
    constexpr int GearCount = 6;
    const auto makeBench = [] { return benchOfGear(GearCount); };
    const int calmExchanges = calmSearchExchanges(GearCount);
    std::vector<int> expected;
    for (int a = 0; a < GearCount; ++a)
        expected.push_back(a * 2 + 1);
    for (int at = 0; at < calmExchanges; ++at) {
        SCOPED_TRACE(testing::Message() << "exchange " << at << " of " << calmExchanges);
        auto bench = makeBench();
        bench->itf->hideAnswer(at);
        const DaliBench::Step all = bench->searchAll();
        expectEachReportedGearHoldsItsAddressAlone(*bench, all.addresses);
        std::vector<int> addresses = all.addresses;
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ(addresses, expected);
        EXPECT_TRUE(all.warnings.isEmpty()) << all.warnings.join('\n').toStdString();
        if (HasFailure())
            return; // one order is enough to read
    }
}

// A client that sends "end_search" at its first error, whatever exchange
// failed: every gear that holds a short address afterwards was reported, by
// the step or by "end_search", and nobody is left in initialisation.
TEST(DaliSearch, EndingAtTheFirstErrorLeavesNoGearAddressedWithoutADevice)
{
    constexpr int GearCount = 4;
    const auto makeBench = [] { return benchOfGear(GearCount); };
    const int calmExchanges = calmSearchExchanges(GearCount);
    for (bool taken : {false, true}) {
        for (int at = 0; at < calmExchanges; ++at) {
            SCOPED_TRACE(testing::Message() << (taken ? "taken" : "not taken") << ", exchange " << at);
            auto bench = makeBench();
            bench->itf->failExchange(at, core::ITF_ERR_TRANSFER, taken);
            std::vector<int> addresses;
            QStringList warnings;
            const auto take = [&](const DaliBench::Step& step) {
                addresses.insert(addresses.end(), step.addresses.begin(), step.addresses.end());
                warnings << step.warnings;
                return step.status;
            };
            bool failed = take(bench->step("initialise_all")) != 0;
            for (int i = 0; i < 2 * GearCount + 4 && !failed; ++i) {
                const DaliBench::Step single = bench->step("search_single");
                failed = take(single) != 0;
                if (single.status == 0 && single.addresses.empty())
                    break;
            }
            // "end_search" is sent again while it fails (its own exchange may be the one).
            bool ended = false;
            for (int attempt = 0; attempt < 2 && !ended; ++attempt)
                ended = take(bench->step("end_search")) == 0;
            EXPECT_TRUE(ended);
            expectEachReportedGearHoldsItsAddressAlone(*bench, addresses);
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            for (int i = 0; i < bench->bus.gearCount(); ++i)
                EXPECT_EQ(bench->bus.gear(i).initialisation(), SimDaliGear::Initialisation::Disabled);
            if (HasFailure())
                return;
        }
    }
}

// A client that stops at its first error, which left the first gear's short
// address in doubt: "end_search" asks that short address. Whatever it hears,
// afterwards no gear holds a short address without a reported device. When
// the answer to that question is missed, the gear that holds the address
// must lose it; when a gear that already held the address joined meanwhile,
// both answer, and the device is reported with a warning.
TEST(DaliSearch, EndSearchSettlesTheGearWhoseCheckWasInDoubt)
{
    constexpr int GearCount = 4;
    constexpr uchar ProgramShortAddress = 0xB7;
    constexpr uchar QueryShortAddress = 0xBB;
    auto calm = benchOfGear(GearCount);
    calm->searchAll();
    const struct
    {
        const char* name;
        uchar failed; // the first exchange of these that fails
        bool taken;   // the bus carried it all the same
        bool missed;  // the answer to end_search's question is missed
        bool joined;  // a gear at short address 0 joined the bus before "end_search"
        std::vector<int> reported;
        const char* warning;
    } rows[] = {
        {"the address given, its report lost; the answer at the end missed", ProgramShortAddress, true, true,
            false, {}, nullptr},
        {"the check's report lost; the answer at the end missed", QueryShortAddress, true, true, false, {},
            nullptr},
        {"the check refused; the answer at the end missed", QueryShortAddress, false, true, false, {}, nullptr},
        {"the address never given; the end hears nobody", ProgramShortAddress, false, false, false, {}, nullptr},
        {"the check's report lost; the end hears the gear", QueryShortAddress, true, false, false, {1}, nullptr},
        {"the check's report lost; another gear at that address joined", QueryShortAddress, true, false, true,
            {1}, "Several gear answer at short address 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto bench = benchOfGear(GearCount);
        const int at = calm->itf->firstBytes().indexOf(char(row.failed));
        ASSERT_GE(at, 0);
        bench->itf->failExchange(at, core::ITF_ERR_TRANSFER, row.taken);
        std::vector<int> addresses;
        QStringList warnings;
        ASSERT_EQ(bench->step("initialise_all").status, 0);
        for (int i = 0; i < 2 * GearCount; ++i) {
            const DaliBench::Step single = bench->step("search_single");
            addresses.insert(addresses.end(), single.addresses.begin(), single.addresses.end());
            warnings << single.warnings;
            if (single.status != 0)
                break;
        }
        ASSERT_TRUE(addresses.empty()); // the first gear's step failed
        if (row.joined) {
            SimDaliGearConfig config = gear(101);
            config.shortAddress = 0;
            bench->add(config);
        }
        if (row.missed)
            bench->itf->hideAnswer(bench->itf->exchanges());
        const DaliBench::Step end = bench->step("end_search");
        EXPECT_EQ(end.status, 0);
        EXPECT_EQ(end.addresses, row.reported);
        warnings << end.warnings;
        if (row.warning) {
            EXPECT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
            EXPECT_TRUE(warnings.join('\n').contains(QLatin1String(row.warning)))
                << warnings.join('\n').toStdString();
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
            expectEachReportedGearHoldsItsAddressAlone(*bench, end.addresses);
        }
        for (int i = 0; i < bench->bus.gearCount(); ++i)
            EXPECT_EQ(bench->bus.gear(i).initialisation(), SimDaliGear::Initialisation::Disabled);
    }
}

TEST(DaliSearch, StepsOutsideASearchSendNothingAndUnknownStepsAreRefused)
{
    DaliBench bench;
    bench.add(gear(1));
    EXPECT_EQ(bench.step("search_single").frames, 0);
    const DaliBench::Step unknown = bench.step("search_everything");
    EXPECT_EQ(unknown.status, -8);
    EXPECT_EQ(unknown.frames, 0);
    EXPECT_TRUE(unknown.warnings.join(' ').contains("search_everything"));
    for (const char* name : {"query_64", "query_-1", "query_01", "Initialise_all", "query_"})
        EXPECT_EQ(bench.step(name).status, -8) << name;

    EXPECT_EQ(bench.searchAll().addresses.size(), 1u);
    EXPECT_EQ(bench.step("search_single").frames, 0); // after the end
    // A numbered query finds the programmed gear at short address 0.
    const DaliBench::Step query = bench.step("query_0");
    EXPECT_EQ(query.addresses, std::vector<int>({1}));
    EXPECT_EQ(bench.step("query_1").addresses, std::vector<int>());
}

TEST(DaliSearch, PresenceQueries)
{
    DaliBench bench;
    for (int a : {0, 5, 5}) {
        SimDaliGearConfig config = gear(quint32(a + 1));
        config.shortAddress = a;
        bench.add(config);
    }
    search::SearchResults results;
    SearchOptions existing(SearchOptions::EXISTING, {}, false);
    ASSERT_EQ(bench.universe->getSearcher()->search(&existing, &results), 0);
    std::vector<int> addresses;
    for (search::SearchResult* result : results)
        addresses.push_back(static_cast<search::DaliSearchResult*>(result)->getAddress());
    // Two gear at 5 collide: present, and reported.
    EXPECT_EQ(addresses, std::vector<int>({1, 11}));
    EXPECT_EQ(results.warnings(), QStringList("Several gear answer at short address 5"));

    search::SearchResults broadcast;
    SearchOptions all(SearchOptions::ALL, {}, false);
    ASSERT_EQ(bench.universe->getSearcher()->search(&all, &broadcast), 0);
    ASSERT_EQ(broadcast.size(), 1);
    EXPECT_EQ(static_cast<search::DaliSearchResult*>(*broadcast.begin())->getAddress() & 0xFF, 0xFF);

    // Without bus supply every query fails as a transfer: the search reports it.
    bench.bus.setSupply(false);
    search::SearchResults none;
    EXPECT_NE(bench.universe->getSearcher()->search(&existing, &none), 0);
    EXPECT_EQ(none.size(), 0);
}

} // namespace
