#pragma once

#include <atomic>
#include <thread>

namespace qmtest {

// A client sending a full frame (513 slots) every 25 ms to a universe of the
// service on 127.0.0.1:port, unawaited, until stopped; counts the frames not
// sent. The universe may be one that changes meanwhile (the box opened anew).
class FullFrameOutput
{
public:
    FullFrameOutput(int port, int universe);
    FullFrameOutput(int port, const std::atomic<int>& universe);
    ~FullFrameOutput();
    FullFrameOutput(const FullFrameOutput&) = delete;
    FullFrameOutput& operator=(const FullFrameOutput&) = delete;

    // Stops it; the frames not sent.
    int stop();

private:
    FullFrameOutput(int port, const std::atomic<int>* changing, int fixed);

    std::atomic<int> _fixedUniverse {0};
    std::atomic<bool> _running {true};
    std::atomic<int> _failed {0};
    std::thread _thread;
};

} // namespace qmtest
