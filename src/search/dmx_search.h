#pragma once

#include "search/universe_searcher.h"

namespace tarvesk::search {

// Finds the drivers of a DMX line by RDM discovery and then by the Wystrel
// search, into one result collection: a driver that answers both is listed
// once, as its RDM result. With no protocol asked, both run.
class DmxSearch : public UniverseSearcher
{
    Q_OBJECT

public:
    static constexpr int RdmRuns = 3;
    // Beside the failure when the discovery heard only answers it could not
    // read: colliding answers (a frame error), or one responder's garbled answer.
    static const QString CollisionWarning;
    static const QString GarbledWarning;

    explicit DmxSearch(core::Universe* universe);
    ~DmxSearch() override;

    // 0 once the asked protocols have run and every exchange they needed
    // ended clean; the failure of a discovery that never heard the line, of
    // colliding RDM responders (-26), of a garbled discovery answer (-20) or
    // of a Wystrel request that kept failing or was not answered readably;
    // -13 when neither RDM nor Wystrel was asked.
    int search(SearchOptions* options, SearchResults* results) override;
};

} // namespace tarvesk::search
