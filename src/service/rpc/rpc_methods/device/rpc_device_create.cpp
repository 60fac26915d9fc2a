/*
 * Turns the "profile_type" of a request into a listed virtual device: the type comes from the
 * database, the shared universe is found or made, and the device is connected, named and
 * initialised before the universe takes it. A step that reports failure throws an internal error,
 * so the response is set only for a device the universe has accepted.
 */
#include "service/rpc/rpc_methods/device/rpc_device_create.h"

#include "core/profile/profile_type.h"
#include "core/universe_manager.h"
#include "devices/virtual_device.h"
#include "interfaces/virtual_interface.h"
#include "service/database/abstract_database.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_device.h"
#include "service/rpc_error_codes.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"
#include "service/rpc_value.h"
#include "universes/virtual_universe.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace tarvesk::service {

namespace {

const QString kVirtualUniverseName = QStringLiteral("Virtual");

} // namespace

RpcDeviceCreate::RpcDeviceCreate()
    : RpcDeviceBase(QStringLiteral("device.create"))
{ }

QList<RpcRequestParameter> RpcDeviceCreate::inputParameters() const
{
    return {RpcRequestParameter(
        RpcRequestEnums::PARAM_PROFILE_TYPE, QVariant(), true, RpcRequestEnums::TYPE_STRING)};
}

core::Universe* RpcDeviceCreate::getVirtualUniverse()
{
    // Two first calls at once must not make two universes of that name.
    static QMutex mutex;
    // Held over the lookup, the creation and the add together, so a second caller waits and then
    // finds the universe the first one added.
    QMutexLocker lock(&mutex);
    core::UniverseManager& universes = core::UniverseManager::instance();
    if (auto* found = qobject_cast<core::Universe*>(
            universes.getItemByAttribute(QStringLiteral("name"), kVirtualUniverseName)))
        return found;
    auto* universe = new universes::VirtualUniverse(kVirtualUniverseName, new itf::VirtualInterface(nullptr));
    // A refused universe still belongs to this method, so it is deleted here; the null return
    // becomes the caller's error.
    if (!universes.add(universe)) {
        delete universe;
        return nullptr;
    }
    return universe;
}

RpcMethodError RpcDeviceCreate::handleRequest(RpcRequest* request, RpcResponse* response)
{
    const QString name = request->getParam(QStringLiteral("profile_type"))->getStringValue();
    // Without a database the type is null as well, so the client gets the same "not found" error
    // as for an unknown name.
    core::ProfileType* type = _database ? _database->profileType(name) : nullptr;
    if (!type) {
        QM_THROW_JSONRPC(
            QStringLiteral("profile type %1 not found in database.").arg(name), RPC_ERROR_INTERNAL);
    }
    const QString failed = QStringLiteral("Could not create virtual device of type %1").arg(type->getName());
    core::Universe* universe = getVirtualUniverse();
    if (!universe)
        QM_THROW_JSONRPC(failed, RPC_ERROR_INTERNAL);

    // Until the universe lists it, the device is ours to delete.
    auto device = std::make_unique<devices::VirtualDevice>(universe, type);
    device->deviceConnect();
    device->setName(type->getName());
    // Both calls report success as 0, and init() is not reached when the device information fails.
    // The throw then deletes the device through the unique_ptr.
    if (device->initializeDeviceInfo(_database.get()) != 0 || device->init() != 0)
        QM_THROW_JSONRPC(failed, RPC_ERROR_INTERNAL);
    if (!universe->addDevice(device.get()))
        QM_THROW_JSONRPC(failed, RPC_ERROR_INTERNAL);
    // Released only after addDevice succeeded: earlier, a refusal would leak the device; without
    // the release, the unique_ptr would delete a device the universe lists.
    devices::VirtualDevice* created = device.release();
    response->setResultValue(new RpcTypeDevice(created));
    return {};
}

} // namespace tarvesk::service
