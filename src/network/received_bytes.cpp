/*
 * Reads a socket's received-byte counter from the kernel's TCP_INFO, or returns empty.
 */
#include "network/received_bytes.h"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarvesk::network {

std::optional<std::uint64_t> ReceivedBytes::of(int socket)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    // An older kernel may fill less of info and shorten length, so the field must lie wholly
    // within it.
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return std::nullopt;
    return std::uint64_t(info.tcpi_bytes_received);
}

} // namespace tarvesk::network
