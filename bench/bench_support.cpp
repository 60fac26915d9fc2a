/*
 * Runs the service as a child process and talks HTTP/1.1 to it over blocking loopback sockets. A
 * call through rpc() takes the whole path: connectLoopback() opens a socket, sendAll() writes what
 * postText() built, and readReply() collects the answer in a buffer that the caller owns.
 * useBench() has to come before ServiceProcess::start(), because the child's environment is copied
 * from this process at that moment. Failures come back as false, -1 or an empty object, so callers
 * have to check each result.
 */
#include "bench_support.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qmbench {

int argument(const QStringList& arguments, const QString& name, int fallback)
{
    // An option that stands last, with no value behind it, gives the fallback; a value that is no
    // number gives 0, as toInt() does.
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : fallback;
}

bool useBench(const QString& path, const QByteArray& json)
{
    QFile file(path);
    // Empty JSON is refused before the file is opened, so a file already at that path keeps its
    // content.
    if (json.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(json) != json.size())
        return false;
    file.close();
    qputenv("QM_SIM_BENCH", path.toLocal8Bit());
    return true;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the kernel pick an unused one at bind(); getsockname() then
    // reads back which one it was.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, Nagle's algorithm could hold small writes back and its delay would enter the
    // measured times.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // When the timeout passes, recv() returns -1, which the readers below treat like an ended
    // connection.
    timeval tv {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the benchmark.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

namespace {

// Reads until buffer holds at least `size` bytes; false when the connection ended first.
bool fill(int fd, std::string& buffer, size_t size)
{
    char chunk[65536];
    while (buffer.size() < size) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

// Reads until buffer holds `text` from `from` on; its place or npos.
size_t fillUntil(int fd, std::string& buffer, const char* text, size_t from)
{
    size_t at;
    while ((at = buffer.find(text, from)) == std::string::npos) {
        // One byte more than is there makes fill() do a single recv(). The search then starts
        // again at `from`, so a marker split over two reads is still found.
        if (!fill(fd, buffer, buffer.size() + 1))
            return std::string::npos;
    }
    return at;
}

} // namespace

// Takes one whole reply off the front of buffer, even when body is null, so the same buffer can be
// passed again for the next reply on that connection. After -1 the buffer may hold part of a
// reply.
int readReply(int fd, std::string& buffer, std::string* body)
{
    const size_t headerEnd = fillUntil(fd, buffer, "\r\n\r\n", 0);
    if (headerEnd == std::string::npos)
        return -1;
    // The status follows the 9 characters of "HTTP/1.1 ".
    const int status = std::atoi(buffer.c_str() + 9);
    std::string head = buffer.substr(0, headerEnd);
    for (auto& c : head)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        std::string content;
        size_t at = headerEnd + 4;
        for (;;) {
            const size_t lineEnd = fillUntil(fd, buffer, "\r\n", at);
            if (lineEnd == std::string::npos)
                return -1;
            // The size is hexadecimal and strtoul() stops at the line end: "1a" gives 26.
            const size_t size = size_t(std::strtoul(buffer.c_str() + at, nullptr, 16));
            at = lineEnd + 2;
            if (size == 0)
                break;
            // The 2 is the line end after the data: with "1a" at the start of buffer, at is 4 and
            // 4 + 26 + 2 = 32 bytes are needed.
            if (!fill(fd, buffer, at + size + 2))
                return -1;
            if (body)
                content.append(buffer, at, size);
            at += size + 2;
            // What was read is dropped as it goes, so that a large body is held once.
            buffer.erase(0, at);
            at = 0;
        }
        const size_t end = fillUntil(fd, buffer, "\r\n", at); // no trailers are sent
        if (end == std::string::npos)
            return -1;
        buffer.erase(0, end + 2);
        if (body)
            *body = std::move(content);
        return status;
    }
    const auto at = head.find("content-length:");
    // 15 is the length of "content-length:". A reply without that header counts as one with an
    // empty body.
    const size_t length
        = at == std::string::npos ? 0 : size_t(std::strtoul(head.c_str() + at + 15, nullptr, 10));
    if (!fill(fd, buffer, headerEnd + 4 + length))
        return -1;
    if (body)
        *body = buffer.substr(headerEnd + 4, length);
    buffer.erase(0, headerEnd + 4 + length);
    return status;
}

std::string postText(int port, const std::string& body)
{
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nContent-Type: application/json-rpc\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

QJsonObject rpc(int port, const char* method, const QJsonObject& params)
{
    const QJsonObject body {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    const int fd = connectLoopback(port);
    std::string buffer;
    std::string reply;
    // The chain stops at the first step that fails. An HTTP error status still counts as answered,
    // so its JSON error object reaches the caller.
    const bool answered = fd >= 0
        && sendAll(fd, postText(port, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString()))
        && readReply(fd, buffer, &reply) > 0;
    if (fd >= 0)
        ::close(fd);
    return answered ? QJsonDocument::fromJson(QByteArray::fromStdString(reply)).object() : QJsonObject();
}

bool ServiceProcess::start(const QString& binary, const QStringList& extraArguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    servicePort = freePort();
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(
        binary, QStringList {"-d", "-p", QString::number(servicePort), "-l", logPath()} + extraArguments);
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(binary));
        return false;
    }
    // A started process does not listen yet, so the port is probed until it accepts. If it never
    // does, the process is left to stop(), which the destructor calls too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const int probe = connectLoopback(servicePort);
        if (probe >= 0) {
            ::close(probe);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the service did not start serving\n");
    return false;
}

void ServiceProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // The wait lets the process end before the destructor goes on to remove its home folder.
    process.waitForFinished(10000);
}

int ServiceProcess::waitForExit(int timeoutMs)
{
    // waitForFinished() also returns false for a process that has already ended, so the state is
    // asked first.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

long procStatusKb(qint64 pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon keeps a name from matching a longer one that begins with it.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace qmbench
