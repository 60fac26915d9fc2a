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
// A promise is for a body that can finish: it lasts while the body's bytes
// come, and come fast enough to end by the body's deadline (the share of it
// that came is no smaller than the share of its time gone since its first
// bytes). A body whose bytes have not come for the stall time, or come too
// slowly to end in time (a client that sends a byte now and then), keeps
// only the room its bytes fill, and the rest goes to the others: it cannot
// keep them waiting until its deadline. Nor can a body that paused: one
// whose bytes have not come for longer than all the rest would take at the
// pace they came (but never less than a quarter of the stall time) holds
// the room of bytes that are not on their way. Bytes that came and wait
// unread on its connection (its thread is late on a busy machine) count as
// come: whether a body's client sends is for its connection to say, not for
// how soon our threads run. Should its bytes come again, it waits for a
// promise like a body that holds room: one that only paused (its bytes came
// fast enough to end in time) with its whole patience again, whatever it
// waited before its pause; one too slow with what is left of it. Whether
// promises still stand is looked at only when a body finds no room.
//
// Bodies announced larger than SmallBody (and bodies of unknown size once
// they grow past it) may fill only three quarters of the budget, and other
// bodies larger than a small call seven eighths: the rest stays for small
// calls. A small call is so small that the bodies of all the connections
// served at once fit that last eighth: its room need not even be counted.
// An ordinary call (up to SmallBody) that finds no room ends bodies of its
// own size that stopped coming (through the eviction each was given), so
// however many clients stop part-way, ordinary calls are served.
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
    // A body whose bytes have not come for this long keeps only the room its bytes fill.
    static constexpr std::chrono::milliseconds StallTime {1000};
    // The deadline of a body that has none.
    static constexpr Clock::time_point NoDeadline = Clock::time_point::max();

private:
    // A body that holds room: its books, written under the budget's mutex
    // but for the atomics, which its own thread also writes.
    struct Holder
    {
        qint64 held = 0; // counted in the budget
        qint64 announced = UnknownSize;
        bool promised = false; // all it announced is kept for it
        bool evicted = false; // its eviction was called
        quint64 heir = 0; // the body it was ended for: its room goes to that one
        Clock::time_point first; // its first room
        Clock::time_point deadline = NoDeadline;
        std::function<bool()> evict;
        std::function<bool()> unread;
        std::atomic<Clock::rep> lastArrival {0};
        // Its promise ended for a pause of bytes that came fast enough to
        // end in time: its next wait has its whole patience again.
        std::atomic<bool> paused {false};
        // What its thread may fill without asking (held, or less while a
        // promise ends), and what it has claimed of it.
        std::atomic<qint64> room {0};
        std::atomic<qint64> filled {0};
    };

public:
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

        // The room held (less, once its promise ended, than it was given).
        qint64 bytes() const { return holder ? holder->room.load() : held; }
        qint64 announcedBytes() const { return announced; }
        // The room to hold the first `arrived` bytes of the body. It grows
        // with what came, at most doubling at each step (from FirstRoom), so
        // that a body holds little more than twice what its client sent;
        // never more than the body's announced size, nor than `most`.
        qint64 roomFor(qint64 arrived, qint64 most) const;
        // Whether the body's first `total` bytes fit the room held, counting
        // them as sent (lock-free): false when it must grow first. A body
        // whose promise ended holds only what it had sent by then.
        bool claim(qint64 total);
        // A body's `patience` is what it may wait in all, over every wait
        // below together: a body whose room comes a step at a time waits no
        // longer than one whose room comes at once, so that its refusal, if
        // it comes, comes while its client is still there to be told. Once
        // its promise ended for a pause (not for bytes too slow to end in
        // time), its next wait has the whole patience again.
        //
        // Makes the room `total` bytes, or where that is not to be had but
        // `least` is (more than held, less than total), `least`: waiting for
        // either while patience is left; false (holding what it held) when
        // neither came by then. The bytes it grows for count as sent.
        bool growTo(qint64 total, std::chrono::milliseconds patience, qint64 least = 0);
        // Whether the body's announced size would find room, waiting while
        // patience is left for the bodies held to leave it; takes none.
        // False at once for a body that not even an empty budget could hold.
        bool waitForRoom(std::chrono::milliseconds patience);
        // Bytes of the body came: its promise lasts (lock-free).
        void arrived();
        // When all the body must have come (on the budget's clock): a body
        // too slow to end by then keeps no promise. Set before its first room.
        void setDeadline(Clock::time_point deadline) { until = deadline; }
        // How to end the body (close its connection), should an ordinary
        // call need the room it holds after its bytes stopped: called with
        // the budget's mutex held, once; false when the body is not to be
        // ended after all (it is being handled). Set before its first room.
        void setEviction(std::function<bool()> evict) { eviction = std::move(evict); }
        // Whether bytes of the body came that its thread has yet to read:
        // asked, with the budget's mutex held, of a body whose bytes seem to
        // have stopped. Set before its first room.
        void setUnreadBytes(std::function<bool()> waiting) { unread = std::move(waiting); }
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
        Clock::time_point until = NoDeadline;
        std::function<bool()> eviction;
        std::function<bool()> unread;
        Holder* holder = nullptr; // its books in the budget, while it holds counted room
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
    // How long the body's bytes may stop before its promise ends: the time
    // all the rest would take at the pace they came, within a quarter of the
    // stall time and the whole of it.
    Clock::duration pauseAllowed(const Holder& body) const;
    // Whether the body's bytes still come (none missing for longer than
    // `silence`), fast enough to end by its deadline; `ends` says when that
    // would no longer be so if none came.
    bool keepsUp(const Holder& body, Clock::duration silence, Clock::time_point now, Clock::time_point* ends) const;
    // Whether the share of the body that came is no smaller than the share
    // of its time gone; `ends` says when that would no longer be so if none came.
    static bool onPace(const Holder& body, Clock::time_point now, Clock::time_point* ends);
    // Bodies that do not keep up lose their promises and keep only the room
    // their bytes fill (all under mutex); returns when the next one would
    // stop keeping up if its bytes do not come.
    Clock::time_point endPromisesOfBodiesBehind(Clock::time_point now);
    // Ends ordinary bodies that do not keep up until `needed` bytes are on
    // their way back to the body `heir` (under mutex); false when there are
    // not so many.
    bool evictOrdinaryBodiesBehind(quint64 heir, qint64 needed, Clock::time_point now);
    // What the body was left by bodies ended for it (under mutex).
    qint64 inheritedBy(quint64 id) const;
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
    // Room of bodies ended for a body that waits, kept for it (in `kept`).
    std::unordered_map<quint64, qint64> bequests;
    int waiting = 0; // also those waiting in waitUntilFits()
    bool stopping = false;
};

} // namespace tarvesk::network
