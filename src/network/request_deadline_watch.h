#pragma once

#include "network/log_throttle.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace tarvesk::network {

// Gives every connection a bounded total time to deliver its request (headers
// and body) and to take the reply: libmicrohttpd's own time-out only measures
// idleness, so a peer that trickles one byte at a time would keep its
// connection, and with enough of them every slot. When a connection's time is
// up its socket is shut down, which makes libmicrohttpd close it.
//
// The server watches a connection from when it opens, arms it again when a
// reply is ready (for the peer to take it) and when a request is done (for
// the next one on the same connection), and disarms it while the request
// handler runs: a long request is the handler's business, not the peer's.
// A connection on which nothing came in the time for a request is idle: it
// is closed as well, without a word in the log (a client keeping a
// connection open for later did nothing wrong).
class RequestDeadlineWatch
{
public:
    using Clock = std::chrono::steady_clock;
    // What the peer is given the time for, which the log names when it is up.
    enum class Wait { Request, Reply };

    explicit RequestDeadlineWatch(std::chrono::milliseconds bound);
    ~RequestDeadlineWatch();
    RequestDeadlineWatch(const RequestDeadlineWatch&) = delete;
    RequestDeadlineWatch& operator=(const RequestDeadlineWatch&) = delete;

    std::chrono::milliseconds bound() const { return _bound; }

    // Starts watching the connection (any unique key) and its socket, armed
    // for its first request.
    void watch(const void* connection, int socket);
    // A watched connection gets the bound from now to take its reply;
    // others are left alone.
    void armForReply(const void* connection);
    // A request whose size on the wire will not be known (a chunked body) is
    // all here: its socket is asked what has come on it, before the watch's
    // mutex is taken, which every connection's requests take. Its reply,
    // and so the client's next request, has yet to go out.
    void requestCameWhole(const void* connection, int socket);
    // A watched connection gets the bound from now to deliver its next
    // request, once the one before took `requestBytes` on the wire (head and
    // body; empty where not known: what came by the time it was whole counts
    // then); others are left alone.
    void armForNextRequest(const void* connection, std::optional<std::uint64_t> requestBytes);
    // The connection's time stops until it is armed again.
    void disarm(const void* connection);
    // The connection is closing: its socket must not be touched any more.
    // Called before the socket is closed, so no reused descriptor is shut.
    void forget(const void* connection);

    // When the connection's time to deliver its request is up: empty unless
    // it is armed for a request.
    std::optional<Clock::time_point> requestDeadline(const void* connection) const;
    // Shuts the connection now, while it is armed for a request (not while
    // its request is handled): its body stopped coming while an ordinary
    // call needed the room it holds. True when it was shut.
    bool endStalledRequest(const void* connection);

    // How many connections were shut for running out of time.
    int expiredCount() const;

private:
    struct Watched
    {
        int socket = -1;
        bool armed = false;
        Wait waitingFor = Wait::Request;
        Clock::time_point deadline;
        // The bytes the requests before took on the wire, so that what came
        // on the socket beyond them is the next one (all ones where not
        // known).
        std::uint64_t takenBefore = 0;
        // What had come on the socket when a request of unknown size was
        // whole (all ones where not asked).
        std::uint64_t receivedWhenWhole = ~std::uint64_t(0);
    };

    // Under _mutex: whether the new deadline is sooner than the thread wakes (it is to be told).
    bool arm(Watched& watched, Wait what);

    // Whether nothing has come on the connection since it was armed for a request.
    static bool idleSinceArmed(const Watched& watched);

    void run();
    void logExpiry(Wait what, Clock::time_point now);

    const std::chrono::milliseconds _bound;
    mutable std::mutex _mutex; // guards _watched, _stopping, _expired, _wakeAt
    std::condition_variable _changed;
    std::unordered_map<const void*, Watched> _watched;
    bool _stopping = false;
    int _expired = 0;
    // When the thread wakes by itself next to look at the deadlines (max:
    // only when woken; min: it has not looked yet).
    Clock::time_point _wakeAt = Clock::time_point::min();
    LogThrottle _expiryLog {std::chrono::minutes(1)};
    std::thread _thread;
};

} // namespace tarvesk::network
