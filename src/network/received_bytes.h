#pragma once

#include <cstdint>
#include <optional>

namespace tarvesk::network {

// How many bytes have come on a TCP socket since it was opened, whether read
// yet or not: the system's own count, which tells a connection on which
// nothing was sent from one whose request has begun to arrive, even where
// libmicrohttpd has read part of that request already.
class ReceivedBytes
{
public:
    // Empty where the system does not say (not a TCP socket, an old kernel).
    static std::optional<std::uint64_t> of(int socket);
};

} // namespace tarvesk::network
