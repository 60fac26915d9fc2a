/*
 * Builds a whole HTTP/1.1 reply as bytes and writes it straight to a connected socket, working
 * against a deadline. sendAndClose passes the bytes from bytesOf to sendAll and, once all are out,
 * lets shutAndDrain absorb what the client still sends; lingerAfterReply runs that last step
 * alone. Both socket loops try the call first and poll only when it would block, so they need a
 * non-blocking socket.
 */
#include "network/early_reply.h"

#include "network/http_response.h"
#include "network/http_session.h"

#include <QDateTime>
#include <QLocale>

#include <microhttpd.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tarvesk::network {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    // Clamped to 0 because poll() takes a negative timeout as "wait without end".
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

bool sendAll(int socket, const QByteArray& bytes, Clock::time_point deadline)
{
    qint64 sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a client that has gone an EPIPE error here; otherwise SIGPIPE could
        // end the process.
        const ssize_t count = ::send(socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        // Only a full send buffer is worth waiting for; after any other error the rest of the
        // reply cannot go out.
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        pollfd writable {socket, POLLOUT, 0};
        if (::poll(&writable, 1, millisecondsUntil(deadline)) <= 0)
            return false;
    }
    return true;
}

// Stops sending, then reads and drops what the client sends until it closes
// or the time is up.
void shutAndDrain(int socket, Clock::time_point deadline)
{
    ::shutdown(socket, SHUT_WR);
    char scratch[16 * 1024];
    for (;;) {
        const ssize_t count = ::recv(socket, scratch, sizeof scratch, 0);
        if (count > 0)
            continue;
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return;
        // Reached with nothing to read or after an interrupted recv().
        pollfd readable {socket, POLLIN, 0};
        const int wait = millisecondsUntil(deadline);
        if (wait == 0 || ::poll(&readable, 1, wait) <= 0)
            return;
    }
}

} // namespace

QByteArray EarlyReply::bytesOf(const HttpResponse& reply, const HttpSession* session)
{
    const unsigned status = unsigned(reply.getStatusCode());
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + MHD_get_reason_phrase_for(status) + "\r\n";
    for (auto it = reply.headersBegin(); it != reply.headersEnd(); ++it) {
        // The connection closes, whatever the response would have it do.
        if (it.key().compare(QLatin1String("Connection"), Qt::CaseInsensitive) != 0)
            bytes += it.key().toUtf8() + ": " + it.value().toUtf8() + "\r\n";
    }
    // Without a session, or with an empty cookie text, no cookie line is written.
    if (session) {
        const QString cookies = session->cookieHeader();
        if (!cookies.isEmpty())
            bytes += "Cookie: " + cookies.toLocal8Bit() + "\r\n";
    }
    const QByteArray body = reply.getData();
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    bytes += "Connection: close\r\n";
    // The C locale keeps day and month names English, as HTTP dates require, whatever the system's
    // language.
    bytes += "Date: "
        + QLocale::c().toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1()
        + " GMT\r\n\r\n";
    return bytes + body;
}

bool EarlyReply::sendAndClose(
    int socket, const HttpResponse& reply, const HttpSession* session, std::chrono::milliseconds linger)
{
    // One deadline covers both steps: if sending takes 300 of 1000 ms, 700 are left for draining.
    const Clock::time_point deadline = Clock::now() + linger;
    const bool sent = sendAll(socket, bytesOf(reply, session), deadline);
    if (sent)
        shutAndDrain(socket, deadline);
    ::shutdown(socket, SHUT_RDWR);
    return sent;
}

void EarlyReply::lingerAfterReply(int socket, std::chrono::milliseconds linger)
{
    // Unlike sendAndClose, this leaves the receiving side open; a negative descriptor is ignored.
    if (socket >= 0)
        shutAndDrain(socket, Clock::now() + linger);
}

} // namespace tarvesk::network
