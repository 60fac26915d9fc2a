/*
 * Searches a DMX line in two stages that fill one result collection: RDM discovery, repeated while
 * nothing is found, then the Wystrel search. A failed discovery adds a warning that tells its
 * cause and ends the request before the second stage starts. Results gathered up to then stay in
 * the collection beside the returned status.
 */
#include "search/dmx_search.h"

#include "core/itf_error.h"
#include "core/universe.h"
#include "log/logging_categories.h"
#include "search/rdm_search.h"
#include "search/search_options.h"
#include "search/search_results.h"
#include "search/wystrel_search.h"

namespace tarvesk::search {

const QString DmxSearch::CollisionWarning = QStringLiteral(
    "several RDM responders answered the discovery at once (answers that could not be read); "
    "this search finds a single RDM responder");
const QString DmxSearch::GarbledWarning
    = QStringLiteral("An RDM responder answered the discovery, but its answer could not be read (garbled)");

DmxSearch::DmxSearch(core::Universe* universe)
    : UniverseSearcher(QStringLiteral("DMX search"), universe)
{ }

DmxSearch::~DmxSearch() = default;

int DmxSearch::search(SearchOptions* options, SearchResults* results)
{
    // Without options or a collection nothing is sent, and the 0 looks the same as a search that
    // found nothing.
    if (!options || !results)
        return 0;
    // The caller's options serve other universes too: they stay as given.
    const bool any = !options->isSearchProtocolDefined();
    const bool rdm = any || options->containsSearchProtocol(SearchOptions::RDM);
    const bool wystrel = any || options->containsSearchProtocol(SearchOptions::WYSTREL);
    const QString name = getUniverse() ? getUniverse()->getName() : QString();

    if (rdm) {
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("Searching DMX universe \"%1\"using RDM").arg(name);
        RdmSearch discovery(getUniverse());
        int failure = 0;
        // With RdmRuns at 3, left goes 2, 1, 0. The loop stops at the first run that leaves a
        // result, and does not run at all when the collection already holds one.
        for (int left = RdmRuns - 1; left >= 0 && results->size() == 0; --left) {
            const int status = discovery.search(options, results);
            // Silence counts as a clean run. Each run overwrites the status of the one before, so
            // a frame error in run 1 followed by no reply in runs 2 and 3 leaves 0 and the Wystrel
            // stage goes ahead.
            failure = status == core::ITF_OK || status == core::ITF_ERR_NO_REPLY ? 0 : status;
            if (results->size() == 0)
                qCDebug(service::loggerGlog()).noquote()
                    << QStringLiteral("No RDM devices found, retry %1").arg(left);
        }
        if (results->size() != 0)
            qCDebug(service::loggerGlog()).noquote()
                << QStringLiteral("Found %1 devices (RDM)").arg(results->size());
        // The box could not carry the discovery, responders collided or the
        // one that answered could not be read: an empty list would read as a
        // line without responders.
        if (failure == core::ITF_ERR_PACKET_FRAME)
            results->addWarning(CollisionWarning);
        else if (failure == core::ITF_ERR_PACKET_CHECKSUM)
            results->addWarning(GarbledWarning);
        else if (failure != 0)
            results->addWarning(QStringLiteral("The RDM discovery's DISC_UNIQUE_BRANCH request failed %1 times")
                                    .arg(discovery.failedRequests()));
        if (failure != 0)
            return failure;
    }
    if (wystrel) {
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("Searching DMX universe \"%1\"using Wystrel").arg(name);
        WystrelSearch wystrel(getUniverse());
        const int status = wystrel.search(options, results);
        // The count comes from the Wystrel search itself, because the collection may also hold RDM
        // results.
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("Found %1 devices (Wystrel)").arg(wystrel.found());
        // The drivers behind a request that kept failing were never asked.
        if (status != core::ITF_OK)
            return status;
    }
    // The error is returned when the protocols named include neither of the two; naming none sets
    // both flags.
    return rdm || wystrel ? 0 : core::ITF_ERR_UNSUPPORTED_FEATURE;
}

} // namespace tarvesk::search
