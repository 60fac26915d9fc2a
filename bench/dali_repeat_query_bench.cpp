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
//
// With --beside-master the monitor runs on time and gear 0 is on both boxes:
// the same query (QUERY ACTUAL LEVEL, awaited) is asked again and again right
// after its answer, without another master on the bus and beside another
// master that puts a harmless frame (TERMINATE) on it every 100 ms; then memory
// bank 0 is read, 30 locations (DTR1, DTR0, 30 awaited READ MEMORY LOCATION),
// alike. The bench prints the median time per call (per read of all 30) of
// each, their ratio, whether the bytes read were the same, and how many reads
// gave no byte. With --reading-master as well, the other master sends a copy
// of our READ MEMORY LOCATION every 130 ms instead (no selection of its own):
// a copy right before one of our reads read the location asked (its answer
// is a right reply), but it moved the gear's pointer, so the reads after it
// fail until the client selects again. The bench counts the reads that gave
// no byte, and those whose byte differs from the same location's alone
// (wrong: the target is none).

#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int QueryActualLevel = 0xA0;
constexpr int QueryControlGearPresent = 0x91;
constexpr int ReadMemoryLocation = 0xC5;

struct Options
{
    int trials = 20;
    int minMs = 500;
    int maxMs = 1500;
    int pauseMs = 0;
};

// The bench file with each box changed by `change`.
QByteArray withEachBox(const QString& path, const std::function<void(QJsonObject&)>& change)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject bench = QJsonDocument::fromJson(file.readAll()).object();
    QJsonArray boxes;
    for (const QJsonValue& value : bench.value("boxes").toArray()) {
        QJsonObject box = value.toObject();
        change(box);
        boxes.append(box);
    }
    bench.insert("boxes", boxes);
    return QJsonDocument(bench).toJson();
}

// The bench file with every box's monitor held back after each request.
QByteArray benchFor(const QString& path, const Options& options)
{
    return withEachBox(path, [&options](QJsonObject& box) {
        box.insert("monitor_hold_back",
            QJsonObject {{"one_in", 1}, {"min_ms", options.minMs}, {"max_ms", options.maxMs}, {"seed", 7}});
    });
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

QJsonObject sendBytes(int port, int universe, const QJsonArray& bytes, bool awaited)
{
    return qmbench::rpc(
        port, "dali.send", {{"universe_id", universe}, {"bytes", bytes}, {"expect_answer", awaited}});
}

QJsonObject send(int port, int universe, int command, bool awaited)
{
    return sendBytes(port, universe, QJsonArray {1, command}, awaited);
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

// The bench file with gear 0 on every box's DALI bus, and another master that
// sends TERMINATE every 100 ms when `master`; no box's monitor is held back.
// With `readingMaster` the other master sends READ MEMORY LOCATION to gear 0
// every 130 ms instead: a copy of the bench's own reads.
QByteArray besideMasterBench(const QString& path, bool master, bool readingMaster = false)
{
    return withEachBox(path, [master, readingMaster](QJsonObject& box) {
        QJsonArray dali;
        bool gearZero = false;
        for (const QJsonValue& model : box.value("dali").toArray()) {
            gearZero = gearZero || model.toObject().value("short_address").toInt(-1) == 0;
            dali.append(model);
        }
        if (!gearZero)
            dali.append(QJsonObject {{"model", "dali_gear"}, {"short_address", 0}});
        if (master && readingMaster)
            dali.append(QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0x01, 0xC5}}, {"period_ms", 130}});
        else if (master)
            dali.append(QJsonObject {{"model", "dali_master"}, {"frame", QJsonArray {0xA1, 0x00}}, {"period_ms", 100}});
        box.insert("dali", dali);
    });
}

// What one box gave with or without the other master: the same query asked
// again and again (ms per call), and memory bank 0 read from its first
// location on, 30 locations (ms per read of all 30; its outcome is the 30
// replies in a row, so that a wrong byte shows as another outcome).
struct Measured
{
    Case query;
    Case memory;
    int readErrors = 0; // memory reads that ended otherwise than with a byte
    int readsMade = 0;
};

constexpr int MemoryLocations = 30;

QMap<int, Measured> askAgainAndAgain(
    const QString& binary, const QString& benchPath, bool master, int calls, int reads, bool readingMaster = false)
{
    QMap<int, Measured> measured;
    QTemporaryDir folder;
    if (!qmbench::useBench(folder.filePath("bench.json"), besideMasterBench(benchPath, master, readingMaster)))
        return measured;
    qmbench::ServiceProcess service;
    if (!service.start(binary))
        return measured;
    const QMap<int, int> universes = daliUniverses(service.port());
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto it = universes.begin(); it != universes.end(); ++it) {
        Measured m {{master ? "beside" : "alone", QueryActualLevel, {}, {}},
            {master ? "beside" : "alone", ReadMemoryLocation, {}, {}}};
        for (int call = 0; call < calls + 3; ++call) {
            const auto start = std::chrono::steady_clock::now();
            const QJsonObject reply = send(service.port(), it.value(), QueryActualLevel, true);
            const double took = since(start);
            if (call < 3)
                continue; // the first callers' set-up
            m.query.ms.push_back(took);
            m.query.outcomes[outcomeOf(reply)]++;
        }
        for (int read = 0; read < reads; ++read) {
            const auto start = std::chrono::steady_clock::now();
            sendBytes(service.port(), it.value(), QJsonArray {0xC3, 0x00}, false); // DTR1: bank 0
            sendBytes(service.port(), it.value(), QJsonArray {0xA3, 0x00}, false); // DTR0: location 0
            QStringList bytes;
            for (int location = 0; location < MemoryLocations; ++location) {
                bytes << outcomeOf(send(service.port(), it.value(), ReadMemoryLocation, true));
                ++m.readsMade;
                if (!bytes.last().startsWith(QLatin1String("reply")))
                    ++m.readErrors;
            }
            m.memory.ms.push_back(since(start));
            m.memory.outcomes[bytes.join(QLatin1Char('|'))]++;
        }
        measured.insert(it.key(), m);
    }
    qmbench::rpc(service.port(), "application.quit");
    service.waitForExit(30000);
    return measured;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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
    if (arguments.contains("--beside-master")) {
        const int calls = qmbench::argument(arguments, "--calls", 200);
        const int reads = qmbench::argument(arguments, "--reads", 10);
        std::printf("%s on %s with gear 0 on both boxes, the monitor on time: the same QUERY ACTUAL LEVEL asked "
                    "%d times back to back (ms per call), then bank 0 read from location 0, %d locations, %d times "
                    "(ms per read of all):\n",
            qPrintable(binary), qPrintable(benchPath), calls, MemoryLocations, reads);
        std::printf("  %8s  %-9s %6s %9s %9s %9s  %s\n", "firmware", "master", "calls", "median", "least",
            "largest", "replies");
        const bool readingMaster = arguments.contains("--reading-master");
        const QMap<int, Measured> alone = askAgainAndAgain(binary, benchPath, false, calls, reads);
        const QMap<int, Measured> beside = askAgainAndAgain(binary, benchPath, true, calls, reads, readingMaster);
        if (alone.size() != 2 || beside.size() != 2) {
            std::fprintf(stderr, "expected the DALI universes of two boxes\n");
            return 1;
        }
        for (const int firmware : {21, 15}) {
            const Measured a = alone.value(firmware);
            const Measured b = beside.value(firmware);
            print(firmware, a.query);
            print(firmware, b.query);
            std::printf("  %8d  the same query, beside / alone: %.2f\n", firmware,
                median(b.query.ms) / std::max(0.001, median(a.query.ms)));
            print(firmware, a.memory);
            print(firmware, b.memory);
            std::printf("  %8d  %d memory locations, beside / alone: %.2f; the same bytes: %s\n", firmware,
                MemoryLocations, median(b.memory.ms) / std::max(0.001, median(a.memory.ms)),
                a.memory.outcomes.keys() == b.memory.outcomes.keys() ? "yes" : "NO");
            // A byte beside that is not the byte of the same location alone.
            int wrong = 0;
            const QStringList right = a.memory.outcomes.isEmpty()
                ? QStringList()
                : a.memory.outcomes.firstKey().split(QLatin1Char('|'));
            for (auto it = b.memory.outcomes.begin(); it != b.memory.outcomes.end(); ++it) {
                const QStringList got = it.key().split(QLatin1Char('|'));
                for (int i = 0; i < got.size() && i < right.size(); ++i) {
                    if (got.at(i).startsWith(QLatin1String("reply")) && got.at(i) != right.at(i))
                        wrong += it.value();
                }
            }
            std::printf("  %8d  reads that gave no byte: %d of %d alone, %d of %d beside; wrong bytes beside: %d\n",
                firmware, a.readErrors, a.readsMade, b.readErrors, b.readsMade, wrong);
        }
        return 0;
    }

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
