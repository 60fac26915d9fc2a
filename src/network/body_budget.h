#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tarvesk::network {

// One budget for the request bodies that all connections buffer at once. A
// body takes its room as its bytes arrive, never before: a client that
// announces a large body and sends nothing holds nothing, so idle
// announcements cannot turn away the calls that send their bytes. However
// many clients send at the same moment, the bodies held never exceed the
// budget.
//
// A body that says its size is promised all of it with its first bytes: the
// promises never exceed the budget, so a body that has one never waits for
// room, whatever the others do. A body that finds no promise to be had waits
// for one (up to the patience it is given, for all its waits together); new
// bodies get theirs in the order they came (a body keeps the place it had
// while it waited at its announcement), and not while a body that holds
// room waits for more, so that none waits behind newcomers for ever (nor a
// large one behind smaller ones that keep coming). A body
// that does not say its size (a chunked one) is promised nothing beyond the
// room it holds: it grows only where no promise is broken.
//
// A promise lasts while the body's bytes come. Once none has come for the
// stall time, the body keeps only the room it holds, and the rest of its
// promise goes to the others: a client that stops part-way (or sends a byte
// now and then) never holds room it does not fill, so it cannot keep the
// others waiting until its deadline. Should its bytes come again, it waits
// for a promise like a body that holds room.
//
// Bodies announced larger than SmallBody (and bodies of unknown size once
// they grow past it) may fill only three quarters of the budget, and other
// bodies larger than a small call seven eighths: the rest stays for small
// calls. A small call is so small that the bodies of all the connections
// served at once fit that last eighth, so however many clients stop
// part-way, an ordinary call always finds room: its room need not even be
// counted.
class BodyBudget
{
public:
    using Clock = std::chrono::steady_clock;
    // What the budget takes as now (the steady clock but in tests).
    using Now = std::function<Clock::time_point()>;

    // Room for a few bodies of the largest size a request may have.
    static constexpr qint64 DefaultBytes = 64 * 1024 * 1024;
    // A body up to this size (every ordinary call) is not held to the
    // large bodies' three quarters.
    static constexpr qint64 SmallBody = 64 * 1024;
    // The room a body takes with its first bytes (unless it is smaller).
    static constexpr qint64 FirstRoom = 16 * 1024;
    // The size of a body that does not say it (a chunked one).
    static constexpr qint64 UnknownSize = -1;
    // The most bodies held at once unless the budget is told (one a connection).
    static constexpr int DefaultBodies = 2048;
    // A body whose bytes have not come for this long keeps only the room it holds.
    static constexpr std::chrono::milliseconds StallTime {1000};

    // Room held for one body; given back when it ends. Belongs to one thread.
    class Reservation
    {
    public:
        Reservation() = default;
        ~Reservation() { release(); }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;

        qint64 bytes() const { return held; }
        qint64 announcedBytes() const { return announced; }
        // The room to hold the first `arrived` bytes of the body. It grows
        // with what came, at most doubling at each step (from FirstRoom), so
        // that a body holds little more than twice what its client sent;
        // never more than the body's announced size, nor than `most`.
        qint64 roomFor(qint64 arrived, qint64 most) const;
        // A body's `patience` is what it may wait in all, over every wait
        // below together: a body whose room comes a step at a time waits no
        // longer than one whose room comes at once, so that its refusal, if
        // it comes, comes while its client is still there to be told.
        //
        // Makes the room `total` bytes, or where that is not to be had but
        // `least` is (more than held, less than total), `least`: waiting for
        // either while patience is left; false (holding what it held) when
        // neither came by then.
        bool growTo(qint64 total, std::chrono::milliseconds patience, qint64 least = 0);
        // Whether the body's announced size would find room, waiting while
        // patience is left for the bodies held to leave it; takes none.
        // False at once for a body that not even an empty budget could hold.
        bool waitForRoom(std::chrono::milliseconds patience);
        // Bytes of the body came: its promise lasts (lock-free).
        void arrived();
        void release();

    private:
        friend class BodyBudget;
        std::chrono::milliseconds patienceLeft(std::chrono::milliseconds patience) const;
        void countWaitSince(Clock::time_point began);

        BodyBudget* budget = nullptr;
        quint64 id = 0;
        qint64 held = 0;
        qint64 announced = UnknownSize;
        Clock::duration waited {}; // in all its waits so far
        quint64 ticket = 0; // its place in line for its first room, once it has waited for it
        std::atomic<Clock::rep>* lastArrival = nullptr; // its holder's, while it holds room
    };

    // `mostBodies`: the most bodies held at once (the connections served at
    // once), which sizes the small calls.
    explicit BodyBudget(qint64 bytes = DefaultBytes, int mostBodies = DefaultBodies,
        std::chrono::milliseconds stallTime = StallTime, Now now = {});
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    qint64 bytes() const { return total; }
    // Bodies up to this size (small calls) may fill the whole budget; they
    // are not counted in held() and promised(), and never wait.
    qint64 smallCall() const { return smallCallBytes; }
    // An empty reservation on this budget for a body of the announced size
    // (UnknownSize when it does not say).
    Reservation reservation(qint64 announcedBytes = UnknownSize);
    // The room held by all bodies now, and the most ever held at once.
    qint64 held() const;
    qint64 mostHeld() const;
    // The room held and promised now: never more than the budget.
    qint64 promised() const;
    // The bodies waiting for room now.
    int waitingBodies() const;
    // Bodies waiting for room give up at once, now and from now on.
    void stopWaits();

private:
    // A body that holds room.
    struct Holder
    {
        qint64 held = 0;
        qint64 announced = UnknownSize;
        bool promised = false; // all it announced is kept for it
        std::atomic<Clock::rep> lastArrival {0};
    };
    // A body waiting for room.
    struct Waiter
    {
        quint64 ticket = 0;
        bool holding = false; // it holds room and needs more
        bool small = false; // an ordinary call's body
    };

    // The most that all bodies may hold and be promised when one of them is that large.
    qint64 ceilingFor(qint64 bodySize) const;
    static qint64 keptFor(const Holder& body);
    // Promises of bodies whose bytes stopped end (all under mutex); returns
    // when the next one would end if its bytes do not come.
    Clock::time_point endStalledPromises(Clock::time_point now);
    // Whether the body may hold `room` now (under mutex): within its
    // ceiling, no promise broken, and no body ahead of it in line for its
    // first room. `retry` says when stalls may change that.
    bool mayHold(quint64 id, quint64 ticket, qint64 announced, qint64 room, Clock::time_point now,
        Clock::time_point* retry);
    bool fits(quint64 id, qint64 bodySize, qint64 keep, Clock::time_point now, Clock::time_point* retry);
    bool anyoneAhead(quint64 id, quint64 ticket, bool holding, bool small) const;
    bool take(Reservation& body, qint64 room, qint64 least, std::chrono::milliseconds patience);
    bool waitUntilFits(Reservation& body, std::chrono::milliseconds patience);
    // Queues the body for room (under mutex), in its place in line if it had one.
    void queue(Reservation& body, bool holding, bool small);
    void give(Reservation& body);
    // Waits on `changed` until the deadline or the retry time, whichever
    // comes first (the retry time read on the budget's clock).
    void waitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Clock::time_point retry,
        Clock::time_point now);

    const qint64 total;
    const qint64 smallCallBytes;
    const std::chrono::milliseconds stallTime;
    const Now now;
    std::atomic<quint64> lastId {0};
    mutable std::mutex mutex; // guards everything below
    std::condition_variable changed;
    qint64 inUse = 0;
    qint64 kept = 0; // held, and promised beyond that
    qint64 peak = 0;
    quint64 lastTicket = 0;
    std::unordered_map<quint64, Holder> holders;
    std::unordered_map<quint64, Waiter> waiters; // bodies waiting in take()
    int waiting = 0; // also those waiting in waitUntilFits()
    bool stopping = false;
};

} // namespace tarvesk::network
