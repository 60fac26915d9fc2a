#pragma once

#include "sim_bus_model.h"

#include <QByteArray>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvesk::sim {

// Another master on the DALI bus (a wall panel, a second controller): it puts
// its own forward frame on the line every period, whatever the box is doing.
// The box hears and records those frames like its own, and the gear on the
// bus act on them. Built from a bench entry:
//
//   {"model": "dali_master",
//    "frame": [159, 5],          its forward frame, 2 or 3 bytes; default
//                                GROUP 15 RECALL MAX LEVEL (0x9F 0x05)
//    "frames": [[163, 2], [199, 255]],  in place of "frame": 1 to 16 frames
//                                (2 or 3 bytes each) put on the line one right
//                                after the other each time (here DTR0 2, then
//                                WRITE MEMORY LOCATION 0xFF: a master that
//                                releases a latched bank whose writing we enabled)
//    "period_ms": 20,            1..60000, default 20
//    "count": 0,                 1..1000000: at most this many times in all;
//                                absent: no limit
//    "ahead_of_box": false,      true: the frame goes on the line only right
//                                before the box puts the identical frame there
//                                (at most once a period), so its echo comes
//                                first, after the box's request went out
//    "ahead_of": [1, 160],       as "ahead_of_box", but right before the box
//                                puts this frame (2 or 3 bytes) there
//    "ahead_of_every_frame": false,  true: as "ahead_of_box", but right
//                                before any frame of the box (a master that
//                                reads the gear's memory beside ours)
//    "burst_after": [1, 160],    once, right after the box puts this frame (2
//                                or 3 bytes) on the line and its answer: a
//                                burst of "burst_count" times its frames, then
//                                the frames of "burst_then", in order
//    "burst_count": 1100,        0..5000, default 0
//    "burst_then": [[254, 77], [1, 160]],  up to 8 frames of 2 or 3 bytes
//    "back_to_back": false}      true: its frames follow one another on the
//                                wire with no quiet between them, so the bus
//                                is never free for the box's frames, which
//                                stay queued (never on the bus, no records);
//                                its frames reach the records every period
//                                as the box is polled, as without this key
//
// An unknown key, or a value out of range, refuses the entry with the reason.
// Time here is the host's: the frames come as the box is polled, at most once
// a poll, so a host that polls late hears them late, as a real box would
// report them. The box's frames keep their settling time after this master's
// frames and answers (sim/sim_bench.h): a frame "ahead_of" the box's (asked
// once for each of the box's frames, when its turn comes) makes the box's
// frame wait that long after it, and a periodic frame that comes while one of
// the box's frames waits goes first and makes it wait again. A burst goes on
// the line right after the box's frame goes out. Like every master on a real
// bus, it starts a frame only once the bus has been quiet for 22 Te (and a
// record tick) since the end of the box's own last frame and what answered
// it (SimDaliTiming::OtherMasterQuietUs): its frames, all of one answer
// together, wait for that, and the box's frames wait behind them.
class SimDaliMaster : public SimBusModel
{
public:
    // aheadOf: the box's frame these go right before; aheadOfEvery: they go
    // right before any frame of the box. Neither: every period. count: at
    // most this many times (0: no limit).
    SimDaliMaster(std::vector<QByteArray> frames, std::chrono::milliseconds period, QByteArray aheadOf = {},
        bool aheadOfEvery = false, int count = 0);
    SimDaliMaster(QByteArray frame, std::chrono::milliseconds period, QByteArray aheadOf = {},
        bool aheadOfEvery = false)
        : SimDaliMaster(std::vector<QByteArray> {std::move(frame)}, period, std::move(aheadOf), aheadOfEvery)
    { }

    // Once, right after the box's frame `after`: `count` times this master's
    // frames, then `then`.
    struct Burst
    {
        QByteArray after;
        int count = 0;
        std::vector<QByteArray> then;
    };
    void setBurst(Burst burst);

    Bus bus() const override { return Dali; }
    QString modelName() const override { return QStringLiteral("dali_master"); }
    std::vector<QByteArray> daliTraffic() override;
    std::vector<QByteArray> daliTrafficAhead(const QByteArray& boxFrame) override;
    std::vector<QByteArray> daliTrafficAfter(const QByteArray& boxFrame) override;
    bool keepsDaliBusBusy() const override { return _backToBack; }
    void setBackToBack(bool backToBack) { _backToBack = backToBack; }

    // How many times its frames went on the line.
    int framesSent() const;

private:
    std::vector<QByteArray> sendIfDue();

    const std::vector<QByteArray> _frames;
    const std::chrono::milliseconds _period;
    const QByteArray _aheadOf;
    const bool _aheadOfEvery;
    const int _count;
    bool _backToBack = false; // set once, before the box runs
    mutable std::mutex _mutex;
    std::chrono::steady_clock::time_point _next; // guarded by _mutex
    int _sent = 0;                               // guarded by _mutex
    Burst _burst;                                // guarded by _mutex
};

std::shared_ptr<SimBusModel> createDaliMasterFromBench(const QJsonObject& entry, QString* error);

} // namespace tarvesk::sim
