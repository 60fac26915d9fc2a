#include "network/body_budget.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using tarvesk::network::BodyBudget;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// The budget's clock, moved on by the test.
struct FakeClock
{
    std::shared_ptr<BodyBudget::Clock::time_point> at
        = std::make_shared<BodyBudget::Clock::time_point>(BodyBudget::Clock::now());
    BodyBudget::Now now() const
    {
        return [at = at] { return *at; };
    }
    void advance(std::chrono::milliseconds by) { *at += by; }
};

// The first `total` bytes of the body buffered, as a connection does it:
// claimed within the room held, else the room grown first.
bool sendUpTo(BodyBudget::Reservation& body, qint64 total)
{
    return body.claim(total) || body.growTo(body.roomFor(total, 16 * MiB), 0ms, total);
}

} // namespace

// Many threads reserving at the same moment never hold more than the budget
// between them, and every one that waits long enough gets its room once
// others give theirs back.
TEST(BodyBudgetTest, BodiesReservedAtOnceNeverExceedTheBudget)
{
    constexpr qint64 body = 100 * 1024;
    BodyBudget budget(8 * body);
    std::atomic<int> granted {0};
    std::atomic<int> refused {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 64; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                BodyBudget::Reservation room = budget.reservation();
                if (room.growTo(body, 10s)) {
                    ++granted;
                    EXPECT_LE(budget.held(), budget.bytes());
                } else {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(granted, 64 * 20);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(budget.held(), 0);
    // Large bodies fill three quarters of it at most.
    EXPECT_LE(budget.mostHeld(), 6 * body);
    EXPECT_GE(budget.mostHeld(), body);
}

// What a body is refused for, and when: a large body never takes the last
// quarter (ordinary calls get it), a body that could never fit is refused
// without waiting, a wait ends when room is given back, and after stopWaits()
// no one waits.
TEST(BodyBudgetTest, LargeBodiesLeaveRoomForSmallOnesAndWaitsEnd)
{
    constexpr qint64 total = 1024 * 1024;
    BodyBudget budget(total);
    BodyBudget::Reservation large = budget.reservation();
    ASSERT_TRUE(large.growTo(total * 3 / 4, 0ms));
    BodyBudget::Reservation another = budget.reservation();
    EXPECT_FALSE(another.growTo(BodyBudget::SmallBody + 1, 0ms));
    EXPECT_EQ(another.bytes(), 0);
    BodyBudget::Reservation small = budget.reservation();
    EXPECT_TRUE(small.growTo(BodyBudget::SmallBody, 0ms));

    BodyBudget::Reservation tooLarge = budget.reservation();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(tooLarge.growTo(total, 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);

    std::thread giver([&] { large.release(); });
    EXPECT_TRUE(another.growTo(total / 2, 60s));
    giver.join();
    EXPECT_EQ(budget.held(), total / 2 + BodyBudget::SmallBody);

    budget.stopWaits();
    BodyBudget::Reservation late = budget.reservation();
    EXPECT_FALSE(late.growTo(total / 2, 60s));
    another.release();
    small.release();
    EXPECT_EQ(budget.held(), 0);
}

// A body takes its room as its bytes arrive: at most doubling at each step
// (from the first room), never past what it announced nor past the most a
// body may have, and always enough for what came.
TEST(BodyBudgetTest, RoomGrowsWithTheBytesThatArrived)
{
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 first = BodyBudget::FirstRoom;
    const struct
    {
        qint64 announced;
        qint64 held;
        qint64 arrived;
        qint64 room;
    } cases[] = {
        {16 * MiB, 0, 1, first},                  // an announced size takes nothing ahead
        {100, 0, 100, 100},                       // a small body: its size
        {BodyBudget::UnknownSize, 0, 1, first},   // chunked: the first room
        {BodyBudget::UnknownSize, 0, 3 * first, 3 * first}, // a first chunk larger than it
        {16 * MiB, first, first + 1, 2 * first},  // doubling
        {16 * MiB, 8 * MiB, 8 * MiB + 1, 16 * MiB},
        {12 * MiB, 8 * MiB, 8 * MiB + 1, 12 * MiB}, // never past the announced size
        {BodyBudget::UnknownSize, 12 * MiB, 12 * MiB + 1, 16 * MiB}, // nor past the most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.announced << " announced, " << c.held << " held, " << c.arrived);
        BodyBudget budget(64 * MiB);
        BodyBudget::Reservation room = budget.reservation(c.announced);
        ASSERT_TRUE(room.growTo(c.held, 0ms));
        EXPECT_EQ(room.roomFor(c.arrived, 16 * MiB), c.room);
    }
}

// An announcement holds nothing, so any number of them leave room for a body
// that sends its bytes; a body announced large is held to three quarters of
// the budget from its first byte on (a chunked one only once it has grown
// large); and an announced body is told whether it would find room now.
TEST(BodyBudgetTest, AnnouncedBodiesHoldNothingAndCountAsLargeFromTheirFirstByte)
{
    constexpr qint64 total = 1024 * 1024;
    BodyBudget budget(total);
    std::vector<BodyBudget::Reservation> announced;
    for (int i = 0; i < 100; ++i)
        announced.push_back(budget.reservation(total / 2));
    EXPECT_EQ(budget.held(), 0);
    EXPECT_TRUE(announced.front().waitForRoom(0ms));

    BodyBudget::Reservation large = budget.reservation(total * 3 / 4);
    ASSERT_TRUE(large.growTo(total * 3 / 4, 0ms));
    // Its first bytes would fit the quarter left, but they are a large body's.
    BodyBudget::Reservation anotherLarge = budget.reservation(BodyBudget::SmallBody + 1);
    EXPECT_FALSE(anotherLarge.waitForRoom(0ms));
    EXPECT_FALSE(anotherLarge.growTo(BodyBudget::FirstRoom, 0ms));
    BodyBudget::Reservation chunked = budget.reservation();
    EXPECT_TRUE(chunked.growTo(BodyBudget::FirstRoom, 0ms));
    EXPECT_FALSE(chunked.growTo(BodyBudget::SmallBody + 1, 0ms));
    BodyBudget::Reservation small = budget.reservation(BodyBudget::SmallBody);
    EXPECT_TRUE(small.waitForRoom(0ms));
    EXPECT_TRUE(small.growTo(BodyBudget::SmallBody, 0ms));
    // One that not even an empty budget could hold is told so at once.
    BodyBudget::Reservation never = budget.reservation(total);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(never.waitForRoom(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
}

// A body's patience is for all its waits together: one that has waited it
// out is refused without waiting again, so that a body whose room comes a
// step at a time is told in time; room that is there at once it still gets.
TEST(BodyBudgetTest, ABodyWaitsOutItsPatienceOnceOverAllItsWaits)
{
    constexpr qint64 total = 1024 * 1024;
    BodyBudget budget(total);
    BodyBudget::Reservation large = budget.reservation(total * 3 / 4);
    ASSERT_TRUE(large.growTo(total * 3 / 4, 0ms));
    BodyBudget::Reservation body = budget.reservation(total / 2);
    EXPECT_FALSE(body.waitForRoom(300ms));

    // Room would come to a body that waited now.
    std::atomic<bool> asked {false};
    std::thread giver([&] {
        while (!asked && budget.waitingBodies() == 0)
            std::this_thread::yield();
        if (budget.waitingBodies() > 0)
            large.release();
    });
    EXPECT_FALSE(body.growTo(BodyBudget::FirstRoom, 300ms));
    asked = true;
    giver.join();
    EXPECT_EQ(body.bytes(), 0);

    large.release();
    EXPECT_TRUE(body.growTo(BodyBudget::FirstRoom, 300ms));
}

// A body that says its size is promised all of it with its first bytes, so
// it never waits for the rest, whatever comes after it; a newcomer waits
// while the promises leave it no room, and a body that holds room and waits
// for more goes before it. An ordinary call waits behind nobody. (The
// budget's clock stands still: no body here stops keeping up, however long
// the threads take on a busy machine.)
TEST(BodyBudgetTest, APromiseCoversTheWholeBodyAndNewcomersWaitBehindIt)
{
    constexpr qint64 total = 1024 * 1024; // large bodies may fill 6 parts
    constexpr qint64 part = total / 8;
    FakeClock clock;
    BodyBudget budget(total, BodyBudget::DefaultBodies, BodyBudget::StallTime, clock.now());
    BodyBudget::Reservation a = budget.reservation(4 * part);
    ASSERT_TRUE(a.growTo(BodyBudget::FirstRoom, 0ms));
    EXPECT_EQ(budget.promised(), 4 * part);
    BodyBudget::Reservation b = budget.reservation(3 * part);
    EXPECT_FALSE(b.waitForRoom(0ms));
    EXPECT_FALSE(b.growTo(BodyBudget::FirstRoom, 0ms));
    BodyBudget::Reservation ordinary = budget.reservation(1024);
    EXPECT_TRUE(ordinary.growTo(1024, 0ms));
    ordinary.release();

    std::atomic<bool> grownB {false};
    std::thread waiterB([&] { grownB = b.growTo(BodyBudget::FirstRoom, 60s); });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return budget.waitingBodies() == 1; }, 30000));
    // a grows to its end beside the waiter, and its end lets the waiter on.
    EXPECT_TRUE(a.growTo(4 * part, 0ms));
    EXPECT_EQ(budget.held(), 4 * part);
    a.release();
    waiterB.join();
    EXPECT_TRUE(grownB);
    EXPECT_EQ(budget.promised(), 3 * part);
    EXPECT_LE(budget.mostHeld(), 6 * part);

    // A body waiting at its announcement keeps its place: a smaller one that
    // comes after it waits behind it, though it would fit, so that a large
    // body is not passed for ever by smaller ones that keep coming.
    BodyBudget::Reservation large = budget.reservation(5 * part);
    std::atomic<bool> largeFits {false};
    std::thread announcer([&] { largeFits = large.waitForRoom(60s); });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return budget.waitingBodies() == 1; }, 30000));
    BodyBudget::Reservation later = budget.reservation(2 * part);
    EXPECT_FALSE(later.waitForRoom(0ms));
    EXPECT_FALSE(later.growTo(BodyBudget::FirstRoom, 0ms));
    b.release();
    announcer.join();
    EXPECT_TRUE(largeFits);
    EXPECT_TRUE(large.growTo(BodyBudget::FirstRoom, 0ms));
    large.release();

    // A body that holds room and waits for more goes before a newcomer that
    // came first and would fit the room left beside it: here room that ends
    // is not enough for the one that holds, but the newcomer still waits.
    BodyBudget::Reservation stays = budget.reservation(3 * part);
    ASSERT_TRUE(stays.growTo(BodyBudget::FirstRoom, 0ms));
    BodyBudget::Reservation chunked = budget.reservation();
    ASSERT_TRUE(chunked.growTo(part, 0ms));
    BodyBudget::Reservation ends = budget.reservation(2 * part);
    ASSERT_TRUE(ends.growTo(BodyBudget::FirstRoom, 0ms));
    BodyBudget::Reservation newcomer = budget.reservation(2 * part);
    std::atomic<bool> newcomerDone {false};
    std::atomic<bool> newcomerFits {false};
    std::thread announced([&] {
        newcomerFits = newcomer.waitForRoom(60s);
        newcomerDone = true;
    });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return budget.waitingBodies() == 1; }, 30000));
    std::atomic<bool> grownChunked {false};
    std::thread grower([&] { grownChunked = chunked.growTo(4 * part, 60s); });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return budget.waitingBodies() == 2; }, 30000));
    ends.release();
    EXPECT_FALSE(tarvesk::test::waitUntil([&] { return newcomerDone.load(); }, 500));
    stays.release();
    grower.join();
    announced.join();
    EXPECT_TRUE(grownChunked);
    EXPECT_TRUE(newcomerFits);
}

// A promise lasts while the body's bytes come: once none has come for the
// stall time, the body keeps only the room it holds, and the rest goes to
// others (a client that stops part-way, or after one byte, keeps no one
// waiting); should its bytes come again, it waits for a promise anew. Small
// bodies that stop fill at most seven eighths, so a small call always finds
// room. Rows: what the stalled body holds, what it announced, whether its
// bytes stopped, and whether a newcomer of the given size gets room at once.
TEST(BodyBudgetTest, ABodyWhoseBytesStopKeepsOnlyTheRoomItHolds)
{
    constexpr qint64 total = 1024 * 1024;
    constexpr qint64 part = total / 8;
    constexpr int bodies = 16; // a small call: total / 8 / 16 = 8 KiB
    const struct
    {
        const char* what;
        qint64 announced;
        qint64 held;
        bool stopped;
        qint64 newcomer;
        bool roomAtOnce;
    } rows[] = {
        {"bytes coming: its promise stands", 5 * part, part, false, 2 * part, false},
        {"stopped part-way: only what it holds", 5 * part, part, true, 2 * part, true},
        {"stopped part-way: what it holds still counts", 5 * part, 3 * part, true, 4 * part, false},
        {"stopped after its first bytes", 6 * part, BodyBudget::FirstRoom, true, 5 * part, true},
        {"holds all it announced, bytes coming", 3 * part, 3 * part, false, 3 * part, true},
        {"holds all it announced, stopped", 3 * part, 3 * part, true, 4 * part, false},
        {"a chunked body has no promise", BodyBudget::UnknownSize, 2 * part, false, 4 * part, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto clock = std::make_shared<BodyBudget::Clock::time_point>(BodyBudget::Clock::now());
        BodyBudget budget(total, bodies, 1s, [clock] { return *clock; });
        BodyBudget::Reservation stalled = budget.reservation(row.announced);
        ASSERT_TRUE(stalled.growTo(row.held, 0ms));
        *clock += 500ms;
        stalled.arrived();
        *clock += row.stopped ? 1s : 999ms;
        BodyBudget::Reservation newcomer = budget.reservation(row.newcomer);
        EXPECT_EQ(newcomer.waitForRoom(0ms), row.roomAtOnce);
        EXPECT_EQ(newcomer.growTo(BodyBudget::FirstRoom, 0ms), row.roomAtOnce);
        EXPECT_LE(budget.promised(), total - total / 4);
        if (row.stopped && row.roomAtOnce && row.announced > row.held) {
            // Its bytes come again: its promise is no longer to be had.
            stalled.arrived();
            EXPECT_FALSE(stalled.growTo(row.held + 1, 0ms));
            newcomer.release();
            EXPECT_TRUE(stalled.growTo(row.held + 1, 0ms));
            EXPECT_EQ(budget.promised(), row.announced);
        }
    }

    // Small bodies that stopped one byte short fill seven eighths at most:
    // another such body finds none, a small call still does.
    auto clock = std::make_shared<BodyBudget::Clock::time_point>(BodyBudget::Clock::now());
    BodyBudget budget(total, bodies, 1s, [clock] { return *clock; });
    EXPECT_EQ(budget.smallCall(), 8 * 1024);
    std::vector<BodyBudget::Reservation> stalled;
    for (int i = 0; i < bodies; ++i) {
        stalled.push_back(budget.reservation(BodyBudget::SmallBody));
        stalled.back().growTo(BodyBudget::SmallBody, 0ms);
    }
    *clock += 2s;
    EXPECT_EQ(budget.held(), total - total / 8);
    BodyBudget::Reservation another = budget.reservation(BodyBudget::SmallBody);
    EXPECT_FALSE(another.growTo(BodyBudget::FirstRoom, 0ms));
    BodyBudget::Reservation call = budget.reservation(budget.smallCall());
    EXPECT_TRUE(call.growTo(budget.smallCall(), 0ms));
}

// Many bodies arriving at once, together far more than the budget, each one
// it holds alone: every one gets its room as its bytes arrive, waiting while
// others end, none is refused, and the bodies never hold more than large
// bodies may.
TEST(BodyBudgetTest, BodiesArrivingTogetherPastTheBudgetAllGetTheirRoom)
{
    constexpr qint64 total = 1024 * 1024;
    constexpr qint64 step = 16 * 1024;
    BodyBudget budget(total);
    std::atomic<int> refused {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 8; ++round) {
                const qint64 size = 256 * 1024 + (i * 7 + round * 13) % 16 * 32 * 1024;
                BodyBudget::Reservation room = budget.reservation(size);
                for (qint64 arrived = std::min(step, size); arrived <= size; arrived += step) {
                    if (arrived > room.bytes() && !room.growTo(room.roomFor(arrived, total), 20s, arrived)) {
                        ++refused;
                        break;
                    }
                    std::this_thread::yield(); // the bodies' bytes arrive side by side
                    if (arrived < size && arrived + step > size)
                        arrived = size - step;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(budget.held(), 0);
    EXPECT_LE(budget.mostHeld(), total - total / 4);
}

// A promise is for a body that can end by its deadline: one whose bytes come
// too slowly for that (a byte now and then, well within the stall time)
// keeps only the room its bytes fill, and a newcomer gets the rest; one
// whose bytes come at a pace that ends in time keeps its promise, and so
// does one without a deadline. Each step is half a second.
TEST(BodyBudgetTest, ABodyTooSlowToEndInTimeKeepsOnlyWhatItSent)
{
    constexpr qint64 total = 1024 * 1024;
    constexpr qint64 part = total / 8; // large bodies may fill 6 parts
    const struct
    {
        const char* what;
        bool deadline; // 30 s after its first bytes
        qint64 first; // sent with its first room
        qint64 step; // sent at each step
        bool newcomerFits; // a body of 2 parts, after 4 steps
    } rows[] = {
        {"a byte each step", true, 1000, 1, true},
        {"a 64 KiB piece each step: ends in time", true, 64 * 1024, 64 * 1024, false},
        {"a byte each step, no deadline", false, 1000, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeClock clock;
        BodyBudget budget(total, 16, 1s, clock.now());
        BodyBudget::Reservation slow = budget.reservation(5 * part);
        if (row.deadline)
            slow.setDeadline(*clock.at + 30s);
        ASSERT_TRUE(slow.growTo(slow.roomFor(row.first, total), 0ms, row.first));
        qint64 sent = row.first;
        for (int i = 0; i < 4; ++i) {
            clock.advance(500ms);
            sent += row.step;
            ASSERT_TRUE(sendUpTo(slow, sent));
            slow.arrived();
        }
        BodyBudget::Reservation newcomer = budget.reservation(2 * part);
        EXPECT_EQ(newcomer.growTo(BodyBudget::FirstRoom, 0ms), row.newcomerFits);
        if (row.newcomerFits) {
            EXPECT_EQ(slow.bytes(), sent);
            EXPECT_EQ(budget.held(), sent + BodyBudget::FirstRoom);
            // Its next byte asks for a promise anew, which is not to be had.
            EXPECT_FALSE(slow.claim(sent + 1));
            EXPECT_FALSE(slow.growTo(slow.roomFor(sent + 1, total), 0ms, sent + 1));
        }
        EXPECT_LE(budget.promised(), total - total / 4);
    }
}

// A body that sends 9 of its 16 MiB and pauses keeps the 9 MiB its bytes
// fill once the pause passes the stall time, not the 16 MiB its room had
// grown to: a newcomer gets the rest. When its bytes come again it waits for
// its promise, and gets it once the newcomer ends.
TEST(BodyBudgetTest, APausedBodyKeepsWhatItSentNotWhatItsRoomGrewTo)
{
    FakeClock clock;
    BodyBudget budget(32 * MiB, 16, 1s, clock.now()); // large bodies may fill 24 MiB
    BodyBudget::Reservation pausing = budget.reservation(16 * MiB);
    pausing.setDeadline(*clock.at + 30s);
    for (qint64 sent = 64 * 1024; sent <= 9 * MiB; sent += 64 * 1024) {
        ASSERT_TRUE(sendUpTo(pausing, sent));
        pausing.arrived();
    }
    EXPECT_EQ(pausing.bytes(), 16 * MiB);
    clock.advance(3s);
    BodyBudget::Reservation newcomer = budget.reservation(12 * MiB);
    EXPECT_TRUE(newcomer.waitForRoom(0ms));
    EXPECT_EQ(budget.held(), 9 * MiB);
    EXPECT_EQ(pausing.bytes(), 9 * MiB);
    ASSERT_TRUE(newcomer.growTo(12 * MiB, 0ms));

    pausing.arrived();
    EXPECT_FALSE(sendUpTo(pausing, 9 * MiB + 64 * 1024));
    newcomer.release();
    EXPECT_TRUE(sendUpTo(pausing, 9 * MiB + 64 * 1024));
    EXPECT_EQ(budget.promised(), 16 * MiB);
}

// A body that waited its patience out for its first room and then lost its
// promise for a pause (its bytes came fast enough to end in time) waits for
// it anew with its whole patience once its bytes come again, and gets it as
// room comes back: it can end in time, so it is answered. One that lost it
// for bytes too slow to end in time waits only what its patience has left.
TEST(BodyBudgetTest, ABodyThatOnlyPausedWaitsForItsPromiseWithItsWholePatience)
{
    constexpr auto patience = 2s;
    const struct
    {
        const char* what;
        bool paused; // 9 MiB at once, then silent 3 s; else a byte each half second
        bool promisedAgain;
    } rows[] = {
        {"paused after 9 MiB", true, true},
        {"a byte each half second", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeClock clock;
        BodyBudget budget(32 * MiB, 16, 1s, clock.now()); // large bodies may fill 24 MiB
        BodyBudget::Reservation first = budget.reservation(16 * MiB);
        ASSERT_TRUE(first.growTo(BodyBudget::FirstRoom, 0ms));
        BodyBudget::Reservation body = budget.reservation(16 * MiB);
        body.setDeadline(*clock.at + 30s);
        EXPECT_FALSE(body.waitForRoom(patience));
        first.release();
        const auto send = [&](qint64 total) {
            return body.claim(total) || body.growTo(body.roomFor(total, 16 * MiB), patience, total);
        };
        qint64 sent = row.paused ? 9 * MiB : 1000;
        for (qint64 at = std::min<qint64>(64 * 1024, sent); at <= sent; at += 64 * 1024) {
            ASSERT_TRUE(send(at));
            body.arrived();
        }
        for (int i = 0; i < (row.paused ? 0 : 4); ++i) {
            clock.advance(500ms);
            ASSERT_TRUE(send(++sent));
            body.arrived();
        }
        clock.advance(row.paused ? 3s : 0s);
        BodyBudget::Reservation newcomer = budget.reservation(12 * MiB);
        ASSERT_TRUE(newcomer.growTo(BodyBudget::FirstRoom, 0ms));
        EXPECT_EQ(body.bytes(), sent);

        // Its bytes come again; the newcomer ends once it waits.
        std::atomic<bool> asked {false};
        std::thread giver([&] {
            while (!asked && budget.waitingBodies() == 0)
                std::this_thread::yield();
            if (budget.waitingBodies() > 0)
                newcomer.release();
        });
        EXPECT_EQ(send(sent + 1), row.promisedAgain);
        asked = true;
        giver.join();
        EXPECT_EQ(budget.promised(), row.promisedAgain ? 16 * MiB : sent + 12 * MiB);
    }
}

// An ordinary call that finds no room beside ordinary bodies that stopped
// part-way ends as many of them as its room needs (not one being handled),
// and gets its room as they go: however many clients stop, ordinary calls
// are served.
TEST(BodyBudgetTest, AnOrdinaryCallEndsOrdinaryBodiesThatStoppedForItsRoom)
{
    constexpr qint64 total = 1024 * 1024;
    FakeClock clock;
    BodyBudget budget(total, 16, 1s, clock.now()); // ordinary bodies may fill 896 KiB
    std::mutex mutex;
    std::vector<int> ended; // guarded by mutex: those that were ended
    std::vector<BodyBudget::Reservation> stalled;
    for (int i = 0; i < 14; ++i) {
        stalled.push_back(budget.reservation(BodyBudget::SmallBody));
        // All but the last are being handled: they are not to be ended.
        stalled.back().setEviction([&, i] {
            if (i != 13)
                return false;
            std::lock_guard<std::mutex> lock(mutex);
            ended.push_back(i);
            return true;
        });
        ASSERT_TRUE(stalled.back().growTo(BodyBudget::SmallBody, 0ms, 63 * 1024));
    }
    clock.advance(2s);
    BodyBudget::Reservation call = budget.reservation(60 * 1024);
    std::atomic<bool> served {false};
    std::thread caller([&] { served = call.growTo(60 * 1024, 20s); });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !ended.empty();
    }, 15000));
    // Another that comes now finds nothing more to end; the room of the one
    // ended goes to the call it was ended for, not to this one.
    BodyBudget::Reservation later = budget.reservation(60 * 1024);
    std::atomic<bool> laterServed {false};
    std::thread latecomer([&] { laterServed = later.growTo(60 * 1024, 2s); });
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return budget.waitingBodies() == 2; }, 15000));
    stalled.back().release();
    caller.join();
    latecomer.join();
    EXPECT_TRUE(served);
    EXPECT_FALSE(laterServed);
    EXPECT_EQ(ended, std::vector<int>({13}));
    EXPECT_LE(budget.held(), total - total / 8);
}

// A body that paused holds the room of bytes that are not on their way once
// its bytes have stopped for longer than all the rest would take at the pace
// they came (a quarter of the stall time at least, the stall time at most),
// unless bytes of it wait unread on its connection: a newcomer then gets the
// rest. The body sends 9 of its 16 MiB, then is silent.
TEST(BodyBudgetTest, APromiseEndsOnceTheBodyPausedLongerThanItsRestWouldTake)
{
    const struct
    {
        const char* what;
        std::chrono::milliseconds took; // for its 9 MiB
        std::chrono::milliseconds silent;
        bool unread; // bytes of it wait on its connection
        bool promiseEnds;
    } rows[] = {
        {"at 20 MB/s the rest takes 350 ms: silent 400 ms", 450ms, 400ms, false, true},
        {"at 20 MB/s: silent 300 ms", 450ms, 300ms, false, false},
        {"at 20 MB/s: silent 400 ms, bytes unread", 450ms, 400ms, true, false},
        {"its rest takes 7 s: silent 900 ms", 9000ms, 900ms, false, false},
        {"all at once: silent 200 ms", 0ms, 200ms, false, false},
        {"all at once: silent 300 ms", 0ms, 300ms, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeClock clock;
        BodyBudget budget(32 * MiB, 16, 1s, clock.now()); // large bodies may fill 24 MiB
        BodyBudget::Reservation pausing = budget.reservation(16 * MiB);
        pausing.setUnreadBytes([&] { return row.unread; });
        constexpr qint64 piece = 64 * 1024;
        constexpr int pieces = int(9 * MiB / piece);
        for (int i = 1; i <= pieces; ++i) {
            ASSERT_TRUE(sendUpTo(pausing, i * piece));
            pausing.arrived();
            if (i < pieces)
                *clock.at += BodyBudget::Clock::duration(row.took) / (pieces - 1);
        }
        clock.advance(row.silent);
        BodyBudget::Reservation newcomer = budget.reservation(12 * MiB);
        EXPECT_EQ(newcomer.growTo(BodyBudget::FirstRoom, 0ms), row.promiseEnds);
        EXPECT_EQ(pausing.bytes(), row.promiseEnds ? 9 * MiB : 16 * MiB);
        EXPECT_LE(budget.promised(), 24 * MiB);
    }
}
