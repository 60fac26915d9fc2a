/*
 * Lists the schema parameters of one profile type, filtered by access level and sorted for
 * display. The handler finds the type in the database, collects pointers to the parameters that
 * support the level, sorts the pointers and wraps them in the result. The schema itself is neither
 * copied nor reordered.
 */
#include "service/rpc/rpc_methods/profile/rpc_profile_type_param_list.h"

#include "core/parameters/parameter.h"
#include "core/profile/iprofile_type_parameters.h"
#include "core/profile/profile_type.h"
#include "service/database/abstract_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <algorithm>
#include <vector>

namespace tarvesk::service {

RpcProfileTypeParamList::RpcProfileTypeParamList()
    : AbstractRpcMethod(QStringLiteral("profile.type.param.list"))
{ }

QList<RpcRequestParameter> RpcProfileTypeParamList::inputParameters() const
{
    // Without an access level the client gets the view of "user_basic"; the profile name has no
    // default and must be given.
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ACCESS_LEVEL, QStringLiteral("user_basic"), false,
            RpcRequestEnums::TYPE_STRING),
    };
}

RpcMethodError RpcProfileTypeParamList::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString typeName = request->getParam(QStringLiteral("profile_name"))->getStringValue();
    const QString accessLevel = request->getParam(QStringLiteral("access_level"))->getStringValue();
    // A missing database is reported to the client in the same way as an unknown type name.
    core::ProfileType* type = _database ? _database->profileType(typeName) : nullptr;
    if (!type) {
        QM_THROW_JSONRPC(
            QStringLiteral("no profile type with name '%1' exists").arg(typeName), RPC_ERROR_INVALID_PARAMS);
    }
    std::vector<core::IParameter*> kept;
    // A type that exists but has no schema gives an empty list, unlike an unknown type, which is
    // an error.
    if (const auto schema = type->getParameters()) {
        for (core::IParameter* parameter : schema->getList()) {
            if (parameter->isAccessLevelSupported(accessLevel))
                kept.push_back(parameter);
        }
    }
    // The stable sort keeps parameters that paramLessThan ranks as equal in the order of the
    // schema's list, so repeated calls on an unchanged schema answer alike.
    std::stable_sort(kept.begin(), kept.end(), core::paramLessThan);
    response->setResultValue(new RpcTypeParameterArray(kept));
    return {};
}

} // namespace tarvesk::service
