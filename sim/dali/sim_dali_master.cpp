/*
 * Plays a second master that puts fixed frames on the DALI line. Three hooks hand out its traffic:
 * a periodic one, one just before a frame of the box and one just after. The first two exclude
 * each other by configuration and share one timer and limit in sendIfDue, while the burst hook
 * fires once on its own trigger. A mutex guards the timer, the counter and the burst. The factory
 * at the end checks a bench entry and returns null if it is refused.
 */
#include "sim_dali_master.h"

#include "sim_bench_entry.h"

#include <QJsonArray>

namespace tarvesk::sim {

namespace {

constexpr int MaxFrames = 16;

} // namespace

SimDaliMaster::SimDaliMaster(std::vector<QByteArray> frames, std::chrono::milliseconds period,
    QByteArray aheadOf, bool aheadOfEvery, int count)
    : _frames(std::move(frames))
    , _period(period)
    , _aheadOf(std::move(aheadOf))
    , _aheadOfEvery(aheadOfEvery)
    , _count(count)
    , _next(std::chrono::steady_clock::now() + period)
{ }

std::vector<QByteArray> SimDaliMaster::daliTraffic()
{
    // A master tied to the box's frames stays silent here; otherwise its frames would also go out
    // on the plain period.
    if (_aheadOfEvery || !_aheadOf.isEmpty())
        return {};
    return sendIfDue();
}

std::vector<QByteArray> SimDaliMaster::daliTrafficAhead(const QByteArray& boxFrame)
{
    if (!_aheadOfEvery && (_aheadOf.isEmpty() || boxFrame != _aheadOf))
        return {};
    return sendIfDue();
}

// Takes the mutex itself, so a caller must not already hold it. The check and the update share one
// lock, so two calls cannot both send for the same period.
std::vector<QByteArray> SimDaliMaster::sendIfDue()
{
    std::lock_guard<std::mutex> locker(_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now < _next || (_count > 0 && _sent >= _count))
        return {};
    // Counted from now and not from the missed due time, so a late poll causes no catch-up. With a
    // 20 ms period and a first poll at 75 ms, the frames go out once and are next due at 95 ms.
    _next = now + _period;
    ++_sent;
    return _frames;
}

void SimDaliMaster::setBurst(Burst burst)
{
    std::lock_guard<std::mutex> locker(_mutex);
    _burst = std::move(burst);
}

std::vector<QByteArray> SimDaliMaster::daliTrafficAfter(const QByteArray& boxFrame)
{
    std::lock_guard<std::mutex> locker(_mutex);
    // An empty trigger means that no burst is set, or that it has already gone out.
    if (_burst.after.isEmpty() || boxFrame != _burst.after)
        return {};
    std::vector<QByteArray> frames;
    // The whole set of frames repeats, in order. With two frames, a count of 3 and one closing
    // frame, this gives 2 * 3 + 1 = 7 frames.
    for (int i = 0; i < _burst.count; ++i)
        frames.insert(frames.end(), _frames.begin(), _frames.end());
    frames.insert(frames.end(), _burst.then.begin(), _burst.then.end());
    _sent += int(frames.size());
    // Clearing the trigger makes the burst fire once; a later identical frame of the box finds
    // nothing to send.
    _burst = Burst();
    return frames;
}

int SimDaliMaster::framesSent() const
{
    std::lock_guard<std::mutex> locker(_mutex);
    return _sent;
}

std::shared_ptr<SimBusModel> createDaliMasterFromBench(const QJsonObject& entry, QString* error)
{
    SimBenchEntry reader(entry, error);
    reader.onlyKeys({"frame", "frames", "period_ms", "count", "ahead_of_box", "ahead_of",
        "ahead_of_every_frame", "burst_after", "burst_count", "burst_then", "back_to_back"});
    // Covers the lower bound, as the reader is given just the upper one of 3 bytes. An earlier
    // failure skips the check.
    const auto checkFrame = [&reader](const QByteArray& frame, const QString& place) {
        if (!reader.failed() && frame.size() < 2)
            reader.fail(QStringLiteral("%1 must hold 2 or 3 bytes").arg(place));
    };
    // An absent key leaves the target as it was, which keeps the default frame below and leaves
    // the optional triggers empty.
    const auto readFrame = [&](const char* key, QByteArray& frame) {
        if (!reader.has(key))
            return;
        frame = reader.bytes(key, 3);
        checkFrame(frame, QStringLiteral("\"%1\"").arg(QLatin1String(key)));
    };
    std::vector<QByteArray> frames {QByteArray("\x9F\x05", 2)};
    readFrame("frame", frames.front());
    if (reader.has("frames")) {
        const QJsonArray list = entry.value("frames").toArray();
        if (reader.has("frame"))
            reader.fail(QStringLiteral("\"frame\" and \"frames\" exclude each other"));
        else if (!entry.value("frames").isArray() || list.isEmpty() || list.size() > MaxFrames)
            reader.fail(QStringLiteral("\"frames\" must be a list of 1 to %1 frames").arg(MaxFrames));
        frames.clear();
        for (int i = 0; i < list.size() && !reader.failed(); ++i) {
            const QString place = QStringLiteral("\"frames\"[%1]").arg(i);
            frames.push_back(reader.bytesOf(list.at(i), place, 3));
            checkFrame(frames.back(), place);
        }
    }
    QByteArray aheadOf;
    readFrame("ahead_of", aheadOf);
    quint64 periodMs = 20;
    if (reader.has("period_ms")) {
        if (auto value = reader.number("period_ms", 1, 60000))
            periodMs = *value;
    }
    // 0 stands for no limit inside the master. The entry cannot ask for it, since its range starts
    // at 1; leaving the key out does.
    int count = 0;
    if (reader.has("count")) {
        if (auto value = reader.number("count", 1, 1000000))
            count = int(*value);
    }
    bool ahead = false;
    bool aheadOfEvery = false;
    reader.readBool("ahead_of_box", ahead);
    reader.readBool("ahead_of_every_frame", aheadOfEvery);
    bool backToBack = false;
    reader.readBool("back_to_back", backToBack);
    if (ahead && aheadOf.isEmpty())
        aheadOf = frames.front();
    SimDaliMaster::Burst burst;
    readFrame("burst_after", burst.after);
    if (reader.has("burst_count")) {
        if (auto value = reader.number("burst_count", 0, 5000))
            burst.count = int(*value);
    }
    if (reader.has("burst_then")) {
        const QJsonValue then = entry.value(QStringLiteral("burst_then"));
        if (!then.isArray() || then.toArray().size() > 8)
            reader.fail(QStringLiteral("\"burst_then\" must be a list of at most 8 frames"));
        const QJsonArray list = then.toArray();
        for (int i = 0; i < list.size() && !reader.failed(); ++i) {
            const QString place = QStringLiteral("\"burst_then\"[%1]").arg(i);
            burst.then.push_back(reader.bytesOf(list.at(i), place, 3));
            checkFrame(burst.then.back(), place);
        }
    }
    if (!reader.failed() && burst.after.isEmpty() && (burst.count > 0 || !burst.then.empty()))
        reader.fail(QStringLiteral("\"burst_count\" and \"burst_then\" need \"burst_after\""));
    if (reader.failed())
        return nullptr;
    auto master = std::make_shared<SimDaliMaster>(
        std::move(frames), std::chrono::milliseconds(periodMs), aheadOf, aheadOfEvery, count);
    // The back-to-back flag is not guarded by the mutex, so it is set here, before anyone else
    // holds the master.
    master->setBurst(std::move(burst));
    master->setBackToBack(backToBack);
    return master;
}

} // namespace tarvesk::sim
