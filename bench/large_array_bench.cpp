// One call whose 16 MiB body holds an array of millions of numbers: how long
// the service takes to answer it, and how much memory it takes meanwhile
// (peak resident size over the resident size before, as a multiple of the
// body). While it runs, a call with a 1 MiB body and a small call are sent
// beside it, and their waits printed.

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lets the kernel count the process's peak resident size afresh.
bool resetPeak(qint64 pid)
{
    QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// A "system.listMethods" call of `size` bytes whose parameter "pad" is an
// array of copies of `element` (the method refuses the parameter once the
// request is read).
std::string arrayRequest(size_t size, const std::string& element, size_t* count)
{
    const std::string head
        = R"({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods", "params": {"pad": [)";
    const std::string tail = "]}}";
    std::string body = head;
    body.reserve(size + element.size() + 1);
    *count = 0;
    while (body.size() + element.size() + 1 + tail.size() <= size) {
        if (*count)
            body += ',';
        body += element;
        ++*count;
    }
    return body + tail;
}

struct Reply
{
    int status = -1;
    double seconds = 0;
    std::string body;
};

Reply call(int port, const std::string& body, std::atomic<bool>* sent = nullptr)
{
    Reply reply;
    const auto start = Clock::now();
    const int fd = qmbench::connectLoopback(port);
    if (fd < 0)
        return reply;
    timeval tv {120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buffer;
    if (qmbench::sendAll(fd, qmbench::postText(port, body))) {
        if (sent)
            *sent = true;
        reply.status = qmbench::readReply(fd, buffer, &reply.body);
    }
    ::close(fd);
    reply.seconds = secondsSince(start);
    return reply;
}

std::string excerpt(const std::string& body)
{
    const auto at = body.find("\"message\"");
    std::string text = at == std::string::npos ? body.substr(0, 120) : body.substr(at, 200);
    for (char& c : text) {
        if (c == '\n')
            c = ' ';
    }
    return text;
}

void run(const QString& server, size_t size, const std::string& element, bool beside)
{
    qmbench::ServiceProcess service;
    if (!service.start(server))
        return;
    const int port = service.port();
    // A warm-up, so that what start-up and a first call cost is not counted.
    call(port, R"({"jsonrpc": "2.0", "id": 1, "method": "system.listMethods"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    size_t count = 0;
    const std::string big = arrayRequest(size, element, &count);
    size_t midCount = 0;
    const std::string mid = arrayRequest(1 << 20, element, &midCount);

    const long before = qmbench::procStatusKb(service.pid(), "VmRSS");
    resetPeak(service.pid());
    Reply bigReply;
    std::atomic<bool> bigSent {false};
    std::thread bigCall([&] { bigReply = call(port, big, &bigSent); });
    Reply midReply;
    Reply smallReply;
    if (beside) {
        // Once the big body has been sent and read (what the socket buffers
        // hold takes the service a moment).
        while (!bigSent)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::thread midCall([&] { midReply = call(port, mid); });
        smallReply = call(port, R"({"jsonrpc": "2.0", "id": 2, "method": "system.listMethods"})");
        midCall.join();
    }
    bigCall.join();
    const long peak = qmbench::procStatusKb(service.pid(), "VmHWM");
    const double multiple = double(peak - before) * 1024.0 / double(big.size());

    std::printf("element \"%s\": body %zu bytes, %zu numbers\n", element.c_str(), big.size(), count);
    std::printf("  big call: status %d in %.2f s; peak %.1f MB over %.1f MB before = %.1f times the body\n",
        bigReply.status, bigReply.seconds, double(peak - before) / 1024.0, double(before) / 1024.0, multiple);
    std::printf("  reply: %s\n", excerpt(bigReply.body).c_str());
    if (beside) {
        std::printf("  beside it: 1 MiB call status %d in %.2f s, small call status %d in %.3f s\n",
            midReply.status, midReply.seconds, smallReply.status, smallReply.seconds);
    }
    // The service goes on serving.
    const Reply after = call(port, R"({"jsonrpc": "2.0", "id": 3, "method": "system.listMethods"})");
    std::printf("  next call: status %d in %.3f s\n", after.status, after.seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString server = QCoreApplication::applicationDirPath() + "/../quinmark-server";
    size_t size = 16u << 20;
    std::string element;
    bool beside = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--server") && i + 1 < argc)
            server = argv[++i];
        else if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            size = size_t(std::strtoull(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--element") && i + 1 < argc)
            element = argv[++i];
        else if (!std::strcmp(argv[i], "--alone"))
            beside = false;
        else {
            std::fprintf(
                stderr, "usage: %s [--server PATH] [--size BYTES] [--element TEXT] [--alone]\n", argv[0]);
            return 2;
        }
    }
    if (!element.empty()) {
        run(server, size, element, beside);
        return 0;
    }
    // About 8.4 million one-digit numbers, then numbers long enough that the
    // array fits the bound.
    run(server, size, "0", beside);
    run(server, size, "123456.789", beside);
    return 0;
}
