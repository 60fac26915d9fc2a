#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvesk::network {

// Keeps the memory of large request bodies (their buffers, the parsed text,
// the values made of it) in the allocator's heaps while a client's large calls
// come one after another, and gives it back to the system once none has moved
// on for QuietTime: no large body began, had MovingBytes come, was handled
// or ended. A body whose client stopped sending, or sends a byte now and
// then, does not hold the memory back.
//
// Every connection has a thread of its own, and glibc serves each thread from
// an arena of its own (one per core). What a large call freed stays in its
// arena for the next one: given back after each call, its blocks were faulted
// in afresh page by page by the next, which made 1 MiB calls several times
// slower. But an arena other than the main one gives the free end of its heap
// back only when a block of 64 KiB or more is freed in it while that end is
// over the trim threshold, and malloc_trim() gives back the free pages inside
// every heap but the free end only of the main arena's. So:
//  - while large bodies are under way, the trim threshold is high: freed
//    blocks stay where the next call finds them;
//  - a large request that ends while another moves on (is handled, or has
//    its bytes come within QuietTime) gives back the free pages inside the
//    heaps (malloc_trim()), as before: each thread's arena would otherwise
//    keep a call's worth until they stop. Beside a body that stopped or
//    trickles it does not: the memory goes back QuietTime after the call
//    anyway, and a trim at the end of every call would slow them all;
//  - each connection thread whose large request ended leaves a token, a
//    block of TokenSize from its own arena;
//  - once QuietTime has passed without a large body moving on, a thread of
//    this object lowers the trim threshold to glibc's default, frees the
//    tokens (each free gives its arena's free end back) and calls
//    malloc_trim(); the threshold stays low until large bodies come again.
// Setting the trim threshold ends glibc's own adjustment of its thresholds,
// so the mmap threshold is set with it, to what glibc raises it to after the
// buffer of the largest body: blocks of a body's size come from the heaps.
// MALLOC_MMAP_THRESHOLD_ or MALLOC_TRIM_THRESHOLD_ in the environment rule
// instead: then the thresholds are left alone.
class LargeBodyMemory
{
public:
    using Clock = std::chrono::steady_clock;

    // How long no large body moves on before the memory goes back: far
    // longer than a client takes between one call and its next.
    static constexpr std::chrono::milliseconds QuietTime {500};
    // Bytes of a large body that must come for it to have moved on: a
    // client that trickles its body takes hours for them.
    static constexpr std::int64_t MovingBytes = 16 * 1024;
    // A token: a block whose free makes glibc trim its arena.
    static constexpr std::size_t TokenSize = 64 * 1024;
    // Tokens held at most between two releases (a thread leaves one).
    static constexpr std::size_t MostTokens = 256;
    // The mmap threshold while this object rules it: a body of the most a
    // body may have, with the allocator's overhead.
    static constexpr int MmapThreshold = 16 * 1024 * 1024 + 64 * 1024;
    // The trim threshold while large bodies are under way (glibc's own after
    // it raised the mmap threshold), and after the memory went back (glibc's
    // default).
    static constexpr int KeepingTrimThreshold = 2 * MmapThreshold;
    static constexpr int ReleasingTrimThreshold = 128 * 1024;

    // What is done to the heaps.
    struct Heaps
    {
        std::function<void()> keep; // while large bodies are under way
        std::function<void()> trim; // the free pages inside the heaps given back
        // The free ends given back too, through the tokens (each freed by it).
        std::function<void(const std::vector<void*>& tokens)> release;
    };
    // The heaps of this process, glibc's.
    static Heaps processHeaps();

    // What it takes as now (the steady clock but in tests).
    using Now = std::function<Clock::time_point()>;

    explicit LargeBodyMemory(
        std::chrono::milliseconds quiet = QuietTime, Heaps heaps = processHeaps(), Now now = {});
    // Gives back what is kept, at once.
    ~LargeBodyMemory();
    LargeBodyMemory(const LargeBodyMemory&) = delete;
    LargeBodyMemory& operator=(const LargeBodyMemory&) = delete;

    // One large body under way: its books, from began() to ended().
    class Body
    {
        friend class LargeBodyMemory;
        std::atomic<Clock::rep> lastMove {0}; // when it last moved on
        std::atomic<std::int64_t> cameSinceMove {0}; // its bytes since then
    };

    // A large body began to arrive (before its buffer grows large): its
    // books, valid until ended() is told of it.
    Body* began();
    // `bytes` more of the large body came (lock-free).
    void arrived(Body* body, std::int64_t bytes);
    // A large body's request is handled from now until handled(): however
    // long that takes, the memory is kept.
    void handling();
    void handled();
    // A large body's request is gone and its memory freed: called on the
    // thread that handled it, which leaves its token.
    void ended(Body* body);

    // How many times the memory was given back.
    int releases() const;

private:
    void run();
    // With mutex held.
    void releaseNow();
    void movedOn(Body* body);
    // Whether a large body under way beside `body` moves on now: one that
    // stopped or trickles will not keep the memory from going back.
    bool othersMove(const Body* body, Clock::time_point at) const;

    const std::uint64_t id;
    const std::chrono::milliseconds quiet;
    const Heaps heaps;
    const Now now;
    mutable std::mutex mutex; // guards all below but round
    std::condition_variable changed;
    std::list<Body> underWay; // began and not ended
    int beingHandled = 0;
    bool keeping = false; // the heaps are kept since a body began
    std::vector<void*> tokens;
    int released = 0;
    bool stopping = false;
    bool working = false; // the worker runs
    std::atomic<std::uint64_t> round {0}; // releases so far: a thread leaves one token a round
    std::atomic<Clock::rep> lastMove {0}; // when a large body last moved on
    std::thread worker; // started when a body ends, ends once the memory went back
};

} // namespace tarvesk::network
