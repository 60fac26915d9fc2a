/*
 * Loads a stored profile by name, writes it into a device and answers with the parameters the
 * device then holds. The write records its progress in a step tree whose root is created here; the
 * tree goes to the debug log for each write and into the reply when the client asks for it. The
 * same access level governs both the write and the list returned afterwards. A missing profile, a
 * failed write or a lost device ends the request with an error.
 */
#include "service/rpc/rpc_methods/device/rpc_device_profile_set.h"

#include "core/device.h"
#include "core/group_filter.h"
#include "core/itf_error.h"
#include "core/parameters/iparameter.h"
#include "core/profile/profile.h"
#include "core/profile/profile_manager.h"
#include "core/step.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_parameter.h"
#include "service/rpc/rpc_types/rpc_type_step.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_object.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"

#include <QDebug>

#include <memory>
#include <vector>

namespace tarvesk::service {

namespace {

// Frames the tree with rows of asterisks and blank lines, so that one write can be told from the
// next in the log.
void logStepTree(const core::Step& root)
{
    qDebug().noquote() << "************";
    qDebug().noquote() << "  ";
    qDebug().noquote() << "  ";
    root.debugPrint(0);
    qDebug().noquote() << "  ";
    qDebug().noquote() << "  ";
    qDebug().noquote() << "************";
}

} // namespace

RpcDeviceProfileSet::RpcDeviceProfileSet()
    : RpcDeviceBase(QStringLiteral("device.profile.set"))
{ }

QList<RpcRequestParameter> RpcDeviceProfileSet::inputParameters() const
{
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_DEVICE_ID, QVariant(), true, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_STEP_INFO, false, false, RpcRequestEnums::TYPE_BOOL),
        RpcRequestParameter(RpcRequestEnums::PARAM_ACCESS_LEVEL, QStringLiteral("user_basic"), false,
            RpcRequestEnums::TYPE_STRING,
            {QStringLiteral("user_basic"), QStringLiteral("user_detailed"), QStringLiteral("dev")}),
    };
}

RpcMethodError RpcDeviceProfileSet::handleRequest(RpcRequest* request, RpcResponse* response)
{
    core::Device* device = deviceOf(request);
    const QString name = request->getParam(QStringLiteral("profile_name"))->getStringValue();
    const QString accessLevel = request->getParam(QStringLiteral("access_level"))->getStringValue();
    RpcValue* stepInfoValue = request->getParam(QStringLiteral("step_info"));
    const bool stepInfo = stepInfoValue && stepInfoValue->getBoolValue();

    // The profile is this request's own: freed on every way out.
    int status = 0;
    // Two stages: the name gives the profile's JSON text, and that text gives the profile object.
    // The null test below decides whether it was found; the status is not looked at and is
    // overwritten by setProfile.
    std::unique_ptr<core::Profile> profile(core::ProfileManager::getProfileFromJsonString(
        database().get(), core::ProfileManager::GetJsonProfileByName(name), status));
    if (!profile)
        QM_THROW_JSONRPC(QStringLiteral("Profile '%1' not found").arg(name), RPC_ERROR_INTERNAL);

    core::Step root(QStringLiteral("ProfileSet"));
    status = device->setProfile(profile.get(), accessLevel, root, true, true);
    // The root's result is set before the tree is logged, and the tree is logged before the status
    // is checked. A failed write therefore leaves its steps in the log although the client
    // receives only an error.
    root.setResult(status == 0 ? QStringLiteral("ok") : QStringLiteral("error"));
    logStepTree(root);
    if (status != 0) {
        QM_THROW_JSONRPC(QStringLiteral("Error setting profile for device %1: %2")
                             .arg(device->getId())
                             .arg(device->getName()),
            RPC_ERROR_SERVER);
    }

    // No group listed and "not in": every group is kept.
    core::GroupFilter filter;
    filter.setOperation(core::GroupFilter::OPERATION_NOT_IN);
    std::vector<core::IParameter*> parameters;
    // With false for the update flag the values are taken as held, without another read from the
    // device. Only a lost device is an error here.
    if (device->getAccessibleParameterList(accessLevel, false, parameters, &filter)
        == core::ITF_ERR_NO_DEVICE)
        throwConnectionLost(device);
    auto* array = new RpcTypeParameterArray(parameters);
    // The reply has two shapes: the bare parameter array by default, or an object with "steps" and
    // "parameters" when "step_info" is true. Clients depend on the array staying bare without the
    // flag.
    if (!stepInfo) {
        response->setResultValue(array);
        return {};
    }
    auto* result = new RpcObject;
    result->addChild(QStringLiteral("steps"), new RpcTypeStep(&root));
    result->addChild(QStringLiteral("parameters"), array);
    response->setResultValue(result);
    return {};
}

} // namespace tarvesk::service
