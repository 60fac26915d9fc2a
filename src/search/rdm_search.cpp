/*
 * Makes up to five attempts to hear one responder: each unmutes the line, sends a discovery
 * request over the universe's DMX interface and sorts the outcome into failed, colliding, empty,
 * timed out, garbled or decoded. The first decoded UID ends the search. Otherwise the flags
 * gathered over the attempts pick the status, so a later silent attempt does not hide an earlier
 * collision.
 */
#include "search/rdm_search.h"

#include "core/interface_type.h"
#include "core/itf_error.h"
#include "core/universe.h"
#include "interfaces/dmx/dmx_interface.h"
#include "log/logging_categories.h"
#include "protocol/dmx/rdm_packet.h"
#include "protocol/options.h"
#include "search/binary_search_node.h"
#include "search/rdm_search_result.h"
#include "search/search_results.h"

#include <memory>

namespace tarvesk::search {

namespace {

constexpr quint16 PidDiscUniqueBranch = 0x0001;
constexpr quint16 PidDiscUnMute = 0x0003;
constexpr int BreakTime = 176;
constexpr int DiscoveryAnswerTimeout = 4000;
const QString BroadcastUid = QStringLiteral("FFFFFFFFFFFF");

// Keeps the low 48 bits, most significant byte first: 0x0102 becomes 00 00 00 00 01 02.
void toBytes(unsigned long long value, std::array<quint8, 6>& bytes)
{
    for (int i = 5; i >= 0; --i) {
        bytes[size_t(i)] = quint8(value & 0xFF);
        value >>= 8;
    }
}

} // namespace

RdmSearch::RdmSearch(core::Universe* universe)
    : UniverseSearcher(QStringLiteral("RDM search"), universe)
    , BinarySearch(0, MaxUid)
    , _dmx(universe ? qobject_cast<itf::DmxInterface*>(universe->getInterface(core::ITF_TYPE_DMX)) : nullptr)
{ }

RdmSearch::~RdmSearch() = default;

// A null node stands for the whole range, 0 to MaxUid.
void RdmSearch::updateUIDArrays(BinarySearchNode* node)
{
    toBytes(node ? node->getMinValue() : 0, _lower);
    toBytes(node ? node->getMaxValue() : MaxUid, _upper);
}

// Success means only that the broadcast was sent, as no answer is asked for.
int RdmSearch::unmuteAll(SearchType)
{
    updateUIDArrays(nullptr);
    return rdmUnmute(BroadcastUid) ? 0 : core::ITF_ERR_TRANSFER;
}

void RdmSearch::mute(BinarySearchNode* node)
{
    debugPrintMute(node);
    updateUIDArrays(node);
}

int RdmSearch::sendRdm(proto::RdmPacket* request, proto::RdmPacket** reply, bool expectAnswer)
{
    // Cleared before the first return, so the caller can take ownership of the pointer whatever
    // the status is.
    if (reply)
        *reply = nullptr;
    if (!_dmx)
        return core::ITF_ERR_UNSUPPORTED_FEATURE;
    proto::Options options;
    options.addOption(proto::option::BreakTime, BreakTime);
    options.addOption(proto::option::ExpectAnswer, expectAnswer);
    if (expectAnswer)
        options.addOption(proto::option::AnswerTimeout, DiscoveryAnswerTimeout);
    proto::DmxPacket* received = nullptr;
    const int status = _dmx->sendDmx(request, &received, &options);
    // Frees the received packet on each path below; the caller gets a separate RdmPacket built
    // from it.
    std::unique_ptr<proto::DmxPacket> owned(received);
    // A failed send is a warning naming the command; the search answers the failure.
    if (status != core::ITF_OK) {
        // A PID without a name is logged as four hexadecimal digits, 3 as 0x0003.
        const QString name = request->getPidName();
        qCWarning(service::loggerGlog()).noquote()
            << QStringLiteral(GLOG_PREFIX "Sending RDM command %1 failed: %2")
                   .arg(name.isEmpty()
                           ? QStringLiteral("0x%1").arg(request->getPid(), 4, 16, QLatin1Char('0'))
                           : name)
                   .arg(core::itfErrorToString(status));
    }
    // Does not depend on status: a packet that came with an error status is handed over too.
    if (owned && reply)
        *reply = new proto::RdmPacket(owned.get());
    return status;
}

proto::RdmPacket* RdmSearch::createRdmPacket(int pid, const QString& uid)
{
    auto packet = std::make_unique<proto::RdmPacket>();
    if (!packet->fromPid(quint16(pid)) || !packet->setUid(proto::RdmPacket::DestinationUidOffset, uid))
        return nullptr;
    // Must follow setUid(), because the checksum covers the destination UID.
    packet->checksum_recalculate();
    return packet.release();
}

bool RdmSearch::rdmUnmute(const QString& uid)
{
    std::unique_ptr<proto::RdmPacket> packet(createRdmPacket(PidDiscUnMute, uid));
    return packet && sendRdm(packet.get(), nullptr, false) == core::ITF_OK;
}

int RdmSearch::search(SearchOptions*, SearchResults* results)
{
    int status = 0;
    // The failure of the last exchange, while no attempt has heard the line
    // out (an answer, a time-out or nothing): only that settles the line.
    int failure = 0;
    bool heard = false;
    // The line is not silent when answers came that did not read as one
    // responder's UID: the box records colliding answers as a frame error,
    // while an answer the box took whole but that does not decode is garbled.
    bool collided = false;
    bool garbled = false;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        // A muted responder ignores discovery requests, so each attempt unmutes again. The status
        // is ignored; the request below decides the attempt.
        unmuteAll(SEARCH_ALL);
        proto::RdmPacket request;
        if (!request.fromPid(PidDiscUniqueBranch))
            return core::ITF_ERR_INVALID_PARAM;
        proto::RdmPacket* reply = nullptr;
        const int sent = sendRdm(&request, &reply, true);
        std::unique_ptr<proto::RdmPacket> owned(reply);
        // ITF_ERR_NO_REPLY counts as having listened to the line. Without a DMX interface all five
        // attempts end here: the counter grows by 5 and the search returns
        // ITF_ERR_UNSUPPORTED_FEATURE.
        if (sent != core::ITF_OK && sent != core::ITF_ERR_NO_REPLY) {
            failure = sent;
            ++_failedRequests;
            continue;
        }
        heard = true;
        // Tested before the data size, so a frame error without data still counts as a collision.
        if (owned && owned->isFrameError()) {
            collided = true;
            continue;
        }
        if (!owned || owned->getDataSize() == 0)
            continue;
        if (owned->isTimeoutEvent()) {
            // Kept for the remaining attempts: a time-out in the first and a UID in the third
            // return ITF_ERR_NO_REPLY with the driver appended.
            status = core::ITF_ERR_NO_REPLY;
            continue;
        }
        QString uid;
        const int decoded = owned->decodeUid(uid);
        qCDebug(service::loggerGlog()).noquote() << QStringLiteral("%1 - %2").arg(decoded).arg(uid);
        if (decoded == 0) {
            if (results)
                results->append(new RdmSearchResult(getUniverse(), uid));
            return status;
        }
        garbled = true;
    }
    // A collision outranks a garbled answer, and both outrank time-outs and failed sends, in
    // whichever attempt they occurred.
    if (collided)
        return core::ITF_ERR_PACKET_FRAME;
    if (garbled)
        return core::ITF_ERR_PACKET_CHECKSUM;
    // One attempt that listened is enough to drop the failures: four failed sends and one silent
    // line return 0.
    return heard ? status : failure;
}

} // namespace tarvesk::search
