#include "held_connections.h"
#include "http_test_client.h"
#include "rpc_call.h"
#include "service_process.h"
#include "wait_until.h"

#include "network/connection_acceptor.h"
#include "network/http_server.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using qmtest::HeldConnections;
using qmtest::HttpTestClient;
using qmtest::RaisedDescriptorLimit;
using qmtest::ServiceProcess;

namespace {

constexpr int HeldCount = 1100;

// The soft and hard "Max open files" of a process, from /proc.
std::pair<QString, QString> descriptorLimitsOf(qint64 pid)
{
    QFile limits(QString("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpressionMatch match = QRegularExpression("Max open files\\s+(\\S+)\\s+(\\S+)")
                                              .match(QString::fromLatin1(limits.readAll()));
    return {match.captured(1), match.captured(2)};
}

// The threads that libmicrohttpd runs for connections, one each.
int connectionThreadsOf(qint64 pid)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    int count = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + "/" + task + "/comm");
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "MHD-connection")
            ++count;
    }
    return count;
}

// The connections the service holds: its open sockets but the one it listens
// on. One whose client closed it is held until libmicrohttpd has cleaned it up
// and closed its socket, which it does a while after the connection's thread
// ended: only then is it off the service's count of connections.
int connectionSocketsOf(qint64 pid)
{
    const QString fds = QString("/proc/%1/fd").arg(pid);
    int sockets = 0;
    for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t size = ::readlink(QFile::encodeName(fds + "/" + fd).constData(), target, sizeof target - 1);
        if (size > 0 && std::strncmp(target, "socket:", 7) == 0)
            ++sockets;
    }
    return sockets - 1;
}

// The resident memory of a process in bytes, from /proc.
qint64 residentBytesOf(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpressionMatch match
        = QRegularExpression("VmRSS:\\s+(\\d+) kB").match(QString::fromLatin1(status.readAll()));
    return match.captured(1).toLongLong() * 1024;
}

// Opens a connection to the port, sends `sent` and ends it: with a reset
// (SO_LINGER 0) or closed the usual way (FIN); false when none could be made.
bool connectSendAndEnd(int port, const std::string& sent, bool reset)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (connected && !sent.empty())
        ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL);
    if (reset) {
        const linger abort {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(fd);
    return connected;
}

// Client threads that connect and end their connections as fast as they can
// (connectSendAndEnd) until stopped, bounded in time and count however the
// test fares.
class ConnectionStorm
{
public:
    ConnectionStorm(int port, int threads, std::string sent, bool reset)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < threads; ++i) {
            clients.emplace_back([this, port, sent, reset, deadline] {
                while (!stopped && ended < 200000 && std::chrono::steady_clock::now() < deadline) {
                    if (connectSendAndEnd(port, sent, reset))
                        ++ended;
                }
            });
        }
    }
    ~ConnectionStorm() { stop(); }
    ConnectionStorm(const ConnectionStorm&) = delete;
    ConnectionStorm& operator=(const ConnectionStorm&) = delete;

    // The connections made and ended so far.
    int count() const { return ended; }
    void stop()
    {
        stopped = true;
        for (std::thread& client : clients) {
            if (client.joinable())
                client.join();
        }
    }

private:
    std::atomic<bool> stopped {false};
    std::atomic<int> ended {0};
    std::vector<std::thread> clients;
};

// The service under a limit of 256 open files (a bound of 128 connections,
// which a storm passes many times over), serving.
bool startServingUnderStormLimit(ServiceProcess& service, int port)
{
    service.setDescriptorLimit(256);
    return service.startServingOnBench(port, R"({"boxes": []})")
        && qmtest::rpcCall(port, "system.listMethods").contains("result");
}

// The head of a JSON-RPC POST whose body has `size` bytes.
std::string postHead(size_t size)
{
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json-rpc\r\nContent-Length: "
        + std::to_string(size) + "\r\n\r\n";
}

// A call the service can answer, padded with blanks to `size` bytes.
std::string paddedCall(size_t size)
{
    std::string body = qmtest::rpcBody("system.listMethods");
    body.resize(size, ' ');
    return body;
}

// Clients each uploading `callsEach` calls of `bodySize` bytes one after
// another on a connection of their own, all side by side, `piece` bytes every
// `pause` (at about 16 MB/s each by default), so that all of them are under
// way at once; what went wrong, a line each.
std::vector<std::string> pacedUploadFailures(int port, int clients, int callsEach, size_t bodySize,
    size_t piece = 32 * 1024, std::chrono::milliseconds pause = std::chrono::milliseconds(2))
{
    const std::string body = paddedCall(bodySize);
    const std::string head = postHead(bodySize);
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> uploaders;
    for (int c = 0; c < clients; ++c) {
        uploaders.emplace_back([&, c] {
            HttpTestClient client(port, std::chrono::seconds(60));
            for (int call = 0; call < callsEach; ++call) {
                bool sent = client.sendRaw(head);
                for (size_t at = 0; sent && at < bodySize; at += piece) {
                    sent = client.sendRaw(body.substr(at, piece));
                    std::this_thread::sleep_for(pause); // the client's pace
                }
                const qmtest::HttpReply reply = client.readReply(false);
                if (!reply.ok || reply.status != 200 || reply.body.find("\"result\"") == std::string::npos) {
                    std::lock_guard<std::mutex> lock(mutex);
                    failures.push_back(QString("client %1, call %2: %3 %4")
                                           .arg(c)
                                           .arg(call)
                                           .arg(reply.status)
                                           .arg(QString::fromStdString(reply.body.substr(0, 200)))
                                           .toStdString());
                }
            }
        });
    }
    for (std::thread& uploader : uploaders)
        uploader.join();
    return failures;
}

// Whether the service has read every byte the client sent on its connection:
// none is on its way (unacknowledged) or waiting unread in the service's
// socket (looked up by the two ports in /proc/net/tcp).
bool serviceReadAllOf(const HttpTestClient& client)
{
    int unacknowledged = 0;
    if (client.descriptor() < 0 || ::ioctl(client.descriptor(), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged != 0)
        return false;
    sockaddr_in local {};
    sockaddr_in peer {};
    socklen_t length = sizeof local;
    if (::getsockname(client.descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    length = sizeof peer;
    if (::getpeername(client.descriptor(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    // The service's socket: its local port is the client's peer port (the
    // table writes an address as the bytes in memory, read as a number).
    const QString ends = QString(":%1 %2:%3 ")
                             .arg(ntohs(peer.sin_port), 4, 16, QChar('0'))
                             .arg(QString::number(local.sin_addr.s_addr, 16).rightJustified(8, '0'))
                             .arg(ntohs(local.sin_port), 4, 16, QChar('0'))
                             .toUpper();
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QString text = QString::fromLatin1(line);
        if (!text.contains(ends))
            continue;
        // "sl local rem st tx_queue:rx_queue ...": nothing left unread.
        const QStringList fields = text.simplified().split(' ');
        return fields.size() > 4 && fields[4].section(':', 1, 1).toLongLong(nullptr, 16) == 0;
    }
    return false;
}

// Once the storm has passed the bound many times over, how many of `calls`
// ordinary calls made one after the other are answered.
int callsAnsweredDuring(const ConnectionStorm& storm, int bound, int calls, int port, ServiceProcess& service)
{
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return storm.count() > 20 * bound; }, 30000)) << storm.count();
    int answered = 0;
    for (int i = 0; i < calls; ++i) {
        HttpTestClient client(port, std::chrono::seconds(20));
        const qmtest::HttpReply reply
            = client.request("POST", "/", {{"Content-Type", "application/json-rpc"}}, qmtest::rpcBody("system.listMethods"));
        EXPECT_EQ(reply.status, 200) << i << ", after " << storm.count() << " connections ended\n"
                                     << service.log().right(1500).toStdString();
        answered += reply.status == 200;
    }
    return answered;
}

// The most connections a process held (connectionSocketsOf) while this
// lived, looked at every few milliseconds on a thread of its own.
class PeakConnections
{
public:
    explicit PeakConnections(qint64 pid)
        : looker([this, pid] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopped) {
                most = std::max(most, connectionSocketsOf(pid));
                changed.wait_for(lock, std::chrono::milliseconds(2), [this] { return stopped; });
            }
        })
    { }
    ~PeakConnections() { stop(); }
    PeakConnections(const PeakConnections&) = delete;
    PeakConnections& operator=(const PeakConnections&) = delete;

    // Stops looking; the most seen.
    int stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        if (looker.joinable())
            looker.join();
        return most;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false; // guarded by mutex
    int most = 0; // guarded by mutex
    std::thread looker;
};

// The service started with a soft descriptor limit of 1024 or less, as a shell
// often hands it down: the limit of this process is lowered while it starts.
bool startWithUsualSoftLimit(ServiceProcess& service, int port)
{
    rlimit own {};
    getrlimit(RLIMIT_NOFILE, &own);
    rlimit lowered = own;
    lowered.rlim_cur = std::min<rlim_t>(own.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &lowered);
    const bool started = service.startServing(port, {"-d"});
    setrlimit(RLIMIT_NOFILE, &own);
    return started;
}

} // namespace

// One local process holding 1,100 idle connections (more than select() could
// watch) does not lock the other clients out, and the service writes nothing
// for them: no line per connection on standard error or in the log.
//
// The service closes a connection that stays idle past its time-outs; on a
// machine so slow that taking up all of them takes longer than that, the first
// ones are closed before the last are taken up. Such a connection was held and
// released, not locked out: only a close before its time is a fault. On an
// ordinary machine none is closed, and the calls are answered while every one
// of them is held.
TEST(ConnectionsEndToEnd, OtherClientsAreAnsweredWhileOneProcessHoldsManyConnections)
{
    using Clock = std::chrono::steady_clock;
    using tarvesk::network::HttpServer;
    RaisedDescriptorLimit raised;
    std::string why;
    // The service, with the same hard limit, needs its reserve beside them.
    if (!raised.allows(HeldCount + 512, &why))
        GTEST_SKIP() << "Cannot hold " << HeldCount << " connections here: " << why;

    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(startWithUsualSoftLimit(service, port)) << service.standardError().toStdString();
    // It raised its soft limit to the hard one.
    const auto [soft, hard] = descriptorLimitsOf(service.pid());
    EXPECT_FALSE(hard.isEmpty());
    EXPECT_EQ(soft, hard);

    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    const auto connectionThreads = [&] { return connectionThreadsOf(service.pid()); };
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return connectionThreads() == 0; }, 30000));
    const int baseErrorLines = service.standardError().count('\n');
    const int baseLogLines = service.log().count('\n');

    HeldConnections held;
    // No connection is accepted before this, so none may be closed as idle
    // before the shorter of the two time-outs has passed from here.
    const Clock::time_point mayTimeOutFrom = Clock::now()
        + std::min<Clock::duration>(std::chrono::seconds(HttpServer::ConnectionTimeoutSeconds),
            HttpServer::RequestArrivalTimeout);
    const auto closedBeforeTheirTime = [&] {
        const int closed = held.closedByPeer();
        return Clock::now() < mayTimeOutFrom ? closed : 0;
    };
    ASSERT_TRUE(held.open(port, HeldCount));
    // A thread for each connection, or the connection timed out already: all
    // of them were accepted, none is waiting in the listen queue.
    // (Starting that many threads takes a while under a sanitizer.)
    ASSERT_TRUE(tarvesk::test::waitWhileGrowing(
        [&] { return connectionThreads() + held.closedByPeer(); }, HeldCount))
        << connectionThreads() << " connection threads, " << held.closedByPeer() << " closed by the service\n"
        << service.standardError().right(3000).toStdString();
    EXPECT_EQ(closedBeforeTheirTime(), 0);

    for (int i = 0; i < 3; ++i) {
        // Patient: where the held connections timed out, the service may
        // still be closing them all; an answer that comes late is no lock-out.
        HttpTestClient client(port, std::chrono::minutes(2));
        const qmtest::HttpReply reply = client.request(
            "POST", "/", {{"Content-Type", "application/json-rpc"}}, qmtest::rpcBody("system.listMethods"));
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_NE(reply.body.find("\"result\""), std::string::npos) << i << ": " << reply.body;
    }
    // Checked after the calls: whatever is open now was held all through them.
    EXPECT_EQ(closedBeforeTheirTime(), 0);
    if (held.closedByPeer() > 0) {
        std::cout << "[ figures  ] " << held.closedByPeer() << " of " << HeldCount
                  << " held connections timed out before the calls ended (a slow machine)" << std::endl;
    }
    EXPECT_TRUE(service.isRunning());

    const QStringList newErrorLines = service.standardError().split('\n').mid(baseErrorLines);
    EXPECT_LT(newErrorLines.size(), 10) << newErrorLines.join('\n').left(2000).toStdString();
    EXPECT_FALSE(service.standardError().contains("FD_SETSIZE"));
    EXPECT_LT(service.log().count('\n') - baseLogLines, 10);

    held.closeAll();
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
}

// A burst just past the connection bound, opened without pause, held and
// closed, leaves the service answering: its connection threads end, and a
// restart and a quit still work. Under a limit of 256 open files the bound is
// 128; the daemon locked up for good when it found its own limit reached while
// it was still taking up connections handed over to it.
TEST(ConnectionsEndToEnd, ABurstPastTheBoundLeavesTheServiceAnswering)
{
    constexpr int bound = 128;
    ServiceProcess service;
    service.setDescriptorLimit(256);
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    EXPECT_EQ(descriptorLimitsOf(service.pid()), std::make_pair(QString("256"), QString("256")));
    const auto connectionThreads = [&] { return connectionThreadsOf(service.pid()); };
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    EXPECT_TRUE(tarvesk::test::waitUntil(
        [&] { return service.log().contains(QString("takes up to %1 connections at once").arg(bound)); }));

    const auto answered = [&] { return qmtest::rpcCall(port, "system.listMethods").contains("result"); };
    const auto connectionsHeld = [&] { return connectionSocketsOf(service.pid()); };
    for (int round = 0; round < 3; ++round) {
        // The last round's connections are gone, cleaned up and closed by the
        // service, not only their threads ended: this burst is past the bound.
        ASSERT_TRUE(tarvesk::test::waitUntil([&] { return connectionsHeld() == 0; }, 30000))
            << round << ": " << connectionsHeld() << " connections held, " << connectionThreads()
            << " connection threads";
        HeldConnections burst;
        ASSERT_TRUE(burst.open(port, bound + 1)) << round;
        // Held until the service holds the bound and has closed the one over it.
        EXPECT_TRUE(tarvesk::test::waitUntil(
            [&] { return burst.closedByPeer() == 1 && connectionThreads() == bound; }, 20000))
            << round << ": " << connectionThreads() << " connection threads, " << burst.closedByPeer()
            << " closed by the service";
        burst.closeAll();
        // Refused only until the service has seen the burst's connections end.
        EXPECT_TRUE(tarvesk::test::waitUntil(answered, 30000)) << round;
    }
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return connectionThreads() == 0; }, 30000))
        << connectionThreads() << " connection threads";

    EXPECT_TRUE(qmtest::rpcCall(port, "application.restart").contains("result"));
    EXPECT_TRUE(tarvesk::test::waitUntil(answered, 60000));
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0) << service.standardError().right(3000).toStdString();
}

// Under a limit of open files so low that the descriptors the idle service
// holds leave none for a connection beside its own files, the service does
// not start, and says why; a burst would otherwise take the log's descriptor.
TEST(ConnectionsEndToEnd, ALimitThatLeavesNoRoomForAConnectionStopsTheStart)
{
    ServiceProcess service;
    service.setDescriptorLimit(16);
    QFile bench(service.folder() + "/bench.json");
    ASSERT_TRUE(bench.open(QIODevice::WriteOnly) && bench.write(R"({"boxes": []})") > 0);
    bench.close();
    service.environment().insert("QM_SIM_BENCH", bench.fileName());
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.launch({"-d", "-p", QString::number(port), "-l", service.logPath()}));
    EXPECT_EQ(service.waitForExit(), 1) << service.standardError().toStdString();
    EXPECT_TRUE(service.standardError().contains("Too few open files allowed to serve HTTP: the limit of 16"))
        << service.standardError().toStdString();
    EXPECT_FALSE(qmtest::portAcceptsConnections(port));
}

// Under a low limit the bound leaves the service's own files what they need
// beside the descriptors it holds already: bursts past the bound leave the
// log file written, and every client of after them answered.
TEST(ConnectionsEndToEnd, UnderALowLimitBurstsLeaveTheLogWritten)
{
    constexpr int limit = 32;
    ServiceProcess service;
    service.setDescriptorLimit(limit);
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    const QRegularExpression takes("takes up to (\\d+) connections at once");
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return takes.match(service.log()).hasMatch(); }));
    const int bound = takes.match(service.log()).captured(1).toInt();
    EXPECT_GE(bound, 1);
    EXPECT_LT(bound, limit / 2); // less than the limit alone allows: the held descriptors count
    for (int round = 0; round < 3; ++round) {
        HeldConnections burst;
        ASSERT_TRUE(burst.open(port, 3 * limit)) << round;
        EXPECT_TRUE(tarvesk::test::waitUntil([&] { return burst.closedByPeer() >= 3 * limit - bound; }, 20000))
            << round << ": " << burst.closedByPeer() << " closed by the service";
        const std::string marker = "text/x-after-burst-" + std::to_string(round);
        burst.closeAll();
        // A refused content type is logged with the client's text in it.
        EXPECT_TRUE(tarvesk::test::waitUntil(
            [&] {
                qmtest::HttpTestClient client(port);
                return client.request("POST", "/", {{"Content-Type", marker}}, "{}").status == 403;
            },
            30000))
            << round;
        EXPECT_TRUE(tarvesk::test::waitUntil([&] { return service.log().contains(QString::fromStdString(marker)); }))
            << round;
    }
    EXPECT_FALSE(service.standardError().contains("Disabled write to log file"))
        << service.standardError().right(3000).toStdString();
    EXPECT_FALSE(service.standardError().contains("Log File could not be opened"));
    EXPECT_TRUE(qmtest::rpcCall(port, "application.quit").contains("result"));
    EXPECT_EQ(service.waitForExit(60000), 0);
}

// Every connection's thread has a stack of a fixed size: the most deeply
// nested request that is taken at all, as parameters or as a profile text,
// is handled on it and answered.
TEST(ConnectionsEndToEnd, TheDeepestRequestFitsTheStackOfAConnectionThread)
{
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServing(port, {"-d"})) << service.standardError().toStdString();
    const std::string nested = std::string(1023, '[') + std::string(1023, ']');
    EXPECT_TRUE(qmtest::rpcCallText(port, "system.listMethods", nested).contains("result"));
    for (const int depth : {1023, 1024}) {
        const std::string text = std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
        EXPECT_TRUE(qmtest::rpcCallText(port, "profile.load", "{\"profile_data\": \"" + text + "\"}")
                        .contains("result"))
            << depth;
    }
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
}

// Many clients each sending a large body at the same moment, every one held a
// byte short: the bodies the service holds stay within its budget of bodies
// (set small here), the ones that find no room while the held ones never end
// are refused once their wait is over (answered once their last byte comes,
// the rest read and dropped) instead of being buffered, an ordinary call is
// answered meanwhile, and the held ones are answered once their last byte comes.
TEST(ConnectionsEndToEnd, LargeBodiesSentAtOnceStayWithinTheBudgetAndAreAllAnswered)
{
    constexpr int clients = 48;
    constexpr qint64 budget = 4 * 1024 * 1024;
    constexpr size_t bodySize = 2 * 1024 * 1024;
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    EXPECT_TRUE(tarvesk::test::waitUntil([&] {
        return service.log().contains(QString("holds up to %1 bytes of request bodies at once").arg(budget));
    }));
    [[maybe_unused]] const qint64 residentBefore = residentBytesOf(service.pid());

    const std::string body = paddedCall(bodySize);
    const std::string head = postHead(bodySize);
    std::vector<std::unique_ptr<HttpTestClient>> senders;
    for (int i = 0; i < clients; ++i)
        senders.push_back(std::make_unique<HttpTestClient>(port, std::chrono::seconds(60)));
    {
        std::vector<std::thread> sending;
        for (auto& sender : senders) {
            // A refused client may find its connection closed while it sends.
            sending.emplace_back(
                [&, client = sender.get()] { client->sendRaw(head + body.substr(0, bodySize - 1)); });
        }
        for (std::thread& thread : sending)
            thread.join();
    }
    // All but the few whose bodies fit the budget are turned away.
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return service.log().contains("Turned a request body away"); }, 120000))
        << service.log().right(2000).toStdString();
#ifndef __SANITIZE_THREAD__
    const qint64 grown = residentBytesOf(service.pid()) - residentBefore;
    // (ThreadSanitizer's shadow memory makes every byte the service touches
    // cost several resident ones: the figure says nothing there.)
    EXPECT_LT(grown, qint64(clients) * qint64(bodySize) / 2) << grown << " bytes more resident";
#endif
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));

    int refused = 0;
    int served = 0;
    for (auto& sender : senders) {
        if (!sender->replyStarted())
            sender->sendRaw(body.substr(bodySize - 1));
        const qmtest::HttpReply reply = sender->readReply(false);
        EXPECT_TRUE(reply.ok);
        if (reply.status == 503) {
            ++refused;
            EXPECT_NE(reply.body.find("try again later"), std::string::npos) << reply.body;
            EXPECT_EQ(reply.header("content-type"), "text/plain");
        } else {
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_NE(reply.body.find("\"result\""), std::string::npos);
            ++served;
        }
    }
    EXPECT_EQ(refused + served, clients);
    // Only budget / bodySize bodies fit at once; a few that were still
    // waiting for room when the last bytes went may be served as others end.
    EXPECT_GT(refused, clients / 2) << served << " served";
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
}

// Clients uploading large calls at a steady pace, more of them at once than
// the budget of bodies (set small here) holds, each a body the budget holds
// alone: every body waits for its room while others end, none is refused, and
// all are answered.
TEST(ConnectionsEndToEnd, PacedUploadsBeyondTheBudgetWaitForRoomAndAreAllAnswered)
{
    constexpr qint64 budget = 2 * 1024 * 1024; // large bodies may fill 1.5 MiB of it: two of these
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));

    for (const std::string& failure : pacedUploadFailures(port, 4, 2, 700 * 1024))
        ADD_FAILURE() << failure;
    EXPECT_FALSE(service.log().contains("Turned a request body away"));
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
    if (HasFailure())
        ADD_FAILURE() << "the service's log:\n" << service.log().right(4000).toStdString()
                      << "\nits standard error:\n" << service.standardError().right(4000).toStdString();
}

// Uploads beside two clients that stopped part-way are all answered, none
// refused. One stopped past the last step of its room, so that it holds room
// for all it announced: counted as able to end first and give its room back,
// it let the uploads take room that they could finish with only once it
// ended, and they waited for one another until they were refused. The other
// stopped early and keeps only the room it filled once its bytes have
// stopped: the rest of all it announced goes to the uploads then (else they
// waited for it until they were refused). Each stopped one is answered once
// its last bytes come.
TEST(ConnectionsEndToEnd, UploadsBesideBodiesThatStoppedPartWayAreAllAnswered)
{
    constexpr qint64 budget = 2 * 1024 * 1024; // large bodies may fill 1,536 KiB
    constexpr size_t fullSize = 600 * 1024; // room for all of it once 512 KiB came
    constexpr size_t fullStop = 520 * 1024;
    constexpr size_t partSize = 700 * 1024; // it holds 128 KiB of it
    constexpr size_t partStop = 100 * 1024;
    constexpr size_t uploadSize = 400 * 1024; // two fit beside what the stopped ones hold
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));

    const std::string fullBody = paddedCall(fullSize);
    const std::string partBody = paddedCall(partSize);
    HttpTestClient full(port, std::chrono::seconds(60));
    HttpTestClient part(port, std::chrono::seconds(60));
    ASSERT_TRUE(full.sendRaw(postHead(fullSize) + fullBody.substr(0, fullStop)));
    ASSERT_TRUE(part.sendRaw(postHead(partSize) + partBody.substr(0, partStop)));
    // Their room is taken before the uploads begin.
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return serviceReadAllOf(full) && serviceReadAllOf(part); }, 60000));

    // Four side by side, 16 KiB every 10 ms: each upload's room grows in
    // steps while the others' grow too.
    for (const std::string& failure :
        pacedUploadFailures(port, 4, 2, uploadSize, 16 * 1024, std::chrono::milliseconds(10)))
        ADD_FAILURE() << failure;
    EXPECT_FALSE(service.log().contains("Turned a request body away")) << service.log().right(2000).toStdString();

    ASSERT_TRUE(full.sendRaw(fullBody.substr(fullStop)));
    ASSERT_TRUE(part.sendRaw(partBody.substr(partStop)));
    for (HttpTestClient* stopped : {&full, &part}) {
        const qmtest::HttpReply reply = stopped->readReply(false);
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
    if (HasFailure())
        ADD_FAILURE() << "the service's log:\n" << service.log().right(4000).toStdString()
                      << "\nits standard error:\n" << service.standardError().right(4000).toStdString();
}

// Clients that each send all but a little of a body of 64 KiB and stop fill
// the room of such bodies (seven eighths of the budget of bodies, set small
// here): ordinary calls of every size up to 64 KiB are still answered,
// however many of them there are, as bodies that stopped are ended for them
// (a call larger than a small call waited for room, and was refused).
TEST(ConnectionsEndToEnd, OrdinaryCallsAreAnsweredHoweverManyBodiesStopPartWay)
{
    constexpr qint64 budget = 1024 * 1024; // fourteen of these bodies
    constexpr size_t bodySize = 64 * 1024;
    constexpr int stoppedCount = 24;
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(startServingUnderStormLimit(service, port)) << service.standardError().toStdString();

    const std::string body = paddedCall(bodySize);
    std::vector<std::unique_ptr<HttpTestClient>> stopped;
    for (int i = 0; i < stoppedCount; ++i) {
        stopped.push_back(std::make_unique<HttpTestClient>(port, std::chrono::seconds(60)));
        ASSERT_TRUE(stopped.back()->sendRaw(postHead(bodySize) + body.substr(0, bodySize - 1024)));
    }
    // Every one of them is taken up: its bytes were read (it holds room, or
    // waits for it), or its connection was ended for a body that came after
    // it. Not all of them need be open at one moment: where they are taken
    // up more slowly than the stall time (threads started on a busy machine),
    // each that finds no room ends one that stopped before it.
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        return std::all_of(stopped.begin(), stopped.end(),
            [](const auto& client) { return client->replyStarted() || serviceReadAllOf(*client); });
    }, 60000));
    // A small call, a few more than 4 KiB, a pretty-printed 512-channel
    // "dmx.send" and 60 KiB.
    for (const size_t size : {size_t(100), size_t(4100), size_t(5750), size_t(60 * 1024)}) {
        HttpTestClient client(port, std::chrono::seconds(60));
        const qmtest::HttpReply reply
            = client.request("POST", "/", {{"Content-Type", "application/json-rpc"}}, paddedCall(size));
        EXPECT_EQ(reply.status, 200) << size << ": " << reply.body;
    }
    EXPECT_TRUE(service.log().contains("request body stopped coming")) << service.log().right(2000).toStdString();
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
}

// Clients that announce bodies and send a byte now and then, well within the
// stall time but far too slowly to end in time, keep only the room their
// bytes fill: uploads beside them are all answered, none refused (the
// drippers' promises took the room of large bodies, and every upload waited
// for them until it was refused).
TEST(ConnectionsEndToEnd, UploadsBesideBodiesThatDripAreAllAnswered)
{
    constexpr qint64 budget = 2 * 1024 * 1024; // large bodies may fill 1,536 KiB: three of these
    constexpr size_t dripSize = 512 * 1024;
    constexpr size_t dripStart = 16 * 1024;
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));

    const std::string dripBody = paddedCall(dripSize);
    std::vector<std::unique_ptr<HttpTestClient>> drippers;
    for (int i = 0; i < 3; ++i) {
        drippers.push_back(std::make_unique<HttpTestClient>(port, std::chrono::seconds(60)));
        ASSERT_TRUE(drippers.back()->sendRaw(postHead(dripSize) + dripBody.substr(0, dripStart)));
    }
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        return std::all_of(drippers.begin(), drippers.end(), [](const auto& d) { return serviceReadAllOf(*d); });
    }, 60000));
    // A byte from each every 300 ms, as such a client sends them.
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread dripping([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (size_t at = dripStart; at < dripSize; ++at) {
            if (stop.wait_for(lock, std::chrono::milliseconds(300), [&] { return stopping; }))
                return;
            for (const auto& dripper : drippers)
                dripper->sendRaw(dripBody.substr(at, 1));
        }
    });

    for (const std::string& failure : pacedUploadFailures(port, 2, 2, 400 * 1024))
        ADD_FAILURE() << failure;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    dripping.join();
    EXPECT_FALSE(service.log().contains("Turned a request body away")) << service.log().right(2000).toStdString();
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
    if (HasFailure())
        ADD_FAILURE() << "the service's log:\n" << service.log().right(4000).toStdString()
                      << "\nits standard error:\n" << service.standardError().right(4000).toStdString();
}

// A body refused as soon as it is announced gets its 503 also when its client
// writes all of it before it reads: the service reads and drops what is on
// its way before it closes the connection (a close with bytes unread resets
// the connection, which reached the client before the reply).
TEST(ConnectionsEndToEnd, ABodyRefusedAtItsHeadersGetsItsReplyWhenItsClientSendsItAllFirst)
{
    constexpr qint64 budget = 1024 * 1024; // a body over 768 KiB never fits
    constexpr size_t bodySize = 8 * 1024 * 1024; // more than the sockets hold on their way
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    const std::string request = postHead(bodySize) + paddedCall(bodySize);
    for (int attempt = 0; attempt < 4; ++attempt) {
        HttpTestClient client(port, std::chrono::seconds(60));
        EXPECT_TRUE(client.sendRaw(request)) << attempt;
        const qmtest::HttpReply reply = client.readReply(false);
        EXPECT_EQ(reply.status, 503) << attempt << ": " << reply.body;
        EXPECT_NE(reply.body.find("try again later"), std::string::npos) << attempt;
    }
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
}

// Connections that announce bodies and send none of their bytes hold no room
// in the budget of bodies (set small here): three announcing large bodies, as
// many as large bodies may fill, and enough announcing small ones to fill the
// rest, all held idle, turn away neither a large call nor a small one.
TEST(ConnectionsEndToEnd, BodiesAnnouncedAndNeverSentTurnNoCallAway)
{
    constexpr qint64 budget = 4 * 1024 * 1024;
    constexpr qint64 large = budget / 4;
    constexpr qint64 small = 64 * 1024;
    constexpr size_t callSize = 1024 * 1024;
    ServiceProcess service;
    service.environment().insert("QM_HTTP_BODY_BUDGET", QString::number(budget));
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(service.startServingOnBench(port, R"({"boxes": []})")) << service.standardError().toStdString();
    ASSERT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return connectionThreadsOf(service.pid()) == 0; }, 30000));

    std::vector<std::unique_ptr<HttpTestClient>> holders;
    const auto announce = [&](qint64 size) {
        holders.push_back(std::make_unique<HttpTestClient>(port, std::chrono::seconds(60)));
        return holders.back()->sendRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json-rpc\r\n"
                                       "Content-Length: "
            + std::to_string(size) + "\r\n\r\n");
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(announce(large));
    for (qint64 announced = 0; announced < budget; announced += small)
        ASSERT_TRUE(announce(small));
    // Each has its thread, which reads the headers as it starts.
    ASSERT_TRUE(tarvesk::test::waitUntil(
        [&] { return connectionThreadsOf(service.pid()) >= int(holders.size()); }, 60000))
        << connectionThreadsOf(service.pid()) << " connection threads";

    for (const std::string& call : {paddedCall(callSize), qmtest::rpcBody("system.listMethods")}) {
        HttpTestClient client(port, std::chrono::seconds(60));
        const qmtest::HttpReply reply
            = client.request("POST", "/", {{"Content-Type", "application/json-rpc"}}, call);
        EXPECT_EQ(reply.status, 200) << call.size() << " bytes: " << reply.body;
        EXPECT_NE(reply.body.find("\"result\""), std::string::npos) << call.size() << " bytes";
    }
    // The announcements were not answered either: they are waiting for their bytes.
    EXPECT_EQ(std::count_if(holders.begin(), holders.end(), [](auto& h) { return h->replyStarted(); }), 0);
    EXPECT_FALSE(service.log().contains("Turned a request body away"));
}

// A client that connects and resets its connections as fast as it can, for a
// few seconds, keeps no one else out: a connection its peer has closed stops
// counting against the bound at once. Under a limit of 256 open files the
// bound is 128, which the storm passes many times over.
TEST(ConnectionsEndToEnd, CallsAreAnsweredWhileAClientConnectsAndResetsAsFastAsItCan)
{
    constexpr int bound = 128;
    constexpr int calls = 5;
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(startServingUnderStormLimit(service, port)) << service.standardError().toStdString();

    ConnectionStorm storm(port, 1, std::string(), true);
    // The bound would be full of reset connections many times over.
    const int answered = callsAnsweredDuring(storm, bound, calls, port, service);
    const int stormed = storm.count();
    storm.stop();
    EXPECT_EQ(answered, calls) << stormed << " connections reset meanwhile";
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
}

// Six clients that connect, send half a request line and close their
// connections the usual way (FIN), as fast as they can, keep no one else out,
// and the service holds no more descriptors than the bound and the few
// closed connections it has yet to clean up: the acceptor's books are a few
// counts per connection, and libmicrohttpd's threads, cleaning up the closed
// connections, never wait behind them. The bound is 128 (a limit of 256 open
// files), which the storm passes many times over.
TEST(ConnectionsEndToEnd, CallsAreAnsweredWhileClientsSendHalfARequestLineAndCloseAsFastAsTheyCan)
{
    using tarvesk::network::ConnectionAcceptor;
    constexpr int bound = 128;
    constexpr int calls = 5;
    ServiceProcess service;
    const int port = qmtest::freeLoopbackPort();
    ASSERT_TRUE(startServingUnderStormLimit(service, port)) << service.standardError().toStdString();

    PeakConnections held(service.pid());
    ConnectionStorm storm(port, 6, "POST /deb", false);
    const int answered = callsAnsweredDuring(storm, bound, calls, port, service);
    const int stormed = storm.count();
    storm.stop();
    const int mostHeld = held.stop();
    EXPECT_EQ(answered, calls) << stormed << " connections closed meanwhile";
    // A few beside those counted: a connection accepted over the bound and
    // one that libmicrohttpd has said it closes but not yet closed.
    EXPECT_LE(mostHeld, bound + ConnectionAcceptor::MostGone + 4) << stormed << " connections";
    EXPECT_TRUE(qmtest::rpcCall(port, "system.listMethods").contains("result"));
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return connectionSocketsOf(service.pid()) == 0; }, 30000))
        << connectionSocketsOf(service.pid()) << " connections held";
    EXPECT_TRUE(service.isRunning()) << service.standardError().right(3000).toStdString();
}
