/*
 * Overwrites the version text or the name held by QCoreApplication, then echoes the pid and the
 * value to the client. Since that state belongs to the whole process, the get and list methods
 * report the new text from their next request on.
 */
#include "service/rpc/rpc_methods/application/rpc_application_param_set.h"

#include "service/json_rpc_exception.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QCoreApplication>

namespace tarvesk::service {

RpcApplicationParamSet::RpcApplicationParamSet()
    : AbstractRpcMethod(QStringLiteral("application.param.set"))
{ }

QList<RpcRequestParameter> RpcApplicationParamSet::inputParameters() const
{
    // The value is declared without a type; the handler turns whatever arrives into text.
    return {RpcRequestParameter(RpcRequestEnums::PARAM_PID, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_VALUE, QVariant(), true)};
}

// Only what list and get report changes: the application data folder was
// fixed when the pass started, so a new name moves no files.
RpcMethodError RpcApplicationParamSet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString written = request->getParam(QStringLiteral("pid"))->getVariantValue().toString();
    const QString pid = written.toLower();
    const RpcValue* value = request->getParam(QStringLiteral("value"));
    const QString text = value->getVariantValue().toString();

    // Other pids, the version numbers among them, throw before anything has changed. A version
    // text is stored as written; the numbers are parsed from it when they are read.
    if (pid == QLatin1String("application_version_string") || pid == QLatin1String("version"))
        QCoreApplication::setApplicationVersion(text);
    else if (pid == QLatin1String("name"))
        QCoreApplication::setApplicationName(text);
    else
        QM_THROW_JSONRPC(
            QStringLiteral("invalid application parameter: %1").arg(written), RPC_ERROR_INVALID_PARAMS);

    auto* result = new RpcObject;
    result->addChild(QStringLiteral("name"), new RpcValue(written));
    // The reply gets its own copy in the form the client sent, not the converted text, and the
    // request keeps the original.
    result->addChild(QStringLiteral("value"), value->clone());
    response->setResultValue(result);
    return {};
}

} // namespace tarvesk::service
