#pragma once

#include "search/binary_search.h"
#include "search/universe_searcher.h"

#include <functional>

namespace tarvesk::itf {
class DorvaneInterface;
}

namespace tarvesk::search {

// Finds the one driver on a Dorvane port and tells a current driver (word 0
// at least 0xFE) from a legacy one (a non-zero byte at 0x12).
class DorvaneMasterDeviceSearch : public UniverseSearcher
{
    Q_OBJECT

public:
    static constexpr unsigned CurrentFrom = 0xFE;
    static constexpr int LegacyVersionAddress = 0x12;
    // A read whose exchange failed is asked again, as a failed exchange of
    // the other searches is, up to this many times in a row.
    static constexpr int MaxRetries = BinarySearch::MaxRetries;

    explicit DorvaneMasterDeviceSearch(core::Universe* universe);

    // Switches a port without a driver into the device role the protocols ask
    // for, then reads the driver's kind. 0 when the box's answers settled the
    // port (a driver found, or none: not connected, or the box reported that
    // nobody answered); otherwise the status of the read that kept failing,
    // with a warning in the results saying which: a failed read is no empty port.
    int search(SearchOptions* options, SearchResults* results) override;
    // Reads the driver's version as a current or a legacy driver, asked again
    // while the read fails; 0, or the status of the read that kept failing.
    // ITF_ERR_NO_REPLY and ITF_ERR_NO_DEVICE are the box's clean "nobody
    // answered" (the latter only once the box's connection status read
    // clean): 0, nothing appended.
    int searchDorvaneType(
        itf::DorvaneInterface* dorvane, bool current, SearchOptions* options, SearchResults* results);

    // Runs the exchange until it succeeds, up to 1 + MaxRetries times; the
    // last status. what names it in the log.
    static int askAgain(const QString& what, const std::function<int()>& exchange);
    // The read's status says the box answered, with or without a driver.
    static bool settled(int status);
};

} // namespace tarvesk::search
