/*
 * Describes another method's parameters by making that method in a factory local to the request
 * and walking what its inputParameters() returns. Each declaration becomes one object in the
 * result array, in declaration order, its type given both as a numeric code and as the word from
 * typeIdToString(). The constructor copies the known method names once, and inputParameters()
 * offers that copy as the values allowed for "method", so names registered later are not in it.
 */
#include "service/rpc/rpc_methods/system/rpc_system_method_params_list.h"

#include "service/rpc/rpc_methods/rpc_method_factory.h"
#include "service/rpc_array.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

namespace tarvesk::service {

RpcSystemMethodParamsList::RpcSystemMethodParamsList()
    : AbstractRpcMethod(QStringLiteral("system.method.params.list"))
{
    // Has to run before the loop: with no names to copy, _methodNames would stay empty, and an
    // empty list declares no restriction on "method".
    isValidCommand(QString()); // fills the name list when it is still empty
    for (const QString& name : commandNames())
        _methodNames.append(name);
}

QList<RpcRequestParameter> RpcSystemMethodParamsList::inputParameters() const
{
    return {RpcRequestParameter(
        RpcRequestEnums::PARAM_METHOD, QVariant(), true, RpcRequestEnums::TYPE_STRING, _methodNames)};
}

QString RpcSystemMethodParamsList::typeIdToString(RpcRequestParameter::Type type)
{
    switch (type) {
    case RpcRequestEnums::TYPE_INTEGER:
        return QStringLiteral("integer");
    case RpcRequestEnums::TYPE_NUMBER:
        return QStringLiteral("number");
    case RpcRequestEnums::TYPE_BOOL:
        return QStringLiteral("boolean");
    case RpcRequestEnums::TYPE_STRING_ARRAY:
        return QStringLiteral("array of strings");
    // An unchecked parameter is called "string" too; the id sent beside the word, 0 against 10,
    // still tells the two apart.
    case RpcRequestEnums::TYPE_ANY:
    case RpcRequestEnums::TYPE_STRING:
        break;
    }
    return QStringLiteral("string");
}

RpcMethodError RpcSystemMethodParamsList::handleRequest(RpcRequest* request, RpcResponse* response)
{
    // A factory of its own: the service's method objects are not touched.
    RpcMethodCachedFactory factory;
    AbstractRpcMethod* method = factory.create(request->getParam(QStringLiteral("method"))->getStringValue());
    auto* result = new RpcArray;
    for (const RpcRequestParameter& parameter : method->inputParameters()) {
        auto* type = new RpcObject;
        type->addChild(QStringLiteral("id"), new RpcValue(int(parameter.type())));
        type->addChild(QStringLiteral("name"), new RpcValue(typeIdToString(parameter.type())));
        auto* entry = new RpcObject;
        entry->addChild(QStringLiteral("name"), new RpcValue(parameter.name()));
        entry->addChild(QStringLiteral("required"), new RpcValue(parameter.isRequired()));
        entry->addChild(QStringLiteral("type"), type);
        // Every entry carries "default": a parameter declared without one, such as the required
        // "method" above, gets an empty text.
        entry->addChild(QStringLiteral("default"),
            parameter.defaultValue().isValid() ? new RpcValue(parameter.defaultValue())
                                               : new RpcValue(QString()));
        result->addChild(entry);
    }
    response->setResultValue(result);
    return {};
}

} // namespace tarvesk::service
