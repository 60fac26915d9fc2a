/*
 * Sends DMX frames from a thread of its own, started by the private constructor that both public
 * ones delegate to, and counts the failures until stop() or the destructor joins it.
 */
#include "full_frame_output.h"

#include "rpc_call.h"

#include <QJsonObject>
#include <QStringList>

#include <chrono>

namespace qmtest {

FullFrameOutput::FullFrameOutput(int port, int universe)
    : FullFrameOutput(port, nullptr, universe)
{ }

FullFrameOutput::FullFrameOutput(int port, const std::atomic<int>& universe)
    : FullFrameOutput(port, &universe, 0)
{ }

FullFrameOutput::~FullFrameOutput()
{
    stop();
}

int FullFrameOutput::stop()
{
    // Joining before the read makes the count final; a second call skips the join and returns the
    // same count.
    _running = false;
    if (_thread.joinable())
        _thread.join();
    return _failed;
}

FullFrameOutput::FullFrameOutput(int port, const std::atomic<int>* changing, int fixed)
{
    _fixedUniverse = fixed;
    // The thread keeps this pointer, so a caller's atomic must live until stop().
    const std::atomic<int>* universe = changing ? changing : &_fixedUniverse;
    QStringList frameBytes {"0"};
    for (int slot = 1; slot < 513; ++slot)
        frameBytes << QString::number(slot & 0xFF);
    // Putting "%1" back in leaves the universe open, to be filled in anew for each frame.
    const QString output
        = QStringLiteral(R"({"universe_id": %1, "bytes": [%2]})").arg("%1", frameBytes.join(','));
    _thread = std::thread([this, port, output, universe] {
        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 2000 && _running; ++frame) {
            const QJsonObject sent
                = rpcCallText(port, "dmx.send", output.arg(universe->load()).toStdString());
            _failed += sent.value("result").toObject().value("status").toString() == "ok" ? 0 : 1;
            // Deadlines advance from the start time, so after a 40 ms call the next frame goes out
            // at once.
            next += std::chrono::milliseconds(25);
            std::this_thread::sleep_until(next);
        }
    });
}

} // namespace qmtest
