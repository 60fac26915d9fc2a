/*
 * Builds a new profile and hands it to the profile store, starting either from a profile type in
 * the database or from the parameters of a device. Validation parses the version text into two
 * members which the builders read later, so it has to run before the handler for the requested
 * version to count. The handler then finds a free name, picks the builder by device id, sets the
 * lock flag, prepares the reply and adds the profile. The builders report failure by throwing and
 * return a raw pointer that the caller owns, which the handler wraps at once.
 */
#include "service/rpc/rpc_methods/profile/rpc_profile_create.h"

#include "core/device.h"
#include "core/device_manager.h"
#include "core/itf_error.h"
#include "core/parameters/iparameter.h"
#include "core/profile/profile.h"
#include "core/profile/profile_manager.h"
#include "core/profile/profile_type.h"
#include "service/database/abstract_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_methods/profile/profile_method_support.h"
#include "service/rpc/rpc_types/rpc_type_action_result.h"
#include "service/rpc/rpc_types/rpc_type_profile.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"
#include "service/string_exception.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

namespace tarvesk::service {

namespace {

// Their device values describe the light shaping a driver was tuned to; a
// default would undo that tuning.
bool isLightShapingIdentifier(const QString& identifier)
{
    return identifier == QLatin1String("light_shaping_settings")
        || identifier == QLatin1String("light_shaping_dt8")
        || identifier == QLatin1String("light_shaping_control_strategy");
}

// Statuses that count as an answer from the driver. fromDevice skips its connection check for
// them, so one missing feature does not abort the whole profile.
bool isUnsupported(int status)
{
    return status == core::ITF_ERR_UNSUPPORTED_FEATURE || status == core::ITF_ERR_UNSUPPORTED_PARAMETER
        || status == core::ITF_ERR_UNSUPPORTED_MODULE;
}

// Reads the two hex digits at position at, or gives 0 when they are missing or not hex. With
// "01A0FF", position 2 gives 0xA0 = 160 and position 4 gives 0xFF = 255. The size test is needed
// because mid() shortens its result at the end of the text: "01A" at position 2 yields "A", which
// would parse as 10, but 3 < 4 makes it 0.
int hexPair(const QString& text, int at)
{
    bool ok = false;
    const int value = text.mid(at, 2).toInt(&ok, 16);
    return ok && text.size() >= at + 2 ? value : 0;
}

} // namespace

// The versions start from the constants of core::Profile and hold only until the first validation.
// A request without a version then gets the default text "1.0", not these constants.
RpcProfileCreate::RpcProfileCreate()
    : AbstractRpcMethod(QStringLiteral("profile.create"))
    , _versionMajor(core::Profile::PROFILE_VERSION)
    , _versionMinor(core::Profile::PROFILE_SUBVERSION)
{ }

QList<RpcRequestParameter> RpcProfileCreate::inputParameters() const
{
    // Each optional parameter carries a default, because handleRequest reads them all without a
    // null check. The -1 for the device id doubles as the mark for "no device given".
    return {
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_NAME, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_DESCRIPTION, QVariant(), true, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_VERSION, QStringLiteral("1.0"), false, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_ACCESS_LEVEL, QStringLiteral("user_basic"), false,
            RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(
            RpcRequestEnums::PARAM_PROFILE_TYPE, QString(), false, RpcRequestEnums::TYPE_STRING),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEVICE_ID, -1, false, RpcRequestEnums::TYPE_INTEGER),
        RpcRequestParameter(RpcRequestEnums::PARAM_DEFAULT_VALUES, true, false, RpcRequestEnums::TYPE_BOOL),
        RpcRequestParameter(RpcRequestEnums::PARAM_LOCKED, false, false, RpcRequestEnums::TYPE_BOOL),
    };
}

void RpcProfileCreate::validateInputParameters(RpcRequest* request)
{
    // Only what the client sent counts, not the defaults the check fills in;
    // a value of the wrong type is refused first, as by every method.
    const std::unique_ptr<RpcRequest> given(request->clone());
    AbstractRpcMethod::validateInputParameters(request);
    profile_support::requireOneOf(
        given.get(), QStringLiteral("device_id"), QStringLiteral("profile_type"), getName());

    // Exactly one dot is accepted: "1.0" splits into "1" and "0", while "1" gives one part and
    // "1.2.3" gives three, and both are refused. An empty half, as in "1.", passes this count but
    // fails the number parsing below.
    const QStringList parts
        = request->getParam(QStringLiteral("version"))->getStringValue().split(QLatin1Char('.'));
    if (parts.size() != 2)
        QM_THROW_STRING(QStringLiteral("version required to be in format x.y"));
    bool ok = false;
    // The member is written before ok is tested, so a refused text leaves 0 here. That does no
    // harm to later requests, as their own validation writes both members again.
    _versionMajor = parts[0].toInt(&ok, 10);
    if (!ok)
        QM_THROW_STRING(QStringLiteral("Invalid value for major version"));
    _versionMinor = parts[1].toInt(&ok, 10);
    if (!ok)
        QM_THROW_STRING(QStringLiteral("Invalid value for minor version"));
}

QString RpcProfileCreate::uniqueName(const QString& requested)
{
    // Each round starts again from the requested name, so suffixes do not pile up: with "Lamp" and
    // "Lamp(1)" taken, the result is "Lamp(2)" and not "Lamp(1)(1)".
    QString candidate = requested;
    for (int n = 1; profile_support::findProfile(candidate); ++n)
        candidate = QStringLiteral("%1(%2)").arg(requested).arg(n);
    return candidate;
}

RpcMethodError RpcProfileCreate::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString name = uniqueName(request->getParam(QStringLiteral("profile_name"))->getStringValue());
    const QString description = request->getParam(QStringLiteral("profile_description"))->getStringValue();
    const QString typeName = request->getParam(QStringLiteral("profile_type"))->getStringValue();
    const QString accessLevel = request->getParam(QStringLiteral("access_level"))->getStringValue();
    // An empty name is answered with an error result and a normal return, whereas the other
    // failures in this class throw. Nothing has been built or stored at this point.
    if (name.isEmpty()) {
        response->setResultValue(new RpcTypeActionResult(
            QStringLiteral("error"), QStringLiteral("Profile name may not be empty")));
        return {};
    }

    // Ours until the store takes it: every failure on the way frees it.
    const int deviceId = request->getParam(QStringLiteral("device_id"))->getIntegerValue();
    // An id of -1, whether sent or filled in as the default, leads to the profile type; any other
    // id is looked up as a device. Access level and default_values influence the building only on
    // the device route.
    std::unique_ptr<core::Profile> profile(deviceId == -1
            ? fromProfileType(typeName, name, description)
            : fromDevice(deviceId, name, description, accessLevel,
                request->getParam(QStringLiteral("default_values"))->getBoolValue()));
    profile->setLocked(request->getParam(QStringLiteral("locked"))->getBoolValue());

    response->setResultValue(new RpcTypeProfile(profile.get(), accessLevel));
    if (!core::ProfileManager::instance().add(profile.get(), true))
        QM_THROW_JSONRPC(
            QStringLiteral("Could not add profile '%1' to the store").arg(name), RPC_ERROR_INTERNAL);
    // Only after add() has succeeded does the store own the profile. Releasing earlier would leak
    // it when add() fails, and not releasing would delete an object the store still holds.
    profile.release();
    return {};
}

core::Profile* RpcProfileCreate::fromProfileType(
    const QString& typeName, const QString& name, const QString& description) const
{
    // Without a database no type can be found, so that case ends in the same error as an unknown
    // type name.
    core::ProfileType* type = _database ? _database->profileType(typeName) : nullptr;
    // For example "01A0FF_Driver_X" gives the parts "01A0FF", "Driver" and "X". At least two parts
    // are required because parts[1] is read below; the third is not used.
    const QStringList parts = typeName.split(QLatin1Char('_'));
    if (!type || parts.size() < 2)
        QM_THROW_JSONRPC(QStringLiteral("Invalid profile type '%1'").arg(typeName), RPC_ERROR_INTERNAL);
    // "CCOOPP_<product>_<interface>": class, OEM id and product id in hex.
    return new core::Profile(name, description, type, parts[1], hexPair(parts[0], 2), hexPair(parts[0], 4),
        QString(), _versionMajor, _versionMinor);
}

core::Profile* RpcProfileCreate::fromDevice(int deviceId, const QString& name, const QString& description,
    const QString& accessLevel, bool defaultValues) const
{
    // The cast gives null both for an unknown id and for an item that is not a device, so both end
    // in the same error.
    auto* device = qobject_cast<core::Device*>(core::DeviceManager::instance().getItem(deviceId));
    if (!device)
        QM_THROW_JSONRPC(QStringLiteral("Device %1 not found").arg(deviceId), RPC_ERROR_INTERNAL);
    if (!device->getProfileType()) {
        QM_THROW_JSONRPC(
            QStringLiteral("Device %1 with %2 is a virtual driver").arg(device->getName()).arg(deviceId),
            RPC_ERROR_INTERNAL);
    }
    // Unlike the route by type, name and ids come from the device itself and not from the text of
    // the type name. The unique_ptr frees the half-filled profile if a read below throws.
    auto profile
        = std::make_unique<core::Profile>(name, description, device->getProfileType(), device->getName(),
            int(device->getOemId()), int(device->getProductId()), QString(), _versionMajor, _versionMinor);

    // Held for the whole loop, so no other holder of this mutex can get in between the reads of
    // two parameters. The lock is declared after the profile, so on a throw the mutex is released
    // before the profile is freed.
    QMutexLocker lock(device->getDeviceMutex());
    for (auto it = profile->parameterBegin(); it != profile->parameterEnd(); ++it) {
        core::IParameter* parameter = it.value();
        if (!parameter->isAccessLevelSupported(accessLevel))
            continue;
        // The profile's parameters come from its type, so the device may lack some of them. Those
        // stay in the profile at level "dev", which profile.param.list leaves out for "user_basic"
        // and "user_advanced".
        core::IParameter* own = device->getParameterInterface(parameter->getIdentifier());
        if (!own) {
            parameter->setAccessLevel(QStringLiteral("dev"));
            continue;
        }
        QVariant value;
        const int status = own->getValue(value, core::IParameter::UPDATE_YES);
        // A driver that says it does not support the parameter has answered;
        // anything else unread asks whether the driver still answers at all
        // (many drivers have no "version" parameter to ask).
        if (!value.isValid() && !isUnsupported(status)) {
            // The probe only decides whether to give up. If "version" can be read, the connection
            // stands, value is still invalid, and the parameter is set to "dev" below like an
            // unsupported one.
            core::IParameter* version = device->getParameterInterface(QStringLiteral("version"));
            QVariant versionValue;
            if (!version || version->getValue(versionValue, core::IParameter::UPDATE_YES) != 0
                || !versionValue.isValid()) {
                QM_THROW_JSONRPC(QStringLiteral("Connection lost with device %1 with id %2")
                                     .arg(device->getName())
                                     .arg(deviceId),
                    RPC_ERROR_INTERNAL);
            }
        }
        if (!value.isValid()) {
            qDebug().noquote() << QStringLiteral(
                "   Parameter %1 set as DEV type in profile as value is invalid "
                "(possibly not supported by this device.)")
                                      .arg(parameter->getIdentifier());
            parameter->setAccessLevel(QStringLiteral("dev"));
            continue;
        }
        // The copy comes before the validity test, so an invalid parameter also carries over what
        // the device held. Its level is set after the copy, so that copyFrom cannot overwrite it.
        parameter->copyFrom(own);
        if (!own->isValid()) {
            parameter->setAccessLevel(QStringLiteral("dev"));
            continue;
        }
        // At this point the parameter holds the device's current value. That is the final result
        // when defaults were not asked for, and for the light shaping identifiers even when they
        // were.
        if (!defaultValues || isLightShapingIdentifier(own->getIdentifier()))
            continue;
        try {
            // A default outside the limits is taken as the nearer limit, as the
            // parameter takes any value beyond them.
            parameter->setScaledValue(own->getDefaultValue(), core::IParameter::UPDATE_NO);
        } catch (const std::runtime_error& e) {
            // No usable default: the profile keeps the device's current value.
            qWarning().noquote() << QStringLiteral("Default of parameter %1 not taken: %2")
                                        .arg(parameter->getIdentifier(), QString::fromUtf8(e.what()));
        }
    }
    // Ownership passes to the caller with the raw pointer.
    return profile.release();
}

} // namespace tarvesk::service
