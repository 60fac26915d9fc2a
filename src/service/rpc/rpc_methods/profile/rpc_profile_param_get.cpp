/*
 * Looks up a stored profile, then one of its parameters by identifier, and replies only if the
 * parameter's value can be read. Each step that fails throws, with an error code that tells a
 * wrong request from an internal problem.
 */
#include "service/rpc/rpc_methods/profile/rpc_profile_param_get.h"

#include "core/parameters/parameter.h"
#include "core/profile/profile.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/profile/profile_method_support.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

namespace tarvesk::service {

RpcProfileParamGet::RpcProfileParamGet()
    : AbstractRpcMethod(QStringLiteral("profile.param.get"))
{ }

QList<RpcRequestParameter> RpcProfileParamGet::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_PID, QVariant(), true, RpcRequestEnums::TYPE_STRING),
    };
}

RpcMethodError RpcProfileParamGet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString name = request->getParam(QStringLiteral("profile_name"))->getStringValue();
    const QString pid = request->getParam(QStringLiteral("pid"))->getStringValue();
    core::Profile* profile = profile_support::requireProfile(name);
    // Tested before the lookup, so an empty profile is reported as an internal error. Otherwise it
    // would look like a wrong pid, which is the client's mistake.
    if (profile->getParameterCount() == 0) {
        QM_THROW_JSONRPC(
            QStringLiteral("profile '%1' has no parameters. database may be corrupted!").arg(name),
            RPC_ERROR_INTERNAL);
    }
    // Null for an unknown pid and also for a parameter that is not a core::Parameter, which the
    // reply type needs; both get the same message.
    auto* parameter = dynamic_cast<core::Parameter*>(profile->getParameter(pid));
    if (!parameter) {
        QM_THROW_JSONRPC(QStringLiteral("no param '%1' available in profile '%2'").arg(pid, name),
            RPC_ERROR_INVALID_PARAMS);
    }
    // The value read here is not used. The read only proves that it can be had, and the reply
    // takes its data from the parameter itself.
    QVariant value;
    if (parameter->getValue(value, core::IParameter::UPDATE_NO) != 0) {
        QM_THROW_JSONRPC(
            QStringLiteral("Could not retrieve data for parameter %1, communication error occur").arg(pid),
            RPC_ERROR_INTERNAL);
    }
    response->setResultValue(new RpcTypeParameter(parameter));
    return {};
}

} // namespace tarvesk::service
