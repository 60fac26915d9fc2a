#include "network/large_body_memory.h"

#include <cstdlib>
#include <system_error>

#include <pthread.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tarvesk::network {

namespace {

// Tells the objects apart, also one made where another was.
std::atomic<std::uint64_t> lastId {0};
// The thread's last token: for which object and in which of its rounds.
thread_local std::uint64_t tokenFor = 0;
thread_local std::uint64_t tokenRound = 0;

void freeTokens(const std::vector<void*>& tokens)
{
    for (void* token : tokens)
        std::free(token);
}

} // namespace

LargeBodyMemory::Heaps LargeBodyMemory::processHeaps()
{
#ifdef __GLIBC__
    const bool thresholds = !std::getenv("MALLOC_MMAP_THRESHOLD_") && !std::getenv("MALLOC_TRIM_THRESHOLD_");
    return {[thresholds] {
                if (!thresholds)
                    return;
                mallopt(M_MMAP_THRESHOLD, MmapThreshold);
                mallopt(M_TRIM_THRESHOLD, KeepingTrimThreshold);
            },
        [] { malloc_trim(0); },
        [thresholds](const std::vector<void*>& tokens) {
            if (thresholds) {
                mallopt(M_MMAP_THRESHOLD, MmapThreshold);
                mallopt(M_TRIM_THRESHOLD, ReleasingTrimThreshold);
            }
            freeTokens(tokens);
            malloc_trim(0);
        }};
#else
    return {[] {}, [] {}, freeTokens};
#endif
}

LargeBodyMemory::LargeBodyMemory(std::chrono::milliseconds quiet, Heaps heaps, Now clock)
    : id(++lastId)
    , quiet(quiet)
    , heaps(std::move(heaps))
    , now(clock ? std::move(clock) : Now(&Clock::now))
{
    // Pushed to under the mutex without allocating.
    tokens.reserve(MostTokens);
}

LargeBodyMemory::~LargeBodyMemory()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable())
        worker.join();
    std::lock_guard<std::mutex> lock(mutex);
    if (keeping || !tokens.empty())
        releaseNow();
}

void LargeBodyMemory::movedOn(Body* body)
{
    const Clock::rep at = now().time_since_epoch().count();
    if (body)
        body->lastMove.store(at, std::memory_order_relaxed);
    lastMove.store(at, std::memory_order_relaxed);
}

LargeBodyMemory::Body* LargeBodyMemory::began()
{
    std::lock_guard<std::mutex> lock(mutex);
    Body* body = &underWay.emplace_back();
    movedOn(body);
    if (!keeping) {
        heaps.keep();
        keeping = true;
    }
    return body;
}

void LargeBodyMemory::arrived(Body* body, std::int64_t bytes)
{
    if (body->cameSinceMove.fetch_add(bytes, std::memory_order_relaxed) + bytes < MovingBytes)
        return;
    body->cameSinceMove.store(0, std::memory_order_relaxed);
    movedOn(body);
}

void LargeBodyMemory::handling()
{
    movedOn(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ++beingHandled;
}

void LargeBodyMemory::handled()
{
    movedOn(nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (beingHandled > 0)
            --beingHandled;
    }
    changed.notify_all();
}

bool LargeBodyMemory::othersMove(const Body* body, Clock::time_point at) const
{
    if (beingHandled > 0)
        return true;
    for (const Body& other : underWay) {
        const Clock::time_point moved(Clock::duration(other.lastMove.load(std::memory_order_relaxed)));
        if (&other != body && at - moved < quiet)
            return true;
    }
    return false;
}

void LargeBodyMemory::ended(Body* body)
{
    // A token from the thread's own arena, one a round, made before the
    // mutex is taken.
    void* token = nullptr;
    const std::uint64_t thisRound = round.load();
    if (tokenFor != id || tokenRound != thisRound) {
        token = std::malloc(TokenSize);
        tokenFor = id;
        tokenRound = thisRound;
    }
    movedOn(nullptr);
    bool others = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        others = othersMove(body, now());
        underWay.remove_if([body](const Body& each) { return &each == body; });
        if (token && tokens.size() < MostTokens) {
            tokens.push_back(token);
            token = nullptr;
        }
        if (!working && !stopping) {
            // A worker that has ended is joined at once.
            if (worker.joinable())
                worker.join();
            try {
                worker = std::thread([this] { run(); });
                working = true;
            } catch (const std::system_error&) {
                // No thread to be had: the memory goes back now.
                releaseNow();
            }
        }
    }
    std::free(token); // one too many
    changed.notify_all();
    if (others)
        heaps.trim();
}

int LargeBodyMemory::releases() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return released;
}

void LargeBodyMemory::run()
{
    // Named for a look with top or a debugger.
    ::pthread_setname_np(::pthread_self(), "qm-body-memory");
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (beingHandled > 0) {
            changed.wait(lock);
            continue;
        }
        // Now first, the last move after it: a body that moved while this
        // thread was between the two is seen to have moved, not taken for
        // quiet since a move that is long past.
        const Clock::time_point at = now();
        const Clock::time_point due = Clock::time_point(Clock::duration(lastMove.load())) + quiet;
        if (at < due) {
            changed.wait_for(lock, due - at);
            continue;
        }
        releaseNow();
        break;
    }
    working = false;
}

void LargeBodyMemory::releaseNow()
{
    heaps.release(tokens);
    tokens.clear();
    keeping = false;
    ++round;
    ++released;
}

} // namespace tarvesk::network
