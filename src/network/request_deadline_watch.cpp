#include "network/request_deadline_watch.h"

#include "log/logging_categories.h"
#include "network/received_bytes.h"

#include <QDebug>

#include <sys/socket.h>

namespace tarvesk::network {

namespace {

// The lines, also the keys of their throttle.
const char RequestTookTooLong[] = "Closed a connection whose request took more than %1 ms to arrive%2";
const char ReplyTookTooLong[]
    = "Closed a connection whose client took more than %1 ms to take the reply it was sent%2";
const char BodyStoppedComing[]
    = "Closed a connection whose request body stopped coming: an ordinary call needed its room%1";

constexpr std::uint64_t Unknown = ~std::uint64_t(0);

std::uint64_t receivedOn(int socket)
{
    return ReceivedBytes::of(socket).value_or(Unknown);
}

} // namespace

RequestDeadlineWatch::RequestDeadlineWatch(std::chrono::milliseconds bound)
    : _bound(bound)
    , _thread(&RequestDeadlineWatch::run, this)
{ }

RequestDeadlineWatch::~RequestDeadlineWatch()
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _thread.join();
}

void RequestDeadlineWatch::watch(const void* connection, int socket)
{
    bool sooner = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Watched& watched = _watched[connection];
        watched.socket = socket;
        watched.armed = socket >= 0;
        watched.waitingFor = Wait::Request;
        watched.deadline = Clock::now() + _bound;
        // Counted from the connection's start: what came before it was
        // taken up is part of its first request.
        watched.takenBefore = 0;
        sooner = watched.armed && watched.deadline < _wakeAt;
    }
    if (sooner)
        _changed.notify_all();
}

bool RequestDeadlineWatch::arm(Watched& watched, Wait what)
{
    watched.armed = true;
    watched.waitingFor = what;
    watched.deadline = Clock::now() + _bound;
    return watched.deadline < _wakeAt;
}

void RequestDeadlineWatch::armForReply(const void* connection)
{
    bool sooner = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _watched.find(connection);
        if (it == _watched.end() || it->second.socket < 0)
            return;
        sooner = arm(it->second, Wait::Reply);
    }
    if (sooner)
        _changed.notify_all();
}

void RequestDeadlineWatch::requestCameWhole(const void* connection, int socket)
{
    const std::uint64_t received = receivedOn(socket);
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _watched.find(connection);
    if (it != _watched.end() && it->second.socket == socket)
        it->second.receivedWhenWhole = received;
}

void RequestDeadlineWatch::armForNextRequest(const void* connection, std::optional<std::uint64_t> requestBytes)
{
    bool sooner = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto it = _watched.find(connection);
        if (it == _watched.end() || it->second.socket < 0)
            return;
        Watched& watched = it->second;
        sooner = arm(watched, Wait::Request);
        // Counting costs nothing where the request's size is known. Not
        // asked when it was whole, nothing can be said (a line is logged
        // should the connection run out of time).
        if (!requestBytes)
            watched.takenBefore = watched.receivedWhenWhole;
        else if (watched.takenBefore != Unknown)
            watched.takenBefore += *requestBytes;
        watched.receivedWhenWhole = Unknown;
    }
    if (sooner)
        _changed.notify_all();
}

void RequestDeadlineWatch::disarm(const void* connection)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _watched.find(connection);
    if (it != _watched.end())
        it->second.armed = false;
}

void RequestDeadlineWatch::forget(const void* connection)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _watched.erase(connection);
}

std::optional<RequestDeadlineWatch::Clock::time_point> RequestDeadlineWatch::requestDeadline(
    const void* connection) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _watched.find(connection);
    if (it == _watched.end() || !it->second.armed || it->second.waitingFor != Wait::Request)
        return std::nullopt;
    return it->second.deadline;
}

bool RequestDeadlineWatch::endStalledRequest(const void* connection)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _watched.find(connection);
    if (it == _watched.end() || !it->second.armed || it->second.waitingFor != Wait::Request)
        return false;
    // Under the lock, as an expiry: the socket is still the connection's.
    ::shutdown(it->second.socket, SHUT_RDWR);
    it->second.armed = false;
    int heldBack = 0;
    if (_expiryLog.admit(BodyStoppedComing, Clock::now(), &heldBack)) {
        qCWarning(service::loggerGlog()).noquote()
            << GLOG_PREFIX << QString::fromLatin1(BodyStoppedComing).arg(LogThrottle::heldBackNote(heldBack));
    }
    return true;
}

int RequestDeadlineWatch::expiredCount() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _expired;
}

bool RequestDeadlineWatch::idleSinceArmed(const Watched& watched)
{
    return watched.waitingFor == Wait::Request && watched.takenBefore != Unknown
        && receivedOn(watched.socket) == watched.takenBefore;
}

void RequestDeadlineWatch::logExpiry(Wait what, Clock::time_point now)
{
    // A client holding many idle connections has them all closed at about
    // the same time: one line, not one each.
    const char* line = what == Wait::Reply ? ReplyTookTooLong : RequestTookTooLong;
    int heldBack = 0;
    if (!_expiryLog.admit(line, now, &heldBack))
        return;
    qCWarning(service::loggerGlog()).noquote()
        << GLOG_PREFIX
        << QString::fromLatin1(line).arg(_bound.count()).arg(LogThrottle::heldBackNote(heldBack));
}

void RequestDeadlineWatch::run()
{
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_stopping) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& [connection, watched] : _watched) {
            if (!watched.armed)
                continue;
            if (watched.deadline <= now) {
                // Under the lock: forget() of this connection, and so the
                // close of its socket, waits until the shutdown is done.
                const bool idle = idleSinceArmed(watched);
                ::shutdown(watched.socket, SHUT_RDWR);
                watched.armed = false;
                ++_expired;
                if (!idle)
                    logExpiry(watched.waitingFor, now);
                continue;
            }
            next = std::min(next, watched.deadline);
        }
        // Every deadline is set a whole bound ahead, so one set meanwhile
        // is seldom sooner than this wake: only such a one wakes the thread
        // early, and a new connection costs no look at all the others.
        _wakeAt = next;
        if (next == Clock::time_point::max())
            _changed.wait(lock);
        else
            _changed.wait_until(lock, next);
    }
}

} // namespace tarvesk::network
