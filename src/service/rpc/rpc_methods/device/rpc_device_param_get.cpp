/*
 * Reads one parameter of a device and returns it as a parameter object. The handler resolves the
 * device, the parameter and the update flag first, then locks the device, calls getValue and
 * builds the reply from the same parameter. A non-zero status from getValue ends the request with
 * an error text chosen by status and interface type.
 */
#include "service/rpc/rpc_methods/device/rpc_device_param_get.h"

#include "core/device.h"
#include "core/itf_error.h"
#include "core/parameters/parameter.h"
#include "log/logging_categories.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/device/rpc_device_rawparam_base.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QMutexLocker>

namespace tarvesk::service {

RpcDeviceParamGet::RpcDeviceParamGet()
    : RpcDeviceBase(QStringLiteral("device.param.get"))
{ }

QList<RpcRequestParameter> RpcDeviceParamGet::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_PID, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_UPDATE, true, false)
            .accepting(RpcRequestEnums::KIND_BOOL | RpcRequestEnums::KIND_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_SUBDEVICE_ID, 0, false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEBUG_LEVEL, 0, false)
            .accepting(RpcRequestEnums::KIND_INTEGER | RpcRequestEnums::KIND_NUMERIC_TEXT),
    };
}

RpcMethodError RpcDeviceParamGet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    core::Device* device = deviceOf(request);
    core::IParameter* found = nullptr;
    findParameter(device, request->getParam(QStringLiteral("pid")), &found);
    // The cast also gives null when found was left null, so both cases stop here before the
    // parameter is used.
    auto* parameter = qobject_cast<core::Parameter*>(found);
    if (!parameter)
        QM_THROW_JSONRPC(QStringLiteral("Parameter of an unknown kind"), RPC_ERROR_INTERNAL);
    // The request may carry update as a boolean or as text; from here on it is a plain bool.
    const bool update = updateFlagOf(request);

    // Held to the end of the handler, so the read and the reply built from the parameter form one
    // step for other users of this mutex.
    QMutexLocker lock(device->getDeviceMutex());
    QVariant value;
    const int status
        = parameter->getValue(value, update ? core::IParameter::UPDATE_YES : core::IParameter::UPDATE_NO);
    // On a DALI device -21 gives the statusText wording followed by "(-21)"; the same status on
    // another interface type, and other codes, get the general text of itfErrorToString.
    if (status != 0) {
        // On a DALI bus -21 is a query the ledger left in doubt, never an
        // answer with the wrong flags.
        const QString text
            = status == core::ITF_ERR_PACKET_NOT_ANSWER && device->getInterfaceType() == core::ITF_TYPE_DALI
            ? QStringLiteral("%1 (%2)").arg(RpcDeviceRawParamBase::statusText(status)).arg(status)
            : core::itfErrorToString(status);
        QM_THROW_JSONRPC(QStringLiteral("Communication error while retrieving parameter value: %1").arg(text),
            RPC_ERROR_INTERNAL);
    }
    qCDebug(rpcServerMethod()).noquote() << QStringLiteral("Value retrieved: '%1'").arg(value.toString());
    // The reply is built from the parameter, not from value, which serves only the debug line; it
    // must therefore come after getValue has succeeded.
    response->setResultValue(new RpcTypeParameter(parameter));
    return {};
}

} // namespace tarvesk::service
