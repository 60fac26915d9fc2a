/*
 * Lists the enabled parameters of one stored profile that the requested access level may see, in
 * the order given by core::paramLessThan. The level is turned into a list of levels to leave out,
 * which then filters the profile's parameters.
 */
#include "service/rpc/rpc_methods/profile/rpc_profile_param_list.h"

#include "core/parameters/iparameter.h"
#include "core/parameters/parameter.h"
#include "core/profile/profile.h"
#include "service/rpc/rpc_methods/profile/profile_method_support.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <algorithm>
#include <vector>

namespace tarvesk::service {

namespace {

// The access levels left out of the list for the requested one.
QStringList excludedLevels(const QString& requested)
{
    if (requested == QLatin1String("user_basic"))
        return {QStringLiteral("dev"), QStringLiteral("user_advanced")};
    if (requested == QLatin1String("user_advanced"))
        return {QStringLiteral("dev")};
    // Any other text, "dev" included, leaves nothing out.
    return {};
}

} // namespace

RpcProfileParamList::RpcProfileParamList()
    : AbstractRpcMethod(QStringLiteral("profile.param.list"))
{ }

QList<RpcRequestParameter> RpcProfileParamList::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ACCESS_LEVEL, QStringLiteral("user_basic"), false,
            RpcRequestEnums::TYPE_STRING),
    };
}

RpcMethodError RpcProfileParamList::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QStringList excluded
        = excludedLevels(request->getParam(QStringLiteral("access_level"))->getStringValue());
    core::Profile* profile = profile_support::requireProfile(
        request->getParam(QStringLiteral("profile_name"))->getStringValue());
    // Holds pointers only; the parameters stay in the profile, so sorting here does not change
    // their order there.
    std::vector<core::IParameter*> kept;
    for (auto it = profile->parameterBegin(); it != profile->parameterEnd(); ++it) {
        core::IParameter* parameter = it.value();
        // Both conditions must hold. Parameters that profile.create set to "dev", because the
        // device lacks them or gave no value, drop out here for the two user levels.
        if (!excluded.contains(parameter->getAccessLevel()) && parameter->isEnabled())
            kept.push_back(parameter);
    }
    // Stable, so parameters that compare as equal keep the order in which the profile lists them
    // and the reply does not shuffle them.
    std::stable_sort(kept.begin(), kept.end(), core::paramLessThan);
    response->setResultValue(new RpcTypeParameterArray(kept));
    return {};
}

} // namespace tarvesk::service
