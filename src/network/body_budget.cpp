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
    , until(std::exchange(other.until, NoDeadline))
    , eviction(std::exchange(other.eviction, {}))
    , unread(std::exchange(other.unread, {}))
    , holder(std::exchange(other.holder, nullptr))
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
        until = std::exchange(other.until, NoDeadline);
        eviction = std::exchange(other.eviction, {});
        unread = std::exchange(other.unread, {});
        holder = std::exchange(other.holder, nullptr);
    }
    return *this;
}

qint64 BodyBudget::Reservation::roomFor(qint64 arrived, qint64 most) const
{
    if (announced >= 0)
        most = std::min(most, announced);
    const qint64 step = std::min(most, std::max(2 * bytes(), FirstRoom));
    return std::max(arrived, step);
}

bool BodyBudget::Reservation::claim(qint64 total)
{
    if (!holder)
        return total <= held;
    // Claimed before the room is read, as the budget lowers the room before
    // it reads the claim: either the budget counts these bytes, or this
    // thread sees the lower room and asks for more.
    if (total > holder->filled.load())
        holder->filled.store(total);
    return total <= holder->room.load();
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
    if (total <= bytes())
        return true;
    if (!budget)
        return false;
    // A body that lost its promise for a pause waits for it anew as one
    // that has just come: what it waited before was for its first room.
    if (holder && holder->paused.exchange(false))
        waited = {};
    const auto began = Clock::now();
    const bool grown = budget->take(*this, total, least, patienceLeft(patience));
    countWaitSince(began);
    return grown;
}

bool BodyBudget::Reservation::waitForRoom(std::chrono::milliseconds patience)
{
    if (!budget)
        return false;
    // An ordinary call waits, if at all, once its bytes come: bodies of its
    // size that stopped are ended for it then.
    if (announced <= SmallBody)
        return true;
    const auto began = Clock::now();
    const bool fits = budget->waitUntilFits(*this, patienceLeft(patience));
    countWaitSince(began);
    return fits;
}

void BodyBudget::Reservation::arrived()
{
    if (holder)
        holder->lastArrival.store(budget->now().time_since_epoch().count(), std::memory_order_relaxed);
}

void BodyBudget::Reservation::release()
{
    if (budget && holder)
        budget->give(*this);
    held = 0;
    holder = nullptr;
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

BodyBudget::Clock::duration BodyBudget::pauseAllowed(const Holder& body) const
{
    const Clock::duration least = stallTime / 4;
    const qint64 filled = std::min(body.filled.load(), body.announced);
    if (filled <= 0 || filled >= body.announced)
        return stallTime;
    const Clock::time_point last(Clock::duration(body.lastArrival.load(std::memory_order_relaxed)));
    const double took = double(std::max(last - body.first, Clock::duration::zero()).count());
    const double rest = took * double(body.announced - filled) / double(filled);
    if (rest >= double(Clock::duration(stallTime).count()))
        return stallTime;
    return std::max(least, Clock::duration(Clock::rep(rest)));
}

bool BodyBudget::keepsUp(
    const Holder& body, Clock::duration silence, Clock::time_point at, Clock::time_point* ends) const
{
    const Clock::time_point last(Clock::duration(body.lastArrival.load(std::memory_order_relaxed)));
    *ends = last + silence;
    if (at >= *ends) {
        // Its bytes wait unread: the client sends, its thread is late.
        if (!body.unread || !body.unread())
            return false;
        *ends = at + stallTime / 4;
    }
    Clock::time_point behindAt;
    const bool paced = onPace(body, at, &behindAt);
    *ends = std::min(*ends, behindAt);
    return paced;
}

bool BodyBudget::onPace(const Holder& body, Clock::time_point at, Clock::time_point* ends)
{
    *ends = Clock::time_point::max();
    const qint64 filled = std::min(body.filled.load(), body.announced);
    if (body.announced <= 0 || body.deadline == NoDeadline || filled >= body.announced)
        return true;
    // At the pace its bytes came since its first room, the body ends by its
    // deadline while the share of it that came is no smaller than the share
    // of its time gone: it stops keeping up when that time has gone.
    const double window = double((body.deadline - body.first).count());
    *ends = body.first + Clock::duration(Clock::rep(window * double(filled) / double(body.announced)));
    return at < *ends;
}

BodyBudget::Clock::time_point BodyBudget::endPromisesOfBodiesBehind(Clock::time_point at)
{
    Clock::time_point next = Clock::time_point::max();
    for (auto& [id, body] : holders) {
        if (!body.promised && body.filled.load() >= body.held)
            continue; // holds no more than its bytes fill
        Clock::time_point ends;
        if (keepsUp(body, pauseAllowed(body), at, &ends)) {
            next = std::min(next, ends);
            continue;
        }
        // The room is lowered before the claim is read (claim() does the
        // two the other way round): bytes claimed meanwhile are counted.
        qint64 fills = std::min(body.filled.load(), body.held);
        body.room.store(fills);
        const qint64 claimed = std::min(body.filled.load(), body.held);
        if (claimed > fills) {
            fills = claimed;
            body.room.store(fills);
        }
        Clock::time_point behindAt;
        body.paused.store(body.promised && onPace(body, at, &behindAt));
        kept -= keptFor(body);
        inUse -= body.held - fills;
        body.held = fills;
        body.promised = false;
        kept += keptFor(body);
    }
    return next;
}

bool BodyBudget::evictOrdinaryBodiesBehind(quint64 heir, qint64 needed, Clock::time_point at)
{
    for (const auto& [id, body] : holders) {
        if (body.evicted && body.heir == heir)
            needed -= body.held; // on its way
    }
    for (auto& [id, body] : holders) {
        if (needed <= 0)
            break;
        Clock::time_point ends;
        if (body.evicted || !body.evict || std::max(body.held, body.announced) > SmallBody
            || (body.announced > 0 && body.filled.load() >= body.announced) || keepsUp(body, stallTime, at, &ends))
            continue;
        // One being handled (its bytes all came) is not ended.
        if (!body.evict())
            continue;
        body.evicted = true;
        body.heir = heir;
        needed -= body.held;
    }
    return needed <= 0;
}

qint64 BodyBudget::inheritedBy(quint64 id) const
{
    const auto found = bequests.find(id);
    return found != bequests.end() ? found->second : 0;
}

bool BodyBudget::fits(quint64 id, qint64 bodySize, qint64 keep, Clock::time_point at, Clock::time_point* retry)
{
    const auto mine = holders.find(id);
    const qint64 keptBefore = (mine != holders.end() ? keptFor(mine->second) : 0) + inheritedBy(id);
    const qint64 ceiling = ceilingFor(bodySize);
    if (kept - keptBefore + keep <= ceiling)
        return true;
    // Only now are the promises of bodies that fell behind looked at: most
    // bodies find room without it.
    const Clock::time_point next = endPromisesOfBodiesBehind(at);
    if (kept - keptBefore + keep <= ceiling)
        return true;
    *retry = std::min(*retry, next);
    // An ordinary call is not kept out by bodies of its size that stopped:
    // they are ended, and their room comes to it as their connections close.
    if (bodySize <= SmallBody)
        evictOrdinaryBodiesBehind(id, kept - keptBefore + keep - ceiling, at);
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
    if (least <= body.bytes() || least >= room)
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
            queue(body, body.holder != nullptr, bodySize <= SmallBody);
            queued = true;
        }
        waitUntil(lock, deadline, retry, at);
    }
    if (queued) {
        waiters.erase(body.id);
        --waiting;
    }
    // What was left to it is its own room now, or goes to all.
    if (const auto bequest = bequests.find(body.id); bequest != bequests.end()) {
        kept -= bequest->second;
        bequests.erase(bequest);
    }
    if (granted > 0 && !stopping) {
        const auto found = holders.find(body.id);
        const bool first = found == holders.end();
        Holder& holder = first ? holders[body.id] : found->second;
        if (first) {
            holder.announced = body.announced;
            holder.first = at;
            holder.deadline = body.until;
            holder.evict = std::move(body.eviction);
            holder.unread = std::move(body.unread);
        }
        kept -= keptFor(holder);
        inUse += granted - holder.held;
        holder.held = granted;
        // A body that says its size is promised all of it.
        holder.promised = body.announced > 0;
        holder.lastArrival.store(at.time_since_epoch().count(), std::memory_order_relaxed);
        // What it grew for has come.
        if (least > holder.filled.load())
            holder.filled.store(std::min(least, granted));
        holder.room.store(granted);
        kept += keptFor(holder);
        peak = std::max(peak, inUse);
        body.held = granted;
        body.holder = &holder;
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
            const Holder& holder = mine->second;
            // The room of a body ended for one that waits is kept for that one.
            if (holder.evicted && waiters.count(holder.heir) != 0)
                bequests[holder.heir] += keptFor(holder);
            else
                kept -= keptFor(holder);
            inUse -= holder.held;
            holders.erase(mine);
        }
    }
    changed.notify_all();
}

} // namespace tarvesk::network
