// What asking a DALI query again costs while the host runs its monitor late:
// on the default bench (a box of firmware 21, which records time-out events,
// and one of firmware 15, which does not), with the monitor's next pass held
// back 0.5 to 1.5 s after every request, a client sends a query without
// awaiting its answer and at once
//   "same":      the same query, awaited (it waits until the first one's echo
//                came and its own echo can no longer come), or
//   "different": another query, awaited (the reference: no wait of the ledger).
// Each awaited call is timed over HTTP, from its request to its reply; the
// bench prints, per box and case, the median, the least and the largest time
// and the replies by status. Trials begin with the monitor on time.

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int QueryActualLevel = 0xA0;
constexpr int QueryControlGearPresent = 0x91;

struct Options
{
    int trials = 20;
    int minMs = 500;
    int maxMs = 1500;
    int pauseMs = 0;
};

// The bench file with every box's monitor held back after each request.
QByteArray benchFor(const QString& path, const Options& options)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject bench = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray boxes;
    for (const QJsonValue& value : bench.value("boxes").toArray()) {
        QJsonObject box = value.toObject();
        box.insert("monitor_hold_back",
            QJsonObject {{"one_in", 1}, {"min_ms", options.minMs}, {"max_ms", options.maxMs}, {"seed", 7}});
        boxes.append(box);
    }
    bench.insert("boxes", boxes);
    return QJsonDocument(bench).toJson();
}

// The DALI universe of each box, by firmware.
QMap<int, int> daliUniverses(int port)
{
    QMap<int, int> found;
    const QJsonObject boxes = qmbench::rpc(port, "universe.search", {{"interface_type", "usb"}});
    for (const QJsonValue& box : boxes.value("result").toArray()) {
        for (const QJsonValue& child : box.toObject().value("child_universes").toArray()) {
            if (child.toObject().value("interface_type").toString() == "dali")
                found.insert(box.toObject().value("version").toInt(), child.toObject().value("universe_id").toInt());
        }
    }
    return found;
}

QJsonObject send(int port, int universe, int command, bool awaited)
{
    return qmbench::rpc(port, "dali.send",
        {{"universe_id", universe}, {"bytes", QJsonArray {1, command}}, {"expect_answer", awaited}});
}

// "reply 1f", "timeout", "error -9", ...: what a call gave, for the tally.
QString outcomeOf(const QJsonObject& reply)
{
    if (reply.contains("error"))
        return QStringLiteral("error %1").arg(reply.value("error").toObject().value("code").toInt());
    const QJsonObject result = reply.value("result").toObject();
    QString text = result.value("status").toString();
    for (const QJsonValue& byte : result.value("bytes").toArray())
        text += QStringLiteral(" %1").arg(byte.toInt(), 2, 16, QLatin1Char('0'));
    return text.isEmpty() ? QStringLiteral("no reply") : text;
}

struct Case
{
    const char* name;
    int awaitedCommand;
    std::vector<double> ms;
    QMap<QString, int> outcomes;
};

void print(int firmware, const Case& c)
{
    std::vector<double> sorted = c.ms;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n == 0 ? 0 : n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    QStringList outcomes;
    for (auto it = c.outcomes.begin(); it != c.outcomes.end(); ++it)
        outcomes << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    std::printf("  %8d  %-9s %6zu %9.0f %9.0f %9.0f  %s\n", firmware, c.name, n, median, n ? sorted.front() : 0.0,
        n ? sorted.back() : 0.0, qPrintable(outcomes.join(", ")));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    Options options;
    options.trials = qmbench::argument(arguments, "--trials", options.trials);
    options.minMs = qmbench::argument(arguments, "--min-ms", options.minMs);
    options.maxMs = qmbench::argument(arguments, "--max-ms", options.maxMs);
    // A request's hold-back falls on the pass after it, which may come after
    // the reply: a trial begun before that pass ran would find the monitor
    // late already, and the first query read sooner.
    options.pauseMs = qmbench::argument(arguments, "--pause-ms", options.maxMs + 200);
    const int only = qmbench::argument(arguments, "--firmware", 0);
    QString binary = QCoreApplication::applicationDirPath() + "/../quinmark-server";
    if (const int at = arguments.indexOf("--server"); at >= 0 && at + 1 < arguments.size())
        binary = arguments.at(at + 1);
    const QString benchPath = QStringLiteral(QM_SOURCE_DIR "/sim/benches/default.json");

    const QByteArray json = benchFor(benchPath, options);
    QTemporaryDir folder;
    if (!qmbench::useBench(folder.filePath("bench.json"), json)) {
        std::fprintf(stderr, "cannot make the bench from %s\n", qPrintable(benchPath));
        return 1;
    }
    qmbench::ServiceProcess service;
    if (!service.start(binary))
        return 1;
    const QMap<int, int> universes = daliUniverses(service.port());
    if (universes.size() != 2) {
        std::fprintf(stderr, "expected the DALI universes of two boxes, found %d\n", int(universes.size()));
        return 1;
    }
    std::printf("%s on %s, monitor held back %d-%d ms after every request, %d trials per case, %d ms apart\n",
        qPrintable(binary), qPrintable(benchPath), options.minMs, options.maxMs, options.trials, options.pauseMs);
    std::printf("  awaited call after an unawaited QUERY ACTUAL LEVEL, ms:\n");
    std::printf("  %8s  %-9s %6s %9s %9s %9s  %s\n", "firmware", "awaited", "trials", "median", "least", "largest",
        "replies");
    for (const int firmware : {21, 15}) {
        if (only && firmware != only)
            continue;
        const int universe = universes.value(firmware);
        if (universe <= 0) {
            std::fprintf(stderr, "no DALI universe of a box of firmware %d\n", firmware);
            return 1;
        }
        Case cases[] = {{"same", QueryActualLevel, {}, {}}, {"different", QueryControlGearPresent, {}, {}}};
        // The cases take turns, so that a slower spell of the machine falls on both.
        for (int trial = 0; trial < options.trials; ++trial) {
            for (Case& c : cases) {
                std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
                const QJsonObject first = send(service.port(), universe, QueryActualLevel, false);
                if (!first.contains("result"))
                    c.outcomes[QStringLiteral("unawaited: ") + outcomeOf(first)]++;
                const auto start = std::chrono::steady_clock::now();
                const QJsonObject reply = send(service.port(), universe, c.awaitedCommand, true);
                const auto took = std::chrono::steady_clock::now() - start;
                c.ms.push_back(std::chrono::duration<double, std::milli>(took).count());
                c.outcomes[outcomeOf(reply)]++;
            }
        }
        for (const Case& c : cases)
            print(firmware, c);
    }
    qmbench::rpc(service.port(), "application.quit");
    service.waitForExit(30000);
    return 0;
}
