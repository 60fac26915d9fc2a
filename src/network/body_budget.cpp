#include "network/body_budget.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace tarvesk::network {

BodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget(std::exchange(other.budget, nullptr))
    , id(std::exchange(other.id, 0))
    , held(std::exchange(other.held, 0))
    , announced(std::exchange(other.announced, UnknownSize))
    , waited(std::exchange(other.waited, {}))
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

void BodyBudget::Reservation::countWaitSince(std::chrono::steady_clock::time_point began)
{
    waited += std::chrono::steady_clock::now() - began;
}

bool BodyBudget::Reservation::growTo(qint64 total, std::chrono::milliseconds patience, qint64 least)
{
    if (total <= held)
        return true;
    if (!budget)
        return false;
    const auto began = std::chrono::steady_clock::now();
    const bool grown = budget->take(*this, total, least, patienceLeft(patience));
    countWaitSince(began);
    return grown;
}

bool BodyBudget::Reservation::waitForRoom(std::chrono::milliseconds patience)
{
    if (!budget)
        return false;
    if (announced <= 0)
        return true;
    const auto began = std::chrono::steady_clock::now();
    const bool fits = budget->waitUntilFits(announced, patienceLeft(patience));
    countWaitSince(began);
    return fits;
}

void BodyBudget::Reservation::release()
{
    if (budget && held > 0)
        budget->give(*this);
    held = 0;
}

BodyBudget::BodyBudget(qint64 bytes)
    : total(std::max<qint64>(bytes, 1))
{ }

BodyBudget::Reservation BodyBudget::reservation(qint64 announcedBytes)
{
    Reservation made;
    made.budget = this;
    made.announced = announcedBytes;
    std::lock_guard<std::mutex> lock(mutex);
    made.id = ++lastId;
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
    return bodySize <= SmallBody ? total : total - total / 4;
}

bool BodyBudget::allCanFinish(quint64 changedId, const Holder& changedBody) const
{
    // Each body that holds room, as what it still needs over the most all
    // bodies may hold when it grows, and what it gives back when it ends.
    // The one whose need leaves the most room under its ceiling can finish
    // first if any can; each that ends makes the next one's need easier.
    std::vector<std::pair<qint64, qint64>> order;
    order.reserve(holders.size() + 1);
    qint64 heldNow = 0;
    const auto add = [&](const Holder& body) {
        const qint64 need = body.announced > body.held ? body.announced - body.held : 0;
        order.emplace_back(need - ceilingFor(std::max(body.held, body.announced)), body.held);
        heldNow += body.held;
    };
    for (const auto& [id, body] : holders) {
        if (id != changedId)
            add(body);
    }
    add(changedBody);
    std::sort(order.begin(), order.end());
    for (const auto& [needOverCeiling, held] : order) {
        if (heldNow + needOverCeiling > 0)
            return false;
        heldNow -= held;
    }
    return true;
}

bool BodyBudget::anyoneAhead(quint64 id, bool holding, bool small) const
{
    // A body that holds room is never held back: the bodies waiting for
    // room wait for such bodies to end. Ordinary calls have room of their
    // own and queue behind nobody.
    if (holding || small)
        return false;
    const auto mine = waiters.find(id);
    const quint64 myTicket
        = mine != waiters.end() ? mine->second.ticket : std::numeric_limits<quint64>::max();
    for (const auto& [otherId, other] : waiters) {
        if (otherId != id && !other.small && (other.holding || other.ticket < myTicket))
            return true;
    }
    return false;
}

bool BodyBudget::mayHold(quint64 id, qint64 announced, qint64 room) const
{
    const auto mine = holders.find(id);
    const qint64 heldBefore = mine != holders.end() ? mine->second.held : 0;
    if (inUse - heldBefore + room > ceilingFor(std::max(room, announced)))
        return false;
    if (anyoneAhead(id, heldBefore > 0, std::max(room, announced) <= SmallBody))
        return false;
    return allCanFinish(id, Holder {room, announced});
}

bool BodyBudget::take(Reservation& body, qint64 room, qint64 least, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::unique_lock<std::mutex> lock(mutex);
    // A body that would not fit an empty budget never will: no use waiting.
    const qint64 bodySize = std::max(room, body.announced);
    if (bodySize > ceilingFor(bodySize) || stopping)
        return false;
    if (least <= body.held || least >= room)
        least = room;
    qint64 granted = 0;
    bool queued = false;
    for (;;) {
        if (mayHold(body.id, body.announced, room))
            granted = room;
        else if (least < room && mayHold(body.id, body.announced, least))
            granted = least;
        if (granted > 0 || stopping || std::chrono::steady_clock::now() >= deadline)
            break;
        if (!queued) {
            waiters[body.id] = Waiter {++lastTicket, body.held > 0, bodySize <= SmallBody};
            ++waiting;
            queued = true;
        }
        changed.wait_until(lock, deadline);
    }
    if (queued) {
        waiters.erase(body.id);
        --waiting;
    }
    if (granted > 0 && !stopping) {
        inUse += granted - body.held;
        peak = std::max(peak, inUse);
        holders[body.id] = Holder {granted, body.announced};
        body.held = granted;
    } else {
        granted = 0;
    }
    lock.unlock();
    // One that left the line lets those behind it on.
    if (queued)
        changed.notify_all();
    return granted > 0;
}

bool BodyBudget::waitUntilFits(qint64 bodySize, std::chrono::milliseconds patience)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (bodySize > ceilingFor(bodySize))
        return false;
    ++waiting;
    const bool roomCame = changed.wait_for(
        lock, patience, [&] { return stopping || inUse + bodySize <= ceilingFor(bodySize); });
    --waiting;
    return roomCame && !stopping;
}

void BodyBudget::give(Reservation& body)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        inUse -= body.held;
        holders.erase(body.id);
    }
    changed.notify_all();
}

} // namespace tarvesk::network
