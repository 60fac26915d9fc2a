#include "network/large_body_memory.h"

#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using tarvesk::network::LargeBodyMemory;

namespace {

// Counts what is done to the heaps; the tokens are freed as the real release
// frees them.
struct HeapsSeen
{
    std::atomic<int> keeps {0};
    std::atomic<int> trims {0};
    std::atomic<int> releases {0};
    std::mutex mutex;
    std::vector<size_t> tokensGiven; // guarded by mutex: the tokens of each release

    LargeBodyMemory::Heaps heaps()
    {
        return {[this] { ++keeps; }, [this] { ++trims; },
            [this](const std::vector<void*>& tokens) {
                for (void* token : tokens)
                    std::free(token);
                std::lock_guard<std::mutex> lock(mutex);
                tokensGiven.push_back(tokens.size());
                ++releases;
            }};
    }
    std::vector<size_t> tokens()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tokensGiven;
    }
};

constexpr std::chrono::milliseconds Quiet {20};

} // namespace

// Large calls keep the heaps as they are while one of them is handled, each
// giving back the free pages inside the heaps as it ends beside another; the
// memory goes back once after they stopped, with a token of each thread that
// handled one, and the next calls keep it again.
TEST(LargeBodyMemory, KeepsTheHeapsWhileLargeCallsComeAndGivesThemBackOnceAfter)
{
    HeapsSeen seen;
    LargeBodyMemory memory(Quiet, seen.heaps());
    const auto call = [&] {
        LargeBodyMemory::Body* body = memory.began();
        memory.arrived(body, LargeBodyMemory::MovingBytes);
        memory.handling();
        memory.handled();
        memory.ended(body);
    };
    LargeBodyMemory::Body* longCall = memory.began(); // handled all through the others
    memory.handling();
    for (int i = 0; i < 5; ++i)
        call();
    std::thread other(call);
    other.join();
    EXPECT_EQ(seen.keeps, 1);
    EXPECT_EQ(seen.trims, 6);
    // Not while the long call is handled, however long after the others.
    EXPECT_FALSE(tarvesk::test::waitUntil([&] { return memory.releases() > 0; }, 10 * int(Quiet.count())));
    memory.handled();
    memory.ended(longCall);
    EXPECT_EQ(seen.trims, 6); // none under way beside it
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return memory.releases() == 1; }, 10000));
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({2})); // this thread's and the other's

    call();
    EXPECT_EQ(seen.keeps, 2);
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return memory.releases() == 2; }, 10000));
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({2, 1}));
}

// A large body under way holds the memory back while its bytes come, not
// once it stopped, nor while it trickles them (a byte now and then): the
// memory goes back a quiet time after the last large call beside it, and a
// large call that ends beside it gives back no pages of its own (a trim at the
// end of every call slowed them all).
TEST(LargeBodyMemory, OnlyABodyWhoseBytesComeHoldsTheMemory)
{
    constexpr std::chrono::milliseconds quiet {500};
    const struct
    {
        const char* what;
        std::int64_t bytes; // each 400 ms
        bool holds;
    } rows[] = {
        {"its bytes come", LargeBodyMemory::MovingBytes, true},
        {"it trickles a byte now and then", 1, false},
        {"it stopped", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        HeapsSeen seen;
        auto clock = std::make_shared<std::atomic<LargeBodyMemory::Clock::rep>>(
            LargeBodyMemory::Clock::now().time_since_epoch().count());
        const auto advance = [&](std::chrono::milliseconds by) {
            *clock += std::chrono::duration_cast<LargeBodyMemory::Clock::duration>(by).count();
        };
        LargeBodyMemory memory(quiet, seen.heaps(), [clock] {
            return LargeBodyMemory::Clock::time_point(LargeBodyMemory::Clock::duration(clock->load()));
        });
        const auto largeCall = [&] {
            LargeBodyMemory::Body* call = memory.began();
            memory.arrived(call, 4 * LargeBodyMemory::MovingBytes);
            memory.handling();
            memory.handled();
            memory.ended(call);
        };
        LargeBodyMemory::Body* body = memory.began(); // the body under way
        const auto comes = [&](int times) {
            for (int i = 0; i < times; ++i) {
                advance(std::chrono::milliseconds(400));
                if (row.bytes > 0)
                    memory.arrived(body, row.bytes);
            }
        };
        largeCall();
        comes(10);
        EXPECT_EQ(tarvesk::test::waitUntil([&] { return memory.releases() == 1; }, 1000), !row.holds);
        // Another large call, ending while the body is under way as before.
        const int trimsBefore = seen.trims;
        largeCall();
        EXPECT_EQ(seen.trims - trimsBefore, row.holds ? 1 : 0);
        comes(10);
        if (row.holds) {
            EXPECT_EQ(memory.releases(), 0);
        }
        advance(quiet);
        EXPECT_TRUE(
            tarvesk::test::waitUntil([&] { return memory.releases() == (row.holds ? 1 : 2); }, 10000));
        memory.ended(body);
    }
}

// What is kept goes back at once when the server stops.
TEST(LargeBodyMemory, GivesBackWhatIsKeptWhenItEnds)
{
    HeapsSeen seen;
    {
        LargeBodyMemory memory(std::chrono::hours(1), seen.heaps());
        memory.ended(memory.began());
        memory.began();
        EXPECT_EQ(seen.releases, 0);
    }
    EXPECT_EQ(seen.releases, 1);
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({1}));
}
