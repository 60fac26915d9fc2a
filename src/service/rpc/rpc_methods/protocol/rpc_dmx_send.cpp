/*
 * Sends one DMX frame, which may be an RDM request, over the DMX interface of a universe and
 * reports the outcome. The handler resolves the universe and interface, builds the packet,
 * completes the options and sends. Before the response is built, an answer to an RDM request is
 * examined by garbledRdmAnswer, and a damaged one is marked as a frame error, as if the interface
 * had reported it so. Answers to other frames are passed on without that check.
 */
#include "service/rpc/rpc_methods/protocol/rpc_dmx_send.h"

#include "core/itf_error.h"
#include "core/universe.h"
#include "interfaces/dmx/dmx_interface.h"
#include "protocol/dmx/dmx_packet.h"
#include "protocol/dmx/rdm_packet.h"
#include "protocol/dmx/rdm_pid_names.h"
#include "protocol/options.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_send_context.h"
#include "service/rpc_error_codes.h"

#include <memory>

namespace tarvesk::service {

namespace option = proto::option;

namespace {

// Whether an answer to an RDM request is garbled: an RDM message whose
// length, sub-start code or checksum does not hold (or that does not start
// with the RDM start code at all), or a discovery response that cannot be
// decoded. A client reads such an answer as "error", as it reads a
// collision: its bytes are not what the responder sent.
bool garbledRdmAnswer(const proto::DmxPacket& request, const proto::RawPacket& answer)
{
    // Answers to anything but an RDM request are never called garbled. The size is tested first so
    // that bytes 0 and 1 are there to be read.
    if (request.getDataSize() < proto::RdmPacket::HeaderSize
        || request.getUint8(0) != proto::RdmPacket::StartCode
        || request.getUint8(1) != proto::RdmPacket::SubStartCode)
        return false;
    if (answer.isFrameError() || answer.isTimeoutEvent() || answer.isNotHandledByModule()
        || answer.getDataSize() == 0)
        return false; // reported as it is already
    const proto::RdmPacket rdm(answer.getData(), answer.getDataSize());
    const proto::RdmPacket asked(&request);
    // Only the unique branch request is answered with an encoded UID instead of a regular RDM
    // message. Other discovery commands, such as mute, get ordinary messages and go through
    // checkResponse below.
    const bool discovery = asked.getCommandType() == proto::RdmPacket::RDM_CMD_TYPE_DISCOVERY
        && asked.getPid() == proto::E120_DISC_UNIQUE_BRANCH;
    if (discovery) {
        QString uid;
        // Such a response has no RDM header to check, so being able to decode the UID is the whole
        // test; the UID itself is dropped. When several responders answer at once their bytes
        // overlap, and the decoding then normally fails.
        return rdm.decodeUid(uid) != core::ITF_OK;
    }
    switch (rdm.checkResponse(proto::CHECK_IGNORE_DIRECTION)) {
    case proto::RdmPacket::RESPONSE_TOO_SHORT:
    case proto::RdmPacket::RESPONSE_BAD_START_CODE:
    case proto::RdmPacket::RESPONSE_BAD_SUB_START_CODE:
    case proto::RdmPacket::RESPONSE_BAD_MESSAGE_LENGTH:
    case proto::RdmPacket::RESPONSE_BAD_CHECKSUM:
        return true;
    // The list above holds only faults in the form of the message. Other results of the check do
    // not count as garbled.
    default:
        return false;
    }
}

} // namespace

RpcDmxSend::RpcDmxSend()
    : RpcSend(QStringLiteral("dmx.send"))
{ }

QList<RpcRequestParameter> RpcDmxSend::inputParameters() const
{
    // The defaults declared here agree with the fallbacks in handleRequest, for example true for
    // waiting for idle and 0 for both times. Change them together, or an omitted option and an
    // unusable one will act differently. The UART speed has no default.
    QList<RpcRequestParameter> parameters = RpcSend::inputParameters();
    parameters
        << RpcRequestParameter(RpcRequestEnums::PARAM_EXPECT_ANSWER, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_INTERNAL, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_BANANA_MODE, false, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_WAIT_FOR_IDLE, true, false, RpcRequestEnums::TYPE_BOOL)
        << RpcRequestParameter(RpcRequestEnums::PARAM_BREAK_TIME, 0, false)
               .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT)
        << RpcRequestParameter(RpcRequestEnums::PARAM_ANSWER_TIMEOUT, 0, false)
               .accepting(RpcRequestEnums::KIND_NUMBER | RpcRequestEnums::KIND_NUMERIC_TEXT)
        << RpcRequestParameter(
               RpcRequestEnums::PARAM_UART_SPEED, QVariant(), false, RpcRequestEnums::TYPE_NUMBER);
    return parameters;
}

void RpcDmxSend::checkValues(RpcRequest* request) const
{
    // An empty frame is refused here, before a universe is looked up for it.
    checkCount(requestBytes(request).size(), 1, MaxFrameSize, QStringLiteral("a DMX frame"));
    for (const QLatin1String& name : {option::BreakTime, option::AnswerTimeout})
        checkTime(request, name);
}

RpcMethodError RpcDmxSend::handleRequest(RpcRequest* request, RpcResponse* response)
{
    RpcSendContext context(request);
    initializeContext(request, context, core::ITF_TYPE_DMX);
    core::Universe* universe = context.getUniverse();
    if (!universe)
        QM_THROW_JSONRPC(QStringLiteral("No universe found to initialize context"), RPC_ERROR_INTERNAL);
    auto* dmx = getInterface<itf::DmxInterface>(universe, core::ITF_TYPE_DMX);

    // The packet outlives the send because garbledRdmAnswer needs the request again to tell which
    // kind of answer to expect.
    proto::DmxPacket packet;
    initializePacket(request, packet);
    context.addBoolOption(option::WaitForIdle, true);
    context.addBoolOption(option::BananaMode, false);
    context.addNumberOption(option::AnswerTimeout, 0.0);
    context.addNumberOption(option::BreakTime, 0.0);
    context.addBoolOption(option::Internal, false);
    context.addBoolOption(option::ExpectAnswer, false);
    // Read before the send: an interface may change the options it is handed.
    const bool expectAnswer = context.getOptions()->isOptionTrue(option::ExpectAnswer);

    proto::DmxPacket* received = nullptr;
    const int status = dmx->sendDmx(&packet, &received, context.getOptions());
    // The status and the pointer are tested first, as a failed send or a missing answer leaves
    // nothing to examine. The flag has to be set before buildResponse, which takes over the
    // packet.
    if (status == core::ITF_OK && received && garbledRdmAnswer(packet, *received))
        received->setFlags(proto::PACKET_FLAG_FRAME_ERROR);
    buildResponse(response, status, std::unique_ptr<proto::RawPacket>(received), expectAnswer);
    return {};
}

} // namespace tarvesk::service
