/*
 * Routes a Dorvane request to one or both of two searchers, after reading the box's mode once for
 * both. The host protocols lead to the search for the driver on the port, the device protocols to
 * the search for slave modules, which needs a box with master capability. Both append to the same
 * collection, the driver search first.
 */
#include "search/dorvane_search.h"

#include "core/universe.h"
#include "interfaces/dorvane/dorvane_interface.h"
#include "log/logging_categories.h"
#include "search/dorvane_master_device_search.h"
#include "search/dorvane_slave_device_search.h"
#include "search/search_options.h"
#include "search/search_results.h"

namespace tarvesk::search {

DorvaneSearch::DorvaneSearch(core::Universe* universe)
    : UniverseSearcher(QStringLiteral("Dorvane search"), universe)
    , _master(std::make_unique<DorvaneMasterDeviceSearch>(universe))
    , _slave(std::make_unique<DorvaneSlaveDeviceSearch>(universe))
{ }

// Defined here, where both searcher classes are complete; the header only declares them, and
// unique_ptr needs the full type to delete its object.
DorvaneSearch::~DorvaneSearch() = default;

int DorvaneSearch::search(SearchOptions* options, SearchResults* results)
{
    core::Universe* universe = getUniverse();
    auto* dorvane = universe
        ? qobject_cast<itf::DorvaneInterface*>(universe->getInterface(core::ITF_TYPE_DORVANE))
        : nullptr;
    if (!dorvane || !options || !results)
        return 0;
    // The defaults go into the caller's own options object and stay there after the search. They
    // name host protocols only, so a request without protocols does not look for slave modules.
    if (!options->isSearchProtocolDefined()) {
        options->addSearchProtocol(SearchOptions::DV1_HOST);
        options->addSearchProtocol(SearchOptions::DV2_HOST);
        qCDebug(service::loggerGlog()).noquote() << "!isSearchProtocolDefined";
    }
    // A mode that could not be read is no disabled port: the search failed.
    itf::DorvaneInterface::DorvaneState state = itf::DorvaneInterface::DORVANE_DISABLED;
    const int read = DorvaneMasterDeviceSearch::askAgain(
        QStringLiteral("Reading the box's Dorvane mode"), [&] { return dorvane->readDorvaneState(state); });
    if (read != 0) {
        results->addWarning(QStringLiteral("The box's Dorvane mode could not be read"));
        return read;
    }
    qCDebug(service::loggerGlog()).noquote() << QStringLiteral("DV state %1").arg(int(state));
    // In these two modes neither searcher runs, so a disabled port is not switched on by a search;
    // the driver search changes the role only from another mode.
    if (state == itf::DorvaneInterface::DORVANE_DISABLED || state == itf::DorvaneInterface::DORVANE_2_LOGGER)
        return 0;
    options->debugPrint();

    int status = 0;
    // One call serves both host protocols, since the driver search picks the role from the options
    // itself.
    if (options->containsSearchProtocol(SearchOptions::DV1_HOST)
        || options->containsSearchProtocol(SearchOptions::DV2_HOST)) {
        status = _master->search(options, results);
        qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Found %1 devices").arg(results->size());
    }
    if (options->containsSearchProtocol(SearchOptions::DV1_DEVICE)
        || options->containsSearchProtocol(SearchOptions::DV2_DEVICE)) {
        // Without master capability the request ends with the outcome of the driver search, or 0
        // when that was not asked for.
        if (!dorvane->hasCapability(core::ITF_CAP_DV_MASTER)) {
            qCDebug(service::loggerGlog()).noquote() << "Dorvane master not supported, skipping search";
            return status;
        }
        status = _slave->search(options, results);
        qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Found %1 devices").arg(results->size());
    }
    return status;
}

} // namespace tarvesk::search
