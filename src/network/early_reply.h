#pragma once

#include <QByteArray>

#include <chrono>

namespace tarvesk::network {

class HttpResponse;
class HttpSession;

// A reply sent while the request's body is still arriving, after which the
// connection closes. libmicrohttpd queues a reply only before a body is read
// or once it has ended, so a body that never ends (a chunked one without its
// last chunk) would be read and dropped until the connection's deadline.
// This writes the reply to the connection's socket itself, stops sending,
// reads and drops what the client still sends for a moment (closing a socket
// with bytes unread resets the connection, which may reach the client before
// it has read the reply), and then shuts the socket, which makes
// libmicrohttpd close the connection.
class EarlyReply
{
public:
    // The most time given to the client to take the reply.
    static constexpr std::chrono::milliseconds Linger {1000};

    // The reply as HTTP/1.1 sends it: status line, the response's headers
    // and the session's cookie echo (as libmicrohttpd would send them), its
    // Content-Length, "Connection: close" and the date, then its body.
    static QByteArray bytesOf(const HttpResponse& reply, const HttpSession* session);
    // Sends the reply on the socket (non-blocking, as libmicrohttpd keeps
    // it) and shuts the socket; false when the reply could not be sent whole.
    static bool sendAndClose(
        int socket, const HttpResponse& reply, const HttpSession* session, std::chrono::milliseconds linger = Linger);
    // For a reply already sent whole while the client may still be sending
    // its body: stops sending, and reads and drops what the client sends
    // until it closes or `linger` is up, so that the connection's close that
    // follows does not reset it before the client has read the reply.
    static void lingerAfterReply(int socket, std::chrono::milliseconds linger = Linger);
};

} // namespace tarvesk::network
