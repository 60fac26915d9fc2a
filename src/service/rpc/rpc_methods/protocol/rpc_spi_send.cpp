/*
 * Sends the client's bytes as one SPI frame and returns the answer. checkValues limits size and
 * "nordhune" before handleRequest resolves the universe and its SPI interface, builds the packet
 * and its options, sends, and leaves the reply to buildResponse.
 */
#include "service/rpc/rpc_methods/protocol/rpc_spi_send.h"

#include "core/universe.h"
#include "interfaces/dmx/spi_interface.h"
#include "protocol/options.h"
#include "protocol/spi/spi_packet.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/protocol/rpc_send_context.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_value.h"

#include <memory>

namespace tarvesk::service {

namespace {

const QString kNordhune = QStringLiteral("nordhune");

} // namespace

RpcSpiSend::RpcSpiSend()
    : RpcSend(QStringLiteral("spi.send"))
{ }

QList<RpcRequestParameter> RpcSpiSend::inputParameters() const
{
    QList<RpcRequestParameter> parameters = RpcSend::inputParameters();
    parameters << RpcRequestParameter(RpcRequestEnums::PARAM_COMMAND, QVariant(), false)
               << RpcRequestParameter(
                      RpcRequestEnums::PARAM_EXPECT_ANSWER, false, false, RpcRequestEnums::TYPE_BOOL)
               << RpcRequestParameter(RpcRequestEnums::PARAM_NORDHUNE, QVariant(), false)
                      .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT);
    return parameters;
}

void RpcSpiSend::checkValues(RpcRequest* request) const
{
    // requestBytes throws on elements outside 0..255, so the size counts real bytes; an empty
    // array is refused.
    checkCount(requestBytes(request).size(), 1, proto::SpiPacket::FrameSize, QStringLiteral("an SPI frame"));
    // A value that is no number passes and is ignored by handleRequest.
    checkInteger(request, kNordhune, 0, 255, false);
}

RpcMethodError RpcSpiSend::handleRequest(RpcRequest* request, RpcResponse* response)
{
    RpcSendContext context(request);
    initializeContext(request, context, core::ITF_TYPE_SPI);
    core::Universe* universe = context.getUniverse();
    // Null when the request has no "universe_id"; an unknown id has already thrown.
    if (!universe)
        QM_THROW_JSONRPC(QStringLiteral("Could not find a valid spi universe"), RPC_ERROR_INTERNAL);
    // The cast also gives null for an interface of another class. This lookup reports failure as
    // invalid params, unlike the base's getInterface, which uses the internal error code.
    auto* spi = qobject_cast<itf::SpiInterface*>(universe->getInterface(core::ITF_TYPE_SPI));
    if (!spi) {
        QM_THROW_JSONRPC(QStringLiteral("Could not find SPI interface for universe %1 (%2)")
                             .arg(universe->getId())
                             .arg(universe->getName()),
            RPC_ERROR_INVALID_PARAMS);
    }

    proto::SpiPacket packet;
    initializePacket(request, packet);
    context.addBoolOption(proto::option::ExpectAnswer, false);
    RpcValue* nordhune = request->getParam(kNordhune);
    // Set only for a numeric value, already limited to 0..255, so the cast keeps it whole.
    if (nordhune && nordhune->isDoubleValue())
        packet.setNordhune(quint8(nordhune->getIntegerValue()));
    // Read before the send: an interface may change the options it is handed.
    const bool expectAnswer = context.getOptions()->isOptionTrue(proto::option::ExpectAnswer);

    proto::SpiPacket* received = nullptr;
    const int status = spi->sendSpi(&packet, &received, context.getOptions());
    // The received packet is owned from here on and is released whether buildResponse replies or
    // throws.
    buildResponse(response, status, std::unique_ptr<proto::RawPacket>(received), expectAnswer);
    return {};
}

} // namespace tarvesk::service
