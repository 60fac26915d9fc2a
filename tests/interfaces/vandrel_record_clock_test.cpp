#include "interfaces/vandrel_record_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace tarvesk;
using itf::VandrelRecordClock;
using Clock = VandrelRecordClock::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

Clock::time_point at(double ms)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms)));
}

double ms(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// A record's time field as the box writes it: whole ticks, the rest carried;
// a gap longer than its 16 bits hold stops at 0xFFFF, or runs over (a box
// whose counter wraps): the service must place records right with either.
struct FieldWriter
{
    enum class Long { Stops, RunsOver };
    Long longGap = Long::Stops;
    double tickMs = VandrelRecordClock::Tick.count() / 1000.0;
    double lastMs = 0.0;
    bool first = true;
    double field(double madeMs)
    {
        if (first) {
            first = false;
            lastMs = madeMs;
            return 0.0;
        }
        double ticks = std::floor((madeMs - lastMs) / tickMs);
        lastMs += ticks * tickMs;
        if (ticks > 0xFFFF && longGap == Long::Stops)
            ticks = 0xFFFF;
        return std::fmod(ticks, 65536.0) * tickMs;
    }
};

// Two records of one chain, bounded by hand: A made at 8 (read at 10, after a
// drained pass begun at 0), B 5 ms after it (read at 20, after a pass begun at
// 12). B's bounds put A at 7 or later, A's put B at 15 or sooner.
TEST(RecordClock, ARecordNarrowsWhereItsChainLies)
{
    VandrelRecordClock clock;
    clock.drainedAt(at(0));
    const auto a = clock.place(1, 0.0, at(10));
    EXPECT_NEAR(ms(a.earliest), 0.0, 0.01);
    EXPECT_NEAR(ms(a.latest), 10.0, 0.01);
    clock.drainedAt(at(12));
    const auto b = clock.place(2, 5.2, at(20)); // 50 ticks
    EXPECT_EQ(b.chain, a.chain);
    EXPECT_NEAR(ms(b.earliest), 12.0, 0.3);
    EXPECT_NEAR(ms(b.latest), 15.2, 0.3);
    const auto aNow = clock.refined(a);
    EXPECT_NEAR(ms(aNow.earliest), 6.8, 0.3);
    EXPECT_NEAR(ms(aNow.latest), 10.0, 0.3);
    VandrelRecordClock::Apart apart;
    ASSERT_TRUE(clock.apart(a, b, &apart));
    EXPECT_LE(apart.least, milliseconds(5) + microseconds(200));
    EXPECT_GE(apart.most, milliseconds(5) + microseconds(200));
    EXPECT_LT(apart.most - apart.least, microseconds(500));
}

// A record's chain keeps placing it once the chain ended (a skipped index
// began a new one, or the feed ended): a reader that takes A only after the
// record that broke the chain (held behind an open index, say) still knows it
// was made after 6.8 ms.
TEST(RecordClock, AnEndedChainStillPlacesItsRecords)
{
    for (const bool feedEnded : {false, true}) {
        VandrelRecordClock clock;
        clock.drainedAt(at(0));
        const auto a = clock.place(1, 0.0, at(10));
        clock.drainedAt(at(12));
        clock.place(2, 5.2, at(20));
        if (feedEnded)
            clock.breakChain();
        const auto c = clock.place(5, 3.0, at(30));
        EXPECT_NE(c.chain, a.chain);
        const auto aNow = clock.refined(a);
        EXPECT_NEAR(ms(aNow.earliest), 6.8, 0.3) << feedEnded;
        EXPECT_NEAR(ms(aNow.latest), 10.0, 0.3) << feedEnded;
    }
}

struct BreakCase
{
    const char* name;
    int index;       // the second record's index (the first is 1)
    double field;    // its time field, ms
    double readAtMs; // when it is read
    bool feedEnded;  // the feed ended between them
    bool sameChain;
    bool timed;         // placed by the first record's place and its field
    double earliestMs;  // where it is placed at the soonest, if not on the first's chain
    double floorMs;     // how far after the first it lies at least, by its field (0: nothing says)
};

void PrintTo(const BreakCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordClockBreaks : public ::testing::TestWithParam<BreakCase>
{
};

// The first record is made by 10 ms. Where the chain breaks, the second is
// on a chain of its own: where its field still counts from the first (records
// between dropped by the box, or reported out of their numbering), no later
// than 10 ms plus its field; otherwise no later than read, readAtMs. It was
// made after the pass begun at 20 ms before it and, where the field counts
// at all, no sooner than its field after the first (a field that may have run
// over says less than the gap, never more).
TEST_P(RecordClockBreaks, ARecordThatDoesNotFollowOnIsPlacedByItsOwnBounds)
{
    const BreakCase& c = GetParam();
    VandrelRecordClock clock;
    clock.drainedAt(at(0));
    const auto first = clock.place(1, 0.0, at(10));
    if (c.feedEnded)
        clock.breakChain();
    clock.drainedAt(at(20));
    const auto second = clock.place(quint8(c.index), c.field, at(c.readAtMs));
    EXPECT_EQ(second.chain == first.chain, c.sameChain);
    if (!c.sameChain) {
        // Less a tick and 1,000 ppm of drift over the field.
        EXPECT_LE(ms(second.earliest), c.earliestMs + 0.01);
        EXPECT_GE(ms(second.earliest), c.earliestMs - 0.12 - c.field * 0.001);
        EXPECT_NEAR(ms(second.latest), c.timed ? 10.0 + c.field : c.readAtMs, 0.2);
        VandrelRecordClock::Apart apart;
        EXPECT_FALSE(clock.apart(first, second, &apart));
    }
    // Less a tick and the drift, the field is a floor of the gap on any chain,
    // unless the feed broke between or the field says more than the read allows.
    const double floor = std::chrono::duration<double, std::milli>(VandrelRecordClock::floorApart(first, second)).count();
    EXPECT_LE(floor, c.floorMs + 0.001);
    EXPECT_GE(floor, c.floorMs - 2 * 0.105 - c.floorMs * 0.001);
    EXPECT_EQ(VandrelRecordClock::floorApart(second, first).count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordClockBreaks,
    ::testing::Values(BreakCase {"follows", 2, 15.6, 30.0, false, true, true, 0.0, 15.6},
        BreakCase {"index_skipped", 3, 15.6, 30.0, false, false, true, 20.0, 15.6},
        BreakCase {"index_behind", 0, 15.6, 30.0, false, false, true, 20.0, 15.6},
        BreakCase {"field_at_its_largest", 2, 0xFFFF * 0.104, 7000.0, false, false, false, 0xFFFF * 0.104,
            0xFFFF * 0.104},
        // 6 ms after a record made by 10 ms, read by 30: the record was
        // made at 16 at most, but the pass began at 20.
        BreakCase {"bounds_no_placement_meets", 2, 6.0, 30.0, false, false, false, 20.0, 6.0},
        // Read 7 s after the first: the field may have run over.
        BreakCase {"gap_may_have_run_over", 2, 200.0, 7000.0, false, false, false, 200.0, 200.0},
        // Nor past a read the field cannot reach: the field is not believed.
        BreakCase {"floor_past_its_read", 2, 200.0, 150.0, false, false, false, 20.0, 0.0},
        BreakCase {"feed_ended", 2, 15.6, 30.0, true, false, false, 20.0, 0.0}));

// The monitor stalls 9 s after a drained pass at 0; the box made records at
// 1,000, 5,000 and 5,010 ms, read at 9,000. The first two may lie a field's
// span (6.8 s) later than their fields say, so each opens a chain; but each
// is placed no sooner than its field says, and the third, less than 6.8 s
// before its read, follows the second on its chain, 10 ms after it.
TEST(RecordClock, AStallLongerThanTheFieldKeepsTheTimeOfItsLastStretch)
{
    VandrelRecordClock clock;
    clock.drainedAt(at(0));
    FieldWriter writer;
    const auto before = clock.place(1, writer.field(0.5), at(1.0));
    clock.drainedAt(at(1.0));
    const auto a = clock.place(2, writer.field(1000.0), at(9000.0));
    const auto b = clock.place(3, writer.field(5000.0), at(9000.0));
    const auto c = clock.place(4, writer.field(5010.0), at(9000.0));
    EXPECT_NE(a.chain, before.chain);
    EXPECT_NE(b.chain, a.chain);
    EXPECT_EQ(c.chain, b.chain);
    // Each within the error a field's ticks and 1,000 ppm of drift allow.
    for (const auto& [placed, made] : {std::pair {a, 1000.0}, {b, 5000.0}, {c, 5010.0}}) {
        EXPECT_LE(ms(placed.earliest), made);
        EXPECT_GE(ms(placed.earliest), made - 1.0 - made * 0.001);
        EXPECT_EQ(ms(placed.latest), 9000.0);
    }
    VandrelRecordClock::Apart apart;
    ASSERT_TRUE(clock.apart(b, c, &apart));
    EXPECT_LE(apart.least, milliseconds(10));
    EXPECT_GE(apart.most, milliseconds(10) - microseconds(104));
    EXPECT_LT(apart.most - apart.least, milliseconds(1));
}

// A box whose clock runs up to 900 ppm off ours, fields floored to ticks,
// polls every 5 ms with stalls now and then, passes that drain the box or
// are cut short, records lost (index gaps): every placement, when made and
// once refined, holds the time the box made the record.
TEST(RecordClock, EveryPlacementHoldsTheTruth)
{
    std::mt19937 random(98);
    for (int run = 0; run < 40; ++run) {
        VandrelRecordClock clock;
        const double rate = 1.0 + std::uniform_real_distribution<double>(-900e-6, 900e-6)(random);
        FieldWriter writer;
        writer.longGap = run % 2 == 0 ? FieldWriter::Long::Stops : FieldWriter::Long::RunsOver;
        double now = 0.0;
        double nextRecord = 1.0;
        quint8 index = 0;
        std::vector<std::pair<VandrelRecordClock::Placed, double>> placed;
        for (int poll = 0; poll < 400; ++poll) {
            const int stall = std::uniform_int_distribution<int>(0, 30)(random);
            // Some stalls outlast what a time field holds (6.8 s), the bus
            // quiet through some of them: the next record's gap may too.
            const double before = now;
            now += stall == 0 ? std::uniform_real_distribution<double>(50, 400)(random)
                : stall == 1  ? std::uniform_real_distribution<double>(6000, 15000)(random)
                              : 5.0;
            if (stall == 1 && random() % 2 == 0)
                nextRecord = std::max(nextRecord, std::uniform_real_distribution<double>(before, now)(random));
            // The box makes records until the poll's reply (its clock off by `rate`).
            while (nextRecord < now) {
                const double field = writer.field(nextRecord * rate);
                if (std::uniform_int_distribution<int>(0, 60)(random) == 0)
                    ++index; // one record lost: a new chain, its time counted on
                const auto p = clock.place(index++, field, at(now));
                ASSERT_LE(p.earliest, at(nextRecord)) << "run " << run << " poll " << poll;
                ASSERT_GE(p.latest, at(nextRecord)) << "run " << run << " poll " << poll;
                placed.emplace_back(p, nextRecord);
                nextRecord += std::exponential_distribution<double>(1.0 / 7.0)(random);
            }
            // The pass (one poll, begun as its reply came) drained the box,
            // or was cut short with records left in the box.
            if (std::uniform_int_distribution<int>(0, 5)(random) != 0)
                clock.drainedAt(at(now));
        }
        for (const auto& [p, truth] : placed) {
            const auto r = clock.refined(p);
            ASSERT_LE(r.earliest, at(truth));
            ASSERT_GE(r.latest, at(truth));
        }
        for (size_t i = 1; i < placed.size(); ++i) {
            // Across lost records and chains, a floor of the gap.
            for (size_t back = 1; back <= std::min<size_t>(i, 40); back += 3) {
                const double floor = std::chrono::duration<double, std::milli>(
                    VandrelRecordClock::floorApart(placed[i - back].first, placed[i].first)).count();
                ASSERT_LE(floor, placed[i].second - placed[i - back].second + 1e-6) << "run " << run << " record " << i;
            }
            VandrelRecordClock::Apart apart;
            if (!clock.apart(placed[i - 1].first, placed[i].first, &apart))
                continue;
            const double truth = placed[i].second - placed[i - 1].second;
            const double least = std::chrono::duration<double, std::milli>(apart.least).count();
            const double most = std::chrono::duration<double, std::milli>(apart.most).count();
            ASSERT_LE(least, truth + 1e-6);
            ASSERT_GE(most, truth - 1e-6);
        }
    }
}

// Polls every 5 ms, each draining the box, nothing lost: from the tenth
// record on, the chain places each record within 4 ms and 2 ms on average,
// where its poll alone places it within 5.
TEST(RecordClock, AnUndisturbedChainPlacesCloserThanAPoll)
{
    std::mt19937 random(7);
    VandrelRecordClock clock;
    FieldWriter writer;
    double now = 0.0;
    double nextRecord = 1.0;
    quint8 index = 0;
    int placed = 0;
    double widths = 0.0;
    while (placed < 2000) {
        now += 5.0;
        while (nextRecord < now) {
            const auto p = clock.place(index++, writer.field(nextRecord), at(now));
            ASSERT_EQ(p.step, quint64(placed));
            if (placed++ >= 10) {
                ASSERT_LT(p.latest - p.earliest, milliseconds(4)) << "record " << placed;
                widths += std::chrono::duration<double, std::milli>(p.latest - p.earliest).count();
            }
            nextRecord += 0.5 + std::exponential_distribution<double>(1.0 / 7.0)(random);
        }
        clock.drainedAt(at(now));
    }
    EXPECT_LT(widths / (placed - 10), 2.0);
}

} // namespace
