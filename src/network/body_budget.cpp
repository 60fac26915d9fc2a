#include "network/body_budget.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace tarvesk::network {

BodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget(std::exchange(other.budget, nullptr))
    , id(std::exchange(other.id, 0))
    , held(std::exchange(other.held, 0))
    , announced(std::exchange(other.announced, UnknownSize))
    , waited(std::exchange(other.waited, {}))
    , ticket(std::exchange(other.ticket, 0))
    , lastArrival(std::exchange(other.lastArrival, nullptr))
{ }

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        release();
        budget = std::exchange(other.budget, nullptr);
        id = std::exchange(other.id, 0);
        held = std::exchange(other.held, 0);
        announced = std::exchange(other.announced, UnknownSize);
        waited = std::exchange(other.waited, {});
        ticket = std::exchange(other.ticket, 0);
        lastArrival = std::exchange(other.lastArrival, nullptr);
    }
    return *this;
}

qint64 BodyBudget::Reservation::roomFor(qint64 arrived, qint64 most) const
{
    if (announced >= 0)
        most = std::min(most, announced);
    const qint64 step = std::min(most, std::max(2 * held, FirstRoom));
    return std::max(arrived, step);
}

std::chrono::milliseconds BodyBudget::Reservation::patienceLeft(std::chrono::milliseconds patience) const
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(patience - waited);
    return std::max(left, std::chrono::milliseconds::zero());
}

void BodyBudget::Reservation::countWaitSince(Clock::time_point began)
{
    waited += Clock::now() - began;
}

bool BodyBudget::Reservation::growTo(qint64 total, std::chrono::milliseconds patience, qint64 least)
{
    if (total <= held)
        return true;
    if (!budget)
        return false;
    const auto began = Clock::now();
    const bool grown = budget->take(*this, total, least, patienceLeft(patience));
    countWaitSince(began);
    return grown;
}

bool BodyBudget::Reservation::waitForRoom(std::chrono::milliseconds patience)
{
    if (!budget)
        return false;
    if (announced <= budget->smallCallBytes)
        return true;
    const auto began = Clock::now();
    const bool fits = budget->waitUntilFits(*this, patienceLeft(patience));
    countWaitSince(began);
    return fits;
}

void BodyBudget::Reservation::arrived()
{
    if (lastArrival)
        lastArrival->store(budget->now().time_since_epoch().count(), std::memory_order_relaxed);
}

void BodyBudget::Reservation::release()
{
    if (budget && held > 0 && std::max(held, announced) > budget->smallCallBytes)
        budget->give(*this);
    held = 0;
    lastArrival = nullptr;
}

BodyBudget::BodyBudget(qint64 bytes, int mostBodies, std::chrono::milliseconds stallTime, Now clock)
    : total(std::max<qint64>(bytes, 1))
    , smallCallBytes(std::max<qint64>(total / 8 / std::max(mostBodies, 1), 1))
    , stallTime(stallTime)
    , now(clock ? std::move(clock) : Now(&Clock::now))
{ }

BodyBudget::Reservation BodyBudget::reservation(qint64 announcedBytes)
{
    Reservation made;
    made.budget = this;
    made.announced = announcedBytes;
    made.id = lastId.fetch_add(1, std::memory_order_relaxed) + 1;
    return made;
}

qint64 BodyBudget::held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return inUse;
}

qint64 BodyBudget::mostHeld() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return peak;
}

qint64 BodyBudget::promised() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return kept;
}

int BodyBudget::waitingBodies() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
}

void BodyBudget::stopWaits()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
}

qint64 BodyBudget::ceilingFor(qint64 bodySize) const
{
    if (bodySize > SmallBody)
        return total - total / 4;
    if (bodySize > smallCallBytes)
        return total - total / 8;
    return total;
}

qint64 BodyBudget::keptFor(const Holder& body)
{
    return body.promised ? std::max(body.held, body.announced) : body.held;
}

BodyBudget::Clock::time_point BodyBudget::endStalledPromises(Clock::time_point at)
{
    Clock::time_point next = Clock::time_point::max();
    for (auto& [id, body] : holders) {
        if (!body.promised || body.announced <= body.held)
            continue;
        const Clock::time_point stalls
            = Clock::time_point(Clock::duration(body.lastArrival.load(std::memory_order_relaxed))) + stallTime;
        if (stalls > at) {
            next = std::min(next, stalls);
            continue;
        }
        kept -= body.announced - body.held;
        body.promised = false;
    }
    return next;
}

bool BodyBudget::fits(quint64 id, qint64 bodySize, qint64 keep, Clock::time_point at, Clock::time_point* retry)
{
    const auto mine = holders.find(id);
    const qint64 keptBefore = mine != holders.end() ? keptFor(mine->second) : 0;
    const qint64 ceiling = ceilingFor(bodySize);
    if (kept - keptBefore + keep <= ceiling)
        return true;
    // Only now are the promises of bodies that stopped looked at: most
    // bodies find room without it.
    const Clock::time_point next = endStalledPromises(at);
    if (kept - keptBefore + keep <= ceiling)
        return true;
    *retry = std::min(*retry, next);
    return false;
}

bool BodyBudget::anyoneAhead(quint64 id, quint64 ticket, bool holding, bool small) const
{
    // A body that holds room is never held back: the bodies waiting for
    // room wait for such bodies to end. Ordinary calls have room of their
    // own and queue behind nobody. A body that has a place in line keeps it
    // also before it is queued again (else two could each wait behind the
    // other).
    if (holding || small)
        return false;
    const quint64 myTicket = ticket != 0 ? ticket : std::numeric_limits<quint64>::max();
    for (const auto& [otherId, other] : waiters) {
        if (otherId != id && !other.small && (other.holding || other.ticket < myTicket))
            return true;
    }
    return false;
}

bool BodyBudget::mayHold(
    quint64 id, quint64 ticket, qint64 announced, qint64 room, Clock::time_point at, Clock::time_point* retry)
{
    const auto mine = holders.find(id);
    const bool holding = mine != holders.end();
    // Its promise covers what it asks for.
    if (holding && mine->second.promised && room <= mine->second.announced)
        return true;
    const qint64 bodySize = std::max(room, announced);
    if (anyoneAhead(id, ticket, holding, bodySize <= SmallBody))
        return false;
    return fits(id, bodySize, bodySize, at, retry);
}

void BodyBudget::waitUntil(
    std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Clock::time_point retry, Clock::time_point at)
{
    if (retry != Clock::time_point::max())
        deadline = std::min(deadline, Clock::now() + (retry - at));
    changed.wait_until(lock, deadline);
}

bool BodyBudget::take(Reservation& body, qint64 room, qint64 least, std::chrono::milliseconds patience)
{
    // A small call is not counted: the room the others leave holds one for
    // every connection at once.
    const qint64 bodySize = std::max(room, body.announced);
    if (bodySize <= smallCallBytes) {
        body.held = room;
        return true;
    }
    const auto deadline = Clock::now() + patience;
    std::unique_lock<std::mutex> lock(mutex);
    // A body that would not fit an empty budget never will: no use waiting.
    if (bodySize > ceilingFor(bodySize) || stopping)
        return false;
    if (least <= body.held || least >= room)
        least = room;
    qint64 granted = 0;
    bool queued = false;
    Clock::time_point at;
    for (;;) {
        at = now();
        Clock::time_point retry = Clock::time_point::max();
        if (mayHold(body.id, body.ticket, body.announced, room, at, &retry))
            granted = room;
        else if (least < room && mayHold(body.id, body.ticket, body.announced, least, at, &retry))
            granted = least;
        if (granted > 0 || stopping || Clock::now() >= deadline)
            break;
        if (!queued) {
            queue(body, body.held > 0, bodySize <= SmallBody);
            queued = true;
        }
        waitUntil(lock, deadline, retry, at);
    }
    if (queued) {
        waiters.erase(body.id);
        --waiting;
    }
    if (granted > 0 && !stopping) {
        Holder& holder = holders[body.id];
        kept -= keptFor(holder);
        inUse += granted - holder.held;
        holder.held = granted;
        holder.announced = body.announced;
        // A body that says its size is promised all of it.
        holder.promised = body.announced > 0;
        holder.lastArrival.store(at.time_since_epoch().count(), std::memory_order_relaxed);
        kept += keptFor(holder);
        peak = std::max(peak, inUse);
        body.held = granted;
        body.lastArrival = &holder.lastArrival;
    } else {
        granted = 0;
    }
    lock.unlock();
    // One that left the line lets those behind it on.
    if (queued)
        changed.notify_all();
    return granted > 0;
}

void BodyBudget::queue(Reservation& body, bool holding, bool small)
{
    if (body.ticket == 0)
        body.ticket = ++lastTicket;
    waiters[body.id] = Waiter {body.ticket, holding, small};
    ++waiting;
}

bool BodyBudget::waitUntilFits(Reservation& body, std::chrono::milliseconds patience)
{
    const auto deadline = Clock::now() + patience;
    const qint64 bodySize = body.announced;
    const bool small = bodySize <= SmallBody;
    std::unique_lock<std::mutex> lock(mutex);
    if (bodySize > ceilingFor(bodySize))
        return false;
    // In line like a body waiting for its first room, so that smaller ones
    // that keep coming do not pass it for ever.
    queue(body, false, small);
    bool fit = false;
    for (;;) {
        const Clock::time_point at = now();
        Clock::time_point retry = Clock::time_point::max();
        fit = !stopping && !anyoneAhead(body.id, body.ticket, false, small)
            && fits(body.id, bodySize, bodySize, at, &retry);
        if (fit || stopping || Clock::now() >= deadline)
            break;
        waitUntil(lock, deadline, retry, at);
    }
    waiters.erase(body.id);
    --waiting;
    lock.unlock();
    changed.notify_all();
    return fit;
}

void BodyBudget::give(Reservation& body)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto mine = holders.find(body.id);
        if (mine != holders.end()) {
            kept -= keptFor(mine->second);
            inUse -= mine->second.held;
            holders.erase(mine);
        }
    }
    changed.notify_all();
}

} // namespace tarvesk::network
