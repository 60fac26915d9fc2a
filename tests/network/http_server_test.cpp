#include "http_test_client.h"
#include "log_capture.h"
#include "wait_until.h"

#include "network/http_body_source.h"
#include "network/http_host_whitelist.h"
#include "network/http_request.h"
#include "network/http_request_handler.h"
#include "network/http_response.h"
#include "network/http_server.h"
#include "network/http_session_factory.h"
#include "network/listen_socket.h"
#include "network/request_deadline_watch.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

using namespace tarvesk::network;
using qmtest::HttpReply;
using qmtest::HttpTestClient;
using tarvesk::test::LogCapture;

namespace {

// A body of `size` bytes (the byte at i is i % 251) made while it is sent.
class PatternSource : public HttpBodySource
{
public:
    explicit PatternSource(qint64 size)
        : size(size)
    {
        ++alive;
    }
    ~PatternSource() override { --alive; }
    qint64 read(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, size - at);
        for (qint64 i = 0; i < count; ++i, ++at)
            data[i] = char(at % 251);
        return count;
    }
    static std::string pattern(qint64 size)
    {
        std::string bytes;
        for (qint64 i = 0; i < size; ++i)
            bytes += char(i % 251);
        return bytes;
    }

    static std::atomic<int> alive;

private:
    qint64 size;
    qint64 at = 0;
};
std::atomic<int> PatternSource::alive {0};

// Answers every request with 200 and echoes what it received; "/stream/<n>"
// gets a made body of n bytes.
class RecordingHandler : public HttpRequestHandler
{
public:
    HttpResponse* handleRequest(HttpRequest* request) override
    {
        ++calls;
        if (holdFor.count() > 0)
            std::this_thread::sleep_for(holdFor); // a handler busy for longer than the peer's bound
        {
            QMutexLocker lock(&mutex);
            lastBody = request->getUploadData();
            lastUrl = request->getURL().toString();
            lastContentType = request->getHeaderItem("content-type");
        }
        const QString path = request->getURL().path();
        if (path == "/no-memory")
            throw std::bad_alloc(); // as a handler whose memory ran out
        auto* response = new HttpResponse;
        response->setStatusCode(200);
        if (path.startsWith("/stream/"))
            response->setBodySource(std::make_unique<PatternSource>(path.mid(8).toLongLong()));
        else
            response->setData("handled " + request->getMethod().toUtf8());
        return response;
    }

    std::atomic<int> calls {0};
    std::chrono::milliseconds holdFor {0}; // set before the server starts
    QMutex mutex;
    QByteArray lastBody;
    QString lastUrl;
    QString lastContentType;
};

class HttpServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        factory = std::make_shared<HttpSessionFactory>(std::make_shared<HttpHostWhitelist>());
        setHttpSessionFactory(factory);
        setInstalledHandler(handler);
        port = qmtest::freeLoopbackPort();
        server = std::make_unique<HttpServer>(port);
        ASSERT_TRUE(server->start());
    }

    void TearDown() override
    {
        server.reset();
        setInstalledHandler(nullptr);
        setHttpSessionFactory(nullptr);
    }

    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<HttpSessionFactory> factory;
    std::unique_ptr<HttpServer> server;
    int port = 0;
};

} // namespace

TEST_F(HttpServerTest, OptionsIsAnsweredAsPreflightWithoutTheHandler)
{
    HttpTestClient client(port);
    const HttpReply reply = client.request("OPTIONS", "/anything");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "OPTIONS method.");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "content-type");
    EXPECT_EQ(reply.header("access-control-allow-methods"), "POST,GET,OPTIONS");
    EXPECT_FALSE(reply.hasHeader("server"));
    EXPECT_EQ(handler->calls, 0);
}

TEST_F(HttpServerTest, MethodsOtherThanGetHeadPostAreRefusedWith406)
{
    for (const char* method : {"PUT", "DELETE", "PATCH", "get", "TRACE"}) {
        HttpTestClient client(port);
        const HttpReply reply = client.request(method, "/");
        ASSERT_TRUE(reply.ok) << method;
        EXPECT_EQ(reply.status, 406) << method;
        EXPECT_EQ(
            reply.body, "<html><head><title>Illegal request</title></head><body>Go away.</body></html>");
    }
    EXPECT_EQ(handler->calls, 0);
}

// A body on another method is read past, not kept: the request still gets its answer.
TEST_F(HttpServerTest, BodiesOfOtherMethodsDoNotCostTheReply)
{
    const struct
    {
        const char* method;
        int status;
    } cases[] = {{"PUT", 406}, {"PATCH", 406}, {"DELETE", 406}, {"GET", 200}};
    for (const auto& c : cases) {
        HttpTestClient client(port);
        const HttpReply reply = client.request(c.method, "/", {}, std::string(70000, 'b'));
        ASSERT_TRUE(reply.ok) << c.method;
        EXPECT_EQ(reply.status, c.status) << c.method;
    }
    QMutexLocker lock(&handler->mutex);
    EXPECT_TRUE(handler->lastBody.isEmpty());
}

TEST_F(HttpServerTest, HandlerRepliesCarryTheDefaultHeaders)
{
    HttpTestClient client(port);
    HttpReply reply = client.request("GET", "/debug?a=1&b=2");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "handled GET");
    EXPECT_EQ(reply.header("server"), "Quinmark");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
    EXPECT_EQ(reply.header("access-control-allow-headers"), "Origin, X-Requested-With, Content-Type, Accept");
    EXPECT_EQ(handler->lastUrl, "/debug?a=1&b=2");

    reply = client.request("HEAD", "/"); // same connection: keep-alive
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(handler->calls, 2);
}

// A made body goes out chunked, whole, and its source ends with the reply,
// also when the client leaves before it has read it; the connection serves
// on after it.
TEST_F(HttpServerTest, MadeBodiesArriveWholeAndTheirSourceEndsWithTheReply)
{
    HttpTestClient client(port);
    for (const qint64 size : {qint64(0), qint64(1), qint64(70000), qint64(3) << 20}) {
        const std::string target = "/stream/" + std::to_string(size);
        const HttpReply reply = client.request("GET", target);
        ASSERT_TRUE(reply.ok) << size;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("transfer-encoding"), "chunked");
        EXPECT_EQ(reply.header("server"), "Quinmark");
        EXPECT_TRUE(reply.body == PatternSource::pattern(size)) << size << ": " << reply.body.size();
    }
    // HEAD states the size a GET would get, and sends nothing after the head.
    const HttpReply head = client.request("HEAD", "/stream/70000");
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "70000");
    EXPECT_TRUE(head.body.empty());
    // Still served on the same connection after them.
    EXPECT_EQ(client.request("GET", "/x").body, "handled GET");
    EXPECT_TRUE(tarvesk::test::waitUntil([] { return PatternSource::alive == 0; }, 10000));

    HttpTestClient leaving(port);
    ASSERT_TRUE(leaving.sendRaw("GET /stream/100000000 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(tarvesk::test::waitUntil([] { return PatternSource::alive == 1; }, 10000));
    leaving.close();
    EXPECT_TRUE(tarvesk::test::waitUntil([] { return PatternSource::alive == 0; }, 20000));
}

TEST_F(HttpServerTest, PostBodyArrivesWholeAcrossChunks)
{
    HttpTestClient client(port);
    std::string body(200000, 'x');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    ASSERT_TRUE(client.sendRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json-rpc\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n"));
    for (size_t at = 0; at < body.size(); at += 7000) {
        const std::string piece = body.substr(at, 7000);
        char size[16];
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        ASSERT_TRUE(client.sendRaw(size + piece + "\r\n"));
    }
    ASSERT_TRUE(client.sendRaw("0\r\n\r\n"));
    const HttpReply reply = client.readReply(false);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    QMutexLocker lock(&handler->mutex);
    EXPECT_EQ(handler->lastBody.toStdString(), body);
    EXPECT_EQ(handler->lastContentType, "application/json-rpc");
}

TEST_F(HttpServerTest, PostWithoutBodyReachesTheHandlerEmpty)
{
    HttpTestClient client(port);
    const HttpReply reply = client.request("POST", "/", {{"Content-Length", "0"}});
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "handled POST");
    QMutexLocker lock(&handler->mutex);
    EXPECT_TRUE(handler->lastBody.isEmpty());
}

// A body over the cap gets 413 with a short text, however it says its size:
// announced too large, before any of it is read; chunked, once it passes the
// cap, also when it would never end. Exactly the cap is taken.
TEST_F(HttpServerTest, BodiesOverTheCapAreRefusedWith413)
{
    constexpr size_t MiB = 1 << 20;
    const std::string over = std::to_string(HttpRequest::MaxBodySize + 1);
    const struct
    {
        const char* what;
        std::string head;
        size_t chunkedMiB; // chunks of 1 MiB sent after the head
        bool lastChunk; // the body ends
        bool ownText = true; // not libmicrohttpd's page for a length it cannot read
    } cases[] = {
        {"announced too large", "Content-Length: " + over, 0, false},
        {"announced larger than a number", "Content-Length: 99999999999999999999999", 0, false, false},
        {"chunked, ending past the cap", "Transfer-Encoding: chunked", 17, true},
        // Answered as it passes the cap and closed, not read until the
        // connection's deadline; the client stops sending when the reply
        // comes (or the connection is gone), at the latest after 64 MiB.
        {"chunked, never ending", "Transfer-Encoding: chunked", 64, false},
    };
    const std::string piece(MiB, 'y');
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpTestClient client(port);
        ASSERT_TRUE(client.sendRaw("POST / HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n\r\n"));
        for (size_t i = 0; i < c.chunkedMiB && !client.replyStarted(); ++i) {
            if (!client.sendRaw(size + piece + "\r\n"))
                break;
        }
        if (c.lastChunk)
            client.sendRaw("0\r\n\r\n");
        const HttpReply reply = client.readReply(false);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 413);
        if (c.ownText) {
            EXPECT_EQ(reply.body, "Request body too large.");
            EXPECT_EQ(reply.header("content-type"), "text/plain");
            EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
        }
        if (c.chunkedMiB > 0) {
            EXPECT_EQ(reply.header("connection"), "close");
            EXPECT_TRUE(client.peerClosed());
        }
    }
    EXPECT_EQ(handler->calls, 0);
    {
        HttpTestClient client(port);
        const HttpReply reply
            = client.request("POST", "/", {}, std::string(size_t(HttpRequest::MaxBodySize), 'z'));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(handler->lastBody.size(), HttpRequest::MaxBodySize);
    }
}

// A request whose handling runs out of memory gets an error, and the server
// goes on serving: nothing is thrown into libmicrohttpd, which would end the
// process.
TEST_F(HttpServerTest, ARequestThatRunsOutOfMemoryGets503AndOthersAreServed)
{
    for (const char* method : {"GET", "POST"}) {
        HttpTestClient client(port);
        const HttpReply reply = client.request(method, "/no-memory", {}, "{}");
        ASSERT_TRUE(reply.ok) << method;
        EXPECT_EQ(reply.status, 503) << method;
        EXPECT_EQ(reply.body, "Out of memory for this request: try again later.");
        EXPECT_EQ(reply.header("content-type"), "text/plain");
        EXPECT_EQ(client.request("GET", "/").body, "handled GET") << method;
    }
}

TEST_F(HttpServerTest, CookiesAreEchoedOnlyToTheClientThatSentThem)
{
    HttpTestClient first(port);
    HttpReply reply = first.request("GET", "/", {{"Cookie", "a=1"}});
    EXPECT_EQ(reply.header("cookie"), "a=1");
    reply = first.request("GET", "/", {{"Cookie", "a=2"}});
    EXPECT_EQ(reply.header("cookie"), "a=2");

    HttpTestClient second(port);
    reply = second.request("GET", "/");
    ASSERT_TRUE(reply.ok);
    EXPECT_FALSE(reply.hasHeader("cookie"));
}

TEST_F(HttpServerTest, SessionsEndWithTheirConnection)
{
    {
        HttpTestClient a(port);
        HttpTestClient b(port);
        ASSERT_TRUE(a.request("GET", "/").ok);
        ASSERT_TRUE(b.request("GET", "/").ok);
        EXPECT_EQ(factory->sessionCount(), 2);
    }
    EXPECT_TRUE(tarvesk::test::waitUntil([&] { return factory->sessionCount() == 0; }, 30000));
}

// A peer must deliver its request within a bounded total time: one that sends
// a header byte now and then (each byte would restart an idle time-out) loses
// its connection once the bound is spent, and others are served meanwhile. The
// time a handler takes is not the peer's.
TEST_F(HttpServerTest, APeerThatTricklesItsRequestIsClosedAfterTheBound)
{
    using namespace std::chrono_literals;
    constexpr auto bound = 400ms;
    server.reset();
    handler->holdFor = 2 * bound;
    server = std::make_unique<HttpServer>(port);
    server->setRequestArrivalTimeout(bound);
    ASSERT_TRUE(server->start());

    // Each wait for the close lasts at most 100 ms, then the next byte goes.
    HttpTestClient slow(port, 100ms);
    ASSERT_TRUE(slow.sendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < giveUp) {
        closed = !slow.sendRaw("X") || slow.peerClosed();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(server->deadlines()->expiredCount(), 1);
    EXPECT_EQ(handler->calls, 0);

    // A prompt client whose request takes twice the bound to handle gets its
    // reply, and the connection serves a second request.
    HttpTestClient prompt(port);
    EXPECT_EQ(prompt.request("GET", "/").body, "handled GET");
    EXPECT_EQ(prompt.request("POST", "/", {}, "body").body, "handled POST");
    EXPECT_EQ(server->deadlines()->expiredCount(), 1);
}

// A client that asked promptly but does not take its reply is closed after
// the same bound, and the log says that the reply was not taken, not that
// the request was late.
TEST_F(HttpServerTest, AReplyTheClientDoesNotTakeIsCutAndLoggedAsSuch)
{
    using namespace std::chrono_literals;
    server.reset();
    server = std::make_unique<HttpServer>(port);
    server->setRequestArrivalTimeout(300ms);
    ASSERT_TRUE(server->start());
    LogCapture log;

    HttpTestClient stalled(port);
    ASSERT_TRUE(stalled.sendRaw("GET /stream/1000000000 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->deadlines()->expiredCount() == 1; }, 30000));
    EXPECT_EQ(log.count("Closed a connection whose client took more than 300 ms to take the reply it was sent"), 1)
        << log.warnings().join('\n').toStdString();
    EXPECT_EQ(log.count("to arrive"), 0);
    EXPECT_TRUE(tarvesk::test::waitUntil([] { return PatternSource::alive == 0; }, 20000));
}

TEST_F(HttpServerTest, WithoutInstalledHandlerTheConnectionIsDropped)
{
    setInstalledHandler(nullptr);
    HttpTestClient client(port);
    EXPECT_FALSE(client.request("GET", "/").ok);
}

TEST_F(HttpServerTest, StartAndStopAreIdempotentAndATakenPortFails)
{
    EXPECT_TRUE(server->isRunning());
    EXPECT_FALSE(server->start()); // already running: left running
    EXPECT_TRUE(server->isRunning());
    EXPECT_TRUE(qmtest::portAcceptsConnections(port));

    HttpServer second(port);
    EXPECT_FALSE(second.start());
    EXPECT_FALSE(second.isRunning());

    for (int bad : {0, -1, 65536, 70000}) {
        HttpServer outOfRange(bad);
        EXPECT_FALSE(outOfRange.start()) << bad;
    }

    server->stop();
    EXPECT_FALSE(server->isRunning());
    server->stop();
    EXPECT_FALSE(qmtest::portAcceptsConnections(port));
}

// Peers are judged as their connection is accepted, before any request or
// session exists: a refused peer gets its socket closed and costs no thread.
TEST_F(HttpServerTest, ThePeerPolicyDecidesAtAccept)
{
    std::atomic<bool> admit {false};
    std::atomic<int> asked {0};
    std::atomic<bool> sawLoopback {false};
    server.reset();
    port = qmtest::freeLoopbackPort();
    server = std::make_unique<HttpServer>(port, [&](const sockaddr* address, socklen_t length) {
        ++asked;
        if (address && address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
            sockaddr_in peer;
            std::memcpy(&peer, address, sizeof peer);
            sawLoopback = peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
        }
        return admit.load();
    });
    ASSERT_TRUE(server->start());

    // A peer that connects again and again writes one line, not one each time.
    LogCapture log;
    for (int i = 0; i < 20; ++i) {
        HttpTestClient client(port);
        EXPECT_FALSE(client.request("GET", "/").ok) << i;
        EXPECT_TRUE(client.peerClosed()) << i;
    }
    EXPECT_EQ(log.count("Someone trying to connect who shouldn't"), 1);
    EXPECT_GE(asked, 20);
    EXPECT_TRUE(sawLoopback);
    EXPECT_EQ(handler->calls, 0);
    EXPECT_EQ(factory->sessionCount(), 0);

    admit = true;
    HttpTestClient client(port);
    EXPECT_TRUE(client.request("GET", "/").ok);
    EXPECT_EQ(handler->calls, 1);
}

// A stopping server answers the connection whose request is still arriving;
// the listen socket it leaves keeps a new connection waiting until the next
// server on it answers; once closed, new connections are refused.
TEST_F(HttpServerTest, TheListenSocketOutlivesTheServerAndStopAnswersWhatItAccepted)
{
    const std::string body = "x";
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\n";
    HttpTestClient arriving(port);
    ASSERT_TRUE(arriving.sendRaw(head));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->openConnections() == 1; }, 30000));
    const std::shared_ptr<ListenSocket> kept = server->listenSocket();
    ASSERT_TRUE(kept && kept->isOpen());

    std::thread stopping([&] { server->stop(); });
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->isDraining(); }, 30000));
    ASSERT_TRUE(arriving.sendRaw(body));
    const HttpReply last = arriving.readReply(false);
    stopping.join();
    EXPECT_TRUE(last.ok);
    EXPECT_EQ(last.body, "handled POST");
    EXPECT_EQ(last.header("connection"), "close");

    // No server now: the connection waits in the backlog.
    HttpTestClient waiting(port);
    ASSERT_TRUE(waiting.sendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    HttpServer next(port);
    next.useListenSocket(kept);
    ASSERT_TRUE(next.start());
    EXPECT_EQ(next.listenSocket(), kept);
    EXPECT_EQ(waiting.readReply(false).body, "handled GET");

    next.closeListening();
    EXPECT_FALSE(kept->isOpen());
    EXPECT_FALSE(qmtest::portAcceptsConnections(port));
    next.stop();

    // A socket of another port is not taken: the server opens its own.
    const auto other = std::make_shared<ListenSocket>(qmtest::freeLoopbackPort());
    HttpServer elsewhere(qmtest::freeLoopbackPort());
    elsewhere.useListenSocket(other);
    ASSERT_TRUE(elsewhere.start());
    EXPECT_NE(elsewhere.listenSocket(), other);
    EXPECT_EQ(elsewhere.listenSocket()->port(), elsewhere.getPort());
}

// A stop that leaves the listen socket to a next server (a restart) does not
// wait for a request head that trickles in (a byte every 200 ms: bytes keep
// coming, but far too slowly for a head to come in the time a request may
// take): its connection is closed while a request under way still holds the
// stop, and that one is answered.
TEST_F(HttpServerTest, AStopForARestartDoesNotWaitForATrickledHead)
{
    HttpTestClient arriving(port);
    ASSERT_TRUE(arriving.sendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\n"));
    HttpTestClient trickling(port, std::chrono::seconds(60));
    ASSERT_TRUE(trickling.sendRaw("P"));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->openConnections() == 2; }, 30000));
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread trickle([&] {
        const std::string rest = "OST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\n\r\nx";
        std::unique_lock<std::mutex> lock(mutex);
        for (const char byte : rest) {
            if (stop.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping; }))
                return;
            trickling.sendRaw(std::string(1, byte));
        }
    });

    std::thread stopper([&] { server->stop(); });
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->isDraining(); }, 30000));
    EXPECT_TRUE(trickling.peerClosed());
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stop.notify_all();
    trickle.join();
    ASSERT_TRUE(arriving.sendRaw("x"));
    const HttpReply reply = arriving.readReply(false);
    stopper.join();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "handled POST");
}

// The body budget's clock, moved on by the test, that can hold back the
// thread that asked it first (the first body's connection thread) when that
// thread asks it next: the body's further bytes then wait unread on its
// connection, as on a busy machine where its thread is late.
class HoldingClock
{
public:
    std::chrono::steady_clock::time_point now()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (first == std::thread::id())
            first = std::this_thread::get_id();
        if (std::this_thread::get_id() != first) {
            ++askedByOthers;
        } else if (holding) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !holding; });
        }
        return at;
    }
    void advance(std::chrono::milliseconds by)
    {
        std::lock_guard<std::mutex> lock(mutex);
        at += by;
    }
    void hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = true;
    }
    bool firstThreadHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    int askedByOtherThreads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return askedByOthers;
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = false;
        }
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::thread::id first;
    bool holding = false;
    bool held = false;
    int askedByOthers = 0;
};

// The server's end (in this process) of the client's connection; -1 when none.
int servedEndOf(int client)
{
    sockaddr_in mine {};
    socklen_t length = sizeof mine;
    if (::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length) != 0)
        return -1;
    for (int fd = 0; fd < 65536; ++fd) {
        sockaddr_in peer {};
        length = sizeof peer;
        if (fd != client && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0
            && peer.sin_family == AF_INET && peer.sin_port == mine.sin_port)
            return fd;
    }
    return -1;
}

// Bytes of a body that wait unread on its connection while its thread is
// late count as come: the body keeps its promise, however long its thread
// takes, and a newcomer that needs its room waits for it to end.
TEST_F(HttpServerTest, BytesWaitingUnreadOnABodysConnectionKeepItsPromise)
{
    constexpr qint64 MiB = 1024 * 1024;
    constexpr qint64 size = 2 * MiB; // two such bodies pass the 3 MiB large bodies may fill
    server.reset();
    port = qmtest::freeLoopbackPort();
    server = std::make_unique<HttpServer>(port);
    server->setBodyBudget(4 * MiB);
    server->setRequestArrivalTimeout(std::chrono::seconds(120)); // newcomers wait 20 s for room
    const auto clock = std::make_shared<HoldingClock>();
    server->setBodyClock([clock] { return clock->now(); });
    ASSERT_TRUE(server->start());
    // Whatever fails, the thread held goes on, so that the server can stop.
    const std::unique_ptr<HoldingClock, void (*)(HoldingClock*)> letGo(clock.get(), [](HoldingClock* held) {
        held->letGo();
    });
    const std::string head
        = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    const std::string body(size_t(size), 'x');

    HttpTestClient first(port);
    qint64 sent = 3 * MiB / 2;
    ASSERT_TRUE(first.sendRaw(head + body.substr(0, size_t(sent))));
    // Its room has grown to all it announced: its thread asks the clock
    // only for its bytes' times from now on.
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return server->bodyBudget()->held() == size; }, 30000));
    clock->hold();
    ASSERT_TRUE(first.sendRaw(body.substr(size_t(sent), 64 * 1024)));
    sent += 64 * 1024;
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return clock->firstThreadHeld(); }, 30000));
    ASSERT_TRUE(first.sendRaw(body.substr(size_t(sent), 1024)));
    sent += 1024;
    const int served = servedEndOf(first.descriptor());
    ASSERT_GE(served, 0);
    ASSERT_TRUE(tarvesk::test::waitUntil([&] {
        int unread = 0;
        return ::ioctl(served, FIONREAD, &unread) == 0 && unread > 0;
    }, 30000));
    clock->advance(std::chrono::seconds(2)); // well past the stall time

    HttpTestClient newcomer(port, std::chrono::seconds(60));
    ASSERT_TRUE(newcomer.sendRaw(head));
    ASSERT_TRUE(tarvesk::test::waitUntil([&] { return clock->askedByOtherThreads() > 0; }, 30000));
    // The newcomer's thread has looked at the promises (it asks the clock
    // first, and holds the budget's lock until its look is done).
    EXPECT_EQ(server->bodyBudget()->promised(), size);

    clock->letGo();
    ASSERT_TRUE(first.sendRaw(body.substr(size_t(sent))));
    EXPECT_EQ(first.readReply(false).status, 200);
    ASSERT_TRUE(newcomer.sendRaw(body));
    EXPECT_EQ(newcomer.readReply(false).status, 200);
}

// Without a policy of its own the server asks the host whitelist.
TEST(HttpServer, DefaultPeerPolicyIsTheHostWhitelist)
{
    HttpServer server(8012);
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(server.acceptsPeer(reinterpret_cast<const sockaddr*>(&peer), sizeof peer));
    peer.sin_addr.s_addr = htonl(0x0a000001); // 10.0.0.1
    EXPECT_FALSE(server.acceptsPeer(reinterpret_cast<const sockaddr*>(&peer), sizeof peer));
}
