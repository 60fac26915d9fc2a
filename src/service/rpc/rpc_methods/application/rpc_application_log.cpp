/*
 * Writes a client's text into the service log through one logging category, at a level picked by
 * comparing log_type with fixed, case-sensitive words. The message goes through oneLogLine once,
 * before the level is chosen, so each branch logs the same prepared text. Group markers and plain
 * info go out at debug level; only warnings and errors carry GLOG_PREFIX.
 */
#include "service/rpc/rpc_methods/application/rpc_application_log.h"

#include "log/logging_categories.h"
#include "service/rpc/rpc_types/rpc_type_action_result.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

namespace tarvesk::service {

RpcApplicationLog::RpcApplicationLog()
    : AbstractRpcMethod(QStringLiteral("application.log"))
{ }

QList<RpcRequestParameter> RpcApplicationLog::inputParameters() const
{
    return {RpcRequestParameter(RpcRequestEnums::PARAM_MSG, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_LOG_TYPE, QStringLiteral("info"), false, RpcRequestEnums::TYPE_STRING)};
}

RpcMethodError RpcApplicationLog::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const RpcValue* msg = request->getParam(QStringLiteral("msg"));
    const RpcValue* type = request->getParam(QStringLiteral("log_type"));
    const QString message = oneLogLine(msg ? msg->getStringValue() : QString());
    // An absent log_type falls back to "info" here too, so the method does not depend on the
    // declared default being filled in.
    const QString logType = type ? type->getStringValue() : QStringLiteral("info");

    // For the message "load", group_start builds "@{load" and group_end builds "@}load".
    if (logType == QLatin1String("group_start"))
        qCDebug(loggerGlog()) << QStringLiteral("@{%1").arg(message);
    else if (logType == QLatin1String("group_end"))
        qCDebug(loggerGlog()) << QStringLiteral("@}%1").arg(message);
    else if (logType == QLatin1String("info"))
        qCDebug(loggerGlog()) << message;
    else if (logType == QLatin1String("warning"))
        qCWarning(loggerGlog()) << GLOG_PREFIX << message;
    else if (logType == QLatin1String("error"))
        qCCritical(loggerGlog()) << GLOG_PREFIX << message;

    response->setResultValue(new RpcTypeActionResult(QStringLiteral("ok"), tr("Message logged")));
    return {};
}

} // namespace tarvesk::service
