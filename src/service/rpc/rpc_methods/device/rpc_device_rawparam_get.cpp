/*
 * Reads one memory address of a driver through a named raw interface, without going through the
 * parameter objects. The base class finds the target, either a known device or a temporary one
 * made for a universe, and checks the interface name and the address. Bad input throws, but a
 * failed read does not: its status is sent back as a normal result, as text and as a number.
 */
#include "service/rpc/rpc_methods/device/rpc_device_rawparam_get.h"

#include "core/device.h"
#include "core/network_resolution.h"
#include "core/parameters/raw_parameter_interface.h"
#include "log/logging_categories.h"
#include "service/rpc/rpc_types/rpc_type_raw_send_result.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

namespace tarvesk::service {

RpcDeviceRawParamGet::RpcDeviceRawParamGet()
    : RpcDeviceRawParamBase(QStringLiteral("device.rawparam.get"))
{ }

QList<RpcRequestParameter> RpcDeviceRawParamGet::inputParameters() const
{
    // Neither id is marked as required, because validateInputParameters in the base class demands
    // exactly one of the two.
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_UNIVERSE_ID, QVariant(), false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PARAM_TYPE, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        // A text that is no number gets the method's own refusal.
        RpcRequestParameter(RpcRequestEnums::PARAM_ADDRESS, QVariant(), true)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_RESOLUTION, QStringLiteral("8 bit"), false, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEBUG_LEVEL, 0, false)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
        RpcRequestParameter(RpcRequestEnums::PARAM_RESET, false, false, RpcRequestEnums::TYPE_BOOL),
    };
}

RpcMethodError RpcDeviceRawParamGet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    // Stays empty for a "device_id" request. For a universe it owns the device that the pointers
    // below refer to, so it must live until the reply is built.
    std::unique_ptr<core::Device> temporary;
    core::Device* device = targetDevice(request, temporary);
    core::RawParameterInterface* itf = rawInterface(device, request, RPC_ERROR_INVALID_PARAMS);
    const int address = addressOf(request);
    RpcValue* resolution = request->getParam(QStringLiteral("resolution"));
    // Exactly "16 bit" selects a word; any other text reads a single byte.
    const bool word = resolution && resolution->getType() == RpcValue::RPC_VALUE_STRING
        && resolution->getStringValue() == QLatin1String("16 bit");

    unsigned int value = 0;
    const int status = itf->getParameter(word ? core::ITF_RES_WORD : core::ITF_RES_BYTE, address, value);
    if (status == 0) {
        // The hexadecimal form is padded to four digits: 18 is logged as "Value: 18 (0x0012)".
        qCDebug(rpcServerMethod()).noquote()
            << QStringLiteral("Value: %1 (0x%2)").arg(value).arg(value, 4, 16, QLatin1Char('0'));
    }
    // Sent for failed reads too, so a client has to look at the status before it uses the value.
    response->setResultValue(new RpcTypeRawSendResult(statusText(status), int(value), status));
    return {};
}

} // namespace tarvesk::service
