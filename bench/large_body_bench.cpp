// Calls with large bodies, one after another on one keep-alive connection:
// calls per second for bodies of 1 MiB (one long string, and an array of
// numbers) and of 16 MiB (one long string), each after a warm-up, with the
// service's resident size after them and its peak; then the peak of one call
// whose 16 MiB body is an array of about 8.4 million numbers. Given several
// --server binaries it measures them in turn, round after round, so that
// they are compared side by side under the same load.

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t MiB = 1024 * 1024;

// A "system.listMethods" call of exactly `size` bytes whose params carry
// "pad": one long string (no element), or an array of the number `element`
// ("123456.789,...", or "0,..." at two bytes each). The whole body is parsed
// before the method looks at its params.
std::string paddedCall(size_t size, const char* element)
{
    const std::string head = R"({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods", "params": {"pad": )";
    const std::string tail = "}}";
    const size_t room = size - head.size() - tail.size();
    std::string pad;
    pad.reserve(room);
    if (element) {
        const std::string number = element;
        const size_t count = (room - 1) / (number.size() + 1);
        pad += '[';
        for (size_t i = 1; i < count; ++i)
            pad += number + ',';
        pad += number;
        pad.append(room - 1 - pad.size(), ' ');
        pad += ']';
    } else {
        pad = '"' + std::string(room - 2, 'x') + '"';
    }
    return head + pad + tail;
}

struct Kind
{
    const char* name;
    size_t size;
    const char* element; // null: a string
    int warmup;
    int calls;
};

struct Measure
{
    double callsPerSecond = 0;
    int failed = 0;
    double rssAfterMb = 0;
    double peakMb = 0;
};

double mb(long kb)
{
    return double(kb) / 1024.0;
}

// A connection whose replies may take long: a large body is parsed slowly.
int connectPatiently(int port)
{
    const int fd = qmbench::connectLoopback(port);
    if (fd >= 0) {
        timeval tv {300, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
}

// One call on the connection; its HTTP status, -1 when no reply came. The
// padded call is refused by the method (500) once parsed.
int call(int fd, const std::string& request, std::string& buffer)
{
    if (!qmbench::sendAll(fd, request))
        return -1;
    return qmbench::readReply(fd, buffer);
}

bool answered(int status)
{
    return status == 200 || status == 500;
}

// Resets the peak resident size of a process (VmHWM) to its resident size now.
void resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

Measure run(const qmbench::ServiceProcess& service, const Kind& kind)
{
    Measure measure;
    const std::string request = qmbench::postText(service.port(), paddedCall(kind.size, kind.element));
    const int fd = connectPatiently(service.port());
    if (fd < 0) {
        measure.failed = kind.calls;
        return measure;
    }
    std::string buffer;
    for (int i = 0; i < kind.warmup; ++i)
        measure.failed += answered(call(fd, request, buffer)) ? 0 : 1;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kind.calls; ++i)
        measure.failed += answered(call(fd, request, buffer)) ? 0 : 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    measure.callsPerSecond = kind.calls / seconds;
    // What the service keeps once it is idle again.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    measure.rssAfterMb = mb(qmbench::procStatusKb(service.pid(), "VmRSS"));
    measure.peakMb = mb(qmbench::procStatusKb(service.pid(), "VmHWM"));
    return measure;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QStringList servers;
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == "--server")
            servers << arguments.at(i + 1);
    }
    if (servers.isEmpty())
        servers << QCoreApplication::applicationDirPath() + "/../quinmark-server";
    const int rounds = qmbench::argument(arguments, "--rounds", 1);
    const int scale = qmbench::argument(arguments, "--scale", 1);
    const std::vector<Kind> kinds = {
        {"1 MiB string", MiB, nullptr, 20, 100 * scale},
        {"1 MiB numbers", MiB, "123456.789", 3, 15 * scale},
        {"16 MiB string", 16 * MiB, nullptr, 3, 10 * scale},
    };

    for (int round = 1; round <= rounds; ++round) {
        for (const QString& binary : servers) {
            std::printf("round %d, %s\n", round, qPrintable(binary));
            std::fflush(stdout);
            qmbench::ServiceProcess service;
            if (!service.start(binary))
                return 1;
            std::printf("  idle after start-up            VmRSS %7.1f MB\n",
                mb(qmbench::procStatusKb(service.pid(), "VmRSS")));
            for (const Kind& kind : kinds) {
                const Measure measure = run(service, kind);
                std::printf("  %-15s %8.1f calls/s   VmRSS after %7.1f MB   peak %7.1f MB%s\n", kind.name,
                    measure.callsPerSecond, measure.rssAfterMb, measure.peakMb,
                    measure.failed ? qPrintable(QString("   %1 calls failed").arg(measure.failed)) : "");
                std::fflush(stdout);
            }

            // One call whose body is a 16 MiB array of numbers, on its own.
            const std::string request = qmbench::postText(service.port(), paddedCall(16 * MiB, "0"));
            const long idleKb = qmbench::procStatusKb(service.pid(), "VmRSS");
            resetPeak(service.pid());
            const int fd = connectPatiently(service.port());
            std::string buffer;
            const Clock::time_point start = Clock::now();
            const int status = fd >= 0 ? call(fd, request, buffer) : -1;
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (fd >= 0)
                ::close(fd);
            const long peakKb = qmbench::procStatusKb(service.pid(), "VmHWM");
            std::printf("  16 MiB of numbers, one call: %.2f s, status %d, peak %7.1f MB (%.1f MB over idle, "
                        "%.1f times the body)\n",
                seconds, status, mb(peakKb), mb(peakKb - idleKb), double(peakKb - idleKb) * 1024.0 / double(16 * MiB));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("  after it                       VmRSS %7.1f MB\n",
                mb(qmbench::procStatusKb(service.pid(), "VmRSS")));
            std::fflush(stdout);
            service.stop();
        }
    }
    return 0;
}
