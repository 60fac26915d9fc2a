#pragma once

#include "search/binary_search.h"
#include "search/universe_searcher.h"

namespace tarvesk::itf {
class DmxInterface;
}

namespace tarvesk::search {

// Asks the Wystrel drivers of a DMX line for their UID: the one at skip count
// 0 and, when sub-devices are wanted, those behind it at skip counts 1, 2, ...
// until one does not answer.
class WystrelSearch : public UniverseSearcher
{
    Q_OBJECT

public:
    // The skip count is 8 bits wide: a chain of 256 drivers is asked to its
    // end, and a driver at 255 is listed like any other.
    static constexpr int MaxSkipCount = 255;
    // A request whose exchange failed is asked again as a range of the
    // binary search is, up to this many times in a row.
    static constexpr int MaxRetries = BinarySearch::MaxRetries;

    explicit WystrelSearch(core::Universe* universe);
    ~WystrelSearch() override;

    // 0 when every request ended clean: an unanswered one ends the series,
    // keeping what was found. A request whose exchange kept failing, or that
    // kept being answered by several drivers at once (-26) or unreadably
    // (-20, -21), ends it with that status and a warning naming its skip
    // count: the drivers from there on are unknown.
    int search(SearchOptions* options, SearchResults* results) override;
    // One GUID request, asked again while it fails: 0 when it ended clean
    // (found says whether a driver answered; its result is then appended),
    // else the status of the last attempt, with its warning in the results.
    int checkDevice(int localId, int skipCount, SearchResults* results, bool& found);
    // Drivers that answered this searcher's requests (also those another
    // protocol had found already).
    int found() const { return _found; }

    static int answerTimeoutFor(int skipCount) { return 113 * skipCount + 6006; }

private:
    int askOnce(itf::DmxInterface& dmx, int localId, int skipCount, SearchResults* results, bool& found);
    QString failureText(int skipCount, int status) const;

    int _found = 0;
    // The last attempt's answer came but could not be read (not the exchange's failure).
    bool _unreadable = false;
};

} // namespace tarvesk::search
