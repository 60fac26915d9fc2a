/*
 * Searches the driver's chips for firmware modules and answers them in one list, each entry
 * created with the bootloader address of its chip. The first search, at address 0, also yields the
 * bootloader version, which decides whether a second chip is looked for. Both searches work on the
 * same proxy buffer, so the modules of the first go into the list before the second starts.
 */
#include "service/rpc/rpc_methods/device/rpc_device_firmware_modules_list.h"

#include "core/firmware.h"
#include "core/firmware_module.h"
#include "interfaces/bootloader/bootloader_proxy.h"
#include "log/logging_categories.h"
#include "service/json_rpc_exception.h"
#include "service/rpc/rpc_types/rpc_type_firmware_module.h"
#include "service/rpc_array.h"
#include "service/rpc_request.h"
#include "service/rpc_response.h"

#include <memory>

namespace tarvesk::service {

namespace {

void appendModules(RpcArray& list, const core::Firmware& buffer, unsigned char deviceAddress)
{
    QList<core::FirmwareModule*> modules;
    buffer.getModuleList(modules);
    for (const core::FirmwareModule* module : modules)
        list.addChild(new RpcTypeFirmwareModule(module, deviceAddress));
}

} // namespace

RpcDeviceFirmwareModulesList::RpcDeviceFirmwareModulesList()
    : RpcDeviceFirmware(QStringLiteral("device.firmware.modules.list"))
{ }

QList<RpcRequestParameter> RpcDeviceFirmwareModulesList::inputParameters() const
{
    using E = RpcRequestEnums;
    return {
        RpcRequestParameter(E::PARAM_INTERFACE_TYPE, QStringLiteral("dorvane"), false, E::TYPE_STRING),
        RpcRequestParameter(E::PARAM_DEVICE_ID, 1, false, E::TYPE_INTEGER),
    };
}

RpcMethodError RpcDeviceFirmwareModulesList::handleRequest(RpcRequest* request, RpcResponse* response)
{
    itf::BootloaderProxy* proxy = nullptr;
    getBootloaderProxy(request, &proxy, true);
    qCDebug(rpcServerMethod()).noquote() << QStringLiteral("Executing method \"%1\" through %2")
                                                .arg(getName(), proxy->getDeviceConnectionDescription());

    // Held by a unique_ptr so that an exception from a search frees the half-filled list;
    // release() below hands it to the response.
    auto list = std::make_unique<RpcArray>();
    try {
        unsigned char bootloaderVersion = 0;
        unsigned short processorId = 0;
        proxy->searchModules(bootloaderVersion, processorId, 0);
        appendModules(*list, proxy->getInterfaceFirmwareBuffer(), 0);
        // The version test comes first, so a driver with version 8 or lower is not probed at
        // address 4. No answer there is not an error: the list then holds just the first chip's
        // modules.
        if (bootloaderVersion > LastSingleChipBootloader && proxy->searchDeviceAtAddress(SecondChipAddress)) {
            proxy->searchModules(bootloaderVersion, processorId, SecondChipAddress);
            appendModules(*list, proxy->getInterfaceFirmwareBuffer(), SecondChipAddress);
        }
    } catch (const JsonRpcException& e) {
        QM_RETHROW_JSONRPC(
            QStringLiteral("Could not execute search modules via bootloader.\n stacktrace: %1"), e);
    }
    response->setResultValue(list.release());
    return {};
}

} // namespace tarvesk::service
