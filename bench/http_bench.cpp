// Requests per second and latency of "system.listMethods" over keep-alive
// connections on loopback, for the running service and for a minimal
// libmicrohttpd server in the same threading mode, measured in the same run.

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Both servers get this same call, so differences in the figures do not come from the request.
const std::string Body = R"({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods"})";

std::string requestText(int port)
{
    return qmbench::postText(port, Body);
}

using qmbench::connectLoopback;
using qmbench::freePort;
using qmbench::readReply;

struct Result
{
    double requestsPerSecond = 0;
    double p50Us = 0;
    double p99Us = 0;
    // Counts connections that could not be opened or broke off, at most one for each connection,
    // not the requests lost with them.
    long failures = 0;
    // HTTP status to number of replies. An error status is still a measured reply and does not add
    // to failures.
    std::map<int, long> statuses;
};

// Runs one client thread per connection in three stages: connect and warm up uncounted, wait for a
// common start, then send requests one at a time, each after the reply to the one before. The
// threads' figures are merged once all have been joined.
Result load(int port, int connections, int requestsPerConnection, int warmUp)
{
    const std::string request = requestText(port);
    // One slot per connection: each thread writes only its own element, so the vectors need no
    // lock, and they are read only after the joins.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(connections));
    std::vector<std::map<int, long>> statuses(static_cast<size_t>(connections));
    std::atomic<long> failures {0};
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            const int fd = connectLoopback(port);
            std::string buffer;
            if (fd < 0) {
                ++failures;
                // A thread without a connection must count as ready too, or the wait for all
                // connections below would never end.
                ++ready;
                return;
            }
            // A failure here only ends the warm-up. If the connection is broken, the measured loop
            // meets it again and counts it there.
            for (int i = 0; i < warmUp; ++i) {
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 || readReply(fd, buffer) < 0)
                    break;
            }
            ++ready;
            while (!go)
                std::this_thread::yield();
            auto& mine = latencies[size_t(c)];
            // Takes the memory before the loop, so that growing the vector does not cost time
            // during the run.
            mine.reserve(size_t(requestsPerConnection));
            for (int i = 0; i < requestsPerConnection; ++i) {
                const auto start = Clock::now();
                int status = -1;
                if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) >= 0)
                    status = readReply(fd, buffer);
                // Reached by a failed send as well, since status then keeps its -1. The connection
                // gives up its remaining requests: if the 11th of 5000 fails, it contributes 10
                // latencies and one failure.
                if (status < 0) {
                    ++failures;
                    break;
                }
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                ++statuses[size_t(c)][status];
            }
            ::close(fd);
        });
    }
    while (ready < connections)
        std::this_thread::yield();
    // The clock is read before the threads are released, so no measured request can start ahead of
    // it.
    const auto start = Clock::now();
    go = true;
    for (auto& thread : threads)
        thread.join();
    // The time runs until the slowest thread has ended, so connections that finish early lower the
    // throughput figure.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    Result result;
    std::vector<double> all;
    for (const auto& each : latencies)
        all.insert(all.end(), each.begin(), each.end());
    for (const auto& each : statuses)
        for (const auto& [status, count] : each)
            result.statuses[status] += count;
    std::sort(all.begin(), all.end());
    // Without a single reply the rate and percentiles stay 0, and the indexing below is not
    // reached.
    if (!all.empty()) {
        result.requestsPerSecond = double(all.size()) / seconds;
        // Percentiles are picked by index from the sorted latencies of all connections together:
        // of 5000 values, p50 is the one at index 2500 and p99 the one at index 4950.
        result.p50Us = all[all.size() / 2];
        result.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    result.failures = failures;
    return result;
}

// Clients that read the /debug page over and over while a load runs; what
// one page took them, on average.
class DebugPageReaders
{
public:
    // Reading starts at once, in the constructor's body, when all members, including those
    // declared after the vector, are initialised. With 0 readers no thread starts and the object
    // does nothing.
    DebugPageReaders(int port, int readers)
    {
        for (int r = 0; r < readers; ++r) {
            threads.emplace_back([this, port] {
                const int fd = connectLoopback(port);
                if (fd < 0)
                    return;
                const std::string request = "GET /debug HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                std::string buffer;
                std::string body;
                // The flag is looked at between pages only, so finish() waits for a page under
                // way, which still counts. A failed request or a status other than 200 ends this
                // reader without a message.
                while (!stop) {
                    const auto start = Clock::now();
                    if (!qmbench::sendAll(fd, request) || readReply(fd, buffer, &body) != 200)
                        break;
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    // Taken after the page's time has been worked out, so waiting for another
                    // reader is not part of it.
                    std::lock_guard<std::mutex> lock(mutex);
                    totalMs += ms;
                    ++pages;
                    pageBytes = body.size();
                }
                ::close(fd);
            });
        }
    }
    ~DebugPageReaders() { finish(); }
    // Can be called twice, as happens when the destructor follows an explicit call: the emptied
    // list leaves nothing to join again. The destructor needs it because destroying a thread that
    // is still joinable ends the program.
    void finish()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }
    // Reads the figures without the lock, so call it after finish(). It prints nothing if no page
    // was read, which also avoids dividing by zero.
    void print() const
    {
        if (pages > 0)
            std::printf("  /debug page of %zu bytes: %ld pages read, %.1f ms each on average\n", pageBytes,
                pages, totalMs / double(pages));
    }

private:
    std::vector<std::thread> threads;
    std::atomic<bool> stop {false};
    mutable std::mutex mutex; // guards the figures
    double totalMs = 0;
    long pages = 0;
    // The size of the page read last, not a sum.
    size_t pageBytes = 0;
};

// A full log: about 10 MB of lines as the service writes them.
void writeFullLog(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray line = "rpc.server: INFO || 09.12.2026 12:00:00 || quinmark_rpc_server.cpp (100) || "
                            "Error executing method device.param.get: <no device> & \"quoted\" text\n";
    QByteArray block;
    // Grows by whole lines until it reaches 1,000,000 bytes, so no line is cut and ten blocks make
    // slightly over 10 MB.
    while (block.size() < 1000000)
        block += line;
    for (int i = 0; i < 10; ++i)
        file.write(block);
}

// The minimal server: the same libmicrohttpd threading mode, one fixed reply.
std::string g_minimalReply;

// libmicrohttpd calls this several times for one request: first with the headers, then with any
// pieces of the body, and at last with an upload size of 0, when the reply is due.
MHD_Result minimalAccess(void*, MHD_Connection* connection, const char*, const char*, const char*,
    const char*, size_t* uploadSize, void** context)
{
    // A null context marks the first call. Any non-null pointer serves as the mark for later ones;
    // this one is never read through.
    if (!*context) {
        *context = connection;
        return MHD_YES;
    }
    // Setting the size to 0 tells the library that the piece has been consumed. The content is not
    // looked at.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    // Persistent means the library neither copies nor frees the buffer, so g_minimalReply must
    // stay unchanged while the server runs. Hence probeReply() comes before startMinimal().
    MHD_Response* response = MHD_create_response_from_buffer(
        g_minimalReply.size(), const_cast<char*>(g_minimalReply.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "application/json-rpc");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // Gives up only this function's reference; the queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(response);
    return result;
}

void print(const char* name, const Result& r)
{
    std::printf("  %-22s %9.0f req/s   p50 %8.1f us   p99 %8.1f us   failures %ld   statuses", name,
        r.requestsPerSecond, r.p50Us, r.p99Us, r.failures);
    for (const auto& [status, count] : r.statuses)
        std::printf(" %d:%ld", status, count);
    std::printf("\n");
}

QString textArgument(const QStringList& arguments, const QString& name)
{
    // Gives an empty string both when the name is absent and when it is the last argument, with no
    // value after it.
    const int at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

MHD_Daemon* startMinimal(int port)
{
    sockaddr_in bindAddress {};
    bindAddress.sin_family = AF_INET;
    bindAddress.sin_port = htons(uint16_t(port));
    bindAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns null if the daemon cannot start. The options are variadic, so their types must match
    // exactly (30u, an unsigned int, for the time-out in seconds) and the list must close with
    // MHD_OPTION_END. The socket address keeps the server on loopback.
    return MHD_start_daemon(
        MHD_USE_ERROR_LOG | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, uint16_t(port),
        nullptr, nullptr, &minimalAccess, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_SOCK_ADDR,
        &bindAddress, MHD_OPTION_END);
}

// The reply the server on port gives to the request, kept as the minimal server's reply.
int probeReply(int port)
{
    const int probe = connectLoopback(port);
    if (probe < 0)
        return -1;
    std::string buffer;
    const std::string request = requestText(port);
    ::send(probe, request.data(), request.size(), MSG_NOSIGNAL);
    // Stores the body for the minimal server and returns the HTTP status, whatever it is; callers
    // take only a negative value as no answer.
    const int status = readReply(probe, buffer, &g_minimalReply);
    ::close(probe);
    return status;
}

// --serve-minimal PORT --reply-from PORT2: only the minimal server, answering
// what the service on PORT2 answers, until the process is ended (the bare
// side of bench/callgrind_requests.sh).
int serveMinimal(const QStringList& arguments)
{
    if (probeReply(qmbench::argument(arguments, "--reply-from", 0)) < 0) {
        std::fprintf(stderr, "no reply from --reply-from\n");
        return 1;
    }
    MHD_Daemon* minimal = startMinimal(qmbench::argument(arguments, "--serve-minimal", 0));
    if (!minimal) {
        std::fprintf(stderr, "cannot start the minimal server\n");
        return 1;
    }
    std::printf("serving %zu bytes\n", g_minimalReply.size());
    // Needed because the loop below never returns: output to a pipe or file would otherwise stay
    // in the buffer.
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// --port PORT: only the load, against a server that is already running.
int loadOnly(const QStringList& arguments, int connections, int requests, int warmUp)
{
    const Result result = load(qmbench::argument(arguments, "--port", 0), connections, requests, warmUp);
    print("server", result);
    // The exit code reflects broken connections only; replies with an error status still give 0.
    return result.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int requests = qmbench::argument(arguments, "--requests", 5000);
    const int warmUp = qmbench::argument(arguments, "--warmup", 200);
    std::vector<int> connectionCounts {1, 8, 32};
    if (arguments.contains("--connections"))
        connectionCounts = {qmbench::argument(arguments, "--connections", 8)};
    if (arguments.contains("--serve-minimal"))
        return serveMinimal(arguments);
    // Uses a single connection count: the one given with --connections, otherwise the first of the
    // list, 1.
    if (arguments.contains("--port"))
        return loadOnly(arguments, connectionCounts.front(), requests, warmUp);

    QString binary = QCoreApplication::applicationDirPath() + "/../quinmark-server";
    if (const QString given = textArgument(arguments, "--server"); !given.isEmpty())
        binary = given;

    // The service, as a user runs it (daemon mode, its log file on), in folders of its own.
    QStringList serviceArguments;
    if (arguments.contains("--log-off"))
        serviceArguments << "-w"
                         << "false";
    qmbench::ServiceProcess service;
    const int debugReaders = qmbench::argument(arguments, "--debug-readers", 0);
    if (debugReaders > 0)
        writeFullLog(service.logPath());
    if (!service.start(binary, serviceArguments))
        return 1;
    const int servicePort = service.port();
    // The minimal server answers with the very bytes the service answers with.
    const int probeStatus = probeReply(servicePort);
    if (probeStatus < 0) {
        std::fprintf(stderr, "the service does not answer\n");
        return 1;
    }
    // Start-up work of the service (the product database, the package) may
    // still be finishing: let it settle before the first measurement.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int minimalPort = freePort();
    MHD_Daemon* minimal = startMinimal(minimalPort);
    if (!minimal) {
        std::fprintf(stderr, "cannot start the minimal server\n");
        return 1;
    }

    std::printf("system.listMethods, keep-alive connections x %d requests each (after %d warm-up each), "
                "reply %zu bytes, status %d\n",
        requests, warmUp, g_minimalReply.size(), probeStatus);
    std::vector<std::pair<int, double>> ratios;
    // The two servers are loaded one after the other, so neither load takes processor time from
    // the other. The page readers exist only during the service's load.
    for (const int connections : connectionCounts) {
        std::printf("%d connection%s\n", connections, connections == 1 ? "" : "s");
        const Result minimalResult = load(minimalPort, connections, requests, warmUp);
        DebugPageReaders readers(servicePort, debugReaders);
        const Result serviceResult = load(servicePort, connections, requests, warmUp);
        // Stops the readers before their figures are printed and before the next round loads the
        // minimal server.
        readers.finish();
        print("minimal libmicrohttpd", minimalResult);
        print("quinmark-server", serviceResult);
        readers.print();
        // A ratio of 0 also stands for a minimal server that gave no replies.
        const double ratio = minimalResult.requestsPerSecond > 0
            ? serviceResult.requestsPerSecond / minimalResult.requestsPerSecond
            : 0;
        // For throughput, below 1 means the service is slower; for latencies, above 1 does: 120 us
        // against 80 us prints 1.50x. The floor of 0.001 prevents division by zero when a load had
        // no replies.
        std::printf("  service/minimal: throughput %.2f, p50 %.2fx, p99 %.2fx; service p99/p50 %.2f\n", ratio,
            serviceResult.p50Us / std::max(minimalResult.p50Us, 0.001),
            serviceResult.p99Us / std::max(minimalResult.p99Us, 0.001),
            serviceResult.p99Us / std::max(serviceResult.p50Us, 0.001));
        ratios.emplace_back(connections, ratio);
    }
    std::printf("throughput service/minimal:");
    for (const auto& [connections, ratio] : ratios)
        std::printf("  %d: %.2f", connections, ratio);
    std::printf("\n");

    MHD_stop_daemon(minimal);
    service.stop();
    return 0;
}
