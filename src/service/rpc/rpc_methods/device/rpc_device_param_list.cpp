/*
 * Answers a request for a device's parameters, narrowed by an access level and a group filter.
 * handleRequest starts with a filter that admits every group, lets validateGroupFilter change it
 * from the request and passes it to the device, which fills both a parameter list and a map of
 * failed reads. The failures are sorted before anything is answered, and one that counts as unread
 * turns the whole request into an error. A malformed filter throws before the device is asked for
 * the list.
 */
#include "service/rpc/rpc_methods/device/rpc_device_param_list.h"

#include "core/core_errors.h"
#include "core/device.h"
#include "core/group_filter.h"
#include "core/itf_error.h"
#include "core/parameters/iparameter.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc_array.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QStringList>

#include <map>
#include <vector>

namespace tarvesk::service {

namespace {

// The groups of the D4i memory-bank parameters, which a client asks for by name.
const std::vector<std::string>& defaultHiddenGroups()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> groups = {"Integrated bus power supply",
        "Luminaire configuration data", "Active energy and power", "Apparent energy and power",
        "Load side energy and power", "Control gear diagnostics and maintenance",
        "Light source diagnostics and maintenance", "Luminaire maintenance data"};
    return groups;
}

// A missing value has no type to ask for; "undefined" lets the error texts below be built from a
// null pointer.
QString typeName(RpcValue* value)
{
    return value ? value->getTypeString() : QStringLiteral("undefined");
}

} // namespace

// The filter is changed only after the whole object has been checked, so a throw leaves it as the
// caller set it.
void validateGroupFilter(RpcRequest* request, core::GroupFilter* filter)
{
    RpcValue* given = request->getParam(QStringLiteral("group_filter"));
    RpcObject* object = given ? given->getObjectValue() : nullptr;
    // Reached without a "group_filter" and also with a value that holds no object, such as the
    // default 0.
    if (!object) {
        filter->setOperation(core::GroupFilter::OPERATION_NOT_IN);
        filter->setGroups(defaultHiddenGroups());
        return;
    }
    RpcValue* groups = object->child(QStringLiteral("groups"));
    RpcArray* list = groups ? groups->getArrayValue() : nullptr;
    if (!list) {
        QM_THROW_JSONRPC(QStringLiteral("Invalid value for '%1'. Value should be a 'array' but was '%2'")
                             .arg(QStringLiteral("groups"), typeName(groups)),
            RPC_ERROR_INVALID_PARAMS);
    }
    // "operation" is not looked at here, so {"groups": []} is accepted without one. With the
    // filter handleRequest passes in, that lists every group.
    if (list->childCount() == 0)
        return;
    std::vector<std::string> names;
    for (RpcValue* entry : *list) {
        if (!entry || entry->getType() != RpcValue::RPC_VALUE_STRING) {
            QM_THROW_JSONRPC(
                QStringLiteral("Invalid entry in '%1' array. Entry should be a 'string' but was '%2'")
                    .arg(QStringLiteral("groups"), typeName(entry)),
                RPC_ERROR_INVALID_PARAMS);
        }
        names.push_back(entry->getStringValue().toStdString());
    }
    RpcValue* operation = object->child(QStringLiteral("operation"));
    if (!operation || operation->getType() != RpcValue::RPC_VALUE_STRING) {
        QM_THROW_JSONRPC(QStringLiteral("Invalid value for '%1'. Value should be a 'string' but was '%2'")
                             .arg(QStringLiteral("operation"), typeName(operation)),
            RPC_ERROR_INVALID_PARAMS);
    }
    // The starting value is never used: either operationFromString replaces it or the request ends
    // in the throw below.
    core::GroupFilter::OperationOptionsEnum parsed = core::GroupFilter::OPERATION_IN;
    try {
        parsed = core::GroupFilter::operationFromString(operation->getStringValue().toStdString());
    } catch (const core::GroupFilterException&) {
        QM_THROW_JSONRPC(
            QStringLiteral("Invalid value for 'operation': expected 'in' or 'not_in' but was '%1'")
                .arg(operation->getStringValue()),
            RPC_ERROR_INVALID_PARAMS);
    }
    // {"groups": ["Active energy and power"], "operation": "in"} arrives here with one name and
    // replaces the "not in" that handleRequest had set.
    filter->setOperation(parsed);
    filter->setGroups(names);
}

RpcDeviceParamList::RpcDeviceParamList()
    : RpcDeviceBase(QStringLiteral("device.param.list"))
{ }

QList<RpcRequestParameter> RpcDeviceParamList::inputParameters() const
{
    // "update" may come as a boolean or as text, which updateFlagOf settles. "group_filter" admits
    // an integer besides an object, so that its default 0 is a valid value too.
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_UPDATE, true, false)
            .accepting(RpcRequestEnums::KIND_BOOL | RpcRequestEnums::KIND_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ACCESS_LEVEL, QStringLiteral("user_basic"), false,
            RpcRequestEnums::TYPE_STRING,
            {QStringLiteral("user_basic"), QStringLiteral("user_detailed"), QStringLiteral("dev")}),
        RpcRequestParameter(RpcRequestEnums::PARAM_SUBDEVICE_ID, 0, false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_GROUP_FILTER, 0, false)
            .accepting(RpcRequestEnums::KIND_OBJECT | RpcRequestEnums::KIND_INTEGER),
    };
}

RpcMethodError RpcDeviceParamList::handleRequest(RpcRequest* request, RpcResponse* response)
{
    core::Device* device = deviceOf(request);
    const bool update = updateFlagOf(request);
    const QString accessLevel = request->getParam(QStringLiteral("access_level"))->getStringValue();

    core::GroupFilter filter;
    filter.setOperation(core::GroupFilter::OPERATION_NOT_IN); // no groups: keeps every group
    validateGroupFilter(request, &filter);

    std::vector<core::IParameter*> parameters;
    std::map<QString, int> failures;
    // The status is tested for a lost device alone; failures of single parameters arrive in the
    // map, keyed by parameter id.
    const int status
        = device->getAccessibleParameterList(accessLevel, update, parameters, &filter, &failures);
    if (status == core::ITF_ERR_NO_DEVICE)
        throwConnectionLost(device);
    // A list short of a parameter the device has would read as a device
    // without it: name what could not be read. Only a block the device does
    // not have (no reply to a read through an action) is left out silently.
    QStringList unread;
    for (const auto& [pid, failed] : failures) {
        core::IParameter* parameter = device->getParameterInterface(pid);
        // All three conditions must hold. A time-out, a missing reply to a read without an action,
        // or an id the device no longer resolves is reported as unread.
        const bool absent = failed == core::ITF_ERR_NO_REPLY && parameter
            && !parameter->getParameterActionData().readAction.empty();
        if (!absent)
            unread << QStringLiteral("%1 (%2)").arg(pid, core::itfErrorToString(failed));
    }
    // One error names all unread parameters, in the order of their ids because the map is sorted,
    // each with its error text in brackets.
    if (!unread.isEmpty()) {
        QM_THROW_JSONRPC(QStringLiteral("Parameters could not be read from the device: %1")
                             .arg(unread.join(QStringLiteral(", "))),
            RPC_ERROR_INTERNAL);
    }
    response->setResultValue(new RpcTypeParameterArray(parameters));
    return {};
}

} // namespace tarvesk::service
