/*
 * Walks a chain of drivers on a DMX line, asking one skip count after another until one stays
 * silent. search drives the series, checkDevice repeats a single request while its exchange fails,
 * and askOnce sends it and sorts the outcome into answer, silence or error. Silence counts as
 * success with found left false, and that is what ends the series. The flag _unreadable carries
 * the last attempt's verdict from askOnce to failureText, so the warning text has to be built
 * before another request goes out.
 */
#include "search/wystrel_search.h"

#include "core/interface_type.h"
#include "core/itf_error.h"
#include "core/universe.h"
#include "interfaces/dmx/dmx_interface.h"
#include "log/logging_categories.h"
#include "protocol/options.h"
#include "protocol/wystrel/wystrel_packet.h"
#include "search/search_options.h"
#include "search/search_results.h"
#include "search/wystrel_search_result.h"

#include <memory>

namespace tarvesk::search {

namespace {

constexpr int GuidRetries = 15;

} // namespace

WystrelSearch::WystrelSearch(core::Universe* universe)
    : UniverseSearcher(QStringLiteral("Wystrel search"), universe)
{ }

WystrelSearch::~WystrelSearch() = default;

int WystrelSearch::search(SearchOptions* options, SearchResults* results)
{
    // Null options count as no sub-devices wanted, so just skip count 0 is asked; otherwise up to
    // 256 requests go out, 0 to 255.
    const int last = options && options->getSearchSubdevices() ? MaxSkipCount : 0;
    for (int skip = 0; skip <= last; ++skip) {
        bool found = false;
        const int status = checkDevice(0, skip, results, found);
        if (status != core::ITF_OK)
            return status;
        if (!found)
            break;
    }
    return core::ITF_OK;
}

int WystrelSearch::checkDevice(int localId, int skipCount, SearchResults* results, bool& found)
{
    found = false;
    auto* dmx = getUniverse()
        ? qobject_cast<itf::DmxInterface*>(getUniverse()->getInterface(core::ITF_TYPE_DMX))
        : nullptr;
    if (!dmx)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    int status = core::ITF_OK;
    for (int attempt = 0; attempt <= MaxRetries; ++attempt) {
        status = askOnce(*dmx, localId, skipCount, results, found);
        // Silence also ends with ITF_OK, so it is not asked again here; found tells the caller
        // which of the two it was.
        if (status == core::ITF_OK)
            return status;
        qCDebug(service::loggerGlog()).noquote()
            << QStringLiteral("GUID request at skip count %1 failed: %2").arg(skipCount).arg(status);
    }
    qCWarning(service::loggerGlog()).noquote()
        << QStringLiteral(GLOG_PREFIX "GUID request at skip count %1 failed %2 times: %3")
               .arg(skipCount)
               .arg(MaxRetries + 1)
               .arg(core::itfErrorToString(status));
    if (results)
        results->addWarning(failureText(skipCount, status));
    return status;
}

QString WystrelSearch::failureText(int skipCount, int status) const
{
    if (status == core::ITF_ERR_PACKET_FRAME)
        return QStringLiteral("Several Wystrel drivers answered the GUID request at skip count %1 at once")
            .arg(skipCount);
    // Tested before the status below, since an answer of the wrong kind and a doubtful exchange
    // can both end in ITF_ERR_PACKET_NOT_ANSWER; the flag tells them apart.
    if (_unreadable)
        return QStringLiteral("The GUID answer at skip count %1 could not be read (garbled)").arg(skipCount);
    // The exchange ended in doubt: the box's records could not show whose the
    // answer was, nothing was read.
    if (status == core::ITF_ERR_PACKET_NOT_ANSWER)
        return QStringLiteral("The GUID request at skip count %1 was in doubt %2 times: the box's records "
                              "could not show whose answer came")
            .arg(skipCount)
            .arg(MaxRetries + 1);
    return QStringLiteral("The GUID request at skip count %1 failed %2 times")
        .arg(skipCount)
        .arg(MaxRetries + 1);
}

int WystrelSearch::askOnce(
    itf::DmxInterface& dmx, int localId, int skipCount, SearchResults* results, bool& found)
{
    proto::WystrelPacket request(proto::WystrelPacket::WY_CMD_GUID);
    request.setSkipCount(quint8(skipCount));
    request.setLid(quint16(localId));
    // Comes after both setters, so that the checksum covers the skip count and the local id.
    request.checksum_recalculate();
    proto::Options options;
    // The wait grows with the skip count: 6006 at 0, 6119 at 1 and 34821 at 255.
    options.addOption(proto::option::AnswerTimeout, answerTimeoutFor(skipCount));
    options.addOption(proto::option::ExpectAnswer, true);
    // Handed to the transport with each request; the attempts of checkDevice come on top of it.
    options.addOption(proto::option::RetryCount, GuidRetries);
    _unreadable = false;
    proto::DmxPacket* received = nullptr;
    const int status = dmx.sendDmx(&request, &received, &options);
    // Taken over before the status is looked at, so a packet delivered by a failed exchange is
    // freed too.
    std::unique_ptr<proto::DmxPacket> owned(received);
    // A failed exchange may have lost the answer: it settles nothing.
    if (status != core::ITF_OK)
        return status;
    // Several drivers answered at once: the box records a frame error.
    if (owned && owned->isFrameError())
        return core::ITF_ERR_PACKET_FRAME;
    if (!owned || owned->getDataSize() == 0 || owned->isTimeoutEvent()) {
        qCDebug(service::loggerGlog()) << "No reply for GUID";
        return core::ITF_OK;
    }
    // A driver answered but its answer cannot be read: the drivers behind it
    // are unknown, so this is no end of the chain.
    const proto::WystrelPacket answer(owned.get());
    if (!answer.checksum_isValid()) {
        qCWarning(service::loggerGlog()).noquote() << GLOG_PREFIX << "Invalid reply for GUID";
        _unreadable = true;
        return core::ITF_ERR_PACKET_CHECKSUM;
    }
    if (!answer.cmd_isAnswer() || !answer.cmd_isGUID()) {
        qCWarning(service::loggerGlog()).noquote() << GLOG_PREFIX << "Invalid reply for GUID";
        _unreadable = true;
        return core::ITF_ERR_PACKET_NOT_ANSWER;
    }
    const quint32 uid = answer.getUid();
    qCDebug(service::loggerGlog()).noquote() << QStringLiteral("Found a device with UID %1").arg(uid);
    if (results)
        results->append(new WystrelSearchResult(getUniverse(), int(uid), localId, skipCount));
    found = true;
    // Counts even without a results list, and runs on from one search to the next, as search does
    // not reset it.
    ++_found;
    return core::ITF_OK;
}

} // namespace tarvesk::search
