/*
 * Performs one raw memory write for a client. handleRequest finds the device and its raw
 * interface, reads the address and value, settles the access width, then writes once and answers
 * with the status. The throws in this method all stand before setParameter, so a request they
 * refuse has written nothing.
 */
#include "service/rpc/rpc_methods/device/rpc_device_rawparam_set.h"

#include "core/device.h"
#include "core/network_resolution.h"
#include "core/parameters/raw_parameter_interface.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_raw_send_result.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

namespace tarvesk::service {

RpcDeviceRawParamSet::RpcDeviceRawParamSet()
    : RpcDeviceRawParamBase(QStringLiteral("device.rawparam.set"))
{ }

QList<RpcRequestParameter> RpcDeviceRawParamSet::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_UNIVERSE_ID, QVariant(), false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PARAM_TYPE, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ADDRESS, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_VALUE, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_RESOLUTION, QStringLiteral("8 bit"), false, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEBUG_LEVEL, 0, false)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
        RpcRequestParameter(RpcRequestEnums::PARAM_RESET, false, false, RpcRequestEnums::TYPE_BOOL),
    };
}

RpcMethodError RpcDeviceRawParamSet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    // Handed to targetDevice, which can place a device in it. It is declared in this scope so that
    // whatever it owns lives until the write below is done.
    std::unique_ptr<core::Device> temporary;
    core::Device* device = targetDevice(request, temporary);
    core::RawParameterInterface* itf = rawInterface(device, request, RPC_ERROR_INTERNAL);
    const int address = addressOf(request);
    const int value = request->getParam(QStringLiteral("value"))->getIntegerValue();

    // A width the client did not spell out as text would be a guess, and a
    // word written where a byte was meant overwrites the byte beside it.
    RpcValue* resolution = request->getParam(QStringLiteral("resolution"));
    if (!resolution || resolution->getType() != RpcValue::RPC_VALUE_STRING) {
        QM_THROW_JSONRPC(QStringLiteral("Invalid value for 'resolution': \"8 bit\" or \"16 bit\" expected"),
            RPC_ERROR_INVALID_PARAMS);
    }
    // The width sets the upper bound of the value: 300 is refused for "8 bit", where 255 is the
    // largest, and accepted for "16 bit".
    const bool word = resolution->getStringValue() == QLatin1String("16 bit");
    const int widest = word ? 0xFFFF : 0xFF;
    // Negative values must be stopped here, since the unsigned cast below would turn -1 into
    // 4294967295.
    if (value < 0 || value > widest) {
        QM_THROW_JSONRPC(
            QStringLiteral("Value %1 does not fit the access width: 0 to %2").arg(value).arg(widest),
            RPC_ERROR_INVALID_PARAMS);
    }

    const int status
        = itf->setParameter(word ? core::ITF_RES_WORD : core::ITF_RES_BYTE, address, unsigned(value));
    // The status does not become an RPC error here, whatever it is: the client finds it in the
    // result, as text and as a number, beside the value sent.
    response->setResultValue(new RpcTypeRawSendResult(statusText(status), value, status));
    return {};
}

} // namespace tarvesk::service
