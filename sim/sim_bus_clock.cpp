/*
 * Counts a frame as DALI or, for any other bus, as DMX; only bus timing adds its duration to the
 * clock.
 */
#include "sim_bus_clock.h"

#include <cmath>

namespace tarvesk::sim {

void SimBusClock::frame(SimBusModel::Bus bus, double durationUs)
{
    if (bus == SimBusModel::Dali)
        ++_stats.daliFrames;
    else
        ++_stats.dmxFrames;
    if (_timing == SimTiming::BusTime) {
        _nowUs += durationUs;
        _stats.busTimeUs = static_cast<qint64>(std::llround(_nowUs));
    }
}

} // namespace tarvesk::sim
