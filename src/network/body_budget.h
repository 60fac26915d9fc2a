#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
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
// Bodies announced larger than SmallBody (and bodies of unknown size once
// they grow past it) may fill only three quarters of it: the rest stays for
// ordinary calls, so that clients sending large bodies do not turn every
// small call away.
//
// A body that finds no room for its next bytes waits for it (up to the
// patience it is given, for all its waits together) instead of being
// refused. Bodies that each hold a part of their room and wait for the rest
// could wait on one another for ever, so room is given only while every
// body that holds some could still get all it announced, one after another
// as the others end: then at least one of them can always finish, and its
// end gives room to the next. New bodies take their first room in the order
// they came, and not while a body that holds room waits for more, so that
// none waits behind newcomers for ever. A body that does not say its size (a
// chunked one) is promised nothing: it grows only where that keeps the
// others able to finish.
class BodyBudget
{
public:
    // Room for a few bodies of the largest size a request may have.
    static constexpr qint64 DefaultBytes = 64 * 1024 * 1024;
    // A body up to this size (every ordinary call) may use the whole budget.
    static constexpr qint64 SmallBody = 64 * 1024;
    // The room a body takes with its first bytes (unless it is smaller).
    static constexpr qint64 FirstRoom = 16 * 1024;
    // The size of a body that does not say it (a chunked one).
    static constexpr qint64 UnknownSize = -1;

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
        void release();

    private:
        friend class BodyBudget;
        std::chrono::milliseconds patienceLeft(std::chrono::milliseconds patience) const;
        void countWaitSince(std::chrono::steady_clock::time_point began);

        BodyBudget* budget = nullptr;
        quint64 id = 0;
        qint64 held = 0;
        qint64 announced = UnknownSize;
        std::chrono::steady_clock::duration waited {}; // in all its waits so far
    };

    explicit BodyBudget(qint64 bytes = DefaultBytes);
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    qint64 bytes() const { return total; }
    // An empty reservation on this budget for a body of the announced size
    // (UnknownSize when it does not say).
    Reservation reservation(qint64 announcedBytes = UnknownSize);
    // The room held by all bodies now, and the most ever held at once.
    qint64 held() const;
    qint64 mostHeld() const;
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
    };
    // A body waiting for room.
    struct Waiter
    {
        quint64 ticket = 0;
        bool holding = false; // it holds room and needs more
        bool small = false; // an ordinary call's body
    };

    // The most that all bodies may hold when one of them is that large.
    qint64 ceilingFor(qint64 bodySize) const;
    // Whether the body may hold `room` now (all under mutex): within its
    // ceiling, every body that holds room still able to finish, and no body
    // ahead of it in line for its first room.
    bool mayHold(quint64 id, qint64 announced, qint64 room) const;
    bool allCanFinish(quint64 changedId, const Holder& changed) const;
    bool anyoneAhead(quint64 id, bool holding, bool small) const;
    bool take(Reservation& body, qint64 room, qint64 least, std::chrono::milliseconds patience);
    bool waitUntilFits(qint64 bodySize, std::chrono::milliseconds patience);
    void give(Reservation& body);

    const qint64 total;
    mutable std::mutex mutex; // guards everything below
    std::condition_variable changed;
    qint64 inUse = 0;
    qint64 peak = 0;
    quint64 lastId = 0;
    quint64 lastTicket = 0;
    std::unordered_map<quint64, Holder> holders;
    std::unordered_map<quint64, Waiter> waiters; // bodies waiting in take()
    int waiting = 0; // also those waiting in waitUntilFits()
    bool stopping = false;
};

} // namespace tarvesk::network
