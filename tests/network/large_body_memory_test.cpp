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
        memory.began();
        memory.arrived();
        memory.handling();
        memory.handled();
        memory.ended();
    };
    memory.began(); // a call handled all through the others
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
    memory.ended();
    EXPECT_EQ(seen.trims, 6); // none under way beside it
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return memory.releases() == 1; }, 10000));
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({2})); // this thread's and the other's

    call();
    EXPECT_EQ(seen.keeps, 2);
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return memory.releases() == 2; }, 10000));
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({2, 1}));
}

// A body whose client stopped sending does not hold the memory back.
TEST(LargeBodyMemory, ABodyThatStoppedDoesNotHoldTheMemory)
{
    HeapsSeen seen;
    LargeBodyMemory memory(Quiet, seen.heaps());
    memory.began(); // stops part-way
    memory.arrived();
    memory.began();
    memory.handling();
    memory.handled();
    memory.ended();
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return memory.releases() == 1; }, 10000));
}

// What is kept goes back at once when the server stops.
TEST(LargeBodyMemory, GivesBackWhatIsKeptWhenItEnds)
{
    HeapsSeen seen;
    {
        LargeBodyMemory memory(std::chrono::hours(1), seen.heaps());
        memory.began();
        memory.ended();
        memory.began();
        EXPECT_EQ(seen.releases, 0);
    }
    EXPECT_EQ(seen.releases, 1);
    EXPECT_EQ(seen.tokens(), std::vector<size_t>({1}));
}
