/*
 * Looks for the driver on the box's Dorvane port in a fixed order: connection status, a role
 * switch if nothing is connected, the status again, the box's mode, then the driver's version. The
 * version is first read the current way; the legacy way follows only in Dorvane 1 mode when the
 * collection is still empty. These exchanges go through one retry helper, and one that keeps
 * failing ends the search with its status and a warning.
 */
#include "search/dorvane_master_device_search.h"

#include "core/itf_error.h"
#include "core/universe.h"
#include "devices/dorvane_device_raw_brask_interface.h"
#include "devices/dorvane_legacy_device_raw_brask_interface.h"
#include "interfaces/dorvane/dorvane_interface.h"
#include "log/logging_categories.h"
#include "search/dorvane_search_result.h"
#include "search/search_options.h"
#include "search/search_results.h"

#include <memory>

namespace tarvesk::search {

DorvaneMasterDeviceSearch::DorvaneMasterDeviceSearch(core::Universe* universe)
    : UniverseSearcher(QStringLiteral("Dorvane search"), universe)
{ }

// Success here is ITF_OK alone. An exchange for which "nobody answered" is a valid outcome has to
// turn that status into ITF_OK itself, as the version read does, or it is repeated until the
// attempts run out. Attempts follow each other without a pause.
int DorvaneMasterDeviceSearch::askAgain(const QString& what, const std::function<int()>& exchange)
{
    int status = core::ITF_OK;
    for (int attempt = 0; attempt <= MaxRetries; ++attempt) {
        status = exchange();
        if (status == core::ITF_OK)
            return status;
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("%1 failed: %2").arg(what, core::itfErrorToString(status));
    }
    return status;
}

// Separates an answer about the port from a failed exchange: no reply and no device both mean the
// box did its part, so repeating the read would gain nothing.
bool DorvaneMasterDeviceSearch::settled(int status)
{
    return status == core::ITF_OK || status == core::ITF_ERR_NO_REPLY || status == core::ITF_ERR_NO_DEVICE;
}

int DorvaneMasterDeviceSearch::search(SearchOptions* options, SearchResults* results)
{
    core::Universe* universe = getUniverse();
    auto* dorvane = universe
        ? qobject_cast<itf::DorvaneInterface*>(universe->getInterface(core::ITF_TYPE_DORVANE))
        : nullptr;
    // A universe without a Dorvane interface ends here too, with 0 and no warning.
    if (!dorvane || !options || !results)
        return 0;
    // A status that could not be read is no port without a driver.
    bool connected = false;
    const auto readConnected = [&] { return dorvane->readDorvaneDeviceConnected(connected); };
    const QString connection = QStringLiteral("Reading the box's Dorvane connection status");
    int status = askAgain(connection, readConnected);
    if (status != core::ITF_OK) {
        results->addWarning(QStringLiteral("The box's Dorvane connection status could not be read"));
        return status;
    }
    if (!connected) {
        // DORVANE_DISABLED stands for "no switch asked" here; it is not written to the box.
        itf::DorvaneInterface::DorvaneState role = itf::DorvaneInterface::DORVANE_DISABLED;
        // Dorvane 1 takes precedence: when both host protocols are named, the port is switched to
        // Dorvane 1 and the Dorvane 2 branch is not reached.
        if (options->containsSearchProtocol(SearchOptions::DV1_HOST)) {
            qCDebug(service::loggerGlog()).noquote() << "Switching to Dorvane 1";
            role = itf::DorvaneInterface::DORVANE_1_DEVICE;
        } else if (options->containsSearchProtocol(SearchOptions::DV2_HOST)) {
            qCDebug(service::loggerGlog()).noquote() << "Switching to Dorvane 2";
            role = itf::DorvaneInterface::DORVANE_2_DEVICE;
        }
        if (role != itf::DorvaneInterface::DORVANE_DISABLED) {
            status = askAgain(QStringLiteral("Switching the box's Dorvane mode"),
                [&] { return dorvane->writeDorvaneState(role); });
            if (status != core::ITF_OK) {
                results->addWarning(QStringLiteral("The box's Dorvane mode could not be switched to %1")
                                        .arg(itf::DorvaneInterface::dorvaneStateToString(role)));
                return status;
            }
        }
        // The first reading predates the switch, and a driver may show up as connected only in the
        // new role. The status is read again even when no role was written.
        status = askAgain(connection, readConnected);
        if (status != core::ITF_OK) {
            results->addWarning(QStringLiteral("The box's Dorvane connection status could not be read"));
            return status;
        }
    }
    // Still nothing connected after clean readings: an empty port, reported as success without a
    // warning.
    if (!connected)
        return 0;
    // Read after the possible switch, so that it tells the mode the version reads will run in.
    itf::DorvaneInterface::DorvaneState state = itf::DorvaneInterface::DORVANE_DISABLED;
    status = askAgain(QStringLiteral("Reading the box's Dorvane mode"),
        [&] { return dorvane->readDorvaneState(state); });
    if (status != core::ITF_OK) {
        results->addWarning(QStringLiteral("The box's Dorvane mode could not be read"));
        return status;
    }
    status = searchDorvaneType(dorvane, true, options, results);
    // A successful first read that appended nothing is what leads here; a failed one skips the
    // legacy read and goes to the warning below.
    if (status == core::ITF_OK && results->size() == 0 && state == itf::DorvaneInterface::DORVANE_1_DEVICE)
        status = searchDorvaneType(dorvane, false, options, results);
    // The driver on the port could not be read: an empty list would read as a
    // port without a driver.
    if (status != core::ITF_OK) {
        results->addWarning(QStringLiteral("The driver on the Dorvane port could not be read"));
        return status;
    }
    return 0;
}

// Makes one kind of version read and appends at most one result. A return of 0 does not tell
// whether a driver was found; the caller looks at the size of the collection for that.
int DorvaneMasterDeviceSearch::searchDorvaneType(
    itf::DorvaneInterface* dorvane, bool current, SearchOptions*, SearchResults* results)
{
    // A probe without a device: it logs to no device and owns nothing else.
    const QString name = QStringLiteral("just for searchin");
    unsigned int value = 0;
    // One attempt, with a probe of its own that is gone when the attempt ends; only value outlives
    // it.
    const auto readOnce = [&]() {
        std::unique_ptr<core::RawParameterInterface> probe;
        if (current)
            probe = std::make_unique<devices::DorvaneDeviceRawBraskInterface>(nullptr, name, dorvane);
        else
            probe = std::make_unique<devices::DorvaneLegacyDeviceRawBraskInterface>(
                nullptr, name, dorvane, nullptr);
        int status = current ? probe->getParameter(core::ITF_RES_WORD, 0, value)
                             : probe->getParameter(core::ITF_RES_BYTE, LegacyVersionAddress, value);
        // "No device" is the box's answer only where its connection status
        // reads clean: the probe also says so when that read failed.
        if (status == core::ITF_ERR_NO_DEVICE) {
            bool connected = false;
            const int check = dorvane->readDorvaneDeviceConnected(connected);
            // The failed check's status replaces "no device", so that settled() below judges the
            // check and not the probe's answer.
            if (check != core::ITF_OK)
                status = check;
        }
        // Nobody answered, as the box reported it: settled, not asked again.
        return settled(status) ? core::ITF_OK : status;
    };
    // The value stays 0 where nobody answered.
    const int status = askAgain(QStringLiteral("Dorvane search read"), readOnce);
    if (status != 0) {
        qCCritical(service::loggerGlog()).noquote() << QStringLiteral(" *GLOG* Dorvane search error (%1): %2")
                                                           .arg(status, 10)
                                                           .arg(core::itfErrorToString(status));
        return status;
    }
    // Only the low nine bits count: a word of 0x0304 gives 0x104, which is at least 0xFE and so a
    // current driver. A legacy byte fits in the mask unchanged.
    const unsigned version = value & 0x1FF;
    if (current && version >= CurrentFrom) {
        qCDebug(service::loggerGlog()).noquote() << "Found a device";
        results->append(new DorvaneSearchResult(getUniverse(), true));
    } else if (version != 0) {
        // Taken by a legacy read with a non-zero byte, even 0xFE or above, and by a current read
        // with a version from 1 to 0xFD. A version of 0 appends nothing, which is what lets the
        // caller try the legacy read.
        qCDebug(service::loggerGlog()).noquote() << "Found a device";
        results->append(new DorvaneSearchResult(getUniverse(), false));
    }
    return 0;
}

} // namespace tarvesk::search
